/*
 * Builds the shared button row at the foot of a dialog, plus two small helpers for keyboard and
 * screen-reader use. AddDialogButtons creates three buttons parented to the dialog and
 * right-aligns them in a new row appended to the caller's layout. It wires Cancel to reject and
 * Help to the help window. FocusFirstItemWhenOpenedByKeys defers its work by one event-loop turn,
 * so the menu is already shown when an item is picked.
 */
#include "gui/widgets/DialogButtons.h"

#include "gui/widgets/HelpFormUnit.h"

#include <QBoxLayout>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& defaultCaption,
                                const QString& defaultName, std::function<TStringList()> helpLines,
                                const QString& helpCaption) {
    TDialogButtons buttons;
    auto* row = new QHBoxLayout;
    buttons.Default = new QPushButton(defaultCaption, dialog);
    buttons.Default->setObjectName(defaultName);
    buttons.Default->setDefault(true);
    buttons.Cancel = new QPushButton("Cancel", dialog);
    buttons.Cancel->setObjectName("CancelBitBtn");
    // Only the default button may act on Enter, because Cancel and Help have autoDefault turned
    // off. Enter in a field therefore presses the default button rather than the focused one.
    buttons.Cancel->setAutoDefault(false);
    buttons.Help = new QPushButton(helpCaption, dialog);
    buttons.Help->setObjectName("HelpBitBtn");
    buttons.Help->setAutoDefault(false);
    row->addStretch();
    for (QPushButton* button : {buttons.Default, buttons.Cancel, buttons.Help})
        row->addWidget(button);
    layout->addLayout(row);
    QObject::connect(buttons.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(buttons.Help, &QPushButton::clicked, dialog,
                     [helpLines = std::move(helpLines)] { ShowHelpText(helpLines()); });
    return buttons;
}

QLabel* Caption(const QString& text, QWidget* field) {
    auto* label = new QLabel(text);
    label->setBuddy(field);
    return label;
}

void FocusFirstItemWhenOpenedByKeys(QMenu* menu, const QWidget* opener) {
    if (opener->underMouse())
        return;
    QTimer::singleShot(0, menu, [menu] {
        if (!menu->isVisible() || menu->activeAction())
            return;
        for (QAction* item : menu->actions())
            if (item->isEnabled() && item->isVisible() && !item->isSeparator()) {
                menu->setActiveAction(item);
                return;
            }
    });
}

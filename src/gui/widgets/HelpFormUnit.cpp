/*
 * Holds the help window and the call every dialog uses to show its help text. ShowHelpText fills
 * the global HelpForm's memo when it exists. Otherwise it builds a temporary form, owned by a
 * unique_ptr, that is destroyed when exec returns.
 */
#include "gui/widgets/HelpFormUnit.h"

#include "foundation/TextConversion.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

THelpForm* HelpForm = nullptr;

THelpForm::THelpForm(QWidget* parent) : QDialog(parent) {
    setObjectName("HelpForm");
    setWindowTitle("Help");
    setFixedSize(427, 399);
    auto* layout = new QVBoxLayout(this);
    HelpMemo = new QPlainTextEdit(this);
    HelpMemo->setObjectName("HelpMemo");
    HelpMemo->setAccessibleName("Help text");
    HelpMemo->setReadOnly(true);
    layout->addWidget(HelpMemo);
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("OKBitBtn");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

void ShowHelpText(const TStringList& lines) {
    std::unique_ptr<THelpForm> own;
    THelpForm* form = HelpForm;
    if (!form) {
        own = std::make_unique<THelpForm>();
        form = own.get();
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    // The memo shows CR LF as one line break.
    QString shown = TextToQString(text);
    // Lines are first joined with CR LF and each pair is then reduced to a single newline, so the
    // lines "a" and "b" end up as "a\nb".
    shown.replace("\r\n", "\n");
    form->HelpMemo->setPlainText(shown);
    form->exec();
}

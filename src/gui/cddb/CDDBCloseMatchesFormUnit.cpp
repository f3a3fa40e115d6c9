/*
 * Lets the user pick one of the close matches a disc query found, and records the choice in the
 * shared CloseMatchIndex. ChooseCloseMatch builds the dialog, fills the list with SetMatches and
 * runs it through Choose. Choose resets the index, runs the dialog modally and returns the index
 * as the buttons left it. OK or a double click stores the current row. None, and any other way of
 * closing, store -1.
 */
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"

#include "cddb/TunoraDataModule.h"
#include "foundation/TextConversion.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TCDDBCloseMatchesForm::TCDDBCloseMatchesForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CDDBCloseMatchesForm");
    setWindowTitle("Disc Query Close Matches");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(
        "CDDB query couldn't find exact match for your CD, but found close matches, please "
        "choose\nthe appropriate one or click 'None' if your CD isn't one of the shown",
        this);
    message->setObjectName("MessageLabel");
    layout->addWidget(message);
    CloseMatchesListBox = new QListWidget(this);
    CloseMatchesListBox->setObjectName("CloseMatchesListBox");
    // Only one row can be selected, so currentRow is the whole choice.
    CloseMatchesListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    // An item view takes no name from a label; screen readers read it by this one.
    CloseMatchesListBox->setAccessibleName("Close matches");
    CloseMatchesListBox->setAccessibleDescription("Choose your CD and press OK, or None");
    layout->addWidget(CloseMatchesListBox);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("OKBitBtn");
    ok->setDefault(true);
    auto* none = new QPushButton("&None", this);
    none->setObjectName("NoneBitBtn");
    auto* help = new QPushButton("&Help", this);
    help->setObjectName("HelpBitBtn");
    buttons->addStretch();
    for (QPushButton* button : {ok, none, help})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TCDDBCloseMatchesForm::OkClicked);
    connect(none, &QPushButton::clicked, this, &TCDDBCloseMatchesForm::NoneClicked);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpText(CloseMatchesHelpLines()); });
    // A double click chooses the same way as OK.
    connect(CloseMatchesListBox, &QListWidget::itemDoubleClicked, this,
            &TCDDBCloseMatchesForm::OkClicked);
    // Closing the dialog in any other way counts as "&None".
    connect(this, &QDialog::rejected, this, [] { CloseMatchIndex = -1; });
    resize(480, 260);
}

void TCDDBCloseMatchesForm::SetMatches(const TStringList& matches) {
    CloseMatchesListBox->clear();
    for (const auto& line : matches)
        CloseMatchesListBox->addItem(TextToQString(line));
    // The first row is preselected, so OK alone picks it. With no matches there is no current row,
    // and OK then stores -1, just like None.
    if (!matches.empty())
        CloseMatchesListBox->setCurrentRow(0);
}

int TCDDBCloseMatchesForm::Choose() {
    // This reset keeps a value left by an earlier dialog from being returned.
    CloseMatchIndex = -1;
    exec();
    return CloseMatchIndex;
}

void TCDDBCloseMatchesForm::OkClicked() {
    // currentRow is -1 when no row is current.
    CloseMatchIndex = CloseMatchesListBox->currentRow();
    accept();
}

void TCDDBCloseMatchesForm::NoneClicked() {
    // The dialog is accepted, but the index of -1 is what tells the caller that no match was
    // chosen.
    CloseMatchIndex = -1;
    accept();
}

TStringList CloseMatchesHelpLines() {
    return {"If you see this window, Tunora could not find an exact match for the CD you are "
            "querying, but it found close matches.",
            "What does that mean? Over the years many CDs were manufactured more than once, each "
            "time with a slightly different table of contents.",
            "If you see the CD on the list, choose it and click OK, or double click it.",
            "If you don't see the CD, click None.",
            "If you never want to see close matches, change the appropriate option in the Tunora "
            "options."};
}

// The dialog lives only for this call; its return value is the index at the moment exec ended.
int ChooseCloseMatch(const TStringList& matches, QWidget* parent) {
    TCDDBCloseMatchesForm form(parent);
    form.SetMatches(matches);
    return form.Choose();
}

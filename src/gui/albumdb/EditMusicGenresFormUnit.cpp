/*
 * Builds the genre dialog and refills its list from the shared MusicCategories each time the
 * program shows it. New names go through a TMusicGenresEditor over MusicCategories, so the list
 * box only mirrors that shared list, and an added genre is kept whether the dialog is then closed
 * with Done or Cancel. The Add button and Enter in the name field share one path,
 * AddMusicGenreBitBtnClick. AddSorted keeps the list box in case-insensitive alphabetical order.
 */
#include "gui/albumdb/EditMusicGenresFormUnit.h"

#include "albumdb/LibraryGlobals.h"
#include "albumdb/MusicGenresEditor.h"
#include "foundation/TextConversion.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

TEditMusicGenresForm::TEditMusicGenresForm(QWidget* parent) : QDialog(parent) {
    setObjectName("EditMusicGenresForm");
    setWindowTitle("Edit Music Genres");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* add = new QHBoxLayout;
    auto* form = new QFormLayout;
    GenreNameEdit = new QLineEdit(this);
    GenreNameEdit->setObjectName("GenreNameEdit");
    form->addRow("Music Genre Name", GenreNameEdit);
    add->addLayout(form, 1);
    AddButton = new QPushButton("&Add", this);
    AddButton->setObjectName("AddMusicGenreBitBtn");
    // Not auto-default: the button does not turn into the default one when it gets the focus, so
    // Enter keeps following the dialog's default button and the rule in keyPressEvent.
    AddButton->setAutoDefault(false);
    add->addWidget(AddButton);
    layout->addLayout(add);
    GenresListBox = new QListWidget(this);
    GenresListBox->setAccessibleName("Music Genres");
    layout->addWidget(new QLabel("Music Genres", this));
    GenresListBox->setObjectName("GenresListBox");
    layout->addWidget(GenresListBox);
    const TDialogButtons buttons =
        AddDialogButtons(this, layout, "&Done", "DoneBitBtn", EditMusicGenresHelpLines);
    DoneButton = buttons.Default;
    CancelButton = buttons.Cancel;
    HelpButton = buttons.Help;
    connect(AddButton, &QPushButton::clicked, this,
            &TEditMusicGenresForm::AddMusicGenreBitBtnClick);
    connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(340, 380);
}

void TEditMusicGenresForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example on restoring the window, and
    // keeps the list and the typed name; only a show by the program reloads them.
    if (event->spontaneous())
        return;
    GenresListBox->clear();
    // With no shared list the box stays empty, and AddMusicGenreBitBtnClick does nothing.
    if (MusicCategories)
        for (const auto& name : TMusicGenresEditor(*MusicCategories).Names())
            AddSorted(TextToQString(name));
    GenreNameEdit->clear();
}

// Finds the insertion point by a linear scan past every item that compares less than or equal,
// ignoring case, so an equal name goes after the existing one. Example: with "Jazz" and "Rock"
// listed, "pop" stops at row 1 and gives Jazz, pop, Rock.
void TEditMusicGenresForm::AddSorted(const QString& name) {
    int row = 0;
    while (row < GenresListBox->count() &&
           GenresListBox->item(row)->text().compare(name, Qt::CaseInsensitive) <= 0)
        ++row;
    GenresListBox->insertItem(row, name);
}

void TEditMusicGenresForm::keyPressEvent(QKeyEvent* event) {
    // Enter in the name field adds the genre typed there; it closes the window only when the
    // field is empty.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // A blank or all-space field falls through to QDialog, where Enter presses the default Done
    // button.
    if (enter && focusWidget() == GenreNameEdit && !GenreNameEdit->text().trimmed().isEmpty()) {
        AddMusicGenreBitBtnClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TEditMusicGenresForm::AddMusicGenreBitBtnClick() {
    if (!MusicCategories)
        return;
    const std::string text = QStringToText(GenreNameEdit->text());
    if (TMusicGenresEditor(*MusicCategories).Add(text)) {
        AddSorted(TextToQString(text));
        GenreNameEdit->clear(); // ready for the next genre
    } else {
        GenreNameEdit->selectAll(); // already there (or empty): typing replaces it
    }
    GenreNameEdit->setFocus();
}

TStringList EditMusicGenresHelpLines() {
    return {"In this window you add music genres.",
            "Type the name of the new genre and press Enter or \"Add\".",
            "A genre whose name is already in the list (in any letter case) is not added.",
            "Genres cannot be renamed or deleted here.",
            "The genres you add are kept when you close the window."};
}

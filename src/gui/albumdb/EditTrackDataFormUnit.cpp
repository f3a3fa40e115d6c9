/*
 * Builds the track dialog and fills it in the constructor itself, so EditedTrack must hold the
 * track before the dialog is created. The artist names and the shown artist come from a
 * TTrackEditor over EditedTrack and Bands. OkClicked builds a new TTrackEditor to write the artist
 * and notes back into EditedTrack and then accepts, while Cancel leaves EditedTrack as it was.
 * Without Bands the combo stays empty and OK writes nothing.
 */
#include "gui/albumdb/EditTrackDataFormUnit.h"

#include "albumdb/DiscEditor.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/AlbumEditorsGui.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TEditTrackDataForm::TEditTrackDataForm(QWidget* parent) : QDialog(parent) {
    setObjectName("EditTrackDataForm");
    setWindowTitle("Edit Track Data");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    TrackNumberLabel = new QLabel(this);
    TrackNumberLabel->setObjectName("TrackNumberLabel");
    form->addRow("Track Number", TrackNumberLabel);
    TrackNameLabel = new QLabel(this);
    TrackNameLabel->setObjectName("TrackNameLabel");
    TrackNameLabel->setWordWrap(true);
    TrackNameLabel->setTextFormat(Qt::PlainText);
    form->addRow("Track Name", TrackNameLabel);
    ArtistComboBox = new QComboBox(this);
    ArtistComboBox->setObjectName("ArtistComboBox");
    ArtistComboBox->setAccessibleName("Artist Name");
    ArtistComboBox->setEditable(true);
    ArtistComboBox->lineEdit()->setAccessibleName("Artist Name");
    // A typed name is not added to the combo's own list; OkClicked reads it as currentText and
    // hands it to TTrackEditor::Accept.
    ArtistComboBox->setInsertPolicy(QComboBox::NoInsert);
    // The name as the original dialog labels it.
    form->addRow("Artist Name", ArtistComboBox);
    layout->addLayout(form);
    layout->addWidget(new QLabel("Notes", this));
    NotesMemo = new QPlainTextEdit(this);
    NotesMemo->setObjectName("NotesMemo");
    NotesMemo->setAccessibleName("Notes");
    layout->addWidget(NotesMemo);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OKBitBtn");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelBitBtn");
    auto* help = new QPushButton("&Help", this);
    help->setObjectName("HelpBitBtn");
    buttons->addStretch();
    for (QPushButton* button : {ok, cancel, help})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TEditTrackDataForm::OkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpText(EditTrackDataHelpLines()); });

    // Showing: the track as the disc editor handed it over.
    TrackNumberLabel->setText(QString::number(EditedTrack.Number));
    TrackNameLabel->setText(TextToQString(EditedTrack.Title));
    if (Bands) {
        TTrackEditor editor(EditedTrack, *Bands);
        for (const auto& name : editor.ArtistNames())
            ArtistComboBox->addItem(TextToQString(name));
        // Sorted only after every name is in. setCurrentText then puts the editor's artist text
        // into the editable field, whether or not that name is in the list.
        ArtistComboBox->model()->sort(0);
        ArtistComboBox->setCurrentText(TextToQString(editor.ArtistText()));
    }
    // The stored notes are shown through AnsiToMemo; OkClicked compares against this same
    // conversion to tell whether they were edited.
    NotesMemo->setPlainText(AnsiToMemo(EditedTrack.ExtendedData));
    resize(380, 300);
}

void TEditTrackDataForm::OkClicked() {
    if (Bands) {
        TTrackEditor editor(EditedTrack, *Bands);
        // Notes left as shown stay byte for byte as they were.
        const QString memo = NotesMemo->toPlainText();
        // The artist is always passed as the text now in the field. The notes go through
        // MemoToAnsi only when the shown text differs from what was loaded.
        editor.Accept(QStringToText(ArtistComboBox->currentText()),
                      memo == AnsiToMemo(EditedTrack.ExtendedData) ? EditedTrack.ExtendedData
                                                                   : MemoToAnsi(memo));
    }
    // Accepts even when Bands is null, in which case nothing was written.
    accept();
}

TStringList EditTrackDataHelpLines() {
    return {"In this window you edit one track of the album.",
            "Choose the artist of the track from the list or type a new name: a name that is not "
            "in the list is added to the artists.",
            "Choose \"Unknown\" when the track has no artist of its own.",
            "The notes are free text about the track.",
            "OK takes the artist and the notes into the album at once."};
}

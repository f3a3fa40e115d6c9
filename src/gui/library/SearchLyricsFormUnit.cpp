/*
 * Builds the lyrics search dialog: three labelled edit boxes feed Fields(), and Search turns them
 * into an address with LyricsSearchAddress, opens it in the browser and accepts the dialog.
 * RunSearchLyricsForm fills the fields first and returns whether a search was opened.
 */
#include "gui/library/SearchLyricsFormUnit.h"

#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/ProblemNotice.h"
#include "platform/Shell.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TSearchLyricsForm::TSearchLyricsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SearchLyricsForm");
    setWindowTitle("Search Lyrics");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // The buddy makes each caption's & mnemonic move focus to its box.
    auto edit = [&](const char* name, const char* caption) {
        auto* box = new QLineEdit(this);
        box->setObjectName(name);
        auto* label = new QLabel(caption, this);
        label->setBuddy(box);
        form->addRow(label, box);
        return box;
    };
    ArtistNameEditBox = edit("ArtistNameEditBox", "&Artist Name");
    AlbumNameEditBox = edit("AlbumNameEditBox", "A&lbum Name");
    SongNameEditBox = edit("SongNameEditBox", "S&ong Name");
    layout->addLayout(form);
    const TDialogButtons buttons =
        AddDialogButtons(this, layout, "&Search", "SearchBitBtn", SearchLyricsHelpLines);
    SearchBitBtn = buttons.Default;
    CancelBitBtn = buttons.Cancel;
    HelpBitBtn = buttons.Help;
    connect(SearchBitBtn, &QPushButton::clicked, this, &TSearchLyricsForm::SearchClicked);
    resize(360, 150);
}

void TSearchLyricsForm::SetFields(const TLyricsFields& fields) {
    ArtistNameEditBox->setText(TextToQString(fields.Artist));
    AlbumNameEditBox->setText(TextToQString(fields.Album));
    SongNameEditBox->setText(TextToQString(fields.Song));
}

TLyricsFields TSearchLyricsForm::Fields() const {
    return {QStringToText(ArtistNameEditBox->text()), QStringToText(AlbumNameEditBox->text()),
            QStringToText(SongNameEditBox->text())};
}

void TSearchLyricsForm::SearchClicked() {
    // Without loaded settings, the built-in DefaultLyricsQueryBase is used.
    const std::string base =
        RegSettings ? LyricsQueryBase(*RegSettings) : std::string(DefaultLyricsQueryBase);
    const std::string address = LyricsSearchAddress(base, Fields());
    // An empty address leaves the dialog open and OpenedAddress unchanged.
    if (address.empty())
        return;
    m_opened = address;
    // The address is recorded before opening, and the dialog is accepted even if no browser
    // starts; in that case the callback reports a problem that carries its own copy of the
    // address.
    OpenDocument(address, [address] {
        ReportProblem("No web browser could be started for the lyrics search. Its address is " +
                      address);
    });
    accept();
}

TStringList SearchLyricsHelpLines() {
    return {"In this window you look up the lyrics of a song on a lyrics web site.",
            "Fill in the artist, the album or the song name, or any of them: the fields left empty "
            "are not asked for.",
            "Search opens the site's answer in your web browser.",
            "The site is set by \"LyricsQueryBase\" in the settings."};
}

bool RunSearchLyricsForm(QWidget* parent, const TLyricsFields& fields) {
    TSearchLyricsForm form(parent);
    form.SetFields(fields);
    // Only SearchClicked's accept() gives Accepted; Cancel or closing the window gives false.
    return form.exec() == QDialog::Accepted;
}

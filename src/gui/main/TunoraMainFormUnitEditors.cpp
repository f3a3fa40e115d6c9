// The main window's side of the library's editors: opening them on the current album and
// showing what they changed.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/EditMusicGenresFormUnit.h"
#include "gui/albumdb/NewBandEditorFormUnit.h"
#include "gui/library/SearchLyricsFormUnit.h"

#include <QMessageBox>

namespace {

constexpr const char* BusyText = "CDDB job running, try later";

// A running CDDB job fills an album and adds artists and genres from its worker thread: the
// editors wait until it ended.
bool JobRunning(TTunoraMainForm& form) {
    if (!TunoraDataModule.Busy)
        return false;
    form.SetStatusText(BusyText);
    return true;
}

} // namespace

bool TTunoraMainForm::EditCurrentDisc() {
    if (!CurrentAlbum || !AlbumDB || JobRunning(*this))
        return false;
    if (!EditAlbumData(this, *CurrentAlbum))
        return false;
    if (AlbumDB->Opened()) {
        AlbumDB->UpdateAlbum(*CurrentAlbum);
        AlbumDB->MaintainIfDue();
    }
    m_controller->TrackChanged = true; // the song title again, from the edited titles
    SetDiscTitle(m_controller->DiscTitleText());
    UpdateTrackButtons();
    RebuildTrackMenus();
    return true;
}

namespace {

// Saves the genres and artists files that changed; a failure is shown, the lists stay as
// edited and are saved again at exit.
void SaveLists(QWidget* parent) {
    if (!AlbumDB || !AlbumDB->Opened())
        return;
    try {
        AlbumDB->SaveSharedLists();
    } catch (const std::exception& e) {
        QMessageBox::critical(parent, "Error", TextToQString(e.what()));
    }
}

} // namespace

void TTunoraMainForm::EditArtists() {
    if (!Bands || JobRunning(*this))
        return;
    {
        TNewBandEditorForm editor(this);
        editor.exec();
    }
    SaveLists(this);
    SetDiscTitle(m_controller->DiscTitleText());
}

void TTunoraMainForm::EditMusicGenres() {
    if (!MusicCategories || JobRunning(*this))
        return;
    {
        TEditMusicGenresForm editor(this);
        editor.exec();
    }
    // Saved at once too, so that the new genres are on disk for other programs and a crash.
    SaveLists(this);
}

void TTunoraMainForm::SearchLyrics(bool fromSongTitle) {
    TLyricsFields fields;
    if (fromSongTitle) {
        // A running CDDB job may be filling the album's titles.
        if (!CurrentAlbum || !Bands || JobRunning(*this))
            return;
        fields = LyricsFieldsOf(*CurrentAlbum, *Bands, m_controller->CurrentTrack());
    }
    RunSearchLyricsForm(this, fields);
}

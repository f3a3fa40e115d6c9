// The main window's side of the library's editors: opening them on the current album and
// showing what they changed.
#include "ui/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/EditDiscDataFormUnit.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"

bool TTunoraMainForm::EditCurrentDisc() {
    // A running query fills the current album: it is not edited meanwhile.
    if (!CurrentAlbum || !AlbumDB || TunoraDataModule.Busy)
        return false;
    if (!EditAlbumData(this, *CurrentAlbum))
        return false;
    if (AlbumDB->Opened()) {
        AlbumDB->UpdateAlbum(*CurrentAlbum);
        AlbumDB->Maintain();
    }
    m_controller->TrackChanged = true; // the song title again, from the edited titles
    SetDiscTitle(m_controller->DiscTitleText());
    UpdateTrackButtons();
    RebuildTrackMenus();
    return true;
}

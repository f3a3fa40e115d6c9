// The main window's jobs: the CDDB query and submission of the disc, and the windows the
// menus open on the library (program tracks, the CD manager, the library).
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBSubmit.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "gui/cd/ProgramTracksFormUnit.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "gui/library/CDManagerFormUnit.h"
#include "platform/Thread.h"

#include <QMessageBox>

void TTunoraMainForm::QueryCDDB() {
    if (!CurrentAlbum || TunoraDataModule.Busy || !Bands || !MusicCategories || !RegSettings)
        return;
    SetStatusText("Starting Query");
    TQueryStarter starter;
    starter.Owner = this;
    starter.ShowMessage = [this](const std::string& text) { SetStatusText(text); };
    starter.ChooseCloseMatch = [this](const TStringList& matches) {
        return ChooseCloseMatch(matches, this);
    };
    starter.Finished = [this](TCDDBQueryThread&, bool succeeded) {
        if (!succeeded || !CurrentAlbum || !AlbumDB || !AlbumDB->Opened())
            return;
        try {
            // The album is in the library since its disc was loaded; an album another program
            // deleted meanwhile is filed again.
            CurrentAlbum->SetModified();
            if (AlbumDB->AlbumExists(CurrentAlbum->StoredID))
                AlbumDB->UpdateAlbum(*CurrentAlbum);
            else
                AlbumDB->AddAlbum(*CurrentAlbum);
            AlbumDB->Maintain();
        } catch (const std::exception& e) {
            LogMessage(std::string("Couldn't store the queried album: ") + e.what());
            ShowError(e.what());
        }
        m_controller->AlbumChanged();
    };
    StartCDDBQuery(*CurrentAlbum, *Bands, *MusicCategories, ReadQueryConfig(*RegSettings), starter);
}

void TTunoraMainForm::SubmitCDDB() {
    if (!CurrentAlbum || TunoraDataModule.Busy || !Bands || !MusicCategories || !RegSettings)
        return;
    if (UselessSubmission(*CurrentAlbum)) {
        SetStatusText("Useless Submission");
        return;
    }
    SetStatusText("Starting Submittion");
    TSubmitStarter starter;
    starter.Owner = this;
    starter.ShowMessage = [this](const std::string& text) { SetStatusText(text); };
    // A submission changes nothing: its end only frees the job slot (StartCDDBSubmit).
    StartCDDBSubmit(*CurrentAlbum, *Bands, *MusicCategories, ReadSubmitConfig(*RegSettings),
                    starter);
}

bool TTunoraMainForm::CancelCDDBJob(bool wait) {
    TThread* job =
        TunoraDataModule.QueryThread ? TunoraDataModule.QueryThread : TunoraDataModule.SubmitThread;
    if (job)
        job->Terminate();
    if (wait)
        PumpUntil([] { return !TunoraDataModule.Busy; }, 30000);
    return !TunoraDataModule.Busy;
}

void TTunoraMainForm::RunProgramTracks() {
    if (!CurrentAlbum)
        return;
    const std::int32_t id = CurrentAlbum->ID;
    TProgramTracksForm dialog(*CurrentAlbum, this, m_controller->FirstTrack);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The disc may have gone while the dialog was open: the program is for its album only.
    if (!CurrentAlbum || CurrentAlbum->ID != id)
        return;
    dialog.Lists().Apply(*CurrentAlbum);
    m_controller->PlayOrderChanged(true);
}

void TTunoraMainForm::RunCDManager() {
    if (!AlbumDB)
        return;
    TCDManagerForm manager(*AlbumDB, this);
    manager.exec();
    const TCDManager& engine = manager.Engine();
    if (engine.RestoreRan() && !engine.ReopenedAfterRestore()) {
        QMessageBox::critical(this, "Error",
                              "Error opening database after restore.\r\nYou may have problems "
                              "now with your database.");
        return;
    }
    // Fixes and picture removal may have changed the album of the disc.
    if (engine.LibraryChanged() && !engine.RestoreRan())
        m_controller->AlbumChanged();
}

void TTunoraMainForm::RunLibrary() {
    if (!AlbumDB || !Bands || !MusicCategories || !RegSettings)
        return;
    TCDLibraryForm library(this);
    library.exec();
    // The album of the disc may have been edited, imported or queried there.
    if (LibraryChanged)
        m_controller->AlbumChanged();
}

void TTunoraMainForm::LibraryReloaded(bool opened) {
    if (!opened || !AlbumDB || !AlbumDB->Opened())
        return;
    // The restored library may not know the disc in the drive: it is added back, then the
    // album is read from the library again as after any change of it.
    try {
        if (CurrentAlbum && !AlbumDB->AlbumExists(CurrentAlbum->ID)) {
            CurrentAlbum->SetModified();
            AlbumDB->AddAlbum(*CurrentAlbum);
            AlbumDB->Maintain();
        }
        m_controller->AlbumChanged();
    } catch (const std::exception& e) {
        LogMessage(std::string("Reloading the album after a restore: ") + e.what());
    }
}

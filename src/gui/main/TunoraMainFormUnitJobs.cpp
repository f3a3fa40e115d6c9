// The main window's jobs: the CDDB query and submission of the disc, and the windows the
// menus open on the library (program tracks, the CD manager, the library).
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBSubmit.h"
#include "cddb/CoverArt.h"
#include "cddb/MusicBrainzQuery.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "gui/albumdb/AlbumEditorsGui.h"
#include "gui/cd/ProgramTracksFormUnit.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "gui/library/CDManagerFormUnit.h"
#include "net/NetSettings.h"
#include "platform/Thread.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

// Stores the current album after a lookup filled it: it is in the library since its disc was
// loaded; an album another program deleted meanwhile is filed again.
bool StoreCurrentAlbum(const std::function<void(const std::string&)>& showError) {
    if (!CurrentAlbum || !AlbumDB || !AlbumDB->Opened())
        return false;
    try {
        CurrentAlbum->SetModified();
        if (AlbumDB->AlbumExists(CurrentAlbum->StoredID))
            AlbumDB->UpdateAlbum(*CurrentAlbum);
        else
            AlbumDB->AddAlbum(*CurrentAlbum);
        // Committed to the update file: merged when due, or when the player closes.
        AlbumDB->MaintainIfDue();
        return true;
    } catch (const std::exception& e) {
        LogMessage(std::string("Couldn't store the queried album: ") + e.what());
        showError(e.what());
        return false;
    }
}

} // namespace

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
        if (!succeeded || !StoreCurrentAlbum([this](const std::string& e) { ShowError(e); }))
            return;
        m_controller->AlbumChanged();
    };
    StartCDDBQuery(*CurrentAlbum, *Bands, *MusicCategories, ReadQueryConfig(*RegSettings), starter);
}

void TTunoraMainForm::QueryOnLoad() {
    if (!RegSettings)
        return;
    const int onLoading = RegSettings->Read(Setting::OnLoadingCD);
    const bool cddb = onLoading & OnLoadingCDBits::FromCDDB;
    if (!(onLoading & OnLoadingCDBits::NotFromMusicBrainz))
        QueryMusicBrainz(cddb);
    else if (cddb)
        QueryCDDB();
}

void TTunoraMainForm::QueryMusicBrainz(bool thenCDDB) {
    if (!CurrentAlbum || TunoraDataModule.Busy || !Bands || !MusicCategories || !RegSettings)
        return;
    SetStatusText("Starting Query");
    const std::int32_t albumId = CurrentAlbum->ID;
    TJobStarter<TMusicBrainzQuery> starter;
    starter.Owner = this;
    starter.ShowMessage = [this](const std::string& text) { SetStatusText(text); };
    starter.ChooseCloseMatch = [this](const TStringList& matches) {
        return ChooseCloseMatch(matches, this);
    };
    starter.Finished = [this, thenCDDB, albumId](TMusicBrainzQuery& query, bool succeeded) {
        const bool sameDisc = CurrentAlbum && CurrentAlbum->ID == albumId;
        if (!succeeded) {
            // The next source once this job's slot is free; not after a cancel.
            if (thenCDDB && sameDisc && query.State() != QueryState::Canceled)
                QTimer::singleShot(0, this, [this, albumId] {
                    if (CurrentAlbum && CurrentAlbum->ID == albumId)
                        QueryCDDB();
                });
            return;
        }
        if (!StoreCurrentAlbum([this](const std::string& e) { ShowError(e); }))
            return;
        m_controller->AlbumChanged();
        QTimer::singleShot(0, this, [this] { FetchCoverArt(false); });
    };
    // The loaded disc's own table of contents: the current album is the disc's.
    StartMusicBrainzQuery(*CurrentAlbum, *Bands, *MusicCategories, ReadQueryConfig(*RegSettings),
                          ReadMusicBrainzConfig(*RegSettings), m_controller->DiscMusicBrainzToc,
                          starter);
}

void TTunoraMainForm::FetchCoverArt(bool replace, std::function<void(bool set)> onDone) {
    const auto done = [onDone](bool set) {
        if (onDone)
            onDone(set);
    };
    if (!CurrentAlbum || !RegSettings || (!replace && !CurrentAlbum->Picture.Empty()))
        return done(false);
    const TMusicBrainzConfig service = ReadMusicBrainzConfig(*RegSettings);
    const TMusicBrainzIDs ids =
        LoadMusicBrainzIDs(service.DataFolder, CurrentAlbum->ID, CurrentAlbum->DiscID);
    if (ids.Empty())
        return done(false);
    const std::int32_t albumId = CurrentAlbum->ID;
    auto fetch = std::make_shared<TCoverArtFetch>(CoverArtURL(service.CoverArtServer, ids.Release),
                                                  ReadProxySettings(*RegSettings),
                                                  service.UserAgent, NetworkTimeout(*RegSettings));
    fetch->Start();
    // The fetch ends on its own thread; the window looks for its end and takes the image.
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this, poll, fetch, albumId, replace, done] {
        if (!fetch->Finished())
            return;
        poll->stop();
        poll->deleteLater();
        fetch->WaitFor();
        std::string bmp;
        QString error;
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(fetch->Image().data()),
                                              int(fetch->Image().size()));
        const bool usable = fetch->Succeeded() && ImageToBitmap(image, bmp, error);
        if (!fetch->Succeeded() && !fetch->NotFound())
            LogMessage("No cover art: " + fetch->Error());
        else if (fetch->Succeeded() && !usable)
            LogMessage("The cover art cannot be used: " + error.toStdString());
        if (!usable || !CurrentAlbum || CurrentAlbum->ID != albumId ||
            (!replace && !CurrentAlbum->Picture.Empty()))
            return done(false);
        CurrentAlbum->Picture.Assign(std::move(bmp));
        CurrentAlbum->SetFlag(AlbumFlags::HasPicture, true);
        const bool stored = StoreCurrentAlbum([this](const std::string& e) { ShowError(e); });
        m_controller->AlbumChanged();
        done(stored);
    });
    poll->start(50);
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

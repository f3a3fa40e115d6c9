/*
 * Creates and tears down the program-wide objects. InitializeGlobals opens the optional log, sets
 * the list file names, and builds the CD player and the album database. It attaches the genres and
 * artists lists and a current-album provider to the database before loading the lists.
 * FinalizeGlobals works in reverse: it closes the database while what it uses still exists, and
 * guards each step that may throw so the rest still runs.
 */
#include "app/TunoraGlobals.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumStreams.h"
#include "cd/CDPlayer.h"
#include "foundation/TunoraSettings.h"
#include "platform/Drives.h"
#include "platform/Paths.h"

void InitializeGlobals(bool withLog, TLibraryAccess access) {
    Logger.reset();
    LogEnabled = false;
    if (withLog) {
        // A logger that cannot be opened is dropped and logging stays off; start-up goes on.
        try {
            Logger = std::make_unique<TKYTLogger>();
            Logger->SetLogType(ltFile);
            Logger->SetAppend(true);
            Logger->Open();
            LogEnabled = true;
        } catch (const std::exception&) {
            Logger.reset();
        }
    }
    GenresFileName = ProgramDirectory() + "MCAT.MCF";
    BandsFileName = ProgramDirectory() + "BANDS.BND";
    CDPlayer = std::make_unique<TCDPlayer>();
    AlbumDB = std::make_unique<TAlbumDB>();
    AlbumDB->ReadOnly = access == TLibraryAccess::ReadOnly;
    AlbumDB->SetName("Tunora");
    AlbumDB->SetPassword(DatabasePassword);
    MusicCategories = std::make_unique<TMusicCategories>();
    // The lists and their file names must be attached before LoadSharedLists, which reads through
    // them.
    AlbumDB->SetMusicCategories(MusicCategories.get());
    AlbumDB->SharedGenresFileName = GenresFileName;
    Bands = std::make_unique<TBands>();
    AlbumDB->SetBands(Bands.get());
    AlbumDB->SharedBandsFileName = BandsFileName;
    bool genresFailed = false, bandsFailed = false;
    // A list that fails to load is only logged; start-up continues.
    AlbumDB->LoadSharedLists(&genresFailed, &bandsFailed);
    if (genresFailed)
        LogMessage("Couldn't open music genres file");
    if (bandsFailed)
        LogMessage("Couldn't open artist data file");
    CurrentAlbum.reset();
    // The callback reads the global on each call, so the database sees later changes to
    // CurrentAlbum.
    AlbumDB->CurrentAlbumProvider = [] { return CurrentAlbum.get(); };
    CloseMatchIndex = -1;
    TunoraDataModule = TTunoraDataModule{};
    RegSettings = std::make_unique<TRegSettings>(ProgramKey);
    // Registry warnings always go to stderr, and to the log too when it is open.
    TRegistry::SetWarningHandler([](const std::string& text) {
        std::fprintf(stderr, "tunora: %s\n", text.c_str());
        if (LogEnabled && Logger)
            Logger->LogWarning(text);
    });
}

void FinalizeGlobals() {
    // Reverse order of creation; the album database is closed while the current album and
    // the lists it saves still exist. Nothing here may throw: this runs on every way out.
    const auto attempt = [](const char* what, const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tunora: %s: %s\n", what, e.what());
            LogMessage(std::string(what) + ": " + e.what());
        }
    };
    attempt("closing the CD player", [] { CDPlayer.reset(); });
    if (AlbumDB) {
        // The windows those events reach are gone by now; failures go to stderr.
        AlbumDB->OnCurrentAlbumChanged = nullptr;
        AlbumDB->OnMaintainError = nullptr;
        attempt("closing the album database", [] {
            if (AlbumDB->Opened())
                AlbumDB->Close(AlbumDB->Options() & DBOptions::MaintainOnClose);
        });
        // Saving runs even when closing failed.
        attempt("saving the genres and artists", [] { AlbumDB->SaveSharedLists(); });
        // Cleared before CurrentAlbum is freed, so the database holds no way to reach it.
        AlbumDB->CurrentAlbumProvider = nullptr;
    }
    AlbumDB.reset();
    CurrentAlbum.reset();
    Bands.reset();
    MusicCategories.reset();
    PlayerFlagsProvider = nullptr;
    TunoraDataModule = TTunoraDataModule{};
    RegSettings.reset();
    TRegistry::SetWarningHandler(nullptr);
    // The drives and their audio threads end before anything static is destroyed.
    attempt("releasing the drives", [] { SetDriveProvider(nullptr); });
    LogEnabled = false;
    Logger.reset(); // writes the closing block
}

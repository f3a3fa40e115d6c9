// The objects every part of the program shares for the whole run. They are created before
// any window (InitializeGlobals) and destroyed after the event loop ends (FinalizeGlobals).
#pragma once

#include "app/KYTLoggerUnit.h"
#include "app/RegSettings.h"

#include <functional>
#include <memory>
#include <string>

struct TProgramVersion {
    std::string Version;
    std::string Build;
    // "Version : 1.02  -  Build : 1.02.0br", as the about box, exports and reports show it.
    std::string Line() const { return "Version : " + Version + "  -  Build : " + Build; }
};
extern const TProgramVersion ProgramVersion;

extern std::unique_ptr<TKYTLogger> Logger;
extern bool LogEnabled;
extern std::string GenresFileName;
extern std::string BandsFileName;
extern std::unique_ptr<TRegSettings> RegSettings;
extern int CloseMatchIndex;

// Logs text when logging is on.
void LogMessage(const std::string& text);

// The playback flags that error reports print; the player installs its own provider.
struct TPlayerFlags {
    bool IsPlaying = false;
    bool IsStopped = true;
    bool IsPaused = false;
    const void* CurrentAlbum = nullptr;
};
extern std::function<TPlayerFlags()> PlayerFlagsProvider;

class TThread;
class TAlbumDB;
class TAlbumEntry;
class TMusicCategories;
class TBands;

// The album database, created (not opened) at start-up; OpenAlbumDatabase opens it.
extern std::unique_ptr<TAlbumDB> AlbumDB;
// The music genres and artists lists, loaded from GenresFileName and BandsFileName.
extern std::unique_ptr<TMusicCategories> MusicCategories;
extern std::unique_ptr<TBands> Bands;
// The album of the disc in the drive; none until a disc is loaded.
extern std::unique_ptr<TAlbumEntry> CurrentAlbum;

// Opens AlbumDB as the main window does while it is created: base name "Tunora", the
// application's password, the data folder; onCurrentAlbumChanged becomes its
// OnCurrentAlbumChanged. On failure logs "Couldn't open database", puts the reason into
// error and returns false (the caller shows "Error opening database").
bool OpenAlbumDatabase(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged = {},
                       std::string* error = nullptr);

// The CDDB job slots shared by the windows: at most one job runs at a time.
struct TTunoraDataModule {
    TThread* QueryThread = nullptr;
    TThread* SubmitThread = nullptr;
    bool Busy = false;
    void* JobOwner = nullptr; // the window that started the job
};
extern TTunoraDataModule TunoraDataModule;

// withLog: the "/log" switch was given. Registry file: the user's when empty.
void InitializeGlobals(bool withLog);
void FinalizeGlobals();

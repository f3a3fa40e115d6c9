// The objects every part of the program shares for the whole run. They are created before
// any window (InitializeGlobals) and destroyed after the event loop ends (FinalizeGlobals).
#pragma once

#include "app/KYTLoggerUnit.h"
#include "app/RegSettings.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct TProgramVersion {
    std::string_view Version;
    std::string_view Build;
    // "Version : 1.02  -  Build : 1.02.0br", as the about box, exports and reports show it.
    std::string Line() const {
        return "Version : " + std::string(Version) + "  -  Build : " + std::string(Build);
    }
};
inline constexpr TProgramVersion ProgramVersion{"1.02", "1.02.0br"};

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

// Whether this program changes the library (the player, changing commands) or only reads
// it: a reader never writes any file of the library.
enum class TLibraryAccess { ReadWrite, ReadOnly };

// withLog: the "/log" switch was given.
void InitializeGlobals(bool withLog, TLibraryAccess access = TLibraryAccess::ReadWrite);
// Closes the album database (flushing cached albums and maintaining), saves the changed lists
// and frees every global, drives included. Never throws; safe to call twice.
void FinalizeGlobals();

// Owns the globals for the life of main: created first, finalised on every way out of main
// (return, error, exception), so that nothing is left to the destruction of static objects.
class TGlobalsOwner {
public:
    explicit TGlobalsOwner(bool withLog, TLibraryAccess access = TLibraryAccess::ReadWrite) {
        InitializeGlobals(withLog, access);
    }
    ~TGlobalsOwner() { FinalizeGlobals(); }
    TGlobalsOwner(const TGlobalsOwner&) = delete;
    TGlobalsOwner& operator=(const TGlobalsOwner&) = delete;
};

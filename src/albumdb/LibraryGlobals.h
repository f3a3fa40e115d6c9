// The album library the whole program shares: the database, the genres and artists lists and
// the album of the disc in the drive. Created and freed by the application's top
// (InitializeGlobals, FinalizeGlobals); the layers above use them.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TAlbumDB;
class TAlbumEntry;
class TMusicCategories;
class TBands;

// The album database, created (not opened) at start-up; OpenAlbumDatabase opens it.
extern std::unique_ptr<TAlbumDB> AlbumDB;
// The music genres and artists lists, loaded from GenresFileName and BandsFileName.
extern std::unique_ptr<TMusicCategories> MusicCategories;
extern std::unique_ptr<TBands> Bands;
extern std::string GenresFileName;
extern std::string BandsFileName;
// The album of the disc in the drive; none until a disc is loaded.
extern std::unique_ptr<TAlbumEntry> CurrentAlbum;

// The database's built-in user password.
inline constexpr const char* DatabasePassword = "Lq8vRn";

// Why opening the library failed, beyond its message: the two causes a user can act on.
struct TDatabaseOpenFailure {
    // The index cannot be read; TAlbumDB::RebuildIndex recovers it.
    bool IndexDamaged = false;
    // The library cannot be changed: "FILE: reason" for its folder or the first of its files
    // that cannot be written; empty when that is not the cause.
    std::string ReadOnly;
};

// Opens AlbumDB as the main window does while it is created; onCurrentAlbumChanged becomes its
// OnCurrentAlbumChanged. On failure logs "Couldn't open database", puts the reason into error
// and the cause into failure, and returns false (the caller shows "Error opening database").
bool OpenAlbumDatabase(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged = {},
                       std::string* error = nullptr, TDatabaseOpenFailure* failure = nullptr);

// The library's folder, or the first of its files, that cannot be written, as "PATH: reason";
// empty when all can.
std::string LibraryWriteProblem(const TAlbumDB& db);

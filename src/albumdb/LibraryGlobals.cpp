/*
 * Defines the shared library globals, opens the album database, and on failure works out whether
 * the library's folder or files cannot be written. OpenAlbumDatabase expects AlbumDB to exist
 * already. It calls LibraryWriteProblem only for a database not set read-only.
 */
#include "albumdb/LibraryGlobals.h"

#include "albumdb/AlbumDB.h"
#include "foundation/SharedServices.h"
#include "platform/Paths.h"

std::unique_ptr<TAlbumDB> AlbumDB;
std::unique_ptr<TMusicCategories> MusicCategories;
std::unique_ptr<TBands> Bands;
std::string GenresFileName;
std::string BandsFileName;
std::unique_ptr<TAlbumEntry> CurrentAlbum;

bool OpenAlbumDatabase(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged,
                       std::string* error, TDatabaseOpenFailure* failure) {
    try {
        AlbumDB->Open();
        // The handler is installed only after Open succeeds, so a failed open leaves the earlier
        // handler in place.
        AlbumDB->OnCurrentAlbumChanged = onCurrentAlbumChanged;
        return true;
    } catch (const std::exception& e) {
        LogMessage("Couldn't open database");
        if (error)
            *error = e.what();
        if (failure) {
            failure->IndexDamaged = TAlbumDB::IsIndexDamage(e);
            // A read-only library is never written, so write access cannot explain the failure and
            // the field stays empty.
            failure->ReadOnly = AlbumDB->ReadOnly ? std::string() : LibraryWriteProblem(*AlbumDB);
        }
        return false;
    }
}

std::string LibraryWriteProblem(const TAlbumDB& db) {
    std::string folder = db.Directory.empty() ? ProgramDirectory() : db.Directory;
    // Trailing slashes are stripped but a lone "/" is kept: "/data//" becomes "/data".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::string problem = WriteProblem(folder);
    if (!problem.empty())
        return folder + ": " + problem;
    for (const char* extension : {".FDB", ".IDX", ".UPD", ".LCK"}) {
        const std::string path = db.FileName(extension);
        // A missing file is not counted as a write problem; only existing files are checked.
        if (!FileExists(path))
            continue;
        problem = WriteProblem(path);
        if (!problem.empty())
            return path + ": " + problem;
    }
    return {};
}

#include "albumdb/LibraryGlobals.h"

#include "albumdb/AlbumDB.h"
#include "foundation/SharedServices.h"

std::unique_ptr<TAlbumDB> AlbumDB;
std::unique_ptr<TMusicCategories> MusicCategories;
std::unique_ptr<TBands> Bands;
std::string GenresFileName;
std::string BandsFileName;
std::unique_ptr<TAlbumEntry> CurrentAlbum;

bool OpenAlbumDatabase(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged,
                       std::string* error) {
    try {
        AlbumDB->Open();
        AlbumDB->OnCurrentAlbumChanged = onCurrentAlbumChanged;
        return true;
    } catch (const std::exception& e) {
        LogMessage("Couldn't open database");
        if (error)
            *error = e.what();
        return false;
    }
}

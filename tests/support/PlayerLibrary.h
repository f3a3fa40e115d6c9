// A library in a data folder as the player and tunoractl open theirs, so that what a test
// stores there is what they read.
#pragma once

#include "albumdb/AlbumDB.h"

#include <string>

// Opens db in folder under the player's name and password (written out: libraries on disc
// have it, whatever the program's constant says); its lists are set by the caller.
inline void OpenPlayerLibrary(TAlbumDB& db, const std::string& folder) {
    db.Directory = folder;
    db.SetName("Tunora");
    db.SetPassword("Lq8vRn");
    db.Open();
}

// The player's library in a data folder, opened, with empty lists of its own.
struct TPlayerLibrary {
    TMusicCategories Genres;
    TBands Bands;
    TAlbumDB DB;
    explicit TPlayerLibrary(const std::string& folder) {
        DB.SetMusicCategories(&Genres);
        DB.SetBands(&Bands);
        OpenPlayerLibrary(DB, folder);
    }
};

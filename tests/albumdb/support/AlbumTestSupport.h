// Shared helpers of the album database tests: temporary folders, hand-built byte images,
// BMP pictures and sample albums.
#pragma once

#include "albumdb/AlbumDB.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

// Little-endian byte image written field by field, independent of the code under test.
class TBytes {
public:
    TBytes& I32(std::int32_t v);
    TBytes& W(std::uint16_t v);
    TBytes& B(std::uint8_t v);
    TBytes& Raw(const std::string& s);
    TBytes& Text(const std::string& s) { return I32(std::int32_t(s.size())).Raw(s); }
    const std::string& Str() const { return m_data; }

private:
    std::string m_data;
};

// A valid BMP file image of width x height pixels, 24 bits, bytes filled with seed.
std::string MakeBitmap(int width, int height, std::uint8_t seed = 7);

// An album as a disc would give it, with tracks, a play order, notes and a TOC.
TAlbumEntry MakeAlbum(std::int32_t id, int tracks = 3, const std::string& title = "");

// Every stored field equal (the memory-only flags ignored).
void ExpectSameAlbum(const TAlbumEntry& expected, const TAlbumEntry& actual);

// Copies every file of dir into a new folder, as a crash at this instant would leave them.
void CopyFolder(const std::string& from, const std::string& to);

// An album as the original program stores it: its texts are Windows-1252 bytes.
struct TOldAlbum {
    std::int32_t ID = 0;
    std::string Title, Notes;
    std::vector<std::string> Tracks; // track titles; the first track also has notes
    bool Picture = false;
};
// The bytes of the album's record, written field by field in the layout of the files.
std::string OldFormRecord(const TOldAlbum& album);
// A library of format version 500 in dir as the original program leaves it, named "Tunora"
// without a password: inData in the data file, inUpdate in the update file (then unclean).
void WriteOldFormLibrary(const std::string& dir, const std::vector<TOldAlbum>& inData,
                         const std::vector<TOldAlbum>& inUpdate = {});
// The format version in the header of a library file (".FDB", ".IDX") or list file.
std::int32_t FileVersion(const std::string& path);

// A database in dir with shared lists owned by the fixture.
struct TTestLibrary {
    TMusicCategories Genres;
    TBands Bands;
    TAlbumDB DB;
    explicit TTestLibrary(const std::string& dir, bool open = true);
};

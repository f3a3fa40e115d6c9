/*
 * Builds the inputs and checks of the album database tests by hand, so that the file layouts are
 * fixed here and not by the code under test. TBytes collects little-endian integers, words and
 * length-prefixed texts into one string. MakeBitmap, OldFormRecord and WriteOldFormLibrary use it
 * to lay out BMP pictures, single album records and whole version-500 libraries. MakeAlbum and
 * TTestLibrary build albums and a database through the real types, ExpectSameAlbum compares two
 * albums field by field, and FileVersion reads the version word back from a file header.
 */
#include "albumdb/support/AlbumTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

// Writes the lowest byte first by shifting 0, 8, 16 and 24 bits and keeping the low byte each
// time: 0x01020304 gives 04 03 02 01. Going through uint32_t makes a negative value shift as its
// bit pattern, so -1 gives four 0xFF bytes.
TBytes& TBytes::I32(std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        m_data += char(std::uint32_t(v) >> (8 * i));
    return *this;
}

TBytes& TBytes::W(std::uint16_t v) {
    m_data += char(v & 255);
    m_data += char(v >> 8);
    return *this;
}

TBytes& TBytes::B(std::uint8_t v) {
    m_data += char(v);
    return *this;
}

TBytes& TBytes::Raw(const std::string& s) {
    m_data += s;
    return *this;
}

std::string MakeBitmap(int width, int height, std::uint8_t seed) {
    // Each row is padded to a multiple of four bytes: width 5 needs 15 bytes and gets 16, while
    // widths 4 and 300 need 12 and 900 and get no padding.
    const int rowSize = (width * 3 + 3) / 4 * 4;
    const int pixels = rowSize * height;
    TBytes b;
    // The 54 is a 14-byte file header plus a 40-byte info header; a 4x4 picture gives a file of 54
    // + 48 = 102 bytes.
    b.Raw("BM").I32(54 + pixels).W(0).W(0).I32(54);
    b.I32(40).I32(width).I32(height).W(1).W(24).I32(0).I32(pixels).I32(2835).I32(2835).I32(0).I32(
        0);
    const std::string bits(static_cast<std::size_t>(pixels), static_cast<char>(seed));
    b.Raw(bits);
    return b.Str();
}

// Gives the same album for the same arguments: the year cycles through 1990..2009 by id modulo 20,
// only track 2 names an artist of its own, and the TOC gets one entry per track, starting at 150
// and stepping by 15000, plus one closing entry.
TAlbumEntry MakeAlbum(std::int32_t id, int tracks, const std::string& title) {
    TAlbumEntry album;
    album.ID = id;
    album.StoredID = id;
    album.DiscID = std::int32_t(0x9A0B1C00u + std::uint32_t(tracks));
    album.Year = 1990 + std::uint16_t(id % 20);
    album.GenreID = 50;
    album.TrackCount = std::uint16_t(tracks);
    album.Rate = 50;
    album.Revision = 3;
    album.ArtistID = 51;
    album.Title = title.empty() ? "Album " + std::to_string(id) : title;
    album.ExtendedData = "Recorded live\r\nSecond line";
    album.Flags = AlbumFlags::HasTracks | AlbumFlags::HasTOC;
    for (int n = 1; n <= tracks; ++n) {
        auto& track = album.Tracks.Add();
        track.Number = std::uint16_t(n);
        track.Title = "Track " + std::to_string(n);
        track.Length = PackMinSec(3, n);
        track.ArtistID = n == 2 ? 52 : -1;
        track.ExtendedData = n == 1 ? "lyrics" : "";
        album.TOC.push_back(150 + 15000 * (n - 1));
        album.Tracks.PlayOrder.Add(n);
    }
    album.TOC.push_back(tracks * 200);
    album.TotalTime = album.Tracks.TotalTime();
    return album;
}

void ExpectSameAlbum(const TAlbumEntry& e, const TAlbumEntry& a) {
    EXPECT_EQ(e.ID, a.ID);
    EXPECT_EQ(e.StoredID, a.StoredID);
    EXPECT_EQ(e.Flags & ~(AlbumFlags::Modified | AlbumFlags::Partial),
              a.Flags & ~(AlbumFlags::Modified | AlbumFlags::Partial));
    EXPECT_EQ(e.DiscID, a.DiscID);
    EXPECT_EQ(e.Year, a.Year);
    EXPECT_EQ(e.TotalTime, a.TotalTime);
    EXPECT_EQ(e.GenreID, a.GenreID);
    EXPECT_EQ(e.TrackCount, a.TrackCount);
    EXPECT_EQ(e.Rate, a.Rate);
    EXPECT_EQ(e.Revision, a.Revision);
    EXPECT_EQ(e.ArtistID, a.ArtistID);
    EXPECT_EQ(e.TOC, a.TOC);
    EXPECT_EQ(e.Title, a.Title);
    EXPECT_EQ(e.ExtendedData, a.ExtendedData);
    EXPECT_EQ(e.Picture.Data(), a.Picture.Data());
    // ASSERT leaves the helper when the track counts differ, so the loop below only indexes tracks
    // 1..Count that both albums have.
    ASSERT_EQ(e.Tracks.Count(), a.Tracks.Count());
    EXPECT_EQ(e.Tracks.PlayOrder.Items, a.Tracks.PlayOrder.Items);
    EXPECT_EQ(e.Tracks.PlayOrder.Flags, a.Tracks.PlayOrder.Flags);
    for (int n = 1; n <= e.Tracks.Count(); ++n) {
        const auto& x = e.Tracks.Track(n);
        const auto& y = a.Tracks.Track(n);
        EXPECT_EQ(x.Flags, y.Flags);
        EXPECT_EQ(x.Length, y.Length);
        EXPECT_EQ(x.Number, y.Number);
        EXPECT_EQ(x.Title, y.Title);
        EXPECT_EQ(x.ArtistID, y.ArtistID);
        EXPECT_EQ(x.ExtendedData, y.ExtendedData);
    }
}

// Only regular files of the top level are copied; subfolders are skipped.
void CopyFolder(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from))
        if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(),
                                       std::filesystem::path(to) / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
}

// With open false, the caller can still set a name and a password before calling DB.Open, as the
// header tests do.
TTestLibrary::TTestLibrary(const std::string& dir, bool open) {
    Genres.AddName("Rock");
    Bands.AddName("Band A");
    Bands.AddName("Band B");
    Bands.AddName("Band C");
    DB.SetMusicCategories(&Genres);
    DB.SetBands(&Bands);
    DB.Directory = dir;
    DB.SetName("Tunora");
    if (open)
        DB.Open();
}

// Writes the ID twice, the track count as a word, and the title and notes as length-prefixed
// texts, then each track, the play order and an optional picture. The notes are written again as
// the first track's extended data.
std::string OldFormRecord(const TOldAlbum& a) {
    const std::int32_t flags = AlbumFlags::HasTracks | (a.Picture ? AlbumFlags::HasPicture : 0);
    TBytes b;
    b.I32(a.ID).I32(flags).I32(a.ID).I32(0x0A0B0C00 + a.ID % 256).W(1977).W(0x0C00);
    b.I32(50).W(std::uint16_t(a.Tracks.size())).B(60).B(255).I32(51);
    b.Text(a.Title).Text(a.Notes);
    b.I32(std::int32_t(a.Tracks.size()));
    std::string order;
    for (std::size_t n = 1; n <= a.Tracks.size(); ++n) {
        b.I32(0).W(0x0301).W(std::uint16_t(n)).Text(a.Tracks[n - 1]).I32(-1);
        b.Text(n == 1 ? a.Notes : "");
        order += (n > 1 ? "," : "") + std::to_string(n);
    }
    b.I32(1).Text(order);
    if (a.Picture) {
        // Seeded with the ID's low byte, so pictures differ between albums; the 102-byte bitmap
        // follows its size.
        const std::string bitmap = MakeBitmap(4, 4, std::uint8_t(a.ID));
        b.I32(std::int32_t(bitmap.size())).Raw(bitmap);
    }
    return b.Str();
}

// The data header is 64 bytes (1 + 15 + 8 + 4 + 4 + 1 + 6 + 14 + 1 + 10). The version lands at
// offset 28, the name's length byte at 32 and the password's length byte at 53, so the first album
// in the data file sits at offset 64. Update albums get offsets into the update file instead,
// counted from 0, and lack InDataFile.
void WriteOldFormLibrary(const std::string& dir, const std::vector<TOldAlbum>& inData,
                         const std::vector<TOldAlbum>& inUpdate) {
    std::filesystem::create_directories(dir);
    const bool clean = inUpdate.empty();
    TBytes header;
    header.B(15).Raw("Tunora Database").Raw(std::string(8, '\0'));
    header.I32(clean ? 245 : 241).I32(500); // a name, no password
    header.B(6).Raw("Tunora").Raw(std::string(14, '\0')).B(0).Raw(std::string(10, '\0'));
    std::string data = header.Str();
    TBytes entries;
    for (const auto& album : inData) {
        entries.I32(IndexFlags::InUse | IndexFlags::InDataFile).I32(album.ID);
        entries.I32(std::int32_t(data.size()));
        data += OldFormRecord(album);
    }
    std::string update;
    for (const auto& album : inUpdate) {
        entries.I32(IndexFlags::InUse).I32(album.ID).I32(std::int32_t(update.size()));
        update += OldFormRecord(album);
    }
    const auto count = std::int32_t(inData.size() + inUpdate.size());
    WriteFileText(dir + "/Tunora.FDB", data);
    WriteFileText(dir + "/Tunora.IDX", TBytes()
                                           .Raw("Tunora DB Index File version")
                                           .I32(500)
                                           .I32(count)
                                           .I32(count)
                                           .Raw(entries.Str())
                                           .Str());
    if (!clean)
        WriteFileText(dir + "/Tunora.UPD", update);
}

// Reads at offset 28 for data and index files, and at 26 or 15 after the list texts of those
// lengths; rfind at position 0 only tests the start of the file. A file shorter than the offset
// plus four bytes gives -1.
std::int32_t FileVersion(const std::string& path) {
    const std::string bytes = ReadFileText(path);
    std::size_t at = 28; // data file and index
    if (bytes.rfind("Tunora DB Music Categories", 0) == 0)
        at = 26;
    else if (bytes.rfind("Tunora DB Bands", 0) == 0)
        at = 15;
    if (bytes.size() < at + 4)
        return -1;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return std::int32_t(value);
}

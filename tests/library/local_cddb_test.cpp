/*
 * Tests the local CDDB export. ExportLocalCddb pulls albums one at a time from a generator and
 * writes one record per album that has a table of contents. Each record goes into a category
 * folder under the target folder, named by the disc ID in eight hex digits. The fixture builds
 * albums and genres, and Export feeds them in the order they were added. One test checks folders,
 * file names, counts and the replacement of an existing file; the other reads the records back
 * through libcddb2 in cache-only mode.
 */
#include "library/Exports.h"

#include "cddb/XmcdRecord.h"
#include "cddb/support/AlbumFixture.h"
#include "library/ExportFile.h"
#include "support/TestSupport.h"

#include <cddb/cddb.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// What libcddb2 reads from a local CDDB folder.
struct TCddbDisc {
    // True only when cddb_read returned 1; otherwise every other field keeps its empty or zero
    // default.
    bool Found = false;
    std::string Artist, Title, ExtendedData;
    unsigned Revision = 0;
    std::vector<std::string> Tracks;
};

// Points a cache-only libcddb connection at folder, so the lookup reads only records on disk. The
// disc is located by category and disc ID. Every libcddb object created here is destroyed before
// returning, and the result holds std::string copies of the fields.
TCddbDisc ReadWithLibcddb(const std::string& folder, const std::string& category,
                          std::uint32_t discId) {
    TCddbDisc result;
    cddb_log_set_level(CDDB_LOG_CRITICAL);
    cddb_conn_t* connection = cddb_new();
    cddb_cache_set_dir(connection, folder.c_str());
    cddb_cache_only(connection);
    cddb_disc_t* disc = cddb_disc_new();
    // Category and disc ID form the key the read looks up, so both must match what the export
    // wrote.
    cddb_disc_set_category_str(disc, category.c_str());
    cddb_disc_set_discid(disc, discId);
    result.Found = cddb_read(connection, disc) == 1;
    if (result.Found) {
        // Null pointers from the getters become empty strings instead of being passed to the
        // std::string constructor.
        const auto text = [](const char* s) { return std::string(s ? s : ""); };
        result.Artist = text(cddb_disc_get_artist(disc));
        result.Title = text(cddb_disc_get_title(disc));
        result.ExtendedData = text(cddb_disc_get_ext_data(disc));
        result.Revision = cddb_disc_get_revision(disc);
        // Titles are collected by index from 0, so Tracks[0] holds the title of track 1.
        for (int i = 0; i < cddb_disc_get_track_count(disc); ++i)
            result.Tracks.push_back(text(cddb_track_get_title(cddb_disc_get_track(disc, i))));
    }
    cddb_disc_destroy(disc);
    cddb_destroy(connection);
    return result;
}

struct TLocalCddbFixture : testing::Test {
    TTempDir Dir;
    TBands Bands;
    TMusicCategories Genres;
    // Context is initialised with Bands and Genres, so it must be declared after them, because
    // members initialise in declaration order.
    TExportContext Context{Bands, Genres};
    // Albums own the entries, and the generator in Export hands out raw pointers into them.
    std::vector<std::unique_ptr<TAlbumEntry>> Albums;

    // AddAlbum passes 1000 plus the current album count to AlbumFromDisc, so each album gets a
    // different value there, and then sets the disc ID. An empty genre leaves GenreID as
    // AlbumFromDisc set it. A listed genre name reuses its ID; otherwise the name is added.
    TAlbumEntry& AddAlbum(int tracks, std::uint32_t discId, const std::string& genre) {
        Albums.push_back(AlbumFromDisc(tracks, std::int32_t(1000 + Albums.size())));
        TAlbumEntry& album = *Albums.back();
        // The unsigned disc ID is stored bit for bit in a signed field; 0xfedcba03 becomes
        // negative, yet the test still expects the file fedcba03.
        album.DiscID = std::int32_t(discId);
        if (!genre.empty())
            album.GenreID =
                Genres.FindByName(genre) ? Genres.FindByName(genre)->ID : Genres.AddName(genre)->ID;
        return album;
    }
    // next is captured by reference and advanced on each call, so the generator yields Albums in
    // order and then nullptr, which ends the export.
    TLocalCddbResult Export() {
        std::size_t next = 0;
        return ExportLocalCddb(
            Dir.Path(),
            [&]() -> const TAlbumEntry* {
                return next < Albums.size() ? Albums[next++].get() : nullptr;
            },
            Context);
    }
};

TEST_F(TLocalCddbFixture, CategoryFoldersAndFileNames) {
    TAlbumEntry& rock = AddAlbum(2, 0x0a1b2c02, "Rock & Roll");
    rock.Title = "\xCE\xA3 \xE6\x97\xA5 \xC3\xA9";
    Context.XmcdCharset = TXmcdCharset::Latin1;
    AddAlbum(3, 0xfedcba03, ""); // no genre
    AddAlbum(1, 0x00000101, "Jazz");
    AddAlbum(2, 0x11111102, "Gone"); // genre not mapped
    // This album lacks a TOC, so it counts toward WithoutTOC and gets no file: 5 albums, 4
    // written.
    AddAlbum(2, 0x22222202, "Rock").SetFlag(AlbumFlags::HasTOC, false);
    // An existing file of the same name is replaced.
    std::filesystem::create_directory(Dir.File("rock"));
    // The 5000 bytes of filler are longer than the new record, so any tail left behind would make
    // the record comparison below fail.
    WriteFileText(Dir.File("rock/0a1b2c02"), std::string(5000, 'x'));

    const TLocalCddbResult result = Export();
    EXPECT_EQ(result.Written, 4);
    EXPECT_EQ(result.WithoutTOC, 1);
    // Every CDDB category gets a folder, including categories that no album uses.
    for (const auto& category : CddbCategories)
        EXPECT_TRUE(std::filesystem::is_directory(Dir.File(category))) << category;
    const std::string record = ReadFileText(Dir.File("rock/0a1b2c02"));
    // The file must equal the xmcd record builder's lines exactly, as joined by LinesText.
    EXPECT_EQ(LinesText(*BuildXmcdRecord(rock, Bands)), record);
    // Records are UTF-8, whatever character set the raw data export was set to.
    EXPECT_NE(record.find("DTITLE=Unknown / \xCE\xA3 \xE6\x97\xA5 \xC3\xA9\r\n"), std::string::npos)
        << record;
    EXPECT_TRUE(std::filesystem::exists(Dir.File("misc/fedcba03")));
    EXPECT_TRUE(std::filesystem::exists(Dir.File("jazz/00000101")));
    // Both the album without a genre and the one whose genre has no CDDB category land in misc.
    EXPECT_TRUE(std::filesystem::exists(Dir.File("misc/11111102")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("rock/22222202")));

    // The export does not create a missing target folder; it throws EFileWriteError even when
    // there are no albums to write.
    EXPECT_THROW(ExportLocalCddb(
                     Dir.File("missing"), [] { return nullptr; }, Context),
                 EFileWriteError);
}

TEST_F(TLocalCddbFixture, LibcddbReadsTheRecordsBack) {
    TAlbumEntry& album = AddAlbum(12, 0x9a0a4c0c, "Classical");
    album.Revision = 4;
    album.Title = "Symphonies and Overtures: The Complete Recordings, Volume One (Remastered)";
    album.ArtistID = Bands.AddName("Orchestre de la Suisse Romande")->ID;
    // The CR LF and the tab must survive the record's escaping; after reading back, only the first
    // sentence is checked.
    album.ExtendedData = "Recorded 1962.\r\nNotes with a tab\tand more.";
    for (int n = 1; n <= 12; ++n)
        album.Tracks.Track(n).Title = "Movement " + std::to_string(n) + ": Allegro";
    album.Tracks.Track(3).Title = std::string(90, 'm'); // split over two lines
    // libcddb2 reads cached records as UTF-8, while ours carry Windows-1252 bytes (the
    // xmcd tests cover those), so the titles compared here are ASCII.
    album.Tracks.Track(11).Title = "Cafe a Paris (Live) \\ Encore";
    // With no genre and no artist, this album is written under misc, and libcddb reads its artist
    // as Unknown.
    TAlbumEntry& unknown = AddAlbum(2, 0x03000a02, "");
    unknown.Title = "No Artist Here";
    unknown.Tracks.Track(1).Title = "One";
    unknown.Tracks.Track(2).Title = "Two";
    unknown.Revision = 0;
    // If either record is missing, the test stops here, since the reads below could then only
    // report not found.
    ASSERT_EQ(Export().Written, 2);

    const TCddbDisc read = ReadWithLibcddb(Dir.Path(), "classical", 0x9a0a4c0c);
    ASSERT_TRUE(read.Found);
    EXPECT_EQ(read.Artist, "Orchestre de la Suisse Romande");
    EXPECT_EQ(read.Title, album.Title);
    EXPECT_EQ(read.Revision, 4u);
    ASSERT_EQ(read.Tracks.size(), 12u);
    for (int n = 1; n <= 12; ++n)
        EXPECT_EQ(read.Tracks[std::size_t(n - 1)], album.Tracks.Track(n).Title) << n;
    EXPECT_NE(read.ExtendedData.find("Recorded 1962."), std::string::npos) << read.ExtendedData;

    const TCddbDisc other = ReadWithLibcddb(Dir.Path(), "misc", 0x03000a02);
    ASSERT_TRUE(other.Found);
    EXPECT_EQ(other.Artist, "Unknown");
    EXPECT_EQ(other.Title, "No Artist Here");
    EXPECT_EQ(other.Tracks, (std::vector<std::string>{"One", "Two"}));
}

} // namespace

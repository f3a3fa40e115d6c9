// The search query language and the search over the library.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using P = TSearchParameters;

// Five albums with two tracks each; -1 means no artist or genre. Track 2 names artist 53 only on
// album 3, which lets track-artist queries tell album 3 from album 4 (album artist 53).
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            int id;
            const char* title;
            int year, rate, artist, genre;
            const char* trackTitle;
        } rows[] = {
            {1, "Blue Train", 1990, 75, 51, 50, "Moment's Notice"},
            {2, "Kind of Blue", 1999, 76, 52, 50, "So What"},
            {3, "Giant Steps", 1995, 100, 51, 60, "Naima"},
            {4, "A Love Supreme", 1989, 0, 53, -1, "Blue Psalm"},
            {5, "blueberry", 2000, 74, -1, 50, "Train Song"},
        };
        for (const auto& r : rows) {
            TAlbumEntry album = MakeAlbum(r.id, 2, r.title);
            album.Year = std::uint16_t(r.year);
            album.Rate = std::uint8_t(r.rate);
            album.ArtistID = r.artist;
            album.GenreID = r.genre;
            album.Tracks.Track(1).Title = r.trackTitle;
            album.Tracks.Track(2).ArtistID = r.id == 3 ? 53 : -1;
            m_lib.DB.AddAlbum(album);
        }
    }

    // Results are seeded with 42 to check that Search clears the output first; no expected list
    // contains it.
    std::vector<std::int32_t> Run(std::int32_t mask, std::int32_t op, const TMatchFlags& flags,
                                  const P& parameters) {
        std::vector<std::int32_t> results{42};
        m_lib.DB.Search(mask, op, results, flags, parameters);
        return results;
    }

    TTempDir m_dir;
    // Declared after m_dir so that it is built from an already existing directory; swapping the
    // two members would pass a path from an unbuilt object.
    TTestLibrary m_lib{m_dir.Path()};
};

} // namespace

// As these cases show, flag 1 matches the whole field ignoring case, 2 matches a substring
// ignoring case, 4 makes either case-sensitive, and 0 matches nothing. An empty parameter never
// matches as a substring but does equal an empty field.
TEST(MatchText, Flags) {
    const std::string x30(30, 'x');
    const struct {
        std::string field;
        std::string parameter;
        int flags;
        bool result;
    } cases[] = {
        {"Kind of Blue", "blue", 2, true},
        {"Kind of Blue", "blue", 2 | 4, false},
        {"Kind of Blue", "Blue", 2 | 4, true},
        {"Kind of Blue", "", 2, false},
        {"", "", 1, true},
        {"Blue", "BLUE", 1, true},
        {"Blue", "BLUE", 1 | 4, false},
        {"Blue", "Blue", 0, false},
        {"Blue", "Blu", 1, false},
        {"Blue", "Blu", 1 | 2, true},
        {"a@b[c", "A`B{C", 1, false}, // bytes one case bit apart that are no letters
        {"a@b[c", "A@B[C", 1, true},
        {"x@", "`", 2, false},
        // Fields long enough to be scanned in blocks: hits at the start, across the block
        // boundary and at the very end; first and last byte matching without the middle.
        {"Blue" + x30, "bLUE", 2, true},
        {x30.substr(0, 14) + "Blue Train" + x30, "blue train", 2, true},
        {x30 + "Blue Train", "BLUE TRAIN", 2, true},
        {x30 + "Blue Train", "Blue Train", 2 | 4, true},
        {x30 + "Blue train", "Blue Train", 2 | 4, false},
        {x30 + "Bxxx Train" + x30, "Blue Train", 2, false},
        {x30 + "Blue Trai", "blue train", 2, false},
        {"Kind of Blue Train", "KIND OF BLUE TRAIN", 1, true},
        {"Kind of Blue Train", "KIND OF BLUE TRAIX", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchText(c.field, c.parameter, c.flags), c.result)
            << c.field << " / " << c.parameter << " / " << c.flags;
}

// Flag 8 tests equality, 16 less than, 32 greater than and 64 the range low..high inclusive; 0
// matches nothing, and when several bits are set, equality is checked first.
TEST(MatchNumber, FlagsInOrder) {
    EXPECT_TRUE(MatchNumber(5, 5, 0, 8));
    EXPECT_TRUE(MatchNumber(4, 5, 0, 16));
    EXPECT_FALSE(MatchNumber(5, 5, 0, 16));
    EXPECT_TRUE(MatchNumber(6, 5, 0, 32));
    EXPECT_TRUE(MatchNumber(5, 5, 9, 64));
    EXPECT_TRUE(MatchNumber(9, 5, 9, 64));
    EXPECT_FALSE(MatchNumber(10, 5, 9, 64));
    EXPECT_FALSE(MatchNumber(5, 5, 0, 0));
    EXPECT_TRUE(MatchNumber(5, 5, 0, 8 | 16)); // equal decides first
}

// Bit 1 combines with OR, 2 with AND and 8 with XOR; an operator of 0 yields false.
TEST(CombineResults, Operators) {
    EXPECT_TRUE(CombineResults(true, false, 1));
    EXPECT_FALSE(CombineResults(true, false, 2));
    EXPECT_TRUE(CombineResults(true, false, 1 | 2)); // OR decides first
    EXPECT_FALSE(CombineResults(true, true, 4));
    EXPECT_TRUE(CombineResults(true, false, 8));
    EXPECT_FALSE(CombineResults(true, true, 8));
    EXPECT_FALSE(CombineResults(true, true, 0));
}

// Mask bits select fields in a fixed order and each field takes the next flag and parameter; a
// range flag (64) takes two parameters and two flag slots. Trace of "title XOR rate": "blue"
// matches 1, 2 and 5, rate above 74 matches 1, 2 and 3, leaving 3 and 5.
TEST_F(SearchTest, Queries) {
    const struct {
        const char* name;
        std::int32_t mask, op;
        TMatchFlags flags;
        P parameters;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"mask 0", 0, 1, {}, {}, {}},
        {"title contains", 1, 1, {2}, {std::string("BLUE")}, {1, 2, 5}},
        {"empty title", 1, 1, {2}, {std::string("")}, {}},
        {"rate above 75", 32, 1, {32}, {75}, {2, 3}},
        {"rate below 75", 32, 1, {16}, {75}, {4, 5}},
        {"year range", 2, 1, {64, 0}, {1990, 1999}, {1, 2, 3}},
        {"genre", 8, 1, {0}, {50}, {1, 2, 5}}, // keys compare equal whatever the flags
        {"title AND rate", 1 | 32, 2, {2, 32}, {std::string("blue"), 75}, {2}},
        {"title OR rate", 1 | 32, 1, {2, 32}, {std::string("giant"), 99}, {3}},
        {"title XOR rate", 1 | 32, 8, {2, 32}, {std::string("blue"), 74}, {3, 5}},
        {"track title ORed in despite AND",
         1 | 256 | 512,
         2,
         {2, 2},
         {std::string("steps"), std::string("blue")},
         {3, 4}},
        {"artist without track bits", 64 | 256, 1, {8}, {53}, {4}},
        {"track artist", 256 | 2048, 1, {8}, {53}, {3}},
        {"track length above", 256 | 1024, 1, {32}, {181}, {1, 2, 3, 4, 5}},
        {"genre, rate and artist as the dialog builds them",
         8 | 32 | 64 | 256,
         2,
         {8, 32, 8},
         {50, 74, 51},
         {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.mask, c.op, c.flags, c.parameters), c.expected) << c.name;
}

// The library-wide search prepares its query and skips records and tracks that cannot match;
// it must still find exactly the albums that the field-by-field walk of each album finds.
TEST_F(SearchTest, AgreesWithEachAlbumsOwnMatch) {
    TAlbumEntry noTracks = MakeAlbum(6, 0, "Blue Nothing");
    noTracks.Flags &= ~AlbumFlags::HasTracks;
    m_lib.DB.AddAlbum(noTracks);
    TAlbumEntry notes = MakeAlbum(7, 3, "Notes");
    notes.Tracks.Track(2).ExtendedData = std::string(40, 'n') + "Blue SOLO";
    notes.Tracks.Track(3).Title = "so what, blue?";
    m_lib.DB.AddAlbum(notes);
    TAlbumEntry split = MakeAlbum(8, 2, "Split");
    split.Tracks.Track(1).Title = "Blue";
    split.Tracks.Track(2).Title = "Train"; // "blue" and "train" only across two fields
    m_lib.DB.AddAlbum(split);

    const struct {
        std::int32_t mask, op;
        TMatchFlags flags;
        P parameters;
    } queries[] = {
        {256 | 512, 1, {2}, {std::string("blue")}},
        {256 | 512, 1, {2}, {std::string("bluetrain")}},
        {256 | 512, 1, {2 | 4}, {std::string("Blue")}},
        {256 | 512, 1, {1}, {std::string("so what")}},
        {256 | 4096, 1, {2}, {std::string("blue solo")}},
        {256 | 512 | 4096, 1, {2, 2}, {std::string("blue"), std::string("lyrics")}},
        {256 | 512 | 4096, 2, {2, 2}, {std::string("blue"), std::string("lyrics")}},
        {256 | 512 | 2048, 8, {2, 8}, {std::string("track"), 52}},
        {256 | 512 | 2048, 4, {2, 8}, {std::string("track"), 52}},
        {1 | 256 | 512, 2, {2, 2}, {std::string("blue"), std::string("psalm")}},
        {1 | 32 | 256 | 1024, 2, {2, 32, 64}, {std::string("o"), 50, 180, 182}},
        {2 | 8 | 64, 8, {64, 0, 8, 8}, {1990, 1995, 50, 51}},
    };
    // The reference result walks the index in order and asks each album's own Matches, starting
    // each walk at parameter position 0.
    for (const auto& q : queries) {
        std::vector<std::int32_t> expected;
        for (int i = 0; i < m_lib.DB.AlbumCount(); ++i) {
            const std::int32_t id = m_lib.DB.IndexEntry(i).ID;
            int position = 0;
            if (m_lib.DB.GetAlbum(id)->Matches(q.mask, q.op, position, q.flags, q.parameters))
                expected.push_back(id);
        }
        EXPECT_EQ(Run(q.mask, q.op, q.flags, q.parameters), expected) << q.mask << " " << q.op;
    }
    // A wrong track parameter is only noticed at an album that has tracks.
    TTempDir dir;
    // A separate library holding only the trackless album: the query asks for a track title but
    // supplies no parameter for it, and since no album has tracks the missing parameter is never
    // read, so the title match alone returns album 6.
    TTestLibrary trackless(dir.Path());
    trackless.DB.AddAlbum(noTracks);
    std::vector<std::int32_t> results{42};
    trackless.DB.Search(1 | 256 | 512, 1, results, {2}, {std::string("blue")});
    EXPECT_EQ(results, (std::vector<std::int32_t>{6}));
}

// Messages count parameters from 0; a range names both of its slots ("1 or 2"), and a missing
// parameter is reported like a wrong type.
TEST_F(SearchTest, ParameterTypeErrors) {
    const struct {
        std::int32_t mask;
        TMatchFlags flags;
        P parameters;
        const char* message;
    } cases[] = {
        {2, {8}, {std::string("1990")}, "Parameter 0 must be LongInt"},
        {1, {2}, {5}, "Parameter 0 must be string"},
        {1 | 2, {2, 64}, {std::string("a"), 1990}, "Parameter 1 or 2 must be LongInt"},
        {8, {8}, {}, "Parameter 0 must be LongInt"},
        {256 | 512, {2}, {}, "Parameter 0 must be string"},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> results;
        try {
            m_lib.DB.Search(c.mask, 1, results, c.flags, c.parameters);
            ADD_FAILURE() << c.message;
        } catch (const EInvalidSearchParameter& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Position starts at 1, so parameter 0 ("skip") is passed over: title takes one, the year range
// two and the track title one, ending at 5.
TEST_F(SearchTest, MatchesMovesThePosition) {
    TAlbumEntry album = MakeAlbum(9, 3, "X");
    int position = 1;
    const P parameters{std::string("skip"), std::string("x"), 1990, 1999, std::string("track")};
    EXPECT_TRUE(album.Matches(1 | 2 | 256 | 512, 2, position, {0, 1, 64, 0, 2}, parameters));
    EXPECT_EQ(position, 5);
    TAlbumEntry noTracks = MakeAlbum(9, 0, "X");
    position = 1;
    noTracks.Matches(1 | 256 | 512, 1, position, {0, 1, 2}, parameters);
    EXPECT_EQ(position, 2); // the track parameter is not consumed without tracks
}

// Deleting album 1 removes it from the results, and the update moves album 2 after album 5 in the
// index, so the order is 5 then 2 before and after Maintain.
TEST_F(SearchTest, DeletedAndUpdatedAlbumsAreSearchedOnceInIndexOrder) {
    m_lib.DB.DeleteAlbum(1);
    auto album = m_lib.DB.GetAlbum(2);
    album->Title = "Bluest";
    album->SetModified();
    m_lib.DB.UpdateAlbum(*album);
    EXPECT_EQ(Run(1, 1, {2}, {std::string("blue")}), (std::vector<std::int32_t>{5, 2}));
    m_lib.DB.Maintain();
    EXPECT_EQ(Run(1, 1, {2}, {std::string("blue")}), (std::vector<std::int32_t>{5, 2}));
}

// TRecordView parses a record's bytes directly; each query must give the same result and the same
// final parameter position as the loaded album.
TEST(RecordView, AgreesWithTheLoadedAlbum) {
    TAlbumEntry album = MakeAlbum(3, 4, "Blue Moon");
    album.ExtendedData = std::string(9000, 'n') + "needle"; // longer than one first look
    album.Tracks.Track(3).Title = "Blue in Green";
    album.Tracks.Track(4).ArtistID = 60;
    album.Picture.Assign(MakeBitmap(30, 30));
    album.Flags |= AlbumFlags::HasPicture;
    TMemoryStream stream;
    album.SaveToStream(stream);
    const std::string bytes = stream.Data();

    TRecordView view;
    // The second argument is the whole record's length; given only the first 4096 bytes of a
    // longer record, Parse returns false instead of failing.
    EXPECT_FALSE(view.Parse(std::string_view(bytes).substr(0, 4096), std::int64_t(bytes.size())));
    ASSERT_TRUE(view.Parse(bytes, std::int64_t(bytes.size())));
    EXPECT_EQ(view.Title, "Blue Moon");
    ASSERT_EQ(view.Tracks.size(), 4u);
    EXPECT_EQ(view.Tracks[2].Title, "Blue in Green");
    const struct {
        std::int32_t mask, op;
        TMatchFlags flags;
        TSearchParameters parameters;
    } queries[] = {
        {1 | 128, 2, {2, 2}, {std::string("blue"), std::string("NEEDLE")}},
        {2 | 16 | 256 | 1024, 1, {64, 0, 8, 32}, {1990, 1999, 4, 184}},
        {256 | 512 | 2048, 2, {2, 8}, {std::string("green"), 60}},
        {256 | 512 | 2048, 8, {2, 8}, {std::string("green"), 60}},
        {4 | 32 | 64, 2, {32, 16, 8}, {10, 51, 51}},
        {256 | 4096, 1, {1 | 4}, {std::string("lyrics")}},
    };
    for (const auto& q : queries) {
        int p1 = 0, p2 = 0;
        const bool loaded = album.Matches(q.mask, q.op, p1, q.flags, q.parameters);
        const bool viewed = view.Matches(q.mask, q.op, p2, q.flags, q.parameters);
        EXPECT_EQ(loaded, viewed) << q.mask;
        EXPECT_EQ(p1, p2) << q.mask;
    }
    // Tracks read later give the same views.
    TRecordView deferred;
    // With DeferTracks set, Parse leaves Tracks empty until ReadTracks fills them, and the parsed
    // Length is the same either way.
    deferred.DeferTracks = true;
    ASSERT_TRUE(deferred.Parse(bytes, std::int64_t(bytes.size())));
    EXPECT_TRUE(deferred.Tracks.empty());
    deferred.ReadTracks();
    ASSERT_EQ(deferred.Tracks.size(), 4u);
    EXPECT_EQ(deferred.Tracks[2].Title, "Blue in Green");
    EXPECT_EQ(deferred.Tracks[3].ArtistID, 60);
    EXPECT_EQ(deferred.Length, view.Length);
    // Cut anywhere before the picture's size, the record is damaged for the file's end too.
    for (std::size_t n = 0; n + album.Picture.Data().size() < bytes.size(); n += 97) {
        EXPECT_THROW(view.Parse(std::string_view(bytes).substr(0, n), std::int64_t(n)), EReadError)
            << n;
        EXPECT_THROW(deferred.Parse(std::string_view(bytes).substr(0, n), std::int64_t(n)),
                     EReadError)
            << n;
    }
}

// The 100000-byte extended text puts the track title far into the record, checking that a match
// there is still found.
TEST_F(SearchTest, LongRecordsAndDamagedRecords) {
    TAlbumEntry album = MakeAlbum(6, 3, "Long");
    album.ExtendedData = std::string(100000, 'x');
    album.Tracks.Track(3).Title = "Hidden Blue Track";
    m_lib.DB.AddAlbum(album);
    EXPECT_EQ(Run(256 | 512, 1, {2}, {std::string("hidden blue")}), (std::vector<std::int32_t>{6}));
    // A delete writes the index file, which then leads to the record (a damaged record of the
    // update file's frames after the index's point would not count as a change at all).
    TAlbumEntry gone = MakeAlbum(99);
    m_lib.DB.AddAlbum(gone);
    m_lib.DB.DeleteAlbum(99);
    // A title length past the end of the file stops the search with the album named.
    const std::string upd = m_lib.DB.FileName(".UPD");
    // The index is patched on a copy so the original library stays intact; 48 is the 32 fixed
    // bytes plus a table of contents of four entries for three tracks, which lands on the title
    // length.
    CopyFolder(m_dir.Path(), m_dir.Path() + "/damaged");
    std::string bytes = ReadFileText(m_dir.Path() + "/damaged/Tunora.UPD");
    const std::int32_t offset = m_lib.DB.IndexEntry(m_lib.DB.AlbumCount() - 1).Offset;
    bytes.replace(std::size_t(offset) + 48, 4, TBytes().I32(1 << 28).Str());
    WriteFileText(m_dir.Path() + "/damaged/Tunora.UPD", bytes);
    TTestLibrary damaged(m_dir.Path() + "/damaged");
    // Errors reported through this callback are ignored, leaving the thrown exception as the only
    // failure the test checks.
    damaged.DB.OnMaintainError = [](const std::string&, const std::string&, const std::string&) {};
    std::vector<std::int32_t> results;
    try {
        damaged.DB.Search(1, 1, results, {2}, {std::string("o")});
        ADD_FAILURE();
    } catch (const EDBAlbumError_BadAlbumData& e) {
        EXPECT_NE(std::string(e.what()).find("Album 6 in Tunora.UPD"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("text length 268435456 passes"), std::string::npos)
            << e.what();
    }
    // Matches found before the damaged album stay in the results: "Kind of Blue" and "A Love
    // Supreme" contain "o", the other three titles do not.
    EXPECT_EQ(results, (std::vector<std::int32_t>{2, 4})); // matched before it
}

TEST_F(SearchTest, FileCutShortWhileOpenStopsTheSearch) {
    TAlbumEntry album = MakeAlbum(6, 3, "Long");
    album.ExtendedData = std::string(100000, 'x');
    m_lib.DB.AddAlbum(album);
    const std::int32_t offset = m_lib.DB.IndexEntry(m_lib.DB.AlbumCount() - 1).Offset;
    // The update file is cut 5000 bytes into album 6's 100000-byte record while the library still
    // has it open.
    ASSERT_EQ(::truncate(m_lib.DB.FileName(".UPD").c_str(), offset + 5000), 0);
    std::vector<std::int32_t> results;
    try {
        m_lib.DB.Search(1, 1, results, {2}, {std::string("long")});
        ADD_FAILURE();
    } catch (const EDBAlbumError_BadAlbumData& e) {
        EXPECT_NE(std::string(e.what()).find("Album 6 in Tunora.UPD"), std::string::npos)
            << e.what();
    }
}

// The data file is searched where it is mapped into memory; cut short by another program, it
// is read instead, and the search stops with the album named rather than the program.
TEST_F(SearchTest, DataFileCutShortWhileOpenStopsTheSearch) {
    TAlbumEntry album = MakeAlbum(6, 3, "Long");
    album.ExtendedData = std::string(100000, 'x');
    m_lib.DB.AddAlbum(album);
    m_lib.DB.Maintain();
    EXPECT_EQ(Run(1, 1, {2}, {std::string("long")}), (std::vector<std::int32_t>{6}));
    const std::int32_t offset = m_lib.DB.IndexEntry(m_lib.DB.AlbumCount() - 1).Offset;
    // After Maintain the record lives in the data file, so the cut is made there and the error
    // must name the .FDB file.
    ASSERT_EQ(::truncate(m_lib.DB.FileName(".FDB").c_str(), offset + 5000), 0);
    std::vector<std::int32_t> results;
    try {
        m_lib.DB.Search(1, 1, results, {2}, {std::string("long")});
        ADD_FAILURE();
    } catch (const EDBAlbumError_BadAlbumData& e) {
        EXPECT_NE(std::string(e.what()).find("Album 6 in Tunora.FDB"), std::string::npos)
            << e.what();
    }
}

TEST_F(SearchTest, RepeatedKeysReadTheNewestRecordForEachEntry) {
    TAlbumEntry again = MakeAlbum(3, 2, "Giant Steps, blue edition");
    m_lib.DB.AddAlbum(again); // a second entry for key 3, placed before the first
    // Both index entries for key 3 read the newest record, so each matches the new title and
    // "giant" also finds key 3 twice.
    EXPECT_EQ(Run(1, 1, {2}, {std::string("blue edition")}), (std::vector<std::int32_t>{3, 3}));
    EXPECT_EQ(Run(1, 1, {2}, {std::string("giant")}), (std::vector<std::int32_t>{3, 3}));
}

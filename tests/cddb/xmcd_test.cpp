/*
 * Tests for the xmcd record code: mapping between categories and genres in both directions,
 * cutting long fields into pieces, encoding lines into a charset and reading file bytes as text,
 * building a record from an album, parsing records into albums, and splitting record text into
 * lines. TRecordFixture prepares a two-track album with notes, a guest artist and a three-entry
 * table of contents, and BuildXmcdRecord turns it into lines. TParseFixture parses each record
 * into a fresh AlbumFromDisc album, so any field the record does not set keeps that album's value.
 * Its Bands and Genres lists persist across the parses of one test, which lets a test show that a
 * name already in a list is found again rather than added.
 */
#include "cddb/XmcdRecord.h"

#include "app/TunoraGlobals.h"
#include "cddb/support/AlbumFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <random>

namespace {

// One input and its expected output, shared by the two mapping suites below.
struct TMappingCase {
    std::string In;
    std::string Out;
};

class CategoryToGenreTest : public testing::TestWithParam<TMappingCase> {};
TEST_P(CategoryToGenreTest, Maps) {
    EXPECT_EQ(CategoryToGenre(GetParam().In), GetParam().Out);
}
// Only the exact lowercase category names map; "data" gives "Unknown" and "misc" gives "Other".
INSTANTIATE_TEST_SUITE_P(
    Categories, CategoryToGenreTest,
    testing::Values(TMappingCase{"blues", "Blues"}, TMappingCase{"classical", "Classical"},
                    TMappingCase{"country", "Country"}, TMappingCase{"folk", "Folk"},
                    TMappingCase{"jazz", "Jazz"}, TMappingCase{"reggae", "Reggae"},
                    TMappingCase{"rock", "Rock"}, TMappingCase{"soundtrack", "Soundtrack"},
                    TMappingCase{"newage", "New Age"}, TMappingCase{"misc", "Other"},
                    TMappingCase{"data", "Unknown"},
                    // case-sensitive: anything else comes back unchanged
                    TMappingCase{"Rock", "Rock"}, TMappingCase{"ROCK", "ROCK"},
                    TMappingCase{"electronic", "electronic"}, TMappingCase{"", ""}));

class GenreToCategoryTest : public testing::TestWithParam<TMappingCase> {};
TEST_P(GenreToCategoryTest, Maps) {
    EXPECT_EQ(GenreToCategory(GetParam().In), GetParam().Out);
}
// Anything outside the known genre names falls back to "misc". That includes lowercase "rock" and
// "Unknown", so "data" mapped to a genre and back comes out as "misc". "Rock & Roll" is the one
// extra name that maps to rock.
INSTANTIATE_TEST_SUITE_P(
    Genres, GenreToCategoryTest,
    testing::Values(TMappingCase{"Blues", "blues"}, TMappingCase{"Classical", "classical"},
                    TMappingCase{"Country", "country"}, TMappingCase{"Folk", "folk"},
                    TMappingCase{"Jazz", "jazz"}, TMappingCase{"Reggae", "reggae"},
                    TMappingCase{"Rock", "rock"}, TMappingCase{"Rock & Roll", "rock"},
                    TMappingCase{"Soundtrack", "soundtrack"}, TMappingCase{"New Age", "newage"},
                    TMappingCase{"Other", "misc"}, TMappingCase{"Pop", "misc"},
                    TMappingCase{"rock", "misc"}, TMappingCase{"Unknown", "misc"},
                    TMappingCase{"", "misc"}));

// A keyword, the value to cut and the exact record lines expected.
struct TSplitCase {
    std::string Keyword;
    std::string Value;
    TStringList Lines;
};

class SplitXmcdFieldTest : public testing::TestWithParam<TSplitCase> {};
TEST_P(SplitXmcdFieldTest, Splits) {
    EXPECT_EQ(SplitXmcdField(GetParam().Keyword, GetParam().Value), GetParam().Lines);
}
// 65 is the number of characters per piece once a value is cut.
const std::string A65(65, 'a');
std::string Repeat(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}
// 65 characters of two bytes each: 130 bytes, but only 65 characters.
const std::string E65 = Repeat("\xC3\xA9", 65);
// A line's total counts the keyword, "=", the value and the CR LF. "DTITLE=" with 65 letters is 7
// + 65 + 2 = 74, while three more letters make 77. In the three-byte case the first piece is "a"
// plus 64 characters, 65 in all, leaving 6. In the four-byte case the first piece is "ab" plus 63,
// leaving 7.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SplitXmcdFieldTest,
    testing::Values(
        TSplitCase{"EXTD", "", {"EXTD="}},
        // total 74 stays on one line
        TSplitCase{"DTITLE", A65, {"DTITLE=" + A65}},
        // total 77: 65 + 3
        TSplitCase{"DTITLE", A65 + "bcd", {"DTITLE=" + A65, "DTITLE=bcd"}},
        // total 89: 65 + 15
        TSplitCase{"DTITLE",
                   A65 + std::string(15, 'z'),
                   {"DTITLE=" + A65, "DTITLE=" + std::string(15, 'z')}},
        // pieces are not trimmed
        TSplitCase{"TTITLE0",
                   " x" + std::string(70, 'y') + " ",
                   {"TTITLE0= x" + std::string(63, 'y'), "TTITLE0=yyyyyyy "}},
        // a blank piece is dropped, the next piece is kept
        TSplitCase{"EXTD", A65 + std::string(65, ' ') + "tail", {"EXTD=" + A65, "EXTD=tail"}},
        // a trailing blank piece is dropped
        TSplitCase{"EXTD", A65 + std::string(10, ' '), {"EXTD=" + A65}},
        // characters are counted, not bytes: 65 two-byte letters stay on one line
        TSplitCase{"DTITLE", E65, {"DTITLE=" + E65}},
        // and a piece never ends inside a character of two, three or four bytes
        TSplitCase{"DTITLE", E65 + "\xC3\xA9z", {"DTITLE=" + E65, "DTITLE=\xC3\xA9z"}},
        TSplitCase{"EXTD",
                   "a" + Repeat("\xE6\x97\xA5", 70),
                   {"EXTD=a" + Repeat("\xE6\x97\xA5", 64), "EXTD=" + Repeat("\xE6\x97\xA5", 6)}},
        TSplitCase{"EXTD",
                   "ab" + Repeat("\xF0\x9F\x8E\xB5", 70),
                   {"EXTD=ab" + Repeat("\xF0\x9F\x8E\xB5", 63),
                    "EXTD=" + Repeat("\xF0\x9F\x8E\xB5", 7)}}));

// Lost is the count that EncodeXmcdLines reports of characters the charset could not hold.
struct TEncodeCase {
    TXmcdCharset Charset;
    std::string Line, Bytes;
    std::size_t Lost;
};
TEST(XmcdCharsetTest, RecordLinesAsTheBytesOfAFile) {
    const std::string line = "DTITLE=Caf\xC3\xA9 \xE2\x80\x93 \xE2\x82\xAC \xE6\x97\xA5";
    // The line's last character has no place in either 8-bit charset. So Windows-1252 loses one
    // character, while Latin-1 also loses the dash and the euro sign, three in all.
    const TEncodeCase cases[] = {
        {TXmcdCharset::Utf8, line, line, 0},
        // the dash and the euro sign are Windows-1252's, not Latin-1's
        {TXmcdCharset::Windows1252, line, "DTITLE=Caf\xE9 \x96 \x80 ?", 1},
        {TXmcdCharset::Latin1, line, "DTITLE=Caf\xE9 ? ? ?", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(XmcdCharsetName(c.Charset));
        // Preset to 99 so the check shows that EncodeXmcdLines really wrote the count.
        std::size_t lost = 99;
        EXPECT_EQ(EncodeXmcdLines({"# xmcd", c.Line}, c.Charset, &lost),
                  (TStringList{"# xmcd", c.Bytes}));
        EXPECT_EQ(lost, c.Lost);
        // Each charset's name maps back to the same charset.
        EXPECT_EQ(XmcdCharsetByName(XmcdCharsetName(c.Charset)), c.Charset);
    }
    // Names are also accepted in the "UTF-8" and "ISO-8859-1" spellings; an unknown name gives
    // std::nullopt.
    EXPECT_EQ(XmcdCharsetByName("UTF-8"), TXmcdCharset::Utf8);
    EXPECT_EQ(XmcdCharsetByName("ISO-8859-1"), TXmcdCharset::Latin1);
    EXPECT_EQ(XmcdCharsetByName("ebcdic"), std::nullopt);
}

// Valid UTF-8 is kept byte for byte. In the second case 0x96 comes back as the same three bytes
// that the previous test encodes to 0x96 under Windows-1252. In the third case the valid pair
// \xC3\xA9 is itself read as two 8-bit characters, giving four bytes.
TEST(XmcdCharsetTest, FilesReadInAreUtf8WhenValidElseEightBit) {
    const std::pair<std::string, std::string> cases[] = {
        {"TTITLE0=Caf\xC3\xA9 \xE6\x97\xA5", "TTITLE0=Caf\xC3\xA9 \xE6\x97\xA5"},
        {"TTITLE0=Caf\xE9 \x96 \xBD", "TTITLE0=Caf\xC3\xA9 \xE2\x80\x93 \xC2\xBD"},
        // one byte that is no UTF-8 makes the whole file an 8-bit one
        {"TTITLE0=\xC3\xA9\nTTITLE1=\xE9", "TTITLE0=\xC3\x83\xC2\xA9\nTTITLE1=\xC3\xA9"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(XmcdFileText(bytes), text) << bytes;
}

// An album of two tracks with every field the record carries.
struct TRecordFixture : testing::Test {
    TBands Bands;
    TMusicCategories Genres;
    // AlbumFromDisc sets HasTOC and the track list, and SetUp then overrides the fields the record
    // shows.
    std::unique_ptr<TAlbumEntry> Album = AlbumFromDisc(2);

    void SetUp() override {
        Album->DiscID = 0x0a1b2c02;
        // Two track offsets followed by the disc length in seconds, which come out as "#\t150",
        // "#\t20000" and "# Disc length: 300 seconds".
        Album->TOC = {150, 20000, 300};
        Album->Revision = 3;
        Album->Title = "Album";
        Album->ArtistID = Bands.AddName("The Band")->ID;
        // Holds a CR LF, a tab and a backslash so that each of the three escapes appears in EXTD.
        Album->ExtendedData = "Line 1\r\nLine\t2 \\";
        Album->Tracks.Track(1).Title = "Intro";
        // A track artist is written into that track's notes as "Artist : Guest" ahead of the
        // track's own notes.
        Album->Tracks.Track(1).ArtistID = Bands.AddName("Guest")->ID;
        Album->Tracks.Track(1).ExtendedData = "Solo";
        Album->Tracks.Track(2).Title = "Outro";
        // A track artist named "Unknown" adds nothing, as the empty "EXTT1=" shows.
        Album->Tracks.Track(2).ArtistID = Bands.AddName("Unknown")->ID;
    }
};

TEST_F(TRecordFixture, BuildsTheRecordLines) {
    auto record = BuildXmcdRecord(*Album, Bands);
    ASSERT_TRUE(record);
    // The 20 lines are 12 comment lines, DISCID, DTITLE, two TTITLE, EXTD, two EXTT and PLAYORDER.
    ASSERT_EQ(record->size(), 20u);
    EXPECT_TRUE((*record)[1].starts_with("# ")) << (*record)[1];
    (*record)[1] = "<copyright>";
    // DISCID is printed as eight lowercase hex digits. In EXTD, CR LF becomes \n, a tab becomes \t
    // and a backslash becomes \\.
    const TStringList expected = {"# xmcd CD database file",
                                  "<copyright>",
                                  "#",
                                  "# Track frame offsets:",
                                  "#\t150",
                                  "#\t20000",
                                  "#",
                                  "# Disc length: 300 seconds",
                                  "#",
                                  "# Revision: 3",
                                  "# Submitted via: Tunora " + std::string(ProgramVersion.Version),
                                  "#",
                                  "DISCID=0a1b2c02",
                                  "DTITLE=The Band / Album",
                                  "TTITLE0=Intro",
                                  "TTITLE1=Outro",
                                  "EXTD=Line 1\\nLine\\t2 \\\\",
                                  "EXTT0=Artist : Guest\\nSolo",
                                  "EXTT1=",
                                  "PLAYORDER="};
    EXPECT_EQ(*record, expected);
}

// Every kind of line break becomes the escape "\n": in titles and names, which are not
// escaped otherwise, and in notes, whose backslashes and tabs are escaped too.
TEST_F(TRecordFixture, LineBreaksOfEveryKindAreEscaped) {
    // Item 0 is "The Band", the album artist, so the break shows up in DTITLE.
    Bands.Item(0).Name = "Two\rLines";
    // CR, LF and CR LF each become one \n. The title's own backslash and t stay as they are, since
    // titles are not otherwise escaped.
    Album->Title = "A\rB\nC\r\nD \\t";
    Album->ExtendedData = "x\r\r\ny\n\rz\\\t";
    Album->Tracks.Track(1).Title = "\n";
    Album->Tracks.Track(1).ExtendedData = "\nSolo\r";
    const auto record = BuildXmcdRecord(*Album, Bands);
    ASSERT_TRUE(record);
    // Each expected line is looked up anywhere in the record, so only its presence is tested, not
    // its position.
    for (const char* line : {"DTITLE=Two\\nLines / A\\nB\\nC\\nD \\t", "TTITLE0=\\n",
                             "EXTD=x\\n\\ny\\n\\nz\\\\\\t", "EXTT0=Artist : Guest\\n\\nSolo\\n"})
        EXPECT_NE(std::find(record->begin(), record->end(), line), record->end()) << line;
}

TEST_F(TRecordFixture, BuildNeedsATableOfContents) {
    // An artist ID with no band behind it is written as "Unknown".
    Album->ArtistID = 999; // no such band
    auto record = BuildXmcdRecord(*Album, Bands);
    ASSERT_TRUE(record);
    EXPECT_NE(std::find(record->begin(), record->end(), "DTITLE=Unknown / Album"), record->end());

    Album->SetFlag(AlbumFlags::HasTOC, false);
    EXPECT_FALSE(BuildXmcdRecord(*Album, Bands));
    Album->SetFlag(AlbumFlags::HasTOC, true);
    // Two tracks need three entries, two offsets and the disc length; two entries make the build
    // fail.
    Album->TOC.resize(2); // fewer offsets than tracks + 1
    EXPECT_FALSE(BuildXmcdRecord(*Album, Bands));
}

TEST_F(TRecordFixture, RecordsReadBackIntoTheSameAlbum) {
    // Long and non-ASCII texts, escapes, and line breaks inside titles.
    Album->Title = std::string(70, 'T') + " \xe9t\xe9";
    Album->ExtendedData = std::string(100, 'n') + "\r\n\ttabbed \\ back\r\n" + std::string(90, 'm');
    Album->Tracks.Track(1).Title = "Part one\r\nPart two";
    Album->Tracks.Track(2).Title = std::string(80, 'x');
    Album->Tracks.Track(2).ExtendedData = "ext\r\nsecond line";
    const auto record = BuildXmcdRecord(*Album, Bands);
    ASSERT_TRUE(record);
    // Every line is free of CR and LF and stays under 80 characters, so the 100-character notes
    // and the 80-character title must have been cut.
    for (const auto& line : *record) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_LT(line.size(), 80u) << line;
    }

    // A fresh album with its own empty band list, so the artist has to be added from its name.
    auto read = AlbumFromDisc(2);
    TBands bands;
    TMusicCategories genres;
    ParseXmcdRecord(*record, *read, bands, genres);
    EXPECT_EQ(read->Title, Album->Title);
    ASSERT_TRUE(bands.FindByID(read->ArtistID));
    EXPECT_EQ(bands.FindByID(read->ArtistID)->Name, "The Band");
    EXPECT_EQ(read->Revision, 3);
    EXPECT_EQ(read->ExtendedData, Album->ExtendedData);
    // A title is one line: its line break comes back as a blank.
    EXPECT_EQ(read->Tracks.Track(1).Title, "Part one Part two");
    EXPECT_EQ(read->Tracks.Track(2).Title, Album->Tracks.Track(2).Title);
    // The guest artist comes back as a line of the track's notes, not as the track's artist.
    EXPECT_EQ(read->Tracks.Track(1).ExtendedData, "Artist : Guest\r\nSolo");
    EXPECT_EQ(read->Tracks.Track(2).ExtendedData, "ext\r\nsecond line");
    // Parsing marks the album as modified.
    EXPECT_TRUE(read->IsModified());
}

// Values around the length at which a field is cut (a line of 75 characters with its CR LF),
// and values of several pieces, in the longest keywords the record has (TTITLE10, EXTT10):
// every line stays within the 256 characters of the format and within keyword, "=" and 65
// characters, the pieces are cut every 65 characters, and the parser joins them back into the
// same value.
TEST(XmcdRoundTrip, LongValuesAreCutAt65CharactersAndReadBackUnchanged) {
    // The pattern is 24 bytes, and the value is built byte by byte, so its length is counted in
    // bytes.
    const std::string pattern = "Abc def-ghij klmno pqr \xe9";
    // With "TTITLE10=" (9 characters) a line is cut from a 64-byte value on, and with "EXTT10="
    // (7) from 66 on. Beyond that, 130 fills two pieces exactly and 151 needs three.
    for (const std::size_t length : {63u, 64u, 65u, 66u, 74u, 75u, 76u, 130u, 150u, 151u, 256u}) {
        std::string value;
        while (value.size() < length)
            value += pattern[value.size() % pattern.size()];
        if (value.back() == ' ')
            value.back() = '.'; // the parser trims titles' ends
        TBands bands;
        // Eleven tracks, so the last track's keywords carry the two-digit index 10.
        auto album = AlbumFromDisc(11);
        // The build needs tracks + 1 entries; all 12 are 150, since only their count matters here.
        album->TOC.assign(12, 150);
        album->Title = "Album";
        album->Tracks.Track(11).Title = value;
        album->Tracks.Track(11).ExtendedData = value;
        const auto record = BuildXmcdRecord(*album, bands);
        ASSERT_TRUE(record) << length;

        for (const char* keyword : {"TTITLE10=", "EXTT10="}) {
            std::string joined;
            for (const auto& line : *record) {
                EXPECT_LE(line.size(), 256u) << line;
                if (!line.starts_with(keyword))
                    continue;
                const std::string piece = line.substr(std::strlen(keyword));
                EXPECT_LE(piece.size(), 65u) << keyword << length;
                // Only the last piece may be shorter; a line with its CR LF below 75
                // characters is never cut.
                EXPECT_TRUE(joined.size() % 65 == 0) << keyword << length;
                joined += piece;
            }
            EXPECT_EQ(joined, value) << keyword << length;
            // The + 2 is the CR LF. A 66-byte value under "TTITLE10=" gives 9 + 66 + 2 = 77, so it
            // is cut into (66 + 64) / 65 = 2 lines. A 64-byte value is also "cut" under that
            // keyword but still makes (64 + 64) / 65 = 1 line.
            const bool cut = std::strlen(keyword) + value.size() + 2 >= 75;
            EXPECT_EQ(std::count_if(record->begin(), record->end(),
                                    [&](const std::string& l) { return l.starts_with(keyword); }),
                      cut ? long((value.size() + 64) / 65) : 1L)
                << keyword << length;
        }

        // The band list of the build is reused, so the album's artist is found in it by name.
        auto read = AlbumFromDisc(11);
        TMusicCategories genres;
        ParseXmcdRecord(*record, *read, bands, genres);
        EXPECT_EQ(read->Tracks.Track(11).Title, value) << length;
        EXPECT_EQ(read->Tracks.Track(11).ExtendedData, value) << length;
    }
}

struct TParseFixture : testing::Test {
    TBands Bands;
    TMusicCategories Genres;

    // Untouched fields keep AlbumFromDisc's values: the title "123456", the year 2026 and the
    // titles "Track n".
    std::unique_ptr<TAlbumEntry> Parse(const TStringList& lines, int tracks) {
        auto album = AlbumFromDisc(tracks);
        ParseXmcdRecord(lines, *album, Bands, Genres);
        return album;
    }
    std::unique_ptr<TAlbumEntry> ParseFile(const std::string& name, int tracks,
                                           const std::string& category = {}) {
        // ReadTestData returns empty text when the file is missing, so the non-empty check catches
        // a missing sample.
        TStringList lines = RecordTextToLines(XmcdFileText(ReadTestData("xmcd/" + name)));
        EXPECT_FALSE(lines.empty()) << name;
        if (!category.empty())
            lines.push_back("#$CATEGORY=" + category);
        return Parse(lines, tracks);
    }
    std::string ArtistOf(const TAlbumEntry& album) {
        const TBandEntry* band = Bands.FindByID(album.ArtistID);
        return band ? band->Name : "<none>";
    }
    std::string GenreOf(const TAlbumEntry& album) {
        const TMusicCategoryEntry* genre = Genres.FindByID(album.GenreID);
        return genre ? genre->Name : "<none>";
    }
};

TEST_F(TParseFixture, TwelveTracksFollowTheForwardCursor) {
    // The record names this band in a different case. Finding the existing entry leaves the count
    // at 1.
    Bands.AddName("the long distance ensemble"); // found ignoring case, not added again
    const auto album = ParseFile("twelve_tracks.xmcd", 12, "rock");
    EXPECT_EQ(ArtistOf(*album), "the long distance ensemble");
    EXPECT_EQ(Bands.Count(), 1);
    EXPECT_EQ(album->Title, "Songs From A Very Long Road Trip Across The Continent");
    EXPECT_EQ(album->Revision, 7);
    const TStringList titles = {
        "Departure",    "Mile Marker One",    "Rest Stop",       "Night Driving",
        "Fuel",         "Crossing The River", "Mountains",       "Desert Heat",
        "Radio Static", "The Last Motel",     "Mile Marker Ten", "Arrival"};
    for (int n = 1; n <= 12; ++n)
        EXPECT_EQ(album->Tracks.Track(n).Title, titles[std::size_t(n - 1)]) << n;
    EXPECT_EQ(album->Tracks.Track(11).ExtendedData, "Bonus: the band's favourite.");
    EXPECT_EQ(album->Tracks.Track(2).ExtendedData, "");
    EXPECT_EQ(album->ExtendedData, "Recorded live in one take.\r\nMixed at home.");
    // The genre list lacks "Rock": the record's own genre name is taken.
    EXPECT_EQ(GenreOf(*album), "Progressive Rock");
    EXPECT_EQ(album->Year, 1998);
    EXPECT_EQ(album->DiscID, 0); // the disc identifier is not read
}

TEST_F(TParseFixture, Latin1MultiLineFieldsAndEscapes) {
    const auto album = ParseFile("latin1_multiline.xmcd", 3, "newage");
    // A file of 8-bit text is read as such.
    EXPECT_EQ(ArtistOf(*album), "Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir");
    EXPECT_EQ(album->Title, "D\xC3\xA9j\xC3\xA0 Vu");
    EXPECT_EQ(album->Revision, 2);
    EXPECT_EQ(album->Year, 2001);
    EXPECT_EQ(album->Tracks.Track(1).Title, "Caf\xC3\xA9 au lait");
    EXPECT_EQ(album->Tracks.Track(2).Title, "Stra\xC3\x9F"
                                            "e \\ Weg");
    EXPECT_EQ(album->Tracks.Track(3).Title, "Part one Part two"); // a title is one line
    // The escape "\n" cut between two EXTD lines is joined before it is unescaped.
    EXPECT_EQ(album->ExtendedData, "Line one of the notes, long enough that the submitting "
                                   "program had to \r\nsplit it over two lines; tabs\tand a "
                                   "backslash \\ survive.");
    EXPECT_EQ(album->Tracks.Track(1).ExtendedData, "Gesang: \xC3\x89lise");
    EXPECT_EQ(album->Tracks.Track(3).ExtendedData, "Two lines\r\nof notes");
    EXPECT_EQ(GenreOf(*album), "New Age");
    // The genre list is searched ignoring case before a genre is added.
    const auto again = ParseFile("latin1_multiline.xmcd", 3, "newage");
    EXPECT_EQ(again->GenreID, album->GenreID);
    EXPECT_EQ(Genres.Count(), 1);
}

TEST_F(TParseFixture, DTitleJoinsAndSplits) {
    struct TCase {
        TStringList DTitles;
        std::string Artist, Title;
    };
    // Pieces in a row are joined with no separator before the split. The split is at the first
    // "/", with both sides trimmed, so "AC/DC / Back In Black" gives "AC". Without a "/", the
    // whole trimmed text is both artist and title. An empty artist yields no band, and \n becomes
    // a blank while \t stays a tab.
    const TCase cases[] = {
        {{"DTITLE=Some Artist / First", "DTITLE= Word Of The Title"},
         "Some Artist",
         "First Word Of The Title"},
        {{"DTITLE=  Only A Name  "}, "Only A Name", "Only A Name"},
        {{"DTITLE=AC/DC / Back In Black"}, "AC", "DC / Back In Black"},
        {{"DTITLE=Tab\\tArtist / Title\\n2"}, "Tab\tArtist", "Title 2"},
        {{"DTITLE=Two\\nLines / Album"}, "Two Lines", "Album"},
        {{"DTITLE= / Nameless"}, "<none>", "Nameless"},
    };
    for (const auto& c : cases) {
        TStringList lines = {"# xmcd", "# Revision: 1", "DISCID=01020304"};
        lines.insert(lines.end(), c.DTitles.begin(), c.DTitles.end());
        lines.insert(lines.end(), {"TTITLE0=t", "EXTD=", "EXTT0=", "PLAYORDER="});
        const auto album = Parse(lines, 1);
        EXPECT_EQ(ArtistOf(*album), c.Artist) << c.DTitles[0];
        EXPECT_EQ(album->Title, c.Title) << c.DTitles[0];
    }
}

// Keywords are the text before the first "=", matched exactly and read in any order; lines of
// one keyword in a row are the pieces of one value, a keyword that comes back later replaces
// its value; keywords of tracks the disc does not have are ignored.
TEST_F(TParseFixture, KeywordsAreExactAndInAnyOrder) {
    struct TCase {
        std::string Name;
        TStringList Body;
        std::string Title;
        TStringList Titles;
        std::string Notes = "";
    };
    // Indexes past the disc's three tracks, such as 10, 20 and 99999, are ignored and never taken
    // for TTITLE1. In PiecesInARowJoin the two DTITLE pieces join into "A / BC" before the split.
    // A track with no TTITLE line in a record that runs to PLAYORDER comes back empty.
    const TCase cases[] = {
        {"HugeIndexFirst",
         {"DTITLE=A / B", "TTITLE99999=Nope", "TTITLE0=One", "TTITLE1=Two", "TTITLE2=Three",
          "EXTD="},
         "B",
         {"One", "Two", "Three"}},
        {"Reversed",
         {"DTITLE=A / B", "TTITLE2=Three", "TTITLE1=Two", "TTITLE0=One", "EXTD="},
         "B",
         {"One", "Two", "Three"}},
        {"TitleNamingDTitle",
         {"DTITLE=A / B", "TTITLE0=My DTITLE Song", "TTITLE1=DTITLE=x", "TTITLE2=Three"},
         "B",
         {"My DTITLE Song", "DTITLE=x", "Three"}},
        {"TitlesBeforeDTitle",
         {"TTITLE0=One", "TTITLE1=Two", "TTITLE2=Three", "EXTD=Notes", "DTITLE=A / B"},
         "B",
         {"One", "Two", "Three"},
         "Notes"},
        {"KeywordsOfLongerIndexes",
         {"DTITLE=A / B", "TTITLE10=Ten", "TTITLE1=Two", "TTITLE11=Eleven", "TTITLE0=One",
          "TTITLE2=Three", "TTITLE20=Twenty"},
         "B",
         {"One", "Two", "Three"}},
        {"NearMisses",
         {"DTITLE=A / B", "TTITLE0=One", "TTITLE01=Zero one", "TTITLE-1=Minus", "TTITLE 1=Blank",
          "ttitle1=lower", "XTTITLE1=Prefixed", "# TTITLE1=Comment", "TTITLE1=Two", "TTITLE2=Three",
          "EXTD=", "NOTEXTD=Not notes"},
         "B",
         {"One", "Two", "Three"}},
        {"PiecesInARowJoin",
         {"DTITLE=A / B", "DTITLE=C", "TTITLE0=On", "TTITLE0=e", "TTITLE1=Two", "TTITLE2=Thr",
          "TTITLE2=ee", "EXTD=No", "EXTD=tes"},
         "BC",
         {"One", "Two", "Three"},
         "Notes"},
        {"LaterRepeatReplaces",
         {"DTITLE=Old / Old", "TTITLE0=Old", "TTITLE1=Two", "TTITLE0=One", "TTITLE2=Three",
          "DTITLE=A / B", "EXTD=Old", "EXTT0=", "EXTD=Notes"},
         "B",
         {"One", "Two", "Three"},
         "Notes"},
        {"MissingTitleInAWholeRecord",
         {"DTITLE=A / B", "TTITLE0=One", "TTITLE2=Three", "TTITLE3=Four", "PLAYORDER="},
         "B",
         {"One", "", "Three"}},
    };
    for (const auto& c : cases) {
        TStringList lines = {"# xmcd", "# Revision: 1", "DISCID=00000003"};
        lines.insert(lines.end(), c.Body.begin(), c.Body.end());
        // The jazz category gives every case the genre "Jazz".
        lines.push_back("#$CATEGORY=jazz");
        const auto album = Parse(lines, 3);
        EXPECT_EQ(album->Title, c.Title) << c.Name;
        EXPECT_EQ(ArtistOf(*album), "A") << c.Name;
        ASSERT_EQ(album->Tracks.Count(), 3) << c.Name;
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(album->Tracks.Track(n).Title, c.Titles[std::size_t(n - 1)])
                << c.Name << " track " << n;
        EXPECT_EQ(album->ExtendedData, c.Notes) << c.Name;
        EXPECT_EQ(GenreOf(*album), "Jazz") << c.Name;
    }
}

// Titles and the artist name are one-line fields; the record's other bytes are kept as they
// are (they are escaped where they are shown), and the notes keep their line breaks.
TEST_F(TParseFixture, LineBreaksStayOutOfOneLineFields) {
    // The lines hold control bytes, a raw CR in the artist, and an escape cut across two TTITLE2
    // lines.
    const TStringList lines = {"# xmcd",
                               "# Revision: 1",
                               "DTITLE=Evil\\nArtist\r / Red \x1b[31mAlbum\\nTwo",
                               "TTITLE0=Line\\none",
                               "TTITLE1=\x1b]0;owned\x07",
                               "TTITLE2=Cut \\",
                               "TTITLE2=nnot a break",
                               "EXTD=First\\nSecond \x1b]0;x\x07",
                               "EXTT0=a\\nb"};
    const auto album = Parse(lines, 3);
    // \n becomes a blank, and the raw CR at the artist's end goes with the trimming.
    EXPECT_EQ(ArtistOf(*album), "Evil Artist");
    EXPECT_EQ(album->Title, "Red \x1b[31mAlbum Two");
    EXPECT_EQ(album->Tracks.Track(1).Title, "Line one");
    EXPECT_EQ(album->Tracks.Track(2).Title, "\x1b]0;owned\x07");
    // An escape cut between two title lines is not read as a break: the backslash and the n come
    // back as they stand.
    EXPECT_EQ(album->Tracks.Track(3).Title, "Cut \\nnot a break");
    EXPECT_EQ(album->ExtendedData, "First\r\nSecond \x1b]0;x\x07");
    EXPECT_EQ(album->Tracks.Track(1).ExtendedData, "a\r\nb");
}

TEST_F(TParseFixture, Revisions) {
    struct TCase {
        TStringList Header;
        int Revision;
    };
    // A revision that is not a number, is empty, or is 300 gives 0, while a record with no
    // revision line gives 1.
    const TCase cases[] = {
        {{"# xmcd", "#", "# Revision: 12"}, 12},
        {{"# xmcd", "# Revision: abc"}, 0},
        {{"# xmcd", "# Revision:"}, 0},
        {{"# xmcd", "# Revision: 300"}, 0},
        {{"# xmcd", "#", "# Disc length: 200 seconds"}, 1}, // no revision comment
        {{"# xmcd", "Revision: 5"}, 5},                     // found although not a comment
    };
    for (const auto& c : cases) {
        TStringList lines = c.Header;
        lines.insert(lines.end(), {"DISCID=01020304", "DTITLE=A / B", "TTITLE0=t",
                                   "EXTD=", "EXTT0=", "PLAYORDER="});
        EXPECT_EQ(Parse(lines, 1)->Revision, c.Revision) << c.Header.back();
    }
}

TEST_F(TParseFixture, MissingTitlesAreEmptied) {
    TStringList lines = {"# xmcd", "# Revision: 1", "DISCID=0a", "DTITLE=A / B"};
    for (int i = 0; i < 8; ++i)
        lines.push_back("TTITLE" + std::to_string(i) + "=Title " + std::to_string(i + 1));
    lines.insert(lines.end(), {"EXTD=", "PLAYORDER="});
    // Eight titles for ten tracks: tracks 9 and 10 lose their "Track n" titles, and the track
    // count stays 10.
    const auto album = Parse(lines, 10);
    EXPECT_EQ(album->Tracks.Track(8).Title, "Title 8");
    EXPECT_EQ(album->Tracks.Track(9).Title, "");
    EXPECT_EQ(album->Tracks.Track(10).Title, "");
    EXPECT_EQ(album->Tracks.Count(), 10);
}

TEST_F(TParseFixture, BrokenRecordsStopWithoutHarm) {
    // Cut off in the middle of the track titles: what was read stays.
    auto album = ParseFile("ends_early.xmcd", 5);
    EXPECT_EQ(ArtistOf(*album), "Cut Short");
    EXPECT_EQ(album->Title, "Half A Record");
    EXPECT_EQ(album->Revision, 3);
    EXPECT_EQ(album->Tracks.Track(2).Title, "Second");
    // A value cut off mid-line keeps what was read. Track 4 keeps "Track 4" because titles are
    // emptied only when the record runs to its end.
    EXPECT_EQ(album->Tracks.Track(3).Title, "Thi");
    EXPECT_EQ(album->Tracks.Track(4).Title, "Track 4");
    // The sample has no category, so no genre is set.
    EXPECT_EQ(album->GenreID, -1);

    // Garbage between the keyword lines is passed over.
    album = ParseFile("garbage.xmcd", 3);
    EXPECT_EQ(album->Revision, 0);
    EXPECT_EQ(ArtistOf(*album), "Solo Artist Only");
    EXPECT_EQ(album->Title, "Solo Artist Only");
    EXPECT_EQ(album->Tracks.Track(1).Title, "One");
    EXPECT_EQ(album->Tracks.Track(2).Title, ""); // "TTITLE1" without "="
    // Only the text up to the first "=" is the keyword, so the value keeps its own "=".
    EXPECT_EQ(album->Tracks.Track(3).Title, "Three=3");

    // Not a record: the album is left alone.
    album = ParseFile("not_xmcd.txt", 2, "rock");
    // The title is still AlbumFromDisc's default id text.
    EXPECT_EQ(album->Title, "123456");
    EXPECT_FALSE(album->IsModified());
    EXPECT_EQ(album->Revision, 255);
    // An empty list of lines also leaves the album alone.
    EXPECT_EQ(Parse({}, 2)->Title, "123456");
}

TEST_F(TParseFixture, NeverReadsPastTheEnd) {
    // Every prefix and every single-line deletion of every sample, then random damage: the
    // parser must neither throw nor touch memory it should not (the sanitizer build checks).
    std::mt19937 random(12345);
    for (const char* name : {"twelve_tracks.xmcd", "latin1_multiline.xmcd", "garbage.xmcd"}) {
        TStringList lines = RecordTextToLines(ReadTestData(std::string("xmcd/") + name));
        lines.push_back("#$CATEGORY=jazz");
        for (std::size_t n = 0; n <= lines.size(); ++n) {
            // n runs from 0 to the full size, so the empty record and the whole record are both
            // parsed.
            const TStringList prefix(lines.begin(), lines.begin() + long(n));
            EXPECT_NO_THROW(Parse(prefix, 12));
            TStringList without = lines;
            // At n == size nothing is erased, and the whole record is parsed again.
            if (n < lines.size())
                without.erase(without.begin() + long(n));
            EXPECT_NO_THROW(Parse(without, 12));
        }
        for (int round = 0; round < 200; ++round) {
            TStringList damaged = lines;
            for (int k = 0; k < 4; ++k) {
                // Four random bytes of four random lines are overwritten. An empty line becomes
                // "=", a line with an empty keyword.
                std::string& line = damaged[random() % damaged.size()];
                if (!line.empty())
                    line[random() % line.size()] = static_cast<char>(random() % 256);
                else
                    line = "=";
            }
            // Track counts from 0 to 14, fewer or more than the sample's.
            const auto album = Parse(damaged, int(random() % 15));
            // However damaged the record, the track list must keep one entry per track the album
            // claims.
            EXPECT_EQ(album->Tracks.Count(), album->TrackCount);
        }
    }
}

TEST_F(TParseFixture, YearAndGenreOfLevelFiveRecords) {
    struct TCase {
        const char* Name;
        TStringList Lines;       // after the header
        TStringList KnownGenres; // before the record is read
        std::string Genre;
        int Year;
        int GenresAfter;
    };
    // When the category's genre is in the list it wins over DGENRE. Otherwise the trimmed DGENRE
    // name is found ignoring case, or added. Without DGENRE the category's genre is added, and
    // without a category nothing changes. A DYEAR that is empty, "19x7" or 0 leaves
    // AlbumFromDisc's 2026.
    const TCase cases[] = {
        {"the category's genre is in the list",
         {"DYEAR=1987", "DGENRE=Synthpop", "#$CATEGORY=rock"},
         {"Rock"},
         "Rock",
         1987,
         1},
        {"the list lacks it: the record's genre name, added",
         {"DYEAR= 2003 ", "DGENRE= J-Pop \xE6\x97\xA5\xE6\x9C\xAC ", "#$CATEGORY=misc"},
         {"Rock"},
         "J-Pop \xE6\x97\xA5\xE6\x9C\xAC",
         2003,
         2},
        {"the record's genre name found ignoring case",
         {"DGENRE=SYNTHPOP", "#$CATEGORY=misc"},
         {"Synthpop"},
         "Synthpop",
         2026,
         1},
        {"without a genre name the category's genre is added",
         {"DYEAR=", "DGENRE=   ", "#$CATEGORY=newage"},
         {},
         "New Age",
         2026,
         1},
        {"a year that is no year is not taken",
         {"DYEAR=19x7", "#$CATEGORY=jazz"},
         {"Jazz"},
         "Jazz",
         2026,
         1},
        {"without a category the genre stays", {"DYEAR=0", "DGENRE=Pop"}, {}, "<none>", 2026, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared so that no case sees the genres an earlier case added.
        Genres.Clear();
        for (const auto& name : c.KnownGenres)
            Genres.AddName(name);
        TStringList lines = {"# xmcd",       "#",         "DISCID=0a1b2c02",
                             "DTITLE=A / B", "TTITLE0=x", "TTITLE1=y"};
        lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
        const auto album = Parse(lines, 2);
        EXPECT_EQ(GenreOf(*album), c.Genre);
        EXPECT_EQ(album->Year, c.Year);
        EXPECT_EQ(Genres.Count(), c.GenresAfter);
    }
}

TEST(RecordTextToLinesTest, AcceptsCrLfAndBareLf) {
    // A lone LF and CR LF both end a line, and a last line without an ending is kept.
    EXPECT_EQ(RecordTextToLines("a\r\nb\nc"), (TStringList{"a", "b", "c"}));
    // The final line ending adds no empty line; only the blank line between the two endings does.
    EXPECT_EQ(RecordTextToLines("a\r\n\r\n"), (TStringList{"a", ""}));
    EXPECT_EQ(RecordTextToLines(""), TStringList{});
}

} // namespace

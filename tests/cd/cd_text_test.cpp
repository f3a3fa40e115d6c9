// CD-Text: the cue sheet lines of disc images, the packs a drive reads from the lead-in (each
// block's character code decoded), the album filled from the texts, and the order in which a
// new disc gets its titles (INI file, CD-Text, CDDB).
#include "cd/CdTextImport.h"
#include "cd/PlaybackController.h"
#include "cd/support/ControllerTest.h"
#include "foundation/TunoraSettings.h"
#include "platform/CdText.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

// One cue sheet and the texts expected from it. An empty string stands for a text that is absent,
// including on a track with no entry. HasTitles is what TCdText::HasTitles must answer.
struct TCueCase {
    const char* Name;
    std::string Cue;
    std::string DiscTitle, DiscPerformer, Track1Title, Track1Songwriter, Track2Performer;
    bool HasTitles;
};

// Two audio tracks and no text lines; cases append it after their own disc lines so that only
// those lines vary.
const std::string Tracks = "FILE \"x.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    INDEX 01 00:15:00\n";

} // namespace

TEST(CdTextTest, CueSheetLines) {
    // The cases cover a sheet without text lines, an unquoted value (Guest), a CRLF line end, and
    // a performer alone, which gives no titles. They also cover lower-case keywords, UTF-8 kept as
    // it is, and a lone byte that is not valid UTF-8, which is read as Latin-1 and returned in
    // UTF-8. Last comes a quote never closed, whose value runs to the end of the line.
    const TCueCase cases[] = {
        {"none", Tracks, "", "", "", "", "", false},
        {"disc and tracks",
         "REM x\nTITLE \"The Album\"\nPERFORMER \"The Band\"\nFILE \"x.bin\" BINARY\n"
         "  TRACK 01 AUDIO\n    TITLE \"First\"\n    SONGWRITER \"Writer\"\n"
         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    PERFORMER Guest\n    INDEX 01 00:15:00\n",
         "The Album", "The Band", "First", "Writer", "Guest", true},
        {"only a performer", "PERFORMER \"The Band\"\r\n" + Tracks, "", "The Band", "", "", "",
         false},
        {"lower-case keywords, a track title only",
         "file \"x.bin\" binary\ntrack 01 audio\ntitle \"Solo\"\nindex 01 00:00:00\n", "", "",
         "Solo", "", "", true},
        {"UTF-8",
         "TITLE \"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x98\x83\"\n" +
             Tracks,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x98\x83",
         "", "", "", "", true},
        {"Latin-1 bytes are read as Latin-1", "TITLE \"Caf\xE9\"\n" + Tracks, "Caf\xC3\xA9", "", "",
         "", "", true},
        {"an unterminated quote", "TITLE \"Open\n" + Tracks, "Open", "", "", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCdText text = CdTextFromCueSheet(c.Cue);
        EXPECT_EQ(text.Disc.Title, c.DiscTitle);
        EXPECT_EQ(text.Disc.Performer, c.DiscPerformer);
        // Track returns null for a track without texts; that case is compared as an empty string.
        EXPECT_EQ(text.Track(1) ? text.Track(1)->Title : "", c.Track1Title);
        EXPECT_EQ(text.Track(1) ? text.Track(1)->Songwriter : "", c.Track1Songwriter);
        EXPECT_EQ(text.Track(2) ? text.Track(2)->Performer : "", c.Track2Performer);
        EXPECT_EQ(text.HasTitles(), c.HasTitles);
    }
}

// ---- packs as a drive reads them ------------------------------------------------------------

namespace {

// The code is written into the first byte of the first size pack; only MsJis makes Block write
// double-byte text.
constexpr std::uint8_t Iso8859 = 0x00, Ascii = 0x01, MsJis = 0x80;

// One language block of CD-Text packs: titles and performers of the disc (index 0) and its
// tracks, each string ended by a zero character (two zero bytes in a double-byte block), cut
// into packs of 12 text bytes; then the three size packs that name the character code.
class TPackWriter {
public:
    // Titles are indexed by track with the disc at 0, so titles.size() - 1 is the last track. The
    // first size pack records it with first track 1 and the pack counts that Texts returns for
    // titles (0x80) and performers (0x81). Performers are written only when given, so their count
    // stays 0 otherwise.
    void Block(int block, std::uint8_t code, const std::vector<std::string>& titles,
               const std::vector<std::string>& performers = {}) {
        const bool doubleByte = code == MsJis;
        int count[16] = {};
        Texts(0x80, block, doubleByte, titles, count[0]);
        if (!performers.empty())
            Texts(0x81, block, doubleByte, performers, count[1]);
        std::uint8_t size0[12] = {code,
                                  1,
                                  std::uint8_t(titles.size() - 1),
                                  0,
                                  std::uint8_t(count[0]),
                                  std::uint8_t(count[1])};
        std::uint8_t size1[12] = {0, 0, 0, 0, 0, 0, 0, 3};
        // m_sequence is the next pack's number and the three size packs take it, +1 and +2, so +2
        // is the last pack of this block.
        size1[8 + block] = std::uint8_t(m_sequence + 2); // this block's last pack
        std::uint8_t size2[12] = {0, 0, 0, 0, 0x09, 0x69};
        Pack(0x8F, 0, block, false, 0, size0);
        Pack(0x8F, 1, block, false, 0, size1);
        Pack(0x8F, 2, block, false, 0, size2);
    }
    const std::vector<std::uint8_t>& Data() const { return m_data; }

private:
    // Lays the strings end to end, each with its terminator, and records for every byte its track
    // and its position within that string, then cuts the stream into 12-byte packs. A pack takes
    // the track and position of its first byte, so a string may begin mid-pack or span packs, and
    // the last pack is zero-padded. For example, "Plain", "One" and "A" make 6 + 4 + 2 = 12 bytes:
    // one pack, track 0, position 0.
    void Texts(std::uint8_t type, int block, bool doubleByte,
               const std::vector<std::string>& strings, int& count) {
        struct TByte {
            std::uint8_t Value;
            int Track, Position;
        };
        std::vector<TByte> stream;
        for (std::size_t track = 0; track < strings.size(); ++track) {
            int position = 0;
            for (const unsigned char c : strings[track])
                stream.push_back({c, int(track), position++});
            for (int zero = 0; zero < (doubleByte ? 2 : 1); ++zero)
                stream.push_back({0, int(track), position++});
        }
        for (std::size_t at = 0; at < stream.size(); at += 12) {
            std::uint8_t text[12] = {};
            for (std::size_t j = 0; j < 12 && at + j < stream.size(); ++j)
                text[j] = stream[at + j].Value;
            // In a double-byte block the position counts two-byte characters, so byte position 6
            // is character 3.
            const int position = stream[at].Position / (doubleByte ? 2 : 1);
            Pack(type, stream[at].Track, block, doubleByte, position, text);
            ++count;
        }
    }
    void Pack(std::uint8_t type, int track, int block, bool doubleByte, int position,
              const std::uint8_t* text) {
        const std::uint8_t head[4] = {
            type, std::uint8_t(track), std::uint8_t(m_sequence++),
            std::uint8_t((doubleByte ? 0x80 : 0) | (block << 4) | std::min(position, 15))};
        m_data.insert(m_data.end(), head, head + 4);
        m_data.insert(m_data.end(), text, text + 12);
        m_data.insert(m_data.end(), {0, 0}); // CRC, not checked once read
    }

    // 18 bytes per pack: four header bytes, 12 text bytes and two CRC bytes.
    std::vector<std::uint8_t> m_data;
    // Numbers packs in writing order across all blocks, starting at 0.
    int m_sequence = 0;
};

struct TPackCase {
    const char* Name;
    std::function<void(TPackWriter&)> Write;
    std::string DiscTitle, Track1Title, Track2Title, DiscPerformer;
};

// "日本" and "テスト" in MS-JIS, and the same in UTF-8.
const std::string JisNippon = "\x93\xFA\x96\x7B", JisTesuto = "\x83\x65\x83\x58\x83\x67";
const std::string Nippon = "\xE6\x97\xA5\xE6\x9C\xAC",
                  Tesuto = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";

} // namespace

TEST(CdTextTest, PacksOfEachCharacterCodeDecodeToUnicode) {
    const TPackCase cases[] = {
        {"ISO-8859-1",
         [](TPackWriter& w) {
             w.Block(0, Iso8859, {"Caf\xE9 Society", "\xC9t\xE9", "No\xEBl \xBD"},
                     {"Bj\xF6rk", "", ""});
         },
         "Caf\xC3\xA9 Society", "\xC3\x89t\xC3\xA9", "No\xC3\xABl \xC2\xBD", "Bj\xC3\xB6rk"},
        {"ASCII",
         [](TPackWriter& w) {
             w.Block(0, Ascii, {"Plain", "One", "A"});
         },
         "Plain", "One", "A", ""},
        {"MS-JIS",
         [](TPackWriter& w) {
             w.Block(0, MsJis, {JisNippon, JisTesuto, "ABC"}, {JisNippon});
         },
         Nippon, Tesuto, "ABC", Nippon},
        // Each block is read with its own code, whatever code the other block has.
        {"ISO-8859-1 block before an MS-JIS block",
         [](TPackWriter& w) {
             w.Block(0, Iso8859, {"Caf\xE9", "\xC9t\xE9", "x"});
             w.Block(1, MsJis, {JisNippon, JisTesuto, "y"});
         },
         "Caf\xC3\xA9", "\xC3\x89t\xC3\xA9", "x", ""},
        {"MS-JIS block before an ISO-8859-1 block",
         [](TPackWriter& w) {
             w.Block(0, MsJis, {JisNippon, JisTesuto, "y"});
             w.Block(1, Iso8859, {"Caf\xE9", "\xC9t\xE9", "x"});
         },
         Nippon, Tesuto, "y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPackWriter writer;
        c.Write(writer);
        // Only block 0's texts are expected, so a second block, whatever its code, must not change
        // the results.
        const TCdText text = CdTextFromPacks(writer.Data().data(), writer.Data().size());
        EXPECT_EQ(text.Disc.Title, c.DiscTitle);
        EXPECT_EQ(text.Disc.Performer, c.DiscPerformer);
        EXPECT_EQ(text.Track(1) ? text.Track(1)->Title : "<none>", c.Track1Title);
        EXPECT_EQ(text.Track(2) ? text.Track(2)->Title : "<none>", c.Track2Title);
    }
    // What is not a whole pack is no CD-Text.
    const std::uint8_t shortData[10] = {0x80};
    // Ten bytes are short of one 18-byte pack.
    EXPECT_FALSE(CdTextFromPacks(shortData, sizeof shortData).HasTitles());
}

TEST(CdTextTest, TheAlbumTakesTheTextsWithEveryCharacter) {
    TCdText text;
    // The disc holds title, performer and a third, empty text; each track holds title, performer
    // and songwriter, going by the fields read back below.
    text.Disc = {"Snow \xE2\x98\x83 " + Nippon, "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", ""};
    text.Tracks = {{"\xF0\x9F\x98\x80!", "", "Writer \xE2\x80\x93 Jr."},
                   {"Caf\xE9", "Guest", ""}}; // bytes that are no UTF-8 are not lost either
    auto album = std::make_unique<TAlbumEntry>();
    // The album already has its two tracks with placeholder titles, which the texts replace.
    album->TrackCount = 2;
    album->Tracks.Add().Title = "Track 1";
    album->Tracks.Add().Title = "Track 2";
    TBands bands;
    ASSERT_TRUE(FillAlbumFromCdText(*album, text, bands));
    EXPECT_EQ(album->Title, "Snow \xE2\x98\x83 " + Nippon);
    // The disc performer becomes a band in bands, which the album refers to by ArtistID.
    ASSERT_NE(bands.FindByID(album->ArtistID), nullptr);
    EXPECT_EQ(bands.FindByID(album->ArtistID)->Name, "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1");
    EXPECT_EQ(album->Tracks.Track(1).Title, "\xF0\x9F\x98\x80!");
    // A songwriter has no field of its own and goes into ExtendedData with a label.
    EXPECT_EQ(album->Tracks.Track(1).ExtendedData, "Songwriter: Writer \xE2\x80\x93 Jr.");
    // The byte that is not UTF-8 was taken as Latin-1 and comes back as two-byte UTF-8.
    EXPECT_EQ(album->Tracks.Track(2).Title, "Caf\xC3\xA9");
}

namespace {

// Writes a two-track cue sheet over the demo disc's audio, inserts it into a one-drive rig and
// opens the controller on D. StartQuery only counts, so a test can see whether a CDDB lookup would
// have started.
class CdTextOrderTest : public TControllerTest {
protected:
    // The demo disc's audio under a cue sheet of the test's own.
    void Make(const std::string& discLines, const std::string& track1Lines) {
        const std::string bin = std::string(TUNORA_BINARY_DIR) + "/resources/demo/TunoraDemo.bin";
        WriteFileText(dir.File("disc.cue"), discLines + "FILE \"" + bin +
                                                "\" BINARY\n  TRACK 01 AUDIO\n" + track1Lines +
                                                "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                                                "    INDEX 01 00:15:00\n");
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{EvenDisc(1)});
        rig->drives[0]->Insert(dir.File("disc.cue"));
        rig->Set("OnLoadingCD", Setting::OnLoadingCD.Default);
        OpenController("D", [this](TPlaybackController& controller) {
            controller.StartQuery = [this] { ++queries; };
        });
    }

    TTempDir dir;
    int queries = 0;
};

} // namespace

TEST_F(CdTextOrderTest, CdTextFillsANewAlbumInsteadOfCddb) {
    Make("TITLE \"Disc \xE2\x98\x83\"\nPERFORMER \"Band\"\n",
         "    TITLE \"Caf\xC3\xA9\"\n    PERFORMER \"Guest\"\n");
    // The disc is new, so LoadDisc creates an album; its titles come from the sheet's CD-Text and
    // StartQuery is never called.
    c->LoadDisc();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(CurrentAlbum->Title, "Disc \xE2\x98\x83");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(1).Title, "Caf\xC3\xA9");
    // Track 2 carries no text, so its placeholder title stays.
    EXPECT_EQ(CurrentAlbum->Tracks.Track(2).Title, "Track 2");
    EXPECT_EQ(CurrentAlbum->Revision, 255) << "not a user's edit: never submitted";
    ASSERT_NE(Bands->FindByID(CurrentAlbum->ArtistID), nullptr);
    EXPECT_EQ(Bands->FindByID(CurrentAlbum->ArtistID)->Name, "Band");
    ASSERT_NE(Bands->FindByID(CurrentAlbum->Tracks.Track(1).ArtistID), nullptr);
    EXPECT_EQ(Bands->FindByID(CurrentAlbum->Tracks.Track(1).ArtistID)->Name, "Guest");
    // The view joins performer and title with " / ".
    EXPECT_EQ(view.DiscTitle, "Band / Disc \xE2\x98\x83");
    // Stored as read.
    const auto stored = AlbumDB->GetAlbum(CurrentAlbum->ID);
    EXPECT_EQ(stored->Title, "Disc \xE2\x98\x83");
}

TEST_F(CdTextOrderTest, TheIniFileComesFirstAndCddbLast) {
    struct TCase {
        const char* Name;
        bool Ini;
        bool CdText;
        std::string Title;
        int Queries;
    } cases[] = {
        {"INI entry and CD-Text", true, true, "From Ini", 0},
        {"CD-Text only", false, true, "From Disc", 0},
        {"neither", false, false, "", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        // Without a title the sheet still gets a performer line, which gives no titles, so the
        // disc counts as having none.
        Make(k.CdText ? "TITLE \"From Disc\"\n" : "PERFORMER \"No Titles\"\n", "");
        // Returning false means there is no INI entry and the next source is tried; an entry wins
        // over the disc's CD-Text.
        c->ImportFromIni = [&k](TAlbumEntry& album) {
            if (!k.Ini)
                return false;
            album.Title = "From Ini";
            return true;
        };
        c->LoadDisc();
        ASSERT_TRUE(CurrentAlbum);
        if (!k.Title.empty())
            EXPECT_EQ(CurrentAlbum->Title, k.Title);
        else
            EXPECT_EQ(CurrentAlbum->Title, std::to_string(CurrentAlbum->ID));
        EXPECT_EQ(queries, k.Queries);
        // Each case builds a new rig, so the previous one is torn down by hand and the query count
        // reset.
        TearDown();
        queries = 0;
    }
}

// CD-Text: the cue sheet lines of disc images, the album's 8-bit form of the texts, and the
// order in which a new disc gets its titles (INI file, CD-Text, CDDB).
#include "cd/CdTextImport.h"
#include "cd/PlaybackController.h"
#include "cd/support/ControllerTest.h"
#include "foundation/TunoraSettings.h"
#include "platform/CdText.h"

#include <gtest/gtest.h>

namespace {

struct TCueCase {
    const char* Name;
    std::string Cue;
    std::string DiscTitle, DiscPerformer, Track1Title, Track1Songwriter, Track2Performer;
    bool HasTitles;
};

const std::string Tracks = "FILE \"x.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    INDEX 01 00:15:00\n";

} // namespace

TEST(CdTextTest, CueSheetLines) {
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
        EXPECT_EQ(text.Track(1) ? text.Track(1)->Title : "", c.Track1Title);
        EXPECT_EQ(text.Track(1) ? text.Track(1)->Songwriter : "", c.Track1Songwriter);
        EXPECT_EQ(text.Track(2) ? text.Track(2)->Performer : "", c.Track2Performer);
        EXPECT_EQ(text.HasTitles(), c.HasTitles);
    }
}

TEST(CdTextTest, TextsBecomeTheAlbumsEightBitText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plain", "Plain"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xFC\xDF"
         "e"},                                              // Latin-1 letters
        {"\xE2\x82\xAC 5 \xE2\x80\x93 6", "\x80 5 \x96 6"}, // the euro sign and a dash
        {"Snow \xE2\x98\x83", "Snow ?"},                    // outside the 8-bit set
        {"\xF0\x9F\x98\x80!", "?!"},                        // one "?" for one character
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},
    };
    for (const auto& [utf8, ansi] : cases)
        EXPECT_EQ(CdTextToAnsi(utf8), ansi) << utf8;
}

namespace {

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
    c->LoadDisc();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(queries, 0);
    EXPECT_EQ(CurrentAlbum->Title, "Disc ?");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(1).Title, "Caf\xE9");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(2).Title, "Track 2");
    EXPECT_EQ(CurrentAlbum->Revision, 255) << "not a user's edit: never submitted";
    ASSERT_NE(Bands->FindByID(CurrentAlbum->ArtistID), nullptr);
    EXPECT_EQ(Bands->FindByID(CurrentAlbum->ArtistID)->Name, "Band");
    ASSERT_NE(Bands->FindByID(CurrentAlbum->Tracks.Track(1).ArtistID), nullptr);
    EXPECT_EQ(Bands->FindByID(CurrentAlbum->Tracks.Track(1).ArtistID)->Name, "Guest");
    EXPECT_EQ(view.DiscTitle, "Band / Disc ?");
    // Stored as read.
    const auto stored = AlbumDB->GetAlbum(CurrentAlbum->ID);
    EXPECT_EQ(stored->Title, "Disc ?");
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
        Make(k.CdText ? "TITLE \"From Disc\"\n" : "PERFORMER \"No Titles\"\n", "");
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
        TearDown();
        queries = 0;
    }
}

// A disc whose tracks are numbered from above 1 (5 to 9, as its cue sheet numbers them): the
// player shows and plays the disc's numbers in every play order, and "track 7" is the disc's
// track 7 wherever a user names it (typed digits, track files, the desktop's media controls).
#include "cd/PlaybackController.h"

#include "albumdb/AlbumRecord.h"
#include "cd/DiscId.h"
#include "cd/MprisService.h"
#include "cd/ProgramTracks.h"
#include "cd/support/ControllerTest.h"
#include "platform/support/CdImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

constexpr int First = 5;
constexpr int Count = 5;
constexpr int TrackSectors = 1500; // 20 seconds

// A cue sheet numbering its tracks first, first + 1, ... over a silent BIN file; the track
// numbered titled, when given, carries the CD-Text title "Seventh".
std::string WriteNumberedImage(const std::string& dir, int first, int count, int titled = 0) {
    std::string cue = "FILE \"numbered.bin\" BINARY\n";
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n", first + i);
        cue += line;
        if (first + i == titled)
            cue += "    TITLE \"Seventh\"\n";
        cue += "    INDEX 01 " + MsfText(i * TrackSectors) + "\n";
    }
    { std::ofstream(dir + "/numbered.cue", std::ios::binary) << cue; }
    { std::ofstream(dir + "/numbered.bin", std::ios::binary); }
    std::filesystem::resize_file(dir + "/numbered.bin",
                                 std::uintmax_t(count) * TrackSectors * 2352);
    return dir + "/numbered.cue";
}

enum class TOrder { Normal, Shuffle, Program, DroppedFiles };
enum class TAsk { Digits, TrackFile, DesktopUri };

class DiscNumberingTest : public TControllerTest {
protected:
    void Make(int titled = 0) {
        rig = std::make_unique<TPlayerRig>(
            std::vector<TCdToc>{},
            std::vector<std::string>{WriteNumberedImage(dir.Path(), First, Count, titled)});
        OpenController();
        if (HasFatalFailure())
            return;
        mpris = std::make_unique<TMprisService>(*c);
    }
    void TearDown() override {
        mpris.reset();
        TControllerTest::TearDown();
    }
    // The play order as the disc numbers its tracks.
    std::vector<int> DiscOrder() const {
        std::vector<int> order;
        const TPlayOrder& po = CurrentAlbum->Tracks.PlayOrder;
        for (int k = 1; k <= po.Count(); ++k)
            order.push_back(po.Item(k) + First - 1);
        return order;
    }

    TTempDir dir;
    std::unique_ptr<TMprisService> mpris;
};

// The album, the program dialog and the default titles number the tracks as the disc does.
TEST_F(DiscNumberingTest, TheAlbumAndTheProgramDialogShowTheDiscsNumbers) {
    Make();
    Start();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(c->FirstTrack, First);
    ASSERT_EQ(CurrentAlbum->Tracks.Count(), Count);
    EXPECT_EQ(CurrentAlbum->Tracks.Track(3).Title, "Track 7");
    EXPECT_EQ(DriveTrack(), First) << "the first entry is the disc's first track";
    EXPECT_TRUE(DrivePlays());

    TProgramTracks lists;
    lists.Show(*CurrentAlbum, c->FirstTrack);
    ASSERT_EQ(lists.Source.size(), std::size_t(Count));
    EXPECT_EQ(lists.Source[0].Caption, "05 : Track 5");
    EXPECT_EQ(lists.Source[4].Caption, "09 : Track 9");
    EXPECT_EQ(lists.Dest[2].Caption, "07 : Track 7");
    // The program 9, 7, 6 (in that order) becomes the album's tracks 5, 3, 2.
    lists.RemoveAll();
    for (std::size_t i : {std::size_t(4), std::size_t(2), std::size_t(1)}) {
        for (auto& item : lists.Source)
            item.Selected = false;
        lists.Source[i].Selected = true;
        lists.IncludeSelected();
    }
    EXPECT_EQ(lists.Dest[0].Caption, "09 : Track 9");
    EXPECT_EQ(lists.Program(), (std::vector<int>{5, 3, 2}));
    ASSERT_TRUE(lists.Apply(*CurrentAlbum));
    EXPECT_EQ(CurrentAlbum->Tracks.PlayOrder.Items, "5,3,2");
}

// "Track 7" plays the disc's track 7, with its title on the window and on the desktop, and
// the play goes on through the play order's entries, in every play order.
TEST_F(DiscNumberingTest, AskedForTrack7TheDiscsTrack7PlaysInEveryOrder) {
    const std::pair<TOrder, const char*> orders[] = {{TOrder::Normal, "normal"},
                                                     {TOrder::Shuffle, "shuffle"},
                                                     {TOrder::Program, "program"},
                                                     {TOrder::DroppedFiles, "dropped files"}};
    const std::pair<TAsk, const char*> asks[] = {{TAsk::Digits, "typed 0 7"},
                                                 {TAsk::TrackFile, "Track07.cda"},
                                                 {TAsk::DesktopUri, "desktop open"}};
    for (const auto& [order, orderName] : orders) {
        for (const auto& [ask, askName] : asks) {
            SCOPED_TRACE(std::string(orderName) + ", " + askName);
            Make();
            Start();
            ASSERT_TRUE(CurrentAlbum);
            switch (order) {
            case TOrder::Normal:
                break;
            case TOrder::Shuffle:
                c->ToggleShuffle();
                break;
            case TOrder::Program: {
                TProgramTracks lists;
                lists.Show(*CurrentAlbum, c->FirstTrack);
                lists.RemoveAll();
                for (std::size_t i : {std::size_t(4), std::size_t(2), std::size_t(0)}) {
                    for (auto& item : lists.Source)
                        item.Selected = false;
                    lists.Source[i].Selected = true; // 09, 07, 05
                    lists.IncludeSelected();
                }
                ASSERT_TRUE(lists.Apply(*CurrentAlbum));
                c->PlayOrderChanged(true);
                break;
            }
            case TOrder::DroppedFiles:
                c->FilesDropped({"/media/cd/Track09.cda", "/media/cd/Track07.cda"});
                break;
            }
            const std::vector<int> discOrder = DiscOrder();
            ASSERT_NE(std::find(discOrder.begin(), discOrder.end(), 7), discOrder.end());
            switch (ask) {
            case TAsk::Digits:
                c->TypeDigit(0);
                c->TypeDigit(7);
                break;
            case TAsk::TrackFile:
                EXPECT_TRUE(c->PlayTrackFile("/media/cd/Track07.cda"));
                break;
            case TAsk::DesktopUri:
                mpris->OpenUriCommand("file:///media/cd/Track07.cda");
                break;
            }
            TPlayerRig::Deliver();
            EXPECT_TRUE(DrivePlays());
            EXPECT_EQ(DriveTrack(), 7);
            c->Tick();
            EXPECT_EQ(view.SongTitle, "Track 7");
            const QVariantMap meta = mpris->Metadata();
            EXPECT_EQ(meta.value("xesam:trackNumber").toInt(), 7);
            EXPECT_EQ(meta.value("xesam:title").toString(), "Track 7");
            const qlonglong lengthUs = meta.value("mpris:length").toLongLong();
            EXPECT_GT(lengthUs, 19'900'000);
            EXPECT_LE(lengthUs, 20'100'000);

            // On through the rest of the play order, then (repeat) its first entry.
            const auto at = std::find(discOrder.begin(), discOrder.end(), 7);
            std::vector<int> expected(at, discOrder.end());
            expected.push_back(discOrder.front());
            std::vector<int> heard{DriveTrack()};
            for (std::size_t second = 0; second < 20 * (expected.size() - 1) + 10; ++second) {
                rig->Advance(1000);
                if (heard.back() != DriveTrack())
                    heard.push_back(DriveTrack());
            }
            EXPECT_EQ(heard, expected);
            TearDown();
        }
    }
}

// The disc's CD-Text names its tracks by the disc's numbers: track 7's title is album track 3's.
TEST_F(DiscNumberingTest, CdTextTitlesGoToTheTracksTheyName) {
    Make(7);
    Start();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(CurrentAlbum->Tracks.Track(3).Title, "Seventh");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(1).Title, "Track 5");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(5).Title, "Track 9");
    c->TypeDigit(0);
    c->TypeDigit(7);
    c->Tick();
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_EQ(view.SongTitle, "Seventh");
}

// "/play Track07.cda" at start exchanges the disc's track 7 with the first and plays it.
TEST_F(DiscNumberingTest, PlaySwitchNamesTheDiscsTrack) {
    SetCommandLine(TStringList{"tunora", "/play", "/media/cdrom/Track07.cda"});
    Make();
    Start();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(DiscOrder(), (std::vector<int>{7, 6, 5, 8, 9}));
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_TRUE(DrivePlays());
}

} // namespace

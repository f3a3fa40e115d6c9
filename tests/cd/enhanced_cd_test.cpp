// Discs as the desktop hands them over: Enhanced CDs (audio tracks, then a data track in a
// second session) and a disc passed as a cdda: address.
#include "cd/PlaybackController.h"

#include "cd/support/ControllerTest.h"
#include "foundation/Startup.h"

#include <gtest/gtest.h>

namespace {

// Three 20-second audio tracks, then a data track after the gap between the sessions.
TCdToc EnhancedDisc() {
    TCdToc toc = EvenDisc(3);
    const std::int32_t audioEnd = toc.LeadOut;
    toc.Tracks.push_back(TCdTrack{audioEnd + TCdToc::SessionGap, false});
    toc.LeadOut = audioEnd + TCdToc::SessionGap + 60 * 75;
    return toc;
}

TCdToc DataDisc() {
    TCdToc toc;
    toc.Tracks.push_back(TCdTrack{150, false});
    toc.LeadOut = 150 + 600 * 75;
    return toc;
}

class EnhancedCdTest : public TControllerTest {
protected:
    void Make(const TCdToc& toc) {
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{toc});
        OpenController();
    }
};

} // namespace

TEST_F(EnhancedCdTest, AnEnhancedCdPlaysItsAudioTracks) {
    Make(EnhancedDisc());
    EXPECT_TRUE(IsEnhancedAudioCD('D'));
    Start();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(c->DiscState, TDiscState::AudioDisc);
    EXPECT_TRUE(DrivePlays());
    // The data track is on the album (the disc's records count it) but not in the play order.
    EXPECT_EQ(CurrentAlbum->Tracks.Count(), 4);
    EXPECT_EQ(CurrentAlbum->Tracks.PlayOrder.Items, "1,2,3");
    // The last audio track ends with the audio session: 20 seconds, not 20 plus the gap.
    EXPECT_EQ(CurrentAlbum->Tracks.Track(3).Length, PackMinSec(0, 20));
    EXPECT_EQ(c->TrackLengthMs(3), 20 * 1000 + 1);
    // The disc identifier and the offsets keep the table of contents as it is.
    ASSERT_EQ(CurrentAlbum->TOC.size(), 5u);
    EXPECT_EQ(CurrentAlbum->TOC[3], 150 + 3 * 20 * 75 + TCdToc::SessionGap);
    EXPECT_EQ(CurrentAlbum->TOC[4], (150 + 3 * 20 * 75 + TCdToc::SessionGap + 60 * 75) / 75);

    // The end of track 3 is the end of the list: with repeat the first track follows, without
    // the player stops; the data area is never played.
    c->JumpToTrack(3);
    rig->Advance(20500);
    EXPECT_TRUE(DrivePlays());
    EXPECT_EQ(DriveTrack(), 1);
    c->ToggleRepeat();
    c->JumpToTrack(3);
    rig->Advance(20500);
    EXPECT_FALSE(DrivePlays());
    EXPECT_TRUE(c->IsStopped());
    // Resuming a pause in track 3 also ends at the session's end.
    c->JumpToTrack(3);
    rig->Advance(5000);
    c->Pause();
    c->Pause();
    rig->Advance(15500);
    EXPECT_FALSE(DrivePlays());
}

TEST_F(EnhancedCdTest, AllDataDiscsStayDataDiscs) {
    Make(DataDisc());
    EXPECT_FALSE(IsEnhancedAudioCD('D'));
    Start();
    EXPECT_EQ(c->DiscState, TDiscState::DataDisc);
    EXPECT_EQ(view.TimeText, "data disc");
}

// Started from the menu the player follows "OnStartup"; a disc the desktop hands over plays.
TEST_F(EnhancedCdTest, OnlyAHandedOverDiscPlaysAtOnce) {
    const std::pair<TStringList, bool> cases[] = {
        {{"tunora"}, false},
        {{"tunora", "cdda://sr0/"}, true},
        {{"tunora", "CDDA://sr0"}, true},
        {{"tunora", "/play"}, true},
        {{"tunora", "file:///home/u/notes.txt"}, false},
    };
    for (const auto& [args, plays] : cases) {
        SCOPED_TRACE(args.back());
        Make(EvenDisc(3));
        rig->Set("OnStartup", 1);
        SetCommandLine(args);
        Start();
        EXPECT_EQ(DrivePlays(), plays);
        TearDown();
    }
}

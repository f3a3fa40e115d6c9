// The playback controller driven headless: virtual drives on a manual clock, the real album
// database in a private folder, and the base view that keeps what the window would show.
#include "cd/PlaybackController.h"

#include "cd/DiscId.h"
#include "cd/support/ControllerTest.h"

#include <gtest/gtest.h>

namespace {

// Make creates one virtual drive per table of contents, in the order of letters ("D" unless
// given), and opens the controller on them.
class PlaybackTest : public TControllerTest {
protected:
    void Make(const std::vector<TCdToc>& discs, const std::string& letters = "D") {
        rig = std::make_unique<TPlayerRig>(discs);
        OpenController(letters);
    }
};

TEST_F(PlaybackTest, StartLoadsTheDiscIntoTheDatabaseAndPlaysTheFirstEntry) {
    // EvenDisc(3) gives three 20-second tracks, hence three track buttons and a slider maximum of
    // 20.
    Make({EvenDisc(3)});
    Start();
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(c->DiscState, TDiscState::AudioDisc);
    EXPECT_TRUE(view.Shown);
    EXPECT_TRUE(view.DiscControlsEnabled);
    EXPECT_TRUE(AlbumDB->AlbumExists(CurrentAlbum->ID));
    EXPECT_EQ(view.DiscTitle, CurrentAlbum->Title);
    EXPECT_TRUE(c->IsPlaying());
    EXPECT_TRUE(DrivePlays());
    EXPECT_EQ(DriveTrack(), 1);
    EXPECT_EQ(view.Icon, TPlayIcon::Playing);
    EXPECT_EQ(view.VisibleTrackButtons, 3);
    EXPECT_FALSE(view.ScrollButtonsVisible);
    // The song title and slider limit are checked only after Tick, which fills them from the
    // drive's position.
    c->Tick();
    EXPECT_EQ(view.SongTitle, "Track 1");
    EXPECT_EQ(view.SliderMax, 20);
}

TEST_F(PlaybackTest, EndOfTheListRepeatsOrStops) {
    // Repeat is on by default; the false case turns it off with one ToggleRepeat.
    for (bool repeat : {true, false}) {
        SCOPED_TRACE(repeat ? "repeat" : "no repeat");
        Make({EvenDisc(3)});
        Start();
        if (!repeat)
            c->ToggleRepeat();
        c->JumpToTrack(3);
        // 10 s into track 3 and then 12 s more crosses its 20-second end at 22 s. In both cases
        // the play order's position returns to entry 1.
        rig->Advance(10000);
        ASSERT_EQ(DriveTrack(), 3);
        rig->Advance(12000);
        if (repeat) {
            EXPECT_TRUE(c->IsPlaying());
            EXPECT_TRUE(DrivePlays());
            EXPECT_EQ(DriveTrack(), 1);
            EXPECT_EQ(c->PlayOrder()->Current, 1);
        } else {
            EXPECT_FALSE(c->IsPlaying());
            EXPECT_TRUE(c->IsStopped());
            EXPECT_FALSE(DrivePlays());
            EXPECT_EQ(c->PlayOrder()->Current, 1);
            EXPECT_EQ(view.Icon, TPlayIcon::Stopped);
            EXPECT_EQ(view.TimeText, "");
        }
        TearDown();
    }
}

TEST_F(PlaybackTest, TrackEndsFollowThePlayOrderNotTheDisc) {
    Make({EvenDisc(4)});
    Start();
    // The edited play order counts only after PlayOrderChanged(true) tells the controller about
    // it.
    CurrentAlbum->Tracks.PlayOrder.Items = "3,1,4";
    c->PlayOrderChanged(true);
    c->JumpToTrack(3);
    std::vector<int> heard;
    // Three 20-second entries fill 60 s, so 70 s of one-second steps hear 3, 1, 4 and then, with
    // repeat, 3 again. The list ignores disc order and skips tracks 2 and absent ones.
    for (int second = 0; second < 70; ++second) {
        rig->Advance(1000);
        if (heard.empty() || heard.back() != DriveTrack())
            heard.push_back(DriveTrack());
    }
    EXPECT_EQ(heard, (std::vector<int>{3, 1, 4, 3}));
}

TEST_F(PlaybackTest, DonePlayingContinuesOnTheNextDriveAndBack) {
    Make({EvenDisc(2), EvenDisc(3, 10)}, "DE");
    // OnDonePlaying 2 moves to the next drive when a list ends. Repeat is turned off so the list
    // can end, and 41 s passes drive D's two 20-second tracks.
    rig->Set("OnDonePlaying", 2);
    Start();
    c->ToggleRepeat();
    rig->Advance(41000);
    EXPECT_EQ(c->DeferredTag, TDeferredAction::ReloadAndPlay);
    EXPECT_EQ(c->CurrentDrive, 'E');
    // The controller only records the reload as a deferred action; DeferredAction runs it, and
    // Deliver passes the drive's notices on.
    c->DeferredAction();
    TPlayerRig::Deliver();
    EXPECT_EQ(CDPlayer->DriveLetter, 'E');
    EXPECT_EQ(CurrentAlbum->TrackCount, 3);
    EXPECT_TRUE(DrivePlays());
    EXPECT_EQ(DriveTrack(), 1);
    // E's three tracks end: back to D.
    rig->Advance(31000);
    EXPECT_EQ(c->CurrentDrive, 'D');
    c->DeferredAction();
    TPlayerRig::Deliver();
    EXPECT_EQ(CDPlayer->DriveLetter, 'D');
    EXPECT_EQ(CurrentAlbum->TrackCount, 2);
    EXPECT_EQ(DriveTrack(), 1);
    EXPECT_TRUE(DrivePlays());
}

TEST_F(PlaybackTest, DonePlayingEjectsWithBitOne) {
    Make({EvenDisc(1)});
    rig->Set("OnDonePlaying", 1);
    Start();
    c->ToggleRepeat();
    // One 20-second track with repeat off ends after 21 s, and bit 1 of OnDonePlaying makes the
    // deferred action an eject.
    rig->Advance(21000);
    ASSERT_EQ(c->DeferredTag, TDeferredAction::Eject);
    c->DeferredAction();
    EXPECT_TRUE(rig->drives[0]->DoorOpen());
}

TEST_F(PlaybackTest, StartupRetainAdoptsTheTrackTheDriveAlreadyPlays) {
    Make({EvenDisc(6)});
    // The album is known with a program of its own.
    auto album = NewAlbumFromDisc(*CDPlayer);
    album->Tracks.PlayOrder.Items = "2,1";
    AlbumDB->AddAlbum(*album);
    rig->Set("OnStartup", 0);
    // PlayTrack and Deliver run before Start, so the drive is already playing track 5 when the
    // controller starts.
    CDPlayer->PlayTrack(5); // another program started the disc
    TPlayerRig::Deliver();
    Start();
    // The stored program "2,1" is not used: the adopted play gets the full disc order, where track
    // 5 is an entry that can be current.
    EXPECT_EQ(Order(), "1,2,3,4,5,6");
    EXPECT_EQ(c->PlayOrder()->Current, 5);
    EXPECT_TRUE(c->IsPlaying());
    EXPECT_FALSE(c->IsStopped());
    EXPECT_EQ(view.Icon, TPlayIcon::Playing);
    // The adopted play ends into track 6.
    rig->Advance(21000);
    EXPECT_EQ(DriveTrack(), 6);
}

TEST_F(PlaybackTest, StartupStopOrRetainWithAnIdleDrive) {
    // Both settings leave an idle drive idle: nothing was playing to retain, and 1 stops.
    for (int onStartup : {0, 1}) {
        Make({EvenDisc(3)});
        rig->Set("OnStartup", onStartup);
        Start();
        EXPECT_TRUE(c->IsStopped()) << onStartup;
        EXPECT_FALSE(c->IsPlaying()) << onStartup;
        EXPECT_FALSE(DrivePlays()) << onStartup;
        TearDown();
    }
}

TEST_F(PlaybackTest, PlaySwitchWithATrackFilePlaysThatTrackFirst) {
    Make({EvenDisc(9)});
    SetCommandLine(TStringList{"tunora", "/play", "/media/cdrom/Track07.cda"});
    Start();
    // Track 7 swaps places with track 1 and does not move to the front, so track 1 ends up in 7's
    // old slot.
    EXPECT_EQ(Order(), "7,2,3,4,5,6,1,8,9");
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_TRUE(DrivePlays());
}

TEST_F(PlaybackTest, TrackNumbersOfShellTrackFiles) {
    // The name's case doesn't matter, and a path before it is allowed. Names without a track
    // number give 0. Track99 gives 99 even though no disc is checked here.
    const std::pair<const char*, int> cases[] = {
        {"Track07.cda", 7}, {"TRACK12.CDA", 12}, {"/media/cd/Track03.cda", 3},
        {"track", 0},       {"Notes.txt", 0},    {"Track99.cda", 99},
    };
    for (const auto& [name, track] : cases)
        EXPECT_EQ(TPlaybackController::TrackNumberFromFileName(name), track) << name;
}

TEST_F(PlaybackTest, TypedDigitsJumpOnlyToTracksOfThePlayList) {
    Make({EvenDisc(9)});
    Start();
    // The play list leaves out tracks 4, 6, 8 and 9, so typed numbers for them must not jump.
    CurrentAlbum->Tracks.PlayOrder.Items = "1,2,3,5,7";
    c->PlayOrderChanged(true);

    // Two digits make a number. After the second digit, the buffer is emptied whether or not a
    // jump happened.
    c->TypeDigit(0);
    c->TypeDigit(7);
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_EQ(c->CurrentTrack(), 7);
    EXPECT_EQ(c->FastTrackDigits, "");

    c->TypeDigit(0);
    c->TypeDigit(4); // not in the play list
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_EQ(c->FastTrackDigits, "");

    c->TypeDigit(0);
    // "00" names no track, so it is dropped like a track outside the list.
    c->TypeDigit(0);
    EXPECT_EQ(DriveTrack(), 7);
    EXPECT_EQ(c->FastTrackDigits, "");

    // A lone digit waits three ticks and is dropped at the fourth.
    c->TypeDigit(3);
    for (int tick = 1; tick <= 3; ++tick) {
        c->Tick();
        EXPECT_EQ(c->FastTrackDigits, "3") << tick;
    }
    c->Tick();
    EXPECT_EQ(c->FastTrackDigits, "");
    // The expired 3 is gone, so 5 starts a new number and can't complete "35".
    c->TypeDigit(5);
    EXPECT_EQ(DriveTrack(), 7) << "a new digit starts a new number";
    c->ClearDigits();
    EXPECT_EQ(c->FastTrackDigits, "");
}

TEST_F(PlaybackTest, ResumingOnTheLastTrackPlaysToTheEndOfTheDisc) {
    Make({EvenDisc(3)});
    Start();
    // Repeat off, so the end of track 3 ends the list instead of wrapping to track 1.
    c->ToggleRepeat();
    c->JumpToTrack(3);
    rig->Advance(5000);
    c->Pause();
    EXPECT_TRUE(c->IsPaused());
    EXPECT_EQ(view.Icon, TPlayIcon::Paused);
    EXPECT_TRUE(view.TrayPauseChecked);
    // 30 s of pause would pass track 3's end if it counted, but the drive stays in pause mode.
    rig->Advance(30000);
    EXPECT_EQ(CDPlayer->GetMode(), MCI_MODE_PAUSE);
    c->Pause();
    EXPECT_FALSE(c->IsPaused());
    EXPECT_TRUE(c->IsPlaying());
    EXPECT_FALSE(view.TrayPauseChecked);
    // Resumed at 5 s, the track has 15 s left. At 14 s it still plays, and 2 s more reach the end.
    rig->Advance(14000);
    EXPECT_TRUE(DrivePlays());
    EXPECT_EQ(DriveTrack(), 3);
    rig->Advance(2000);
    EXPECT_FALSE(DrivePlays());
    EXPECT_TRUE(c->IsStopped()) << "the end of the resumed play ends the list";
}

TEST_F(PlaybackTest, ShuffleOffWhileStoppedSortsAndKeepsThePosition) {
    Make({EvenDisc(8)});
    Start();
    c->ToggleShuffle();
    EXPECT_TRUE(c->Shuffle);
    EXPECT_EQ(c->PlayOrder()->Count(), 8);
    // Stopped, Next only moves the list position from entry 1 to 3 without playing.
    c->Stop();
    c->Next();
    c->Next();
    ASSERT_EQ(c->PlayOrder()->Current, 3);
    // Turning shuffle off while stopped sorts the list and keeps position 3, which is now track 3.
    c->ToggleShuffle();
    EXPECT_EQ(Order(), "1,2,3,4,5,6,7,8");
    EXPECT_EQ(c->PlayOrder()->Current, 3);
    // The sorted order is stored with the album.
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Tracks.PlayOrder.Items, "1,2,3,4,5,6,7,8");
}

TEST_F(PlaybackTest, ShuffleOffRestoresTheProgramInForceBefore) {
    struct Case {
        const char* name;
        bool playing;
        int addedWhileShuffled; // 0: none
        const char* restored;
    };
    const Case cases[] = {
        {"stopped", false, 0, "5,3,1,7"},
        {"playing", true, 0, "5,3,1,7"},
        {"a track programmed while shuffled goes last", false, 2, "5,3,1,7,2"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Make({EvenDisc(8)});
        Start();
        c->Stop();
        // The program is set and announced while stopped, so shuffle starts from it and turning
        // shuffle off must bring it back.
        CurrentAlbum->Tracks.PlayOrder.Items = "5,3,1,7";
        c->PlayOrderChanged(true);
        if (tc.playing)
            c->JumpToTrack(1);
        c->ToggleShuffle();
        // Removing track 2 while shuffled and adding it again puts it at the shuffled list's end.
        // The restored program then gets it last, after 7.
        if (tc.addedWhileShuffled)
            c->ToggleProgramTrack(tc.addedWhileShuffled);
        c->ToggleShuffle();
        EXPECT_FALSE(c->Shuffle);
        EXPECT_EQ(Order(), tc.restored);
        EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Tracks.PlayOrder.Items, tc.restored);
        if (tc.playing) {
            EXPECT_EQ(c->CurrentTrack(), 1) << "the track playing stays current";
            EXPECT_EQ(DriveTrack(), 1);
        }
        TearDown();
    }
}

TEST_F(PlaybackTest, ShuffleOnWhilePlayingKeepsTheTrackPlaying) {
    Make({EvenDisc(12)});
    Start();
    // Jumping to track 4 starts play, so shuffle has a playing track to keep.
    c->JumpToTrack(4);
    c->ToggleShuffle();
    EXPECT_EQ(c->CurrentTrack(), 4);
    EXPECT_EQ(DriveTrack(), 4);
    EXPECT_TRUE(DrivePlays());
}

TEST_F(PlaybackTest, NoticesOfOtherDrivesAreIgnored) {
    Make({EvenDisc(3), EvenDisc(5)}, "DE");
    Start();
    // Each drive letter is one bit counted from A: D is bit 3 and E is bit 4. A notice is handled
    // only when its mask holds the bit of the controller's drive.
    const std::uint32_t maskE = 1u << ('E' - 'A'), maskD = 1u << ('D' - 'A');
    // False means not handled: E's arrival and removal leave D's album and play alone.
    EXPECT_FALSE(c->VolumeNotice(true, maskE));
    EXPECT_FALSE(c->VolumeNotice(false, maskE));
    EXPECT_EQ(CurrentAlbum->TrackCount, 3);
    EXPECT_TRUE(c->IsPlaying());

    // Removal from D releases the album; arrival loads the new disc and, by "OnLoadingCD"
    // bit 1, plays it.
    rig->drives[0]->Remove();
    EXPECT_TRUE(c->VolumeNotice(false, maskD));
    EXPECT_FALSE(CurrentAlbum);
    EXPECT_EQ(c->DiscState, TDiscState::NoDisc);
    EXPECT_EQ(view.TimeText, "no disc");
    EXPECT_FALSE(view.DiscControlsEnabled);
    rig->drives[0]->Insert(EvenDisc(4));
    EXPECT_TRUE(c->VolumeNotice(true, maskD));
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(CurrentAlbum->TrackCount, 4);
    EXPECT_TRUE(DrivePlays());
    EXPECT_FALSE(view.BusyCursor);
}

TEST_F(PlaybackTest, ADataDiscDoesNotBlockTheNextArrival) {
    Make({EvenDisc(3)});
    Start();
    const std::uint32_t maskD = 1u << ('D' - 'A');
    TCdToc data = EvenDisc(2);
    // Marking the only first track as data makes the disc a data disc.
    data.Tracks[0].Audio = false;
    rig->drives[0]->Remove();
    c->VolumeNotice(false, maskD);
    rig->drives[0]->Insert(data);
    c->VolumeNotice(true, maskD);
    EXPECT_EQ(c->DiscState, TDiscState::DataDisc);
    EXPECT_EQ(view.TimeText, "data disc");
    rig->drives[0]->Remove();
    c->VolumeNotice(false, maskD);
    // After the data disc is removed, an audio disc arriving in the same drive loads normally.
    rig->drives[0]->Insert(EvenDisc(5));
    c->VolumeNotice(true, maskD);
    EXPECT_EQ(c->DiscState, TDiscState::AudioDisc);
    ASSERT_TRUE(CurrentAlbum);
    EXPECT_EQ(CurrentAlbum->TrackCount, 5);
}

TEST_F(PlaybackTest, RemovalExitsWithOnEject) {
    Make({EvenDisc(3)});
    // OnEject 1 makes the removal notice end the program, so Exiting is set and the view closed.
    rig->Set("OnEject", 1);
    Start();
    rig->drives[0]->Remove();
    EXPECT_TRUE(c->VolumeNotice(false, 1u << ('D' - 'A')));
    EXPECT_TRUE(c->Exiting);
    EXPECT_TRUE(view.Closed);
}

TEST_F(PlaybackTest, EjectShowsTheHourglassUntilTheNoticeOrItsTimeLimit) {
    Make({EvenDisc(2)});
    Start();
    // The first Eject opens the door and shows the hourglass until the removal notice arrives.
    c->Eject();
    EXPECT_TRUE(rig->drives[0]->DoorOpen());
    EXPECT_TRUE(view.BusyCursor);
    EXPECT_TRUE(c->VolumeNotice(false, 1u << ('D' - 'A')));
    EXPECT_FALSE(view.BusyCursor) << "the removal notice ends it";

    // Closing an empty drive brings no notice: the time limit ends the hourglass.
    c->EjectCursorMs = 30;
    c->Eject();
    EXPECT_FALSE(rig->drives[0]->DoorOpen());
    EXPECT_TRUE(view.BusyCursor);
    EXPECT_TRUE(WaitUntil([&] {
        // Processing Qt events lets the controller's timer fire and clear the hourglass within
        // WaitUntil.
        QCoreApplication::processEvents();
        return !view.BusyCursor;
    }));
}

TEST_F(PlaybackTest, DroppedTrackFilesBecomeThePlayList) {
    Make({EvenDisc(6)});
    Start();
    // Only track files naming tracks on the six-track disc count. notes.txt and Track42 are
    // dropped, the repeated Track05 counts once, and the list comes out sorted.
    c->FilesDropped({"/media/cd/Track05.cda", "notes.txt", "/media/cd/Track02.CDA",
                     "/media/cd/Track42.cda", "/media/cd/Track05.cda"});
    EXPECT_EQ(Order(), "2,5");
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Tracks.PlayOrder.Items, "2,5");
    // A drop without any track file leaves the current list unchanged.
    c->FilesDropped({"cover.jpg"});
    EXPECT_EQ(Order(), "2,5");
}

TEST_F(PlaybackTest, ProgramToggleAndAllTracks) {
    Make({EvenDisc(5)});
    Start();
    // Toggling takes a track out. Toggling it back appends it at the end, not at its old place.
    c->ToggleProgramTrack(2);
    EXPECT_EQ(Order(), "1,3,4,5");
    c->ToggleProgramTrack(2);
    EXPECT_EQ(Order(), "1,3,4,5,2");
    for (int track : {1, 3, 4, 5, 2})
        c->ToggleProgramTrack(track);
    EXPECT_EQ(Order(), "");
    // An empty play list plays nothing and breaks nothing.
    c->Play();
    c->Next();
    c->TypeDigit(0);
    c->TypeDigit(1);
    c->Tick();
    // AddAllTracks rebuilds the full list in disc order.
    c->AddAllTracks();
    EXPECT_EQ(Order(), "1,2,3,4,5");
    // A program survives the exit.
    c->ToggleProgramTrack(4);
    const auto id = CurrentAlbum->ID;
    c->ExitRoutine();
    EXPECT_EQ(AlbumDB->GetAlbum(id)->Tracks.PlayOrder.Items, "1,2,3,5");
}

TEST_F(PlaybackTest, NextAndPrevScrollTheTrackButtons) {
    Make({EvenDisc(20, 5)});
    // OnStartup 1 leaves the drive stopped, so Next and Prev only move the list position and the
    // button window.
    rig->Set("OnStartup", 1);
    Start();
    EXPECT_TRUE(view.ScrollButtonsVisible);
    EXPECT_EQ(view.VisibleTrackButtons, 15);
    for (int i = 0; i < 15; ++i)
        c->Next();
    // 15 buttons show entries 1 to 15. Stepping to 16 scrolls just enough to show it last, giving
    // 2 to 16.
    EXPECT_EQ(c->PlayOrder()->Current, 16);
    EXPECT_EQ(c->FirstVisible, 2);
    c->Prev();
    // Prev back to 15 stays inside the shown window, so nothing scrolls.
    EXPECT_EQ(c->FirstVisible, 2);
    for (int i = 0; i < 15; ++i)
        c->Prev();
    // From 15, fifteen Prevs pass entry 1 and wrap to 20. The window scrolls so 20 is last, giving
    // 6 to 20.
    EXPECT_EQ(c->PlayOrder()->Current, 20) << "wrapped to the last entry";
    EXPECT_EQ(c->FirstVisible, 6);
    c->Next();
    EXPECT_EQ(c->PlayOrder()->Current, 1);
    EXPECT_EQ(c->FirstVisible, 1);
    c->JumpToTrack(18);
    // Jumping to 18 from the window 1 to 15 shows 18 last, giving 4 to 18.
    EXPECT_EQ(c->FirstVisible, 4);
    EXPECT_EQ(DriveTrack(), 18);
}

TEST_F(PlaybackTest, TimeDisplayModes) {
    Make({EvenDisc(3)});
    Start();
    c->JumpToTrack(2);
    rig->Advance(5000);
    struct Case {
        int Mode;
        const char* Text;
        int Slider;
        int Max;
    };
    // The drive reports the last track one frame short: the list is 20 + 20 + 19 seconds.
    for (const Case& k : {Case{0, "00:05", 5, 20}, Case{1, "-00:15", 5, 20},
                          Case{2, "00:25", 25, 59}, Case{3, "-00:34", 25, 59}}) {
        c->SetTimeShow(k.Mode);
        c->Tick();
        EXPECT_EQ(view.TimeText, k.Text) << k.Mode;
        EXPECT_EQ(view.SliderPosition, k.Slider) << k.Mode;
        EXPECT_EQ(view.SliderMax, k.Max) << k.Mode;
        EXPECT_EQ(view.SliderReversed, k.Mode == 1 || k.Mode == 3) << k.Mode;
    }
    c->SetTimeShow(0);
    // StepTimeShow counts down and wraps from 0 to 3.
    for (int expected : {3, 2, 1, 0}) {
        c->StepTimeShow();
        EXPECT_EQ(c->TimeShow, expected);
    }
}

TEST_F(PlaybackTest, SeekingWithinTheTrackAndTheList) {
    Make({EvenDisc(3)});
    Start();
    c->SetTimeShow(0);
    // In mode 0 a seek is within the track: 12 s plus 1 s of play shows 00:13. Skip(-5) then goes
    // back to 8, and 1 s more shows 00:09.
    c->Seek(12);
    rig->Advance(1000);
    c->Tick();
    EXPECT_EQ(view.TimeText, "00:13");
    c->Skip(-5);
    rig->Advance(1000);
    c->Tick();
    EXPECT_EQ(view.TimeText, "00:09");

    c->SetTimeShow(2);
    // In mode 2 a seek counts from the start of the list. 45 s passes tracks 1 and 2 (40 s) and
    // lands 5 s into track 3, so the current track changes too.
    c->Seek(45);
    EXPECT_EQ(DriveTrack(), 3);
    EXPECT_EQ(c->CurrentTrack(), 3);
    rig->Advance(1000);
    c->Tick();
    EXPECT_EQ(view.TimeText, "00:46");
    // Seeking needs a play.
    c->Stop();
    c->Seek(5);
    EXPECT_FALSE(DrivePlays());
}

TEST_F(PlaybackTest, TrayHintTexts) {
    Make({EvenDisc(3)});
    Start();
    view.DiscTitle = "Band / Album";
    view.SongTitle = "Rock && Roll";
    view.TimeText = "-03:10";
    struct Case {
        int Parts;
        const char* Hint;
    };
    // TrayHintParts is a bit set: 1 is the disc title, 2 the song title, 4 the time in brackets.
    // Parts are joined by " - ", a doubled && shows as one &, and the time alone keeps its leading
    // space.
    for (const Case& k : {Case{7, "Band / Album - Rock & Roll - [-03:10]"}, Case{1, "Band / Album"},
                          Case{2, "Rock & Roll"}, Case{4, " [-03:10]"},
                          Case{5, "Band / Album - [-03:10]"}, Case{0, ""}}) {
        c->TrayHintParts = k.Parts;
        EXPECT_EQ(c->TrayHintText(), k.Hint) << k.Parts;
    }
    // Once paused or stopped, the hint is only that word whatever the parts. Without a disc it is
    // empty.
    c->Pause();
    EXPECT_EQ(c->TrayHintText(), "Paused");
    c->Stop();
    EXPECT_EQ(c->TrayHintText(), "Stopped");
    c->DiscState = TDiscState::NoDisc;
    EXPECT_EQ(c->TrayHintText(), "");
}

TEST_F(PlaybackTest, StatusTextIsClearedAfterThirtyUnchangedTicks) {
    Make({EvenDisc(1)});
    Start();
    view.StatusText = "Query done";
    // 31 ticks with the status unchanged keep it; the 32nd tick clears it.
    for (int tick = 0; tick < 31; ++tick)
        c->Tick();
    EXPECT_EQ(view.StatusText, "Query done");
    c->Tick();
    EXPECT_EQ(view.StatusText, "");
}

TEST_F(PlaybackTest, ExitStoresTheAlbumAndSettingsAndAppliesTheShutdownAction) {
    Make({EvenDisc(4)});
    // OnShutdown 2 ejects at exit, as the open door below shows, without closing the view.
    rig->Set("OnShutdown", 2);
    Start();
    c->SetTimeShow(3);
    // Both values are set just before exit, so the stored settings must come from ExitRoutine.
    c->StretchFactorInUse = 1.5;
    CurrentAlbum->Tracks.PlayOrder.Items = "4,3";
    CurrentAlbum->SetModified();
    const auto id = CurrentAlbum->ID;
    c->ExitRoutine();
    EXPECT_TRUE(c->Exiting);
    EXPECT_EQ(RegSettings->ReadInteger("Settings", "TimeShow", -1), 3);
    EXPECT_EQ(RegSettings->ReadFloat("Settings", "StretchFactor", 0), 1.5);
    EXPECT_EQ(AlbumDB->GetAlbum(id)->Tracks.PlayOrder.Items, "4,3");
    EXPECT_TRUE(rig->drives[0]->DoorOpen());
    EXPECT_FALSE(view.Closed);
    // Nothing reacts any more.
    c->PlayDone();
    c->LoadDisc();
}

TEST_F(PlaybackTest, ExitBeforeTheStartKeepsTheStoredTimeMode) {
    Make({EvenDisc(2)});
    rig->Set("TimeShow", 2);
    // Without Start, ExitRoutine keeps the TimeShow already stored (2) instead of writing one of
    // its own.
    c->ExitRoutine();
    EXPECT_EQ(RegSettings->ReadInteger("Settings", "TimeShow", -1), 2);
}

TEST_F(PlaybackTest, ErrorReportsSeeThePlaybackFlags) {
    Make({EvenDisc(2)});
    Start();
    // The provider is registered by the start, and each call reads the controller's current flags,
    // as the second call after Pause shows.
    ASSERT_TRUE(PlayerFlagsProvider);
    auto flags = PlayerFlagsProvider();
    EXPECT_TRUE(flags.IsPlaying);
    EXPECT_FALSE(flags.IsStopped);
    EXPECT_EQ(flags.CurrentAlbum, CurrentAlbum.get());
    c->Pause();
    flags = PlayerFlagsProvider();
    EXPECT_TRUE(flags.IsPaused);
    EXPECT_FALSE(flags.IsPlaying);
}

TEST_F(PlaybackTest, DriveThatPlaysAgainWhilePausedEndsThePause) {
    Make({EvenDisc(3)});
    Start();
    c->Pause();
    ASSERT_TRUE(c->IsPaused());
    // Another program resumes the shared drive; its notice reaches the controller.
    CDPlayer->Paused = false;
    CDPlayer->PlayTrack(2);
    c->NotifyOther();
    EXPECT_TRUE(c->IsPlaying());
    EXPECT_FALSE(c->IsPaused());
    EXPECT_FALSE(c->IsStopped());
    EXPECT_FALSE(view.TrayPauseChecked);
    EXPECT_EQ(view.Icon, TPlayIcon::Playing);
    const auto flags = PlayerFlagsProvider();
    EXPECT_TRUE(flags.IsPlaying && !flags.IsPaused && !flags.IsStopped);
    c->Pause();
    EXPECT_TRUE(c->IsPaused()) << "Pause pauses again instead of resuming";
    EXPECT_FALSE(DrivePlays());
}

TEST_F(PlaybackTest, RefreshAndDriveSwitchReopenTheDevice) {
    // Two drives: D holds three tracks and E seven.
    Make({EvenDisc(3), EvenDisc(7)}, "DE");
    Start();
    c->SelectDrive('E');
    EXPECT_EQ(CDPlayer->DriveLetter, 'E');
    EXPECT_EQ(CurrentAlbum->TrackCount, 7);
    EXPECT_FALSE(DrivePlays()) << "a switch loads the disc without playing it";
    EXPECT_TRUE(c->IsStopped());
    c->Play();
    EXPECT_TRUE(DrivePlays());
    // Refresh(false) reloads the same drive and disc, leaves it stopped and clears the hourglass.
    c->Refresh(false);
    EXPECT_EQ(CurrentAlbum->TrackCount, 7);
    EXPECT_TRUE(c->IsStopped());
    EXPECT_FALSE(view.BusyCursor);
}

} // namespace

// A disc new to the library: its titles come from the INI file first, then from a CDDB query,
// as "OnLoadingCD" says; the album is in the library before a query starts.
TEST_F(PlaybackTest, ANewDiscIsObtainedAsOnLoadingCDSays) {
    // For each OnLoadingCD value: whether the INI file knows the disc, and how many imports and
    // queries should follow.
    const struct {
        int onLoading;
        bool iniHasIt;
        int imports;
        int queries;
    } cases[] = {
        {15, true, 1, 0},
        {15, false, 1, 1},
        {2 | 8, true, 0, 1},
        {2 | 4, false, 1, 1},
        {1 | 4 | 8, true, 0, 0},
        {0, true, 0, 0},
        {2, false, 0, 1},
        // MusicBrainz, asked by default, turned off: without CDDB no query
        {2 | 4 | 32, false, 1, 0},
        {2 | 32, false, 0, 0},
        {2 | 8 | 32, false, 0, 1},
    };
    // As the table shows, an INI import needs both bits 2 and 4. A query needs bit 2 and an INI
    // without the disc, and with bit 32 set only bit 8 still allows it.
    for (const auto& c0 : cases) {
        Make({EvenDisc(3)});
        rig->Set("OnLoadingCD", c0.onLoading);
        int imports = 0, queries = 0;
        bool storedBeforeQuery = false;
        // The INI hook counts its calls, sets the title only when the case says the INI knows the
        // disc, and returns that as success.
        c->ImportFromIni = [&](TAlbumEntry& album) {
            ++imports;
            if (c0.iniHasIt)
                album.Title = "From the INI file";
            return c0.iniHasIt;
        };
        // The query hook records whether the album was already in the database when the query
        // began.
        c->StartQuery = [&] {
            ++queries;
            storedBeforeQuery = AlbumDB->AlbumExists(CurrentAlbum->ID);
        };
        Start();
        EXPECT_EQ(imports, c0.imports) << c0.onLoading;
        EXPECT_EQ(queries, c0.queries) << c0.onLoading;
        if (queries > 0) {
            EXPECT_TRUE(storedBeforeQuery) << c0.onLoading;
        }
        // The stored title comes from the INI only if the import ran and found the disc.
        const bool fromIni = c0.imports > 0 && c0.iniHasIt;
        EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Title == "From the INI file", fromIni)
            << c0.onLoading;
        TearDown();
    }
}

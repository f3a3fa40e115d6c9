/*
 * Drives TCDPlayer against a virtual CD drive whose clock the tests move by hand, so a track's end
 * arrives at an exact millisecond. SetUp installs a drive provider holding that drive, builds the
 * player and hooks every completion event to a counter keyed by name, keeping OnNotifyOther's
 * notice codes in order. Notices come through the event loop, so each test calls Deliver, or
 * Advance, which moves the clock and then delivers, before it reads the counters. The last test
 * runs on a wall-time clock and pumps the event loop until the play's notice comes.
 */
#include "cd/CDPlayer.h"

#include "platform/Drives.h"
#include "platform/VirtualCdDrive.h"

#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>

namespace {

// A player on virtual drive D (three audio tracks and a data track) with a manual clock;
// every event is counted by name.
class CDPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Offsets are in frames at 75 per second. Track 1 runs from 150 to 13875 (13725 frames,
        // 183 s). Track 2 runs to 27900 (14025 frames, 187 s). Track 3 runs to 40000. Track 4,
        // named in the last argument, is the data track and ends at the lead-out, 42901.
        drive->Insert(MakeToc({150, 13875, 27900, 40000}, 42901, {4}));
        provider->AddVirtualDrive(drive);
        SetDriveProvider(provider);
        player = std::make_unique<TCDPlayer>();
        Count(player->OnPlayDone, "play");
        Count(player->OnPauseDone, "pause");
        Count(player->OnStopDone, "stop");
        Count(player->OnOpenDone, "open");
        Count(player->OnCloseDone, "close");
        // Superseded and aborted notices come here rather than to a completion event; the codes
        // are kept in arrival order so a test can compare the whole sequence.
        player->OnNotifyOther = [this](TCDPlayer* sender) {
            ++events["other"];
            otherCodes.push_back(sender->NotifyCode);
        };
    }
    void TearDown() override {
        // The player goes first, then Deliver flushes any notice still queued so none is left in
        // the event loop for the next test; the drive provider is cleared last.
        player.reset();
        Deliver();
        SetDriveProvider(nullptr);
    }

    // Reading a count with operator[] inserts a zero entry, so a test that later checks
    // events.empty() or events.size() must read only the names it expects.
    void Count(TCDPlayer::TEvent& event, const std::string& name) {
        event = [this, name](TCDPlayer* sender) {
            EXPECT_EQ(sender, player.get());
            ++events[name];
        };
    }
    void Deliver() { QCoreApplication::sendPostedEvents(); }
    void Advance(std::int64_t ms) {
        clock->Advance(ms);
        Deliver();
    }
    // The counters are cleared after the open notice is delivered, so each test counts only the
    // events of its own steps.
    void OpenD() {
        player->SetDriveLetter('D');
        player->Open();
        Deliver();
        events.clear();
    }

    // The virtual drive takes its play position from this clock, so nothing plays on until Advance
    // moves it.
    std::shared_ptr<TManualCdClock> clock = std::make_shared<TManualCdClock>();
    std::shared_ptr<TVirtualCdDrive> drive = std::make_shared<TVirtualCdDrive>(clock);
    // The provider's list of system drives is empty, so the virtual drive added in SetUp is the
    // one reached as D.
    std::shared_ptr<TStandardDriveProvider> provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    std::unique_ptr<TCDPlayer> player;
    std::map<std::string, int> events;
    std::vector<std::uint16_t> otherCodes;
};

TEST_F(CDPlayerTest, OperationsNeedAnOpenDevice) {
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Play", [&] { player->Play(); }},
        {"PlayTrack", [&] { player->PlayTrack(1); }},
        {"Pause", [&] { player->Pause(); }},
        {"Stop", [&] { player->Stop(); }},
        {"Rewind", [&] { player->Rewind(); }},
        {"Eject", [&] { player->Eject(); }},
        {"Close", [&] { player->Close(); }},
        {"SetTimeFormat", [&] { player->SetTimeFormat(MCI_FORMAT_MSF); }},
        {"GetLength", [&] { player->GetLength(); }},
    };
    // Each operation must throw ECDPlayerException with the not-opened text; one that returns
    // instead is reported by its name.
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << " ran on a closed device";
        } catch (const ECDPlayerException& e) {
            EXPECT_STREQ(e.what(), "CD device is not opened") << name;
        }
    }
    // Status queries do not check: they fail and answer 0.
    EXPECT_EQ(player->GetNumberOfTracks(), 0);
    // LastError carries the code of the failed status query even though nothing was thrown.
    EXPECT_EQ(player->LastError, MCIERR_INVALID_DEVICE_ID);
    EXPECT_FALSE(player->IsMediaPresent());
    EXPECT_EQ(player->MediaIdentity(), "");
}

TEST_F(CDPlayerTest, OpenReadsCapabilitiesSetsTmsfAndNotifies) {
    player->SetDriveLetter('D');
    player->Open();
    EXPECT_TRUE(player->Opened);
    // DeviceId is nonzero while the device is open and goes back to 0 on Close, as the end of this
    // test checks.
    EXPECT_NE(player->DeviceId, 0u);
    EXPECT_TRUE(player->CanPlay);
    EXPECT_TRUE(player->CanEject);
    EXPECT_EQ(player->TimeFormat, MCI_FORMAT_TMSF);
    EXPECT_EQ(player->LastCommand, TCDPlayer::lcOpen);
    EXPECT_TRUE(events.empty()); // notices arrive through the event loop
    Deliver();
    EXPECT_EQ(events["open"], 1);
    EXPECT_EQ(player->GetNumberOfTracks(), 4);
    EXPECT_TRUE(player->IsMediaPresent());
    EXPECT_EQ(player->GetMode(), MCI_MODE_STOP);
    // The length of the disc in TMSF comes in MSF: 42901 - 150 - 1 frames = 9:30:00.
    EXPECT_EQ(player->GetLength(), MciMakeMsf(9, 30, 0));
    // GetTrackPosition answers in the current format, TMSF, so the start of track 2 is track 2 at
    // 0:00:00.
    EXPECT_EQ(player->GetTrackPosition(2), MciMakeTmsf(2, 0, 0, 0));

    player->Close();
    Deliver();
    EXPECT_FALSE(player->Opened);
    EXPECT_EQ(player->DeviceId, 0u);
    // At least one close notice is required, not exactly one.
    EXPECT_GE(events["close"], 1);
}

TEST_F(CDPlayerTest, OpenFailuresRaiseAndKeepTheDeviceClosed) {
    // No drive behind the letter.
    player->UseDefaultDrive = false;
    player->DriveLetter = 'Q';
    EXPECT_THROW(player->Open(), ECDPlayerException);
    EXPECT_FALSE(player->Opened);
    EXPECT_EQ(player->LastError, MCIERR_INVALID_DEVICE_NAME);

    // The default drive is the first CD drive.
    player->UseDefaultDrive = true;
    // With UseDefaultDrive set, the letter Q left over from above is not used and the first CD
    // drive, D, opens.
    player->Open();
    EXPECT_TRUE(player->IsMediaPresent());

    // A second, unshareable open of the same drive is refused, a shareable one is not.
    TCDPlayer second;
    second.SetDriveLetter('D');
    try {
        second.Open();
        FAIL() << "opened a drive in use";
    } catch (const ECDPlayerException& e) {
        EXPECT_STREQ(e.what(), "Error opening CD device");
    }
    // The refused open leaves MCIERR_MUST_USE_SHAREABLE in LastError while the exception keeps the
    // generic open text.
    EXPECT_EQ(second.LastError, MCIERR_MUST_USE_SHAREABLE);
    player->Close();
    // Both opens must be shareable: the first player is closed and reopened shareable before the
    // second asks for a shareable open.
    player->Shareable = true;
    player->Open();
    second.Shareable = true;
    EXPECT_NO_THROW(second.Open());
    second.Close();
}

TEST_F(CDPlayerTest, SetDriveLetterKeepsTheChoiceForALetterThatIsNoCDDrive) {
    player->SetDriveLetter('D');
    // C is no CD drive here, so this call changes nothing.
    player->SetDriveLetter('C');
    EXPECT_FALSE(player->UseDefaultDrive);
    EXPECT_EQ(player->DriveLetter, 'D');
}

TEST_F(CDPlayerTest, PlayTrackPlaysOneTrackAndNotifiesSuccessAtItsEnd) {
    OpenD();
    ASSERT_TRUE(player->PlayTrack(2));
    EXPECT_EQ(player->TimeFormat, MCI_FORMAT_TMSF);
    EXPECT_EQ(player->GetCurrentTrack(), 2);
    EXPECT_EQ(player->GetMode(), MCI_MODE_PLAY);
    // Track 2 lasts 14025 frames = 187 seconds.
    Advance(186000);
    EXPECT_EQ(player->GetMode(), MCI_MODE_PLAY);
    EXPECT_EQ(player->GetCurrentTrack(), 2);
    EXPECT_TRUE(events.empty());
    // This second reaches 187000 ms, the end of track 2: the drive stops, and Deliver brings the
    // play notice with MCI_NOTIFY_SUCCESSFUL.
    Advance(1000);
    EXPECT_EQ(events["play"], 1);
    EXPECT_EQ(player->NotifyCode, MCI_NOTIFY_SUCCESSFUL);
    EXPECT_EQ(player->GetMode(), MCI_MODE_STOP);
    // The size is 1 only because, since OpenD cleared the map, just "play" was read.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(CDPlayerTest, ANewPlaySupersedesThePendingNotice) {
    OpenD();
    ASSERT_TRUE(player->PlayTrack(1));
    Advance(5000);
    // The new play takes over the pending notice of the first, which goes out through
    // OnNotifyOther as superseded and never as a completion.
    ASSERT_TRUE(player->PlayTrack(2));
    Deliver();
    EXPECT_EQ(events["other"], 1);
    EXPECT_EQ(otherCodes, std::vector<std::uint16_t>{MCI_NOTIFY_SUPERSEDED});
    EXPECT_EQ(events["play"], 0);
    // Track 1 (183 s) would have ended by now; only track 2's end (187 s) is reported.
    Advance(186000);
    EXPECT_EQ(events["play"], 0);
    Advance(1000);
    EXPECT_EQ(events["play"], 1);
    EXPECT_EQ(events["other"], 1);
}

TEST_F(CDPlayerTest, StopAbortsThePlayAndReportsItsOwnCompletion) {
    OpenD();
    ASSERT_TRUE(player->PlayTrack(1));
    // Stop turns the play's notice into an aborted one and raises its own stop notice, so no
    // completion follows however far the clock runs.
    player->Stop();
    Deliver();
    EXPECT_EQ(otherCodes, std::vector<std::uint16_t>{MCI_NOTIFY_ABORTED});
    EXPECT_EQ(events["stop"], 1);
    EXPECT_EQ(player->GetMode(), MCI_MODE_STOP);
    Advance(1000000);
    EXPECT_EQ(events["play"], 0);
}

TEST_F(CDPlayerTest, PlayTrackOfADataTrackReturnsFalseAndLeavesTheDrive) {
    OpenD();
    EXPECT_FALSE(player->IsAudioTrack(4));
    // PlayTrack returns false for a data track before it starts anything: the mode stays stopped
    // and the format stays TMSF.
    EXPECT_FALSE(player->PlayTrack(4));
    EXPECT_EQ(player->GetMode(), MCI_MODE_STOP);
    EXPECT_EQ(player->TimeFormat, MCI_FORMAT_TMSF);
    Advance(1000);
    EXPECT_TRUE(events.empty());
    // A track whose type cannot be read counts as audio.
    EXPECT_TRUE(player->IsAudioTrack(9));
    // This disc has only four tracks, so the type query for track 9 fails and leaves a nonzero
    // LastError, yet the answer is still audio.
    EXPECT_NE(player->LastError, 0u);
}

TEST_F(CDPlayerTest, PauseRaisesNoEventAndResumePlaysOnToTheEnd) {
    OpenD();
    ASSERT_TRUE(player->PlayTrack(1));
    Advance(10000);
    player->Pause();
    EXPECT_TRUE(player->Paused);
    EXPECT_EQ(player->LastCommand, TCDPlayer::lcPause);
    // While paused, no amount of clock time ends the track and no event is raised.
    Advance(1000000);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(player->GetMode(), MCI_MODE_PAUSE);

    // The controller's resume: play from the position to the end of the track.
    player->Paused = false;
    player->SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    // From and to are in milliseconds: the current position and the start of track 2, which is
    // where track 1 ends.
    player->SetFrom(player->GetPosition());
    player->SetTo(player->GetTrackPosition(2));
    player->Play();
    player->SetTimeFormat(MCI_FORMAT_TMSF);
    EXPECT_EQ(player->LastError, 0u);
    Deliver();
    // The paused play still held a pending notice, and the new Play supersedes it.
    EXPECT_EQ(otherCodes, std::vector<std::uint16_t>{MCI_NOTIFY_SUPERSEDED});
    Advance(175000); // track 1 is 13725 frames = 183 s; 10 s were played
    EXPECT_EQ(events["play"], 1);
}

TEST_F(CDPlayerTest, PlayWithTheHeadAtTheEndOfTheDiscRewindsFirst) {
    OpenD();
    player->SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    // Plays from the start of track 3 to the end of the disc; when the play is done, the head
    // stands at the end.
    player->SetFrom(player->GetTrackPosition(3));
    player->SetTo(player->GetLength());
    player->Play();
    ASSERT_EQ(player->LastError, 0u);
    Advance(10000000);
    ASSERT_EQ(events["play"], 1);
    ASSERT_EQ(player->GetPosition(), player->GetLength());

    // Without the rewind this range would start behind its end and be refused.
    player->SetTo(player->GetTrackPosition(2));
    // From still holds the start of track 3. Because of the rewind, the play runs from the start
    // of the disc, so a second later the head is in track 1, not track 3.
    player->Play();
    EXPECT_EQ(player->LastError, 0u);
    player->SetTimeFormat(MCI_FORMAT_TMSF);
    Advance(1000);
    EXPECT_EQ(player->GetCurrentTrack(), 1);
    EXPECT_EQ(player->GetMode(), MCI_MODE_PLAY);
}

TEST_F(CDPlayerTest, EjectOpensALoadedDriveAndClosesAnEmptyOne) {
    OpenD();
    // With a disc loaded, Eject opens the door; a second Eject closes it and the disc is back.
    player->Eject();
    EXPECT_EQ(player->LastCommand, TCDPlayer::lcDoorOpen);
    EXPECT_FALSE(player->IsMediaPresent());
    EXPECT_EQ(player->GetMode(), MCI_MODE_OPEN);
    player->Eject();
    EXPECT_EQ(player->LastCommand, TCDPlayer::lcDoorClose);
    EXPECT_TRUE(player->IsMediaPresent());

    drive->Remove(); // door open, tray empty
    // On an open, empty drive, Eject closes the door; with no disc, the mode is not ready rather
    // than stopped.
    player->Eject();
    EXPECT_FALSE(drive->DoorOpen());
    EXPECT_FALSE(player->IsMediaPresent());
    EXPECT_EQ(player->GetMode(), MCI_MODE_NOT_READY);
    Deliver();
    EXPECT_TRUE(events.empty()); // door commands raise no event
}

TEST_F(CDPlayerTest, EjectDoesNothingOnADriveThatCannotEject) {
    // This must come before OpenD, because CanEject is read when the device opens.
    drive->SetCanEject(false);
    OpenD();
    EXPECT_FALSE(player->CanEject);
    player->Eject();
    EXPECT_TRUE(player->IsMediaPresent());
    // LastCommand still names the open, so Eject sent no door command.
    EXPECT_EQ(player->LastCommand, TCDPlayer::lcOpen);
}

TEST_F(CDPlayerTest, OpeningTheDoorAbortsAPlay) {
    OpenD();
    ASSERT_TRUE(player->PlayTrack(1));
    player->Eject();
    Deliver();
    EXPECT_EQ(otherCodes, std::vector<std::uint16_t>{MCI_NOTIFY_ABORTED});
}

TEST_F(CDPlayerTest, AnExceptionInAHandlerGoesToTheExceptionHandler) {
    std::string caught;
    // ExceptionHandler is static and shared by all players, so it is set back to null before the
    // test ends.
    TCDPlayer::ExceptionHandler = [&](const std::exception& e) { caught = e.what(); };
    OpenD();
    player->OnPlayDone = [](TCDPlayer*) { throw std::runtime_error("handler failed"); };
    ASSERT_TRUE(player->PlayTrack(1));
    // The handler throws while Advance delivers the play notice; the player hands the exception to
    // ExceptionHandler, so nothing reaches the test.
    EXPECT_NO_THROW(Advance(1000000));
    TCDPlayer::ExceptionHandler = nullptr;
    EXPECT_EQ(caught, "handler failed");
}

TEST_F(CDPlayerTest, MediaIdentityIsTheDecimalSumOfTheTrackAddresses) {
    OpenD();
    // 0:02:00, 3:05:00, 6:12:00 and 8:53:25 as minutes << 16 | seconds << 8 | frames.
    const std::uint32_t expected = (0u << 16 | 2u << 8) + (3u << 16 | 5u << 8) +
                                   (6u << 16 | 12u << 8) + (8u << 16 | 53u << 8 | 25u);
    EXPECT_EQ(player->MediaIdentity(), std::to_string(expected));
}

} // namespace

namespace {

// On a wall-time clock the notice arrives only while the event loop is pumped, so WaitUntil polls,
// processing events on each pass, until one completion is counted.
TEST(CDPlayerRealTime, OnPlayDoneArrivesThroughTheEventLoop) {
    auto drive = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
    drive->Insert(MakeToc({150, 160, 170}, 200)); // tracks of 10 frames: 133 ms
    auto provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    provider->AddVirtualDrive(drive);
    SetDriveProvider(provider);
    {
        // The player lives in its own scope so that it is destroyed before the drive provider is
        // cleared.
        TCDPlayer player;
        player.SetDriveLetter('D');
        player.Open();
        QCoreApplication::processEvents(); // the open's own notice
        int done = 0;
        player.OnPlayDone = [&](TCDPlayer*) { ++done; };
        ASSERT_TRUE(player.PlayTrack(2));
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return done == 1;
        }));
        EXPECT_EQ(player.GetMode(), MCI_MODE_STOP);
        EXPECT_EQ(player.GetCurrentTrack(), 3); // the head stands at the end of track 2
    }
    SetDriveProvider(nullptr);
}

} // namespace

// The CD device playing digitally: the device's semantics (notices, modes, positions) over the
// sound output, here on a machine without the sound device, where the timing runs on alone.
#include "cd/CDPlayer.h"
#include "cd/SoundSettings.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/DigitalCdDrive.h"
#include "platform/Drives.h"
#include "platform/VirtualCdDrive.h"
#include "platform/VirtualDrives.h"

#include "platform/support/CdImage.h"
#include "platform/support/ToneImage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

class DigitalPlaybackTest : public ::testing::Test {
protected:
    // Saves the global playback options for TearDown, points digital output at a device that does
    // not exist, and collects every sound message. The drive is then built from a tone image with
    // a real clock, so positions advance in wall time.
    void SetUp() override {
        saved = DigitalPlaybackOptions();
        TDigitalPlaybackOptions options;
        options.Device = "tunora_no_such_sound_device";
        SetDigitalPlaybackOptions(options);
        SetSoundMessageHandler([this](const std::string& text) { messages.push_back(text); });
        // Tracks of 15, 20 and 25 frames: 200 to 333 ms.
        cue = WriteToneImage(dir.Path(), "disc", {{15}, {20}, {25}});
        // The cast gives null unless MakeImageCdDrive returned a digital drive, and the assertion
        // stops the test there.
        drive =
            std::dynamic_pointer_cast<TDigitalCdDrive>(MakeImageCdDrive(cue, MakeRealCdClock()));
        ASSERT_TRUE(drive);
        provider->AddVirtualDrive(drive);
        SetDriveProvider(provider);
        player = std::make_unique<TCDPlayer>();
        player->SetDriveLetter('D');
        player->Open();
        // The play handlers are set after this, so nothing delivered while opening is counted in
        // done or others.
        QCoreApplication::processEvents();
        player->OnPlayDone = [this](TCDPlayer*) { ++done; };
        player->OnNotifyOther = [this](TCDPlayer* p) { others.push_back(p->NotifyCode); };
    }
    // Undoes SetUp in reverse. The player goes first and its posted events are drained while the
    // provider is still installed; then the global provider, message handler and options are
    // reset.
    void TearDown() override {
        player.reset();
        QCoreApplication::processEvents();
        SetDriveProvider(nullptr);
        SetSoundMessageHandler(nullptr);
        SetDigitalPlaybackOptions(saved);
    }
    // done only changes when OnPlayDone runs from the Qt event queue, so the wait has to process
    // events itself.
    bool WaitDone(int count) {
        return WaitUntil([&] {
            QCoreApplication::processEvents();
            return done >= count;
        });
    }

    TTempDir dir;
    std::string cue;
    TDigitalPlaybackOptions saved;
    std::vector<std::string> messages;
    std::shared_ptr<TDigitalCdDrive> drive;
    // Its callback reports no names, so the tests reach only the drive added in SetUp.
    std::shared_ptr<TStandardDriveProvider> provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    std::unique_ptr<TCDPlayer> player;
    int done = 0;
    std::vector<std::uint16_t> others;
};

// Track 2 is 20 frames, and 20 / 75 s is 267 ms. An end reported before 250 ms would mean the
// timing did not run on without the sound device.
TEST_F(DigitalPlaybackTest, WithoutASoundDeviceTracksStillPlayInTimeAndEndOnce) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player->PlayTrack(2));
    // A non-null stream shows the play went through digital playback rather than the drive's own
    // output.
    ASSERT_TRUE(drive->Stream());
    EXPECT_EQ(player->GetMode(), MCI_MODE_PLAY);
    EXPECT_EQ(player->GetCurrentTrack(), 2);
    ASSERT_TRUE(WaitDone(1));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_EQ(player->GetMode(), MCI_MODE_STOP);
    EXPECT_EQ(player->GetCurrentTrack(), 3); // the head stands at the end of track 2
    ASSERT_TRUE(player->PlayTrack(3));
    ASSERT_TRUE(WaitDone(2));
    // Drains any late notice, since a second play-done for one play would raise done above 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(others.empty());
    // The missing device is told once, by name.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("tunora_no_such_sound_device"), std::string::npos) << messages[0];
}

TEST_F(DigitalPlaybackTest, NewPlaysSupersedeAndTheDoorAbortsAndStopsTheReader) {
    ASSERT_TRUE(player->PlayTrack(1));
    // Starting track 3 while track 1 plays must give track 1 a superseded notice instead of a
    // play-done, so only track 3's end counts.
    ASSERT_TRUE(player->PlayTrack(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(others, std::vector<std::uint16_t>{MCI_NOTIFY_SUPERSEDED});
    ASSERT_TRUE(WaitDone(1));
    EXPECT_EQ(done, 1);

    ASSERT_TRUE(player->PlayTrack(3));
    ASSERT_TRUE(drive->Stream());
    player->Eject();
    QCoreApplication::processEvents();
    EXPECT_EQ(others, (std::vector<std::uint16_t>{MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_ABORTED}));
    EXPECT_FALSE(drive->Stream());
    // Track 3 lasts 25 frames, about 333 ms, so 400 ms is long enough for an end notice to have
    // arrived had the aborted play sent one.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 1); // the aborted play never ends
}

TEST_F(DigitalPlaybackTest, PauseHoldsThePositionAndResumePlaysToTheEnd) {
    ASSERT_TRUE(player->PlayTrack(3));
    // Track 3 starts at frame 150 + 15 + 20 = 185. 120 ms of play is 9 frames, so the paused
    // position must be past 185.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    player->Pause();
    EXPECT_EQ(player->GetMode(), MCI_MODE_PAUSE);
    const auto at = drive->Status().Position;
    EXPECT_GT(at, 185);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    QCoreApplication::processEvents();
    EXPECT_EQ(drive->Status().Position, at);
    EXPECT_EQ(done, 0);
    // The player resumes as the playback controller does: a play from the position.
    const TCdStreamPlayer* stream = drive->Stream();
    // Clears the pause flag, plays in milliseconds from the held position to the end of track 3,
    // then restores TMSF, the format the other checks read.
    player->Paused = false;
    player->SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    player->SetFrom(player->GetPosition());
    player->SetTo(player->GetTrackPosition(3) + player->GetTrackLength(3));
    player->Play();
    player->SetTimeFormat(MCI_FORMAT_TMSF);
    EXPECT_EQ(drive->Stream(), stream); // the paused stream went on
    EXPECT_EQ(player->GetMode(), MCI_MODE_PLAY);
    ASSERT_TRUE(WaitDone(1));
    // 185 + 25 = 210 is the frame after the track, and the head is expected to stop at 209.
    EXPECT_EQ(drive->Status().Position, 209); // the last track's length is one frame short
}

TEST_F(DigitalPlaybackTest, TheSettingSendsPlaysToTheDrivesOwnOutput) {
    TTempDir home;
    TRegSettings settings("Software\\KYTSoft\\Tunora", home.File("settings"));
    settings.WriteInteger(SettingsSection, "DigitalPlayback", 0);
    settings.WriteInteger(SettingsSection, "ReadRetries", 7);
    settings.WriteInteger(SettingsSection, "ReadSpeed", 400); // out of range
    // ApplySoundSettings changes the global options, which TearDown restores. The expectations
    // show 0 switching digital output off, 7 kept as the retry count and the out-of-range speed
    // stored as 0.
    ApplySoundSettings(settings);
    const auto options = DigitalPlaybackOptions();
    EXPECT_FALSE(options.Digital);
    EXPECT_EQ(options.ReadRetries, 7);
    EXPECT_EQ(options.ReadSpeed, 0);
    ASSERT_TRUE(player->PlayTrack(1));
    // With digital output off there is no stream, and the inner drive itself is playing.
    EXPECT_FALSE(drive->Stream());
    EXPECT_EQ(drive->Inner().Status().State, TCdState::Playing);
    ASSERT_TRUE(WaitDone(1));
}

// A reader that records how far it has read, and stalls once on one sector as a drive does
// while it retries.
class TSlowReader : public TCdSectorReader {
public:
    // Wraps another reader and passes every call on to it.
    TSlowReader(std::shared_ptr<TCdSectorReader> image, std::int32_t slowFrame)
        : m_image(std::move(image)), m_slowFrame(slowFrame) {}
    bool Read(std::int32_t frame, int count, std::uint8_t* out) override {
        // The slow frame is hit when it lies in [frame, frame + count). exchange returns false
        // only on the first such read, so the 800 ms stall happens once.
        if (frame <= m_slowFrame && m_slowFrame < frame + count && !m_stalled.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // Keeps the highest end frame requested so far, which the test compares with the play
        // position.
        Furthest = std::max(Furthest.load(), frame + count);
        return m_image->Read(frame, count, out);
    }
    std::vector<std::int32_t> TrackStarts() override { return m_image->TrackStarts(); }
    std::vector<bool> PreEmphasis() override { return m_image->PreEmphasis(); }
    std::atomic<std::int32_t> Furthest{0};

private:
    std::shared_ptr<TCdSectorReader> m_image;
    std::int32_t m_slowFrame;
    std::atomic<bool> m_stalled{false};
};

// The track is 400 frames. The play covers frames 150 to 525, which is 375 frames or 5 s, and the
// slow frame 400 lies 250 frames (3.3 s) in. After 600 ms the reader must be at least 150 frames
// (2 s) past the position, which covers the 0.8 s stall, so the play must still end within 5.3 s.
TEST_F(DigitalPlaybackTest, TheReaderKeepsTwoSecondsAheadAndAStallDoesNotHoldTheOutput) {
    const std::string longCue = WriteToneImage(dir.Path(), "long", {{400}});
    auto inner = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
    inner->Insert(longCue);
    std::shared_ptr<TSlowReader> reader;
    // The factory receives an error string and keeps its reader in reader, so the test can read
    // Furthest.
    TDigitalCdDrive slow(inner, [&](std::string& error) -> std::shared_ptr<TCdSectorReader> {
        reader = std::make_shared<TSlowReader>(
            MakeCdioSectorReader(longCue, TCdReadMode::Plain, error), 150 + 250);
        return reader;
    });
    int ends = 0;
    slow.SetPlayEndHandler([&] { ++ends; });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(slow.Play(150, 150 + 375)); // 5 s, with an 0.8 s stall 3.3 s in
    ASSERT_TRUE(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_GE(reader->Furthest.load(), slow.Status().Position + 150); // two seconds ahead
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return ends > 0;
    }));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(5000 + 300));
}

TEST(DigitalPlaybackFallback, ADiscLibcdioCannotReadPlaysThroughTheDrive) {
    std::vector<std::string> messages;
    SetSoundMessageHandler([&](const std::string& text) { messages.push_back(text); });
    auto inner = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
    // The inner drive gets only a table of contents, with tracks at frames 150 and 300 and the
    // lead-out at 400.
    inner->Insert(MakeToc({150, 300}, 400), "no image");
    // The reader's cue path does not exist. The drive must still play through the inner drive,
    // with no stream, and send exactly one message.
    TDigitalCdDrive drive(inner,
                          TDigitalCdDrive::CdioReader("/nonexistent/disc.cue", TCdReadMode::Plain));
    ASSERT_TRUE(drive.Play(150, 160));
    EXPECT_FALSE(drive.Stream());
    EXPECT_EQ(drive.Status().State, TCdState::Playing);
    SetSoundMessageHandler(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Digital playback is not possible"), std::string::npos);
}

} // namespace

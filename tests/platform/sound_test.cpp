// Digital playback and the ALSA mixer against a real sound server: PulseAudio with a null
// sink, whose monitor parec records. Disc images are read through libcdio's image driver with
// the calls a drive gets.
#include "cd/CDPlayer.h"
#include "cd/MixerVolume.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/CdSectorReader.h"
#include "platform/CdStreamPlayer.h"
#include "platform/DigitalCdDrive.h"
#include "platform/Drives.h"
#include "platform/Mixer.h"
#include "platform/VirtualCdDrive.h"
#include "platform/VirtualDrives.h"
#include "platform/support/ToneImage.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace {

constexpr int SamplesPerFrame = 588;

void RunEventsFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the events as a player's event loop does, until condition holds; false on a timeout.
bool RunEventsUntil(const std::function<bool()>& condition, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The image's samples (interleaved) of the absolute frames from..to-1.
std::vector<std::int16_t> ImageSamples(std::int32_t from, std::int32_t to) {
    std::vector<std::int16_t> samples;
    for (std::int64_t n = std::int64_t(from - 150) * SamplesPerFrame;
         n < std::int64_t(to - 150) * SamplesPerFrame; ++n) {
        samples.push_back(ToneSample(n, 0));
        samples.push_back(ToneSample(n, 1));
    }
    return samples;
}

// The recorded samples without the silence around and between the plays.
std::vector<std::int16_t> Sound(const std::vector<std::int16_t>& recorded) {
    std::vector<std::int16_t> sound;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2)
        if (recorded[i] != 0 || recorded[i + 1] != 0) {
            sound.push_back(recorded[i]);
            sound.push_back(recorded[i + 1]);
        }
    return sound;
}

// Index (in stereo samples) of the first sound, -1 for none.
std::int64_t FirstSound(const std::vector<std::int16_t>& recorded, std::size_t from = 0) {
    for (std::size_t i = from * 2; i + 1 < recorded.size(); i += 2)
        if (recorded[i] != 0 || recorded[i + 1] != 0)
            return std::int64_t(i / 2);
    return -1;
}

// The longest run of silent stereo samples after the first sound.
std::int64_t LongestGap(const std::vector<std::int16_t>& recorded) {
    std::int64_t first = FirstSound(recorded), best = 0, run = 0;
    if (first < 0)
        return 0;
    for (std::size_t i = std::size_t(first) * 2; i + 1 < recorded.size(); i += 2) {
        run = (recorded[i] == 0 && recorded[i + 1] == 0) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

double Rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (auto s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running()) << Server.Error();
        Options = DigitalPlaybackOptions();
        TDigitalPlaybackOptions options;
        SetDigitalPlaybackOptions(options);
    }
    void TearDown() override { SetDigitalPlaybackOptions(Options); }

    // A digital drive over a virtual drive holding the image: the player's own path.
    std::shared_ptr<TDigitalCdDrive> ImageDrive(const std::string& cue) {
        auto inner = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
        inner->Insert(cue);
        auto drive = std::make_shared<TDigitalCdDrive>(
            inner, TDigitalCdDrive::CdioReader(cue, TCdReadMode::Plain));
        drive->SetPlayEndHandler([this] { ++Ends; });
        return drive;
    }
    bool WaitForEnd(int ends, int ms = 10000) {
        return WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return Ends >= ends;
            },
            std::chrono::milliseconds(ms));
    }

    TSoundServer Server;
    TTempDir Dir;
    TDigitalPlaybackOptions Options;
    int Ends = 0;
};

TEST_F(SoundTest, ARangePlaysSampleExactAndEndsAtItsLastFrame) {
    const std::string cue = WriteToneImage(Dir.Path(), "tones", {{300}, {200}});
    auto drive = ImageDrive(cue);
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive->Play(200, 290)); // 1.2 s from inside track 1
    EXPECT_EQ(drive->Status().State, TCdState::Playing);
    ASSERT_TRUE(WaitForEnd(1));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1150));
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);
    EXPECT_EQ(drive->Status().Position, 290);
    RunEventsFor(100);
    const auto sound = Sound(recording.Stop());
    const auto expected = ImageSamples(200, 290);
    ASSERT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
    EXPECT_EQ(Ends, 1);
}

TEST_F(SoundTest, PauseSilencesTheSinkAndResumeGoesOnFromTheSameSample) {
    const std::string cue = WriteToneImage(Dir.Path(), "tones", {{400}});
    auto drive = ImageDrive(cue);
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    ASSERT_TRUE(drive->Play(150, 300)); // 2 s
    RunEventsFor(700);
    ASSERT_TRUE(drive->Pause());
    const auto paused = drive->Status();
    EXPECT_EQ(paused.State, TCdState::Paused);
    EXPECT_GT(paused.Position, 150 + 30);
    RunEventsFor(600);
    EXPECT_EQ(drive->Status().Position, paused.Position); // time stands still
    EXPECT_EQ(Ends, 0);
    ASSERT_TRUE(drive->Resume());
    ASSERT_TRUE(WaitForEnd(1));
    RunEventsFor(100);
    const auto recorded = recording.Stop();
    // The pause left a silence of about its length, and nothing of the range was lost or
    // repeated around it.
    EXPECT_GT(LongestGap(recorded), 44100 * 4 / 10);
    const auto sound = Sound(recorded);
    const auto expected = ImageSamples(150, 300);
    ASSERT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
}

TEST_F(SoundTest, ASeekPlaysFromTheFrameAskedFor) {
    const std::string cue = WriteToneImage(Dir.Path(), "tones", {{200}, {300}});
    auto drive = ImageDrive(cue);
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    ASSERT_TRUE(drive->Play(150, 500));
    RunEventsFor(400);
    ASSERT_TRUE(drive->Seek(400));
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);
    EXPECT_EQ(drive->Status().Position, 400);
    RunEventsFor(300);
    const auto gapStart = drive->Status();
    ASSERT_TRUE(drive->Play(gapStart.Position, 430));
    ASSERT_TRUE(WaitForEnd(1));
    RunEventsFor(100);
    const auto recorded = recording.Stop();
    // The sound after the silence of the seek is the image from frame 400 on.
    std::int64_t at = FirstSound(recorded);
    ASSERT_GE(at, 0);
    while (at < std::int64_t(recorded.size() / 2) && (recorded[std::size_t(at) * 2] != 0))
        ++at;
    const std::int64_t resumed = FirstSound(recorded, std::size_t(at));
    ASSERT_GE(resumed, 0);
    const auto expected = ImageSamples(400, 430);
    ASSERT_GE(recorded.size(), std::size_t(resumed) * 2 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), recorded.begin() + resumed * 2));
}

TEST_F(SoundTest, PreEmphasisedTracksAreDeEmphasisedAtTheSink) {
    const std::string cue = WriteToneImage(Dir.Path(), "tones", {{100}, {120, true}});
    auto drive = ImageDrive(cue);
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    ASSERT_TRUE(drive->Play(250, 370)); // all of track 2
    ASSERT_TRUE(WaitForEnd(1));
    RunEventsFor(100);
    const auto sound = Sound(recording.Stop());
    const auto input = ImageSamples(250, 370);
    ASSERT_EQ(sound.size(), input.size());
    // The reference: the analog 50/15 us network, H(s) = (1 + s T2) / (1 + s T1), mapped to
    // 44.1 kHz by the bilinear transform, written out as its pole and zero.
    const double fs = 44100, t1 = 50e-6, t2 = 15e-6;
    const double zero = (2 * fs * t2 - 1) / (2 * fs * t2 + 1);
    const double pole = (2 * fs * t1 - 1) / (2 * fs * t1 + 1);
    const double gain = (1 - pole) / (1 - zero); // unity at DC
    int worst = 0;
    double changed = 0;
    for (int ch = 0; ch < 2; ++ch) {
        double x1 = 0, y1 = 0;
        for (std::size_t i = std::size_t(ch); i < input.size(); i += 2) {
            const double y = gain * (input[i] - zero * x1) + pole * y1;
            x1 = input[i];
            y1 = y;
            const long expected = std::clamp(std::lround(y), -32768L, 32767L);
            worst = std::max(worst, int(std::abs(expected - sound[i])));
            changed += std::abs(double(input[i]) - sound[i]);
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(changed / double(input.size()), 50.0); // the filter did something
}

TEST_F(SoundTest, LoweringTheMixerVolumeLowersTheRecordedLevel) {
    TTempDir home;
    TRegSettings settings("Software\\KYTSoft\\Tunora", home.File("settings"));
    auto system = MakeAlsaMixerSystem();
    // The sound server's own control: device 0 ("default"), line "Master".
    const auto lines = system->DeviceLines(0);
    const auto master = std::find_if(lines.begin(), lines.end(),
                                     [](const TMixerLine& l) { return l.Name == "Master"; });
    ASSERT_NE(master, lines.end());
    settings.WriteInteger(SettingsSection, "MixerNum", 0);
    settings.WriteInteger(SettingsSection, "MixerLineNum", int(master - lines.begin()));
    TKYTMixer mixer(settings, system);
    ASSERT_EQ(mixer.SourceCaption(), "Master");
    ASSERT_TRUE(mixer.HasVolume());

    const std::string cue = WriteToneImage(Dir.Path(), "tones", {{200}});
    auto drive = ImageDrive(cue);
    double levels[2] = {};
    const unsigned volumes[2] = {65535, 65535 / 4};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mixer.SetVolume(volumes[i]), 0);
        EXPECT_NEAR(double(mixer.GetVolume()), volumes[i], 700.0);
        TSoundServer::TRecording recording(Server);
        ASSERT_TRUE(recording.Started());
        ASSERT_TRUE(drive->Play(150, 200));
        ASSERT_TRUE(WaitForEnd(i + 1));
        RunEventsFor(100);
        levels[i] = Rms(Sound(recording.Stop()));
    }
    EXPECT_GT(levels[0], 5000);
    EXPECT_LT(levels[1], levels[0] * 0.5);
}

TEST_F(SoundTest, AVolumeChangedByAnotherProgramIsNoticed) {
    TTempDir home;
    TRegSettings settings("Software\\KYTSoft\\Tunora", home.File("settings"));
    auto system = MakeAlsaMixerSystem();
    const auto lines = system->DeviceLines(0);
    const auto master = std::find_if(lines.begin(), lines.end(),
                                     [](const TMixerLine& l) { return l.Name == "Master"; });
    ASSERT_NE(master, lines.end());
    settings.WriteInteger(SettingsSection, "MixerLineNum", int(master - lines.begin()));
    TKYTMixer mixer(settings, system);
    int notices = 0;
    mixer.OnLineChange = [&] { ++notices; };
    for (const auto& [percent, muted] : {std::pair{40, false}, std::pair{75, true}}) {
        const int before = notices;
        bool ok = false;
        Server.Pactl({"set-sink-volume", TSoundServer::SinkName, std::to_string(percent) + "%"},
                     &ok);
        ASSERT_TRUE(ok);
        Server.Pactl({"set-sink-mute", TSoundServer::SinkName, muted ? "1" : "0"}, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return notices > before && mixer.GetMute() == muted &&
                   std::abs(int(mixer.GetVolume()) - percent * 65535 / 100) < 700;
        })) << percent;
    }
    // And the other way: the mixer's change reaches the server.
    ASSERT_EQ(mixer.SetVolume(65535 / 2), 0);
    mixer.SetMute(false);
    const std::string sink = Server.Pactl({"get-sink-volume", TSoundServer::SinkName});
    EXPECT_NE(sink.find("50%"), std::string::npos) << sink;
    EXPECT_NE(Server.Pactl({"get-sink-mute", TSoundServer::SinkName}).find("no"),
              std::string::npos);
}

// A recording of the counter image: runs of consecutive disc samples, each with the silence
// before it, and the count of samples that are neither silence nor the disc's.
struct TRun {
    std::int64_t First = 0, Last = 0, SilenceBefore = 0;
};
struct TCounterRecording {
    std::vector<TRun> Runs;
    std::int64_t Foreign = 0;
};

TCounterRecording ReadCounterRecording(const std::vector<std::int16_t>& recorded) {
    TCounterRecording result;
    std::int64_t silence = 0;
    for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) {
        if (recorded[i] == 0 && recorded[i + 1] == 0) {
            ++silence;
            continue;
        }
        const std::int64_t n = CounterIndex(recorded[i], recorded[i + 1]);
        if (n < 0) {
            ++result.Foreign;
            continue;
        }
        auto& runs = result.Runs;
        if (runs.empty() || silence > 0 || n != runs.back().Last + 1)
            runs.push_back({n, n, silence});
        else
            runs.back().Last = n;
        silence = 0;
    }
    return result;
}

// Stretches of the disc played in order: runs that go on from the sample after the last one,
// whatever silence lies between them. Gaps counts those silences.
struct TStretch {
    std::int64_t First = 0, Last = 0;
    std::vector<std::int64_t> GapsAfter; // the last sample before each silence
};

std::vector<TStretch> Stretches(const std::vector<TRun>& runs) {
    std::vector<TStretch> stretches;
    for (const TRun& run : runs) {
        if (!stretches.empty() && run.First == stretches.back().Last + 1) {
            stretches.back().GapsAfter.push_back(stretches.back().Last);
            stretches.back().Last = run.Last;
        } else {
            stretches.push_back({run.First, run.Last, {}});
        }
    }
    return stretches;
}

std::int64_t FirstSampleOf(std::int32_t frame) {
    return std::int64_t(frame - 150) * SamplesPerFrame;
}

// The calls the playback controller makes through the device: a play from an offset into a
// track to its end, and the resume of a pause from the position.
std::uint32_t EndOfTrackMs(TCDPlayer& player, int track) {
    if (track < player.GetNumberOfTracks())
        return player.GetTrackPosition(track + 1);
    return player.GetTrackPosition(track) + player.GetTrackLength(track);
}

void PlayFromTrack(TCDPlayer& player, int track, std::uint32_t offsetMs) {
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    player.SetFrom(player.GetTrackPosition(track) + offsetMs);
    player.SetTo(EndOfTrackMs(player, track));
    player.Play();
    player.SetTimeFormat(MCI_FORMAT_TMSF);
}

// toTheDiscsEnd: a play with no end, to the end of the disc, instead of to the track's end.
void PlayOnFromThePosition(TCDPlayer& player, bool toTheDiscsEnd = false) {
    const int track = player.GetCurrentTrack();
    player.Paused = false;
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    player.SetFrom(player.GetPosition());
    if (!toTheDiscsEnd)
        player.SetTo(EndOfTrackMs(player, track));
    player.Play();
    player.SetTimeFormat(MCI_FORMAT_TMSF);
}

// Five pauses (the last resumed with another end), a seek, the change to the next track, a stop and
// a play from where it stopped, and a seek into the last track played to its end: the sink hears
// the disc's samples in order, with a silence at each pause and stop and a jump at each seek only.
// Idle, the track change has no gap and the time shown is the sample heard; with both cores busy,
// underruns may add silences but never lose, repeat or alter a sample.
TEST_F(SoundTest, PausesStopsSeeksAndTrackChangesLoseOrRepeatNoSample) {
    constexpr std::int32_t Track2 = 150 + 450, Track3 = Track2 + 300, LeadOut = Track3 + 225;
    const std::string cue =
        WriteToneImage(Dir.Path(), "counter", {{450}, {300}, {225}}, CounterSample);
    constexpr std::int32_t Seek1 = 150 + 300, Seek2 = Track3 + 75; // 4 s and 1 s into tracks
    constexpr std::int32_t Heard = 2; // frames between the time shown and the sample heard
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "both cores busy" : "idle");
        std::vector<std::unique_ptr<TChildProcess>> busy;
        if (loaded)
            for (int i = 0; i < 2; ++i)
                busy.push_back(std::make_unique<TChildProcess>(
                    std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}));
        auto drive =
            std::dynamic_pointer_cast<TDigitalCdDrive>(MakeImageCdDrive(cue, MakeRealCdClock()));
        ASSERT_TRUE(drive);
        auto provider =
            std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
        provider->AddVirtualDrive(drive);
        SetDriveProvider(provider);
        auto player = std::make_unique<TCDPlayer>();
        player->SetDriveLetter('D');
        player->Open();
        QCoreApplication::processEvents(); // the notice of the open
        int done = 0;
        bool nextTrack = true;
        player->OnPlayDone = [&](TCDPlayer* p) {
            ++done;
            const int track = p->GetCurrentTrack();
            if (nextTrack && track <= p->GetNumberOfTracks())
                PlayFromTrack(*p, track, 0); // the head stands at the start of the next track
            nextTrack = false;
        };
        auto positionNow = [&] { return drive->Status().Position; };

        TSoundServer::TRecording recording(Server);
        ASSERT_TRUE(recording.Started());
        ASSERT_TRUE(player->PlayTrack(1));
        std::vector<std::int32_t> pausedAt;
        for (int i = 0; i < 5; ++i) {
            RunEventsFor(500);
            player->Pause();
            ASSERT_EQ(drive->Status().State, TCdState::Paused);
            pausedAt.push_back(positionNow());
            RunEventsFor(300);
            EXPECT_EQ(positionNow(), pausedAt.back()); // time stands still
            PlayOnFromThePosition(*player, i == 4);
        }
        RunEventsFor(300);
        const std::int32_t beforeSeek1 = positionNow();
        PlayFromTrack(*player, 1, 4000);
        // Track 1 plays to its end, and the next one follows on.
        ASSERT_TRUE(RunEventsUntil([&] { return positionNow() >= Track2 + 40; }));
        player->Stop();
        EXPECT_EQ(drive->Status().State, TCdState::Stopped);
        const std::int32_t stoppedAt = positionNow();
        RunEventsFor(300);
        EXPECT_EQ(positionNow(), stoppedAt);
        PlayOnFromThePosition(*player);
        RunEventsFor(500);
        const std::int32_t beforeSeek2 = positionNow();
        PlayFromTrack(*player, 3, 1000);
        ASSERT_TRUE(RunEventsUntil([&] { return done >= 2; }));
        EXPECT_EQ(positionNow(), LeadOut - 1); // the last track's length is one frame short
        RunEventsFor(200);
        const auto recorded = ReadCounterRecording(recording.Stop());
        player.reset();
        SetDriveProvider(nullptr);

        EXPECT_EQ(recorded.Foreign, 0);
        const auto stretches = Stretches(recorded.Runs);
        EXPECT_EQ(stretches.size(), 3u);
        if (stretches.size() != 3u)
            continue; // the busy run is still worth seeing
        // From the start of the disc to the first seek, with a silence at each pause.
        EXPECT_EQ(stretches[0].First, 0);
        EXPECT_LT(stretches[0].Last, FirstSampleOf(Seek1));
        // From the frame of the first seek on through the track change and the stop.
        EXPECT_EQ(stretches[1].First, FirstSampleOf(Seek1));
        EXPECT_GT(stretches[1].Last, FirstSampleOf(Track2 + 40));
        // From the frame of the second seek to the end of the last track.
        EXPECT_EQ(stretches[2].First, FirstSampleOf(Seek2));
        EXPECT_EQ(stretches[2].Last, FirstSampleOf(LeadOut - 1) - 1);
        if (loaded) {
            EXPECT_GE(stretches[0].GapsAfter.size(), 5u);
            EXPECT_GE(stretches[1].GapsAfter.size(), 1u);
            continue;
        }
        // Idle: a silence at each pause and at the stop only, none at the track change, and
        // the time shown at each was the sample heard.
        auto frameOf = [](std::int64_t sample) {
            return std::int32_t(sample / SamplesPerFrame) + 150;
        };
        EXPECT_EQ(stretches[0].GapsAfter.size(), 5u);
        for (int i = 0; i < 5 && stretches[0].GapsAfter.size() == 5u; ++i)
            EXPECT_NEAR(frameOf(stretches[0].GapsAfter[std::size_t(i)]), pausedAt[std::size_t(i)],
                        Heard)
                << "pause " << i;
        EXPECT_NEAR(frameOf(stretches[0].Last), beforeSeek1, Heard);
        EXPECT_EQ(stretches[1].GapsAfter.size(), 1u);
        if (!stretches[1].GapsAfter.empty()) {
            EXPECT_NEAR(frameOf(stretches[1].GapsAfter[0]), stoppedAt, Heard);
        }
        EXPECT_NEAR(frameOf(stretches[1].Last), beforeSeek2, Heard);
        EXPECT_TRUE(stretches[2].GapsAfter.empty());
    }
}

// A play of another part of the disc asked for when a range ends (a program or shuffled order)
// starts after the last sample of the range has sounded: nothing of either is cut off.
TEST_F(SoundTest, APlayElsewhereAtTheEndOfARangeLetsItsLastSamplesSound) {
    const std::string cue =
        WriteToneImage(Dir.Path(), "counter", {{100}, {100}, {100}}, CounterSample);
    auto drive = ImageDrive(cue);
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    ASSERT_TRUE(drive->Play(150, 250));
    ASSERT_TRUE(RunEventsUntil([&] { return Ends >= 1; }));
    ASSERT_TRUE(drive->Play(350, 450));
    ASSERT_TRUE(RunEventsUntil([&] { return Ends >= 2; }));
    RunEventsFor(100);
    const auto recorded = ReadCounterRecording(recording.Stop());
    EXPECT_EQ(recorded.Foreign, 0);
    const auto stretches = Stretches(recorded.Runs);
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].First, 0);
    EXPECT_EQ(stretches[0].Last, FirstSampleOf(250) - 1);
    EXPECT_EQ(stretches[1].First, FirstSampleOf(350));
    EXPECT_EQ(stretches[1].Last, FirstSampleOf(450) - 1);
}

// A reader that stalls once, on one sector, for as long as a drive that retries may.
class TStallingReader : public TCdSectorReader {
public:
    TStallingReader(std::unique_ptr<TCdSectorReader> image, std::int32_t frame,
                    std::chrono::milliseconds stall)
        : m_image(std::move(image)), m_frame(frame), m_stall(stall) {}
    bool Read(std::int32_t frame, int count, std::uint8_t* out) override {
        if (frame <= m_frame && m_frame < frame + count && !m_stalled.exchange(true))
            std::this_thread::sleep_for(m_stall);
        return m_image->Read(frame, count, out);
    }
    std::vector<std::int32_t> TrackStarts() override { return m_image->TrackStarts(); }
    std::vector<bool> PreEmphasis() override { return m_image->PreEmphasis(); }

private:
    std::unique_ptr<TCdSectorReader> m_image;
    std::int32_t m_frame;
    std::chrono::milliseconds m_stall;
    std::atomic<bool> m_stalled{false};
};

// The drive stalls longer than the read-ahead lasts: the device runs out, the sink hears a
// silence, and the play goes on with the very next sample; the underrun is told once.
TEST_F(SoundTest, AnUnderrunInsertsSilenceAndLosesNoSample) {
    const std::string cue = WriteToneImage(Dir.Path(), "counter", {{300}}, CounterSample);
    std::vector<std::string> messages;
    std::mutex messagesMutex;
    SetSoundMessageHandler([&](const std::string& text) {
        std::lock_guard lock(messagesMutex);
        messages.push_back(text);
    });
    auto inner = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
    inner->Insert(cue);
    TDigitalCdDrive drive(inner, [&](std::string& error) -> std::shared_ptr<TCdSectorReader> {
        auto image = MakeCdioSectorReader(cue, TCdReadMode::Plain, error);
        if (!image)
            return nullptr;
        return std::make_shared<TStallingReader>(std::move(image), 150 + 100,
                                                 std::chrono::milliseconds(2000));
    });
    drive.SetPlayEndHandler([this] { ++Ends; });
    TSoundServer::TRecording recording(Server);
    ASSERT_TRUE(recording.Started());
    // 2 s; the reader, ahead at once, stalls 2 s at 1.33 s, while the device plays
    ASSERT_TRUE(drive.Play(150, 300));
    ASSERT_TRUE(WaitForEnd(1));
    RunEventsFor(100);
    const auto recorded = ReadCounterRecording(recording.Stop());
    SetSoundMessageHandler(nullptr);
    EXPECT_EQ(recorded.Foreign, 0);
    const auto stretches = Stretches(recorded.Runs);
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_EQ(stretches[0].First, 0);
    EXPECT_EQ(stretches[0].Last, FirstSampleOf(300) - 1);
    ASSERT_FALSE(stretches[0].GapsAfter.empty());
    EXPECT_LE(stretches[0].GapsAfter[0], FirstSampleOf(150 + 100));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("ran out at 0:01"), std::string::npos) << messages[0];
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(DigitalPlaybackWithoutServer, APlayWhoseSoundServerQuitsGoesOnSilentlyInTime) {
    std::vector<std::string> messages;
    SetSoundMessageHandler([&](const std::string& text) { messages.push_back(text); });
    TTempDir dir;
    const std::string cue = WriteToneImage(dir.Path(), "tones", {{300}});
    auto server = std::make_unique<TSoundServer>();
    ASSERT_TRUE(server->Running()) << server->Error();
    auto inner = std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
    inner->Insert(cue);
    TDigitalCdDrive drive(inner, TDigitalCdDrive::CdioReader(cue, TCdReadMode::Plain));
    int ends = 0;
    drive.SetPlayEndHandler([&] { ++ends; });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive.Play(150, 300)); // 2 s
    RunEventsFor(500);
    EXPECT_TRUE(messages.empty());
    server.reset();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return ends > 0;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1800));
    EXPECT_EQ(drive.Status().Position, 300);
    SetSoundMessageHandler(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("stopped working"), std::string::npos) << messages[0];
}

TEST(AlsaMixer, AMixerWhoseSoundServerQuitsStopsWatchingIt) {
    TTempDir home;
    TRegSettings settings("Software\\KYTSoft\\Tunora", home.File("settings"));
    auto server = std::make_unique<TSoundServer>();
    ASSERT_TRUE(server->Running()) << server->Error();
    TKYTMixer mixer(settings, MakeAlsaMixerSystem());
    ASSERT_TRUE(mixer.HasVolume());
    server.reset();
    // A descriptor left readable for ever would keep the event loop spinning.
    const double before = ProcessCpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_LT(ProcessCpuSeconds() - before, 0.25);
    mixer.SetVolume(1000); // calls on a dead control do no harm
    mixer.GetVolume();
}

} // namespace

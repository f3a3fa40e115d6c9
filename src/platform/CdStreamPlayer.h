// Digital playback of CD audio: a reader thread reads the sectors of the playing range ahead
// of time, a writer thread feeds them to an ALSA PCM device ("default": the desktop's sound
// server). The position is taken from the samples the device has actually played. A pause
// holds the device with what it holds, and a play that goes on from where the sound stands
// extends the same stream, so that not a sample is lost or repeated.
#pragma once

#include "platform/CdSectorReader.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How real drives play, set from the program's settings.
struct TDigitalPlaybackOptions {
    bool Digital = true;            // false: the drive's own analog output
    int ReadRetries = 5;            // further attempts for a sector that does not read
    int ReadSpeed = 0;              // times 1x, 0 for the drive's own choice
    std::string Device = "default"; // ALSA PCM device
};
void SetDigitalPlaybackOptions(const TDigitalPlaybackOptions& options);
TDigitalPlaybackOptions DigitalPlaybackOptions();

// Problems of the sound output worth telling the user (no sound device, a disc that cannot be
// read digitally). Each distinct text is reported once per run; by default on stderr. The
// handler runs on the thread that met the problem.
void SetSoundMessageHandler(std::function<void(const std::string& text)> handler);
void ReportSoundProblem(const std::string& text);

// The 50/15 us de-emphasis of CD audio for tracks recorded with pre-emphasis: a first-order
// shelf from the bilinear transform of (1 + s*15us) / (1 + s*50us) at 44.1 kHz.
class TDeEmphasis {
public:
    void Reset();
    // Filters interleaved stereo 16-bit samples in place.
    void Process(std::int16_t* samples, std::size_t frames);

private:
    double m_x[2] = {0, 0};
    double m_y[2] = {0, 0};
};

class TCdStreamPlayer {
public:
    explicit TCdStreamPlayer(std::shared_ptr<TCdSectorReader> reader,
                             TDigitalPlaybackOptions options = DigitalPlaybackOptions());
    ~TCdStreamPlayer();
    TCdStreamPlayer(const TCdStreamPlayer&) = delete;
    TCdStreamPlayer& operator=(const TCdStreamPlayer&) = delete;

    // Plays the frames from..to-1, replacing what was playing.
    void Play(std::int32_t from, std::int32_t to);
    // Holds the output where it is; Resume goes on from the same sample.
    void Pause();
    void Resume();
    // Goes on to the new end (frame to - 1) when from is where the play stands: the frame of
    // the paused sample, or the end of a range played out whose last samples are still
    // sounding. The play then goes on from the very sample, without a gap after a range
    // played out. False (and nothing changes) otherwise.
    bool Continue(std::int32_t from, std::int32_t to);
    // After OnEnd: waits, at most limit, for the last samples to sound, so that a play
    // elsewhere that replaces this one does not cut them off.
    void WaitPlayedOut(std::chrono::milliseconds limit);
    void Stop();

    bool Active() const; // playing or paused, not yet at the end
    bool Paused() const;
    // The absolute frame now being heard.
    std::int32_t Position() const;
    // Stereo samples played since the start of the disc (frame 0).
    std::int64_t SamplePosition() const;
    // Sectors concealed since the last Play.
    int ConcealedSectors() const;
    // True when the device could not be opened and the timing runs on the clock alone.
    bool Silent() const;

    // Runs on the writer thread when the range has been played to its end, a moment (50 ms)
    // before its last sample sounds: a Continue from the end then joins without a gap.
    std::function<void()> OnEnd;

private:
    class TSession;
    void Start(std::int64_t fromSample);

    std::shared_ptr<TCdSectorReader> m_reader;
    TDigitalPlaybackOptions m_options;
    std::unique_ptr<TSession> m_session;
    std::int64_t m_to = 0;        // end of the range, in samples
    std::int64_t m_stoppedAt = 0; // position without a session
    std::int64_t m_pausedAt = -1; // position while paused
};

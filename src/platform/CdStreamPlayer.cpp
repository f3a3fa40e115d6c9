// Digital playback of CD audio through ALSA (see CdStreamPlayer.h).
//
// Sections:
//   options              the playback options and the message handler every player shares
//   de-emphasis          the filter of discs recorded with pre-emphasis
//   one play of a range  TSession: the reader thread fills a ring ahead of time, the writer thread
//                        feeds the device, tells the end early and holds a pause; the position from
//                        what the device played
//   the player           TCdStreamPlayer: play, continue, pause, resume, stop and the position
#include "platform/CdStreamPlayer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int SamplesPerFrame = 588; // stereo samples in a CD frame
constexpr int Rate = 44100;
constexpr std::int64_t RingSamples = Rate * 3; // read-ahead of up to three seconds
constexpr int ReadBatch = 27;                  // sectors per read, about a third of a second
// The reader sleeps while the ring is full and tops it up once a second's room is free, so the
// read-ahead stays between two and three seconds and the reader wakes about once a second.
constexpr std::int64_t RefillSamples = Rate;
// The device holds half a second and the writer tops it up as room comes, so that it and the
// sound server wake seldom; a pause or stop wakes the writer at once through its own
// descriptor. Without a device, the silent time line goes in steps of 46 ms.
constexpr snd_pcm_uframes_t WriteChunk = 8192;
constexpr snd_pcm_uframes_t SilentChunk = 2048;
constexpr unsigned LatencyUs = 500000;
// The owner hears of the end of a range this long before its last sample sounds: time to ask
// for the range that follows on, which then joins it without a gap.
constexpr std::int64_t EndNoticeSamples = Rate / 20;

std::mutex optionsMutex;
TDigitalPlaybackOptions currentOptions;
std::function<void(const std::string&)> messageHandler;
std::set<std::string> reported;

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

using TClock = std::chrono::steady_clock;

} // namespace

// ---- options

void SetDigitalPlaybackOptions(const TDigitalPlaybackOptions& options) {
    std::lock_guard lock(optionsMutex);
    currentOptions = options;
}

TDigitalPlaybackOptions DigitalPlaybackOptions() {
    std::lock_guard lock(optionsMutex);
    return currentOptions;
}

void SetSoundMessageHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(optionsMutex);
    messageHandler = std::move(handler);
}

namespace {

// onceARun: a text already told in this run is not told again.
void TellSoundProblem(const std::string& text, bool onceARun) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(optionsMutex);
        if (onceARun && !reported.insert(text).second)
            return;
        handler = messageHandler;
    }
    if (handler)
        handler(text);
    else
        std::cerr << "tunora: " << text << "\n";
}

} // namespace

void ReportSoundProblem(const std::string& text) {
    TellSoundProblem(text, true);
}

// ---- de-emphasis

void TDeEmphasis::Reset() {
    m_x[0] = m_x[1] = m_y[0] = m_y[1] = 0;
}

void TDeEmphasis::Process(std::int16_t* samples, std::size_t frames) {
    constexpr double k = 2.0 * Rate; // bilinear transform: s = k (1 - 1/z) / (1 + 1/z)
    constexpr double t1 = 50e-6, t2 = 15e-6;
    constexpr double norm = 1.0 + k * t1;
    constexpr double b0 = (1.0 + k * t2) / norm, b1 = (1.0 - k * t2) / norm;
    constexpr double a1 = (1.0 - k * t1) / norm;
    for (std::size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch) {
            std::int16_t& sample = samples[2 * i + std::size_t(ch)];
            const double x = sample;
            const double y = b0 * x + b1 * m_x[ch] - a1 * m_y[ch];
            m_x[ch] = x;
            m_y[ch] = y;
            sample = std::int16_t(std::clamp(std::lround(y), -32768L, 32767L));
        }
}

// ---- one play of a range

// The samples of a play pass from the reader thread through a ring to the writer thread and on
// to the device. The end of the range may move while the play goes on: a resume with another
// end, or the next range of a continuous play, goes on in the same device stream, which keeps
// what it holds, so that no sample is lost or repeated.
class TCdStreamPlayer::TSession {
public:
    TSession(std::shared_ptr<TCdSectorReader> reader, const TDigitalPlaybackOptions& options,
             std::int64_t from, std::int64_t to, std::function<void()> onEnd)
        : m_reader(std::move(reader)), m_options(options), m_from(from), m_end(std::max(from, to)),
          m_onEnd(std::move(onEnd)), m_ring(std::size_t(RingSamples) * 2),
          m_chunk(std::size_t(WriteChunk) * 2), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        const auto starts = m_reader->TrackStarts();
        const auto flags = m_reader->PreEmphasis();
        for (std::size_t i = 0; i + 1 < starts.size() && i < flags.size(); ++i)
            if (flags[i])
                m_emphasised.emplace_back(starts[i], starts[i + 1]);
        m_readThread = std::thread([this] { ReadLoop(); });
        m_writeThread = std::thread([this] { WriteLoop(); });
    }

    ~TSession() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_roomCv.notify_all();
        WakeWriter();
        m_readThread.join();
        m_writeThread.join();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // Held: the output holds in place. Stopped: the device cannot pause and the session has
    // stopped where the sound stands. Over: the range has played out (its end is told).
    enum class TPause { Held, Stopped, Over };
    TPause Pause() {
        std::unique_lock lock(m_mutex);
        if (m_ended || m_closing)
            return TPause::Over;
        m_pauseWanted = true;
        m_cv.notify_all();
        WakeWriter();
        m_cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_pausedNow || m_ended; });
        return m_pauseFailed ? TPause::Stopped : TPause::Held;
    }

    void Resume() {
        {
            std::lock_guard lock(m_mutex);
            m_pauseWanted = false;
        }
        m_cv.notify_all();
    }

    // Moves the end of the range (an absolute sample). False when the session is over, or
    // when the device already holds samples past the new end: those cannot be taken back.
    bool SetEnd(std::int64_t to) {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended || m_closing)
                return false;
            if (to == m_end)
                return true;
            const std::int64_t end = std::max(to - m_from, std::int64_t(0));
            if (end < m_written)
                return false;
            if (end < m_consumed) {
                if (!m_pausedNow)
                    return false; // the writer is handing that part to the device
                m_chunkFrames -= m_consumed - end;
                m_consumed = end;
            }
            if (end < m_produced) {
                m_produced = end;
                ++m_epoch; // a read under way was for the old end
            }
            m_end = m_from + end;
            m_endReported = false;
        }
        m_roomCv.notify_all();
        m_cv.notify_all();
        WakeWriter();
        return true;
    }

    bool Ended() const {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    // Once the end was told: waits (up to limit) until the last sample has sounded.
    void WaitPlayedOut(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        if (m_endReported)
            m_cv.wait_for(lock, limit, [this] { return m_ended || m_closing; });
    }
    // The end has been told and the range can still be extended without a gap.
    bool Finishing() const {
        std::lock_guard lock(m_mutex);
        return m_endReported && !m_ended && !m_closing;
    }
    bool Silent() const { return m_silent; }
    int Concealed() const { return m_concealed; }

    // Absolute stereo sample now heard.
    std::int64_t Position() const {
        std::lock_guard lock(m_mutex);
        std::int64_t played = m_playedAtMark;
        if (m_running && !m_pausedNow) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - m_mark);
            played += elapsed.count() * Rate / 1000000;
            played = std::min(played, m_writtenAtMark);
        }
        return m_from + std::max<std::int64_t>(played, 0);
    }

private:
    bool Emphasised(std::int32_t frame) const {
        for (const auto& [a, b] : m_emphasised)
            if (frame >= a && frame < b)
                return true;
        return false;
    }

    // All of the range has passed the reader (callers hold the mutex).
    bool AllProduced() const { return m_from + m_produced >= m_end; }

    void ReadLoop() {
        std::vector<std::uint8_t> sectors(std::size_t(ReadBatch) * CdSectorBytes);
        std::int32_t filtered = -1; // the frame after the last one through the filter
        m_reader->SetSpeed(m_options.ReadSpeed);
        while (true) {
            std::int64_t next = 0, last = 0;
            std::int32_t frame = 0;
            int count = 0;
            unsigned epoch = 0;
            {
                // Waits for a range to read and room for it; once the ring was short of room,
                // until a refill's worth is free.
                std::unique_lock lock(m_mutex);
                bool full = false;
                while (true) {
                    if (m_stop)
                        return;
                    next = m_from + m_produced;
                    frame = std::int32_t(next / SamplesPerFrame);
                    const auto endFrame =
                        std::int32_t((m_end + SamplesPerFrame - 1) / SamplesPerFrame);
                    count = std::min(ReadBatch, endFrame - frame);
                    last = std::min(std::int64_t(frame + count) * SamplesPerFrame, m_end);
                    if (next < m_end) {
                        const std::int64_t room = RingSamples - (m_produced - m_consumed);
                        const std::int64_t need = last - next;
                        if (room >= (full ? std::max(need, RefillSamples) : need))
                            break;
                        full = true;
                    }
                    m_roomCv.wait(lock);
                }
                epoch = m_epoch;
            }
            m_concealed += ReadSectorsConcealed(*m_reader, frame, count, m_options.ReadRetries,
                                                sectors.data());
            auto* samples = reinterpret_cast<std::int16_t*>(sectors.data());
            for (int i = 0; i < count; ++i) {
                const bool emphasised = Emphasised(frame + i);
                if (emphasised && (!m_wasEmphasised || frame + i != filtered))
                    m_filter.Reset(); // a new stretch, or not the frame after the last
                if (emphasised)
                    m_filter.Process(samples + std::size_t(i) * SamplesPerFrame * 2,
                                     SamplesPerFrame);
                m_wasEmphasised = emphasised;
                filtered = frame + i + 1;
            }
            Push(samples + (next - std::int64_t(frame) * SamplesPerFrame) * 2, next, last, epoch);
        }
    }

    // Adds the samples first..last-1 read for the given epoch; nothing when the end moved
    // back since.
    void Push(const std::int16_t* samples, std::int64_t first, std::int64_t last, unsigned epoch) {
        std::lock_guard lock(m_mutex);
        if (epoch != m_epoch || first != m_from + m_produced)
            return;
        const std::int64_t count = std::min(last, m_end) - first;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::size_t at = std::size_t((m_produced + i) % RingSamples) * 2;
            m_ring[at] = samples[2 * i];
            m_ring[at + 1] = samples[2 * i + 1];
        }
        m_produced += std::max<std::int64_t>(count, 0);
        m_cv.notify_all();
    }

    void WakeWriter() {
        const std::uint64_t one = 1;
        if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0)
            return; // the counter is full: the writer is woken anyway
    }

    snd_pcm_t* OpenDevice() {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaError); });
        snd_pcm_t* pcm = nullptr;
        // Non-blocking open: a busy device answers at once instead of waiting.
        int error =
            snd_pcm_open(&pcm, m_options.Device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (error == 0) {
            // Writes stay non-blocking: the writer sleeps in poll, where a pause reaches it.
            error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                       Rate, 0, LatencyUs);
            if (error < 0)
                snd_pcm_close(pcm);
        }
        if (error < 0) {
            ReportSoundProblem("No sound, the CD plays silently: the sound device \"" +
                               m_options.Device + "\" cannot be used (" + snd_strerror(error) +
                               ").");
            return nullptr;
        }
        snd_pcm_hw_params_t* params = nullptr;
        snd_pcm_hw_params_malloc(&params);
        m_canPause =
            snd_pcm_hw_params_current(pcm, params) == 0 && snd_pcm_hw_params_can_pause(params);
        snd_pcm_hw_params_free(params);
        return pcm;
    }

    // Samples the device still holds.
    std::int64_t Delay(snd_pcm_t* pcm) {
        snd_pcm_sframes_t delay = 0;
        if (!pcm || snd_pcm_delay(pcm, &delay) < 0)
            return 0;
        return std::clamp<std::int64_t>(delay, 0, m_written);
    }

    void Mark(snd_pcm_t* pcm, bool running) {
        const std::int64_t played = m_written - Delay(pcm);
        std::lock_guard lock(m_mutex);
        m_playedAtMark = played;
        m_writtenAtMark = m_written;
        m_mark = TClock::now();
        m_running = running;
    }

    // The sample the silent output's clock has reached.
    std::int64_t ClockPlayed(TClock::time_point clockStart, std::int64_t clockBase) const {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - clockStart);
        return clockBase + elapsed.count() * Rate / 1000000;
    }

    void WriteLoop() {
        snd_pcm_t* pcm = OpenDevice();
        m_silent = pcm == nullptr;
        TClock::time_point clockStart = TClock::now(); // the silent output's time line
        std::int64_t clockBase = 0;
        bool ended = false;
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                if (m_chunkAt == m_chunkFrames)
                    m_cv.wait(lock, [&] {
                        return m_stop || m_pauseWanted || m_produced > m_consumed || AllProduced();
                    });
                if (m_stop)
                    break;
                if (m_pauseWanted) {
                    lock.unlock();
                    if (!PauseHere(pcm, clockStart, clockBase))
                        break; // the device cannot hold: the session ends where it is
                    continue;
                }
                if (m_chunkAt == m_chunkFrames) {
                    const std::int64_t count = std::min<std::int64_t>(
                        m_produced - m_consumed, std::int64_t(pcm ? WriteChunk : SilentChunk));
                    if (count == 0) {
                        lock.unlock();
                        const TFinish finish = Finish(pcm, clockStart, clockBase);
                        if (finish == TFinish::GoOn)
                            continue;
                        ended = finish == TFinish::Drained;
                        break;
                    }
                    for (std::int64_t i = 0; i < count; ++i) {
                        const std::size_t at = std::size_t((m_consumed + i) % RingSamples) * 2;
                        m_chunk[std::size_t(2 * i)] = m_ring[at];
                        m_chunk[std::size_t(2 * i + 1)] = m_ring[at + 1];
                    }
                    m_consumed += count;
                    m_chunkFrames = count;
                    m_chunkAt = 0;
                    if (RingSamples - (m_produced - m_consumed) >= RefillSamples)
                        m_roomCv.notify_one();
                }
            }
            if (pcm) {
                const std::int64_t before = m_written;
                std::int64_t done = 0;
                const int result =
                    Write(pcm, m_chunk.data() + 2 * m_chunkAt, m_chunkFrames - m_chunkAt, done);
                m_chunkAt += done;
                if (result == Interrupted)
                    continue; // a pause or stop: the rest of the chunk waits
                if (result < 0) {
                    // The device went away (a sound server that quit): what it still held is
                    // lost with it, so the play goes on silently in time from the last sample
                    // known to be heard.
                    ReportSoundProblem("No sound, the CD plays on silently: the sound device \"" +
                                       m_options.Device + "\" stopped working (" +
                                       snd_strerror(result) + ").");
                    snd_pcm_close(pcm);
                    pcm = nullptr;
                    m_silent = true;
                    std::int64_t heard = 0;
                    {
                        std::lock_guard lock(m_mutex);
                        heard = m_playedAtMark;
                        m_written = before;
                    }
                    m_chunkAt -= done;
                    clockStart = TClock::now();
                    clockBase = std::min(heard, before);
                }
            }
            if (!pcm) {
                {
                    std::lock_guard lock(m_mutex);
                    m_written += m_chunkFrames - m_chunkAt;
                }
                m_chunkAt = m_chunkFrames;
                std::this_thread::sleep_until(
                    clockStart +
                    std::chrono::microseconds((m_written - clockBase) * 1000000 / Rate));
            }
            Mark(pcm, true);
        }
        if (ended && pcm) {
            snd_pcm_nonblock(pcm, 0); // the drain waits for the last sample
            snd_pcm_drain(pcm);
        } else if (pcm)
            snd_pcm_drop(pcm);
        if (pcm) {
            Mark(nullptr, false);
            snd_pcm_close(pcm);
        }
        {
            std::lock_guard lock(m_mutex);
            if (ended)
                m_playedAtMark = m_writtenAtMark = m_written;
            m_running = false;
            m_ended = ended || m_pauseFailed;
            m_pausedNow = m_pauseFailed;
        }
        m_cv.notify_all();
    }

    enum class TFinish { GoOn, Stopped, Drained };

    // All of the range is with the device. Tells the owner shortly before its last sample
    // sounds, so that a range that follows on joins it without a gap, then lets the device
    // play out unless the range is extended first.
    TFinish Finish(snd_pcm_t* pcm, TClock::time_point& clockStart, std::int64_t& clockBase) {
        // When the last sample sounds by the clock: a device whose delay keeps a floor (a
        // sound server's own latency) still ends in time.
        std::optional<TClock::time_point> soundEnds;
        // A range shorter than the device's start threshold has not started it yet.
        if (pcm && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(pcm);
        while (true) {
            std::int64_t left =
                pcm ? Delay(pcm)
                    : std::max<std::int64_t>(m_written - ClockPlayed(clockStart, clockBase), 0);
            Mark(pcm, true);
            const auto now = TClock::now();
            if (!soundEnds)
                soundEnds = now + std::chrono::microseconds(left * 1000000 / Rate);
            left = std::min<std::int64_t>(
                left,
                std::chrono::duration_cast<std::chrono::microseconds>(*soundEnds - now).count() *
                    Rate / 1000000);
            std::unique_lock lock(m_mutex);
            if (m_stop) {
                m_closing = true;
                return TFinish::Stopped;
            }
            if (m_pauseWanted) {
                m_endReported = false; // told again when the last samples are about to sound
                lock.unlock();
                if (!PauseHere(pcm, clockStart, clockBase))
                    return TFinish::Stopped;
                soundEnds.reset();
                continue;
            }
            if (m_chunkAt < m_chunkFrames || m_produced > m_consumed || !AllProduced())
                return TFinish::GoOn;
            if (!m_endReported && left <= EndNoticeSamples) {
                m_endReported = true;
                lock.unlock();
                if (m_onEnd)
                    m_onEnd();
                continue;
            }
            if (m_endReported && left <= 0) {
                m_closing = true;
                m_cv.notify_all();
                return TFinish::Drained;
            }
            const std::int64_t target = m_endReported ? 0 : EndNoticeSamples;
            m_cv.wait_for(lock, std::chrono::microseconds(std::clamp<std::int64_t>(
                                    (left - target) * 1000000 / Rate, 2000, 100000)));
        }
    }

    // Holds the output until resumed or stopped; false when the device cannot pause (the
    // played count is then exact and the caller ends the session).
    bool PauseHere(snd_pcm_t* pcm, TClock::time_point& clockStart, std::int64_t& clockBase) {
        // A device that has not started yet plays nothing while nothing more is written.
        const bool started = pcm && snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED;
        if (started && !(m_canPause && snd_pcm_pause(pcm, 1) == 0)) {
            const std::int64_t played = m_written - Delay(pcm);
            std::lock_guard lock(m_mutex);
            m_written = played; // what is dropped was never heard
            m_pauseFailed = true;
            m_closing = true;
            return false;
        }
        if (!pcm) {
            // The clock output stops on the sample it reached; the rest of its chunk waits.
            std::lock_guard lock(m_mutex);
            const std::int64_t ahead = std::clamp<std::int64_t>(
                m_written - ClockPlayed(clockStart, clockBase), 0, m_chunkAt);
            m_written -= ahead;
            m_chunkAt -= ahead;
        }
        Mark(pcm, false);
        std::unique_lock lock(m_mutex);
        m_pausedNow = true;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_stop || !m_pauseWanted; });
        m_pausedNow = false;
        const bool stop = m_stop;
        lock.unlock();
        if (stop)
            return true;
        if (started) {
            if (snd_pcm_pause(pcm, 0) < 0)
                snd_pcm_prepare(pcm);
        } else if (!pcm) {
            clockStart = TClock::now();
            clockBase = m_written;
        }
        Mark(pcm, true);
        return true;
    }

    static constexpr int Interrupted = 1;

    // Writes frames as the device takes them, done counting those taken: 0 when all are
    // written, Interrupted when a pause or stop is wanted first, or the error of a device
    // that cannot go on.
    int Write(snd_pcm_t* pcm, const std::int16_t* data, std::int64_t frames, std::int64_t& done) {
        done = 0;
        while (done < frames) {
            const snd_pcm_sframes_t written =
                snd_pcm_writei(pcm, data + 2 * done, snd_pcm_uframes_t(frames - done));
            if (written == -EAGAIN) {
                if (!WaitForRoom(pcm))
                    return Interrupted;
                continue;
            }
            if (written < 0) {
                // An underrun (the reader or this thread fell behind; the device played out
                // all it had, so it is restarted with nothing lost) or a suspended device.
                if (const int error = snd_pcm_recover(pcm, int(written), 1); error < 0)
                    return error;
                if (written == -EPIPE && !m_underrunTold) {
                    // Once a play, and each play: a machine that keeps falling behind is not
                    // flooded, and a later play's trouble is still told.
                    m_underrunTold = true;
                    const std::int64_t seconds = (m_from + m_written) / Rate - 2;
                    char at[32];
                    std::snprintf(at, sizeof at, "%lld:%02lld",
                                  static_cast<long long>(std::max<std::int64_t>(seconds, 0) / 60),
                                  static_cast<long long>(std::max<std::int64_t>(seconds, 0) % 60));
                    TellSoundProblem(std::string("The sound ran out at ") + at +
                                         " of the disc and went on after a silence: the "
                                         "computer or the drive was too slow.",
                                     false);
                }
                continue;
            }
            done += written;
            std::lock_guard lock(m_mutex);
            m_written += written;
        }
        return 0;
    }

    // Sleeps until the device has room; false when a pause or stop is wanted.
    bool WaitForRoom(snd_pcm_t* pcm) {
        const int count = std::max(0, snd_pcm_poll_descriptors_count(pcm));
        std::vector<pollfd> fds(std::size_t(count) + 1);
        fds[0] = {m_wakeFd, POLLIN, 0};
        snd_pcm_poll_descriptors(pcm, fds.data() + 1, unsigned(count));
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop || m_pauseWanted)
                    return false;
            }
            const int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return true; // let the write find out what the device says
            if (fds[0].revents & POLLIN) {
                std::uint64_t wakes = 0;
                if (::read(m_wakeFd, &wakes, sizeof wakes) < 0)
                    wakes = 0;
                continue; // see what is wanted
            }
            unsigned short events = 0;
            if (snd_pcm_poll_descriptors_revents(pcm, fds.data() + 1, unsigned(count), &events) <
                    0 ||
                (events & (POLLOUT | POLLERR | POLLHUP)) != 0)
                return true;
        }
    }

    std::shared_ptr<TCdSectorReader> m_reader;
    TDigitalPlaybackOptions m_options;
    const std::int64_t m_from;
    std::int64_t m_end; // absolute end of the range (guarded)
    std::function<void()> m_onEnd;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_emphasised;
    TDeEmphasis m_filter; // the reader's
    bool m_wasEmphasised = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_roomCv; // the reader's: room in the ring, or a new end
    std::vector<std::int16_t> m_ring;
    // The part of the ring the writer took and is handing to the device: the samples
    // m_consumed - m_chunkFrames + m_chunkAt .. m_consumed - 1 are still to go. Only the
    // writer changes it, except while it holds in a pause.
    std::vector<std::int16_t> m_chunk;
    std::int64_t m_chunkFrames = 0, m_chunkAt = 0;
    int m_wakeFd = -1; // a pause or stop wakes the writer from its poll
    std::int64_t m_produced = 0, m_consumed = 0;
    unsigned m_epoch = 0; // counts the moves of the end below what was read
    bool m_stop = false, m_pauseWanted = false, m_pausedNow = false;
    bool m_pauseFailed = false, m_ended = false, m_running = false;
    bool m_endReported = false; // the owner was told of the present end
    bool m_closing = false;     // the writer is on its way out: the end no longer moves
    // Samples handed to the device: changed by the writer under the mutex, read by the writer
    // without it.
    std::int64_t m_written = 0;
    std::int64_t m_playedAtMark = 0, m_writtenAtMark = 0;
    TClock::time_point m_mark = TClock::now();
    std::atomic<int> m_concealed{0};
    std::atomic<bool> m_silent{false};
    bool m_canPause = false;
    bool m_underrunTold = false; // the writer's
    std::thread m_readThread, m_writeThread;
};

// ---- the player

TCdStreamPlayer::TCdStreamPlayer(std::shared_ptr<TCdSectorReader> reader,
                                 TDigitalPlaybackOptions options)
    : m_reader(std::move(reader)), m_options(std::move(options)) {}

TCdStreamPlayer::~TCdStreamPlayer() {
    m_session.reset();
}

void TCdStreamPlayer::Play(std::int32_t from, std::int32_t to) {
    m_session.reset();
    m_pausedAt = -1;
    m_to = std::int64_t(std::max(from, to)) * SamplesPerFrame;
    Start(std::int64_t(from) * SamplesPerFrame);
}

void TCdStreamPlayer::Start(std::int64_t from) {
    m_stoppedAt = from;
    m_session = std::make_unique<TSession>(m_reader, m_options, from, m_to, [this] {
        if (OnEnd)
            OnEnd();
    });
}

bool TCdStreamPlayer::Continue(std::int32_t from, std::int32_t to) {
    const std::int64_t end = std::int64_t(std::max(from, to)) * SamplesPerFrame;
    if (m_pausedAt >= 0) {
        if (from != std::int32_t(m_pausedAt / SamplesPerFrame))
            return false;
        const std::int64_t at = m_pausedAt;
        m_pausedAt = -1;
        if (m_session && !m_session->SetEnd(end))
            m_session.reset(); // the device holds samples past the new end: start again
        m_to = end;
        if (m_session)
            m_session->Resume();
        else
            Start(at);
        return true;
    }
    if (m_session && m_session->Finishing() && std::int64_t(from) * SamplesPerFrame == m_to &&
        m_session->SetEnd(end)) {
        m_to = end;
        return true;
    }
    return false;
}

void TCdStreamPlayer::Pause() {
    if (!m_session || m_pausedAt >= 0)
        return;
    switch (m_session->Pause()) {
    case TSession::TPause::Over:
        return; // too late: the end takes its course
    case TSession::TPause::Stopped:
        // The device cannot hold its place: resume will start again from the sample heard.
        m_pausedAt = m_session->Position();
        m_session.reset();
        m_stoppedAt = m_pausedAt;
        return;
    case TSession::TPause::Held:
        m_pausedAt = m_session->Position();
        return;
    }
}

void TCdStreamPlayer::Resume() {
    if (m_pausedAt < 0)
        return;
    const std::int64_t at = m_pausedAt;
    m_pausedAt = -1;
    if (m_session)
        m_session->Resume();
    else
        Start(at);
}

void TCdStreamPlayer::Stop() {
    m_stoppedAt = SamplePosition();
    m_session.reset();
    m_pausedAt = -1;
}

void TCdStreamPlayer::WaitPlayedOut(std::chrono::milliseconds limit) {
    if (m_session && m_pausedAt < 0)
        m_session->WaitPlayedOut(limit);
}

bool TCdStreamPlayer::Active() const {
    return m_pausedAt >= 0 || (m_session && !m_session->Ended());
}

bool TCdStreamPlayer::Paused() const {
    return m_pausedAt >= 0;
}

std::int64_t TCdStreamPlayer::SamplePosition() const {
    if (m_pausedAt >= 0)
        return m_pausedAt;
    return m_session ? m_session->Position() : m_stoppedAt;
}

std::int32_t TCdStreamPlayer::Position() const {
    return std::int32_t(SamplePosition() / SamplesPerFrame);
}

int TCdStreamPlayer::ConcealedSectors() const {
    return m_session ? m_session->Concealed() : 0;
}

bool TCdStreamPlayer::Silent() const {
    return m_session && m_session->Silent();
}

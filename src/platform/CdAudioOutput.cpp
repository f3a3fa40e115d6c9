/*
 * Plays CD audio pieces through ALSA on a worker thread. Start stops any current playback, then
 * launches a thread that opens the device as 16-bit stereo at 44100 Hz and feeds each piece in
 * chunks of file bytes or zeros. m_stop is the one signal between Stop and that thread: it is
 * checked between chunks and between writes, and the thread sets it itself when the device cannot
 * recover. m_running tells whether the thread still works.
 */
#include "platform/CdAudioOutput.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// ALSA prints its own diagnostics to stderr; a machine without a sound card would get a
// screenful at every play. Failures are handled where they are returned.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

class TAlsaCdAudioOutput : public TCdAudioOutput {
public:
    explicit TAlsaCdAudioOutput(std::string device) : m_device(std::move(device)) {}
    ~TAlsaCdAudioOutput() override { Stop(); }

    // Stop joins the previous thread before m_stop is reset, so the old thread never sees the new
    // false.
    void Start(std::vector<TCdAudioPiece> pieces) override {
        Stop();
        m_stop = false;
        m_running = true;
        m_thread = std::thread([this, pieces = std::move(pieces)] {
            Run(pieces);
            m_running = false;
        });
    }

    void Stop() override {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_running = false;
    }

    bool Running() const override { return m_running; }

private:
    void Run(const std::vector<TCdAudioPiece>& pieces) {
        static std::once_flag quiet;
        // The silent handler is installed once per process, by the first playback thread.
        std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaError); });
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return;
        // The trailing arguments allow software resampling and ask for 200000 microseconds of
        // latency.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100,
                               1, 200000) < 0) {
            snd_pcm_close(pcm);
            return;
        }
        // 2352 bytes is one CD frame of 1/75 s, so five make 1/15 s; each PCM frame is 4 bytes
        // (two 16-bit samples), hence size / 4.
        constexpr long long chunk = 2352 * 5; // 1/15 s: Stop answers quickly
        std::vector<char> buffer(chunk);
        for (const auto& piece : pieces) {
            std::ifstream in;
            if (!piece.Silent) {
                in.open(piece.File, std::ios::binary);
                in.seekg(piece.Offset);
            }
            for (long long left = piece.Bytes; left > 0 && !m_stop;) {
                const long long size = std::min(left, chunk);
                // Zeroing every pass makes a silent piece or a short read play zeros rather than
                // stale bytes.
                std::fill(buffer.begin(), buffer.end(), 0);
                if (!piece.Silent && in)
                    in.read(buffer.data(), size); // a short file plays silence
                left -= size;
                Write(pcm, buffer.data(), snd_pcm_uframes_t(size / 4));
            }
        }
        // When stopped, queued audio is discarded; otherwise the tail plays out before closing.
        if (m_stop)
            snd_pcm_drop(pcm);
        else
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
    }

    void Write(snd_pcm_t* pcm, const char* data, snd_pcm_uframes_t frames) {
        while (frames > 0 && !m_stop) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
            if (written < 0) {
                // Recovery covers underruns and suspends; when it fails, playback ends by setting
                // m_stop.
                if (snd_pcm_recover(pcm, int(written), 1) < 0) {
                    m_stop = true;
                    return;
                }
                continue;
            }
            frames -= snd_pcm_uframes_t(written);
            // written counts PCM frames of four bytes each.
            data += written * 4;
        }
    }

    std::string m_device;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
};

} // namespace

std::unique_ptr<TCdAudioOutput> MakeAlsaCdAudioOutput(const std::string& device) {
    return std::make_unique<TAlsaCdAudioOutput>(device);
}

// A real sound server for tests: PulseAudio run for this test with a private runtime folder,
// one null sink at 44100 Hz, s16le, stereo and no other sink. While it runs, ALSA's "default"
// device and control of this process reach it (through ALSA's pulse plugin). Stopped, and the
// environment restored, at destruction.
#pragma once

#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TSoundServer {
public:
    TSoundServer();
    ~TSoundServer();
    TSoundServer(const TSoundServer&) = delete;
    TSoundServer& operator=(const TSoundServer&) = delete;

    bool Running() const { return m_running; }
    const std::string& Error() const { return m_error; }
    // pactl with the server's environment; its output, or empty with ok false on failure.
    std::string Pactl(const std::vector<std::string>& args, bool* ok = nullptr);

    // Records the null sink's monitor (parec, raw s16le stereo) until Stop.
    class TRecording {
    public:
        explicit TRecording(TSoundServer& server);
        ~TRecording();
        bool Started() const { return m_started; }
        // Ends the recording and returns its interleaved samples.
        std::vector<std::int16_t> Stop();

    private:
        TSoundServer& m_server;
        std::string m_file;
        std::unique_ptr<TChildProcess> m_parec;
        bool m_started = false;
    };

    static constexpr const char* SinkName = "tunora_null";

private:
    TEnvironment Environment() const;
    void SetProcessEnvironment(bool set);

    TTempDir m_dir;
    std::unique_ptr<TChildProcess> m_server;
    bool m_running = false;
    std::string m_error;
    std::vector<std::pair<std::string, std::string>> m_saved; // variables as they were
};

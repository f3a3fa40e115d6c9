/*
 * Starts a private PulseAudio daemon in a temporary folder and records what reaches its null sink.
 * The constructor writes the server script and client configuration, starts pulseaudio, and polls
 * pactl until it answers. Only then does it point this process's sound variables at the folder,
 * and the destructor restores them before stopping the server. Environment supplies the same
 * variables to every child that is started: pulseaudio, pactl and parec. TRecording runs parec on
 * the sink's monitor into a raw file and turns the file into samples when stopped.
 */
#include "support/SoundServer.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// The variables saved and restored in this process. HOME is deliberately absent, so only the
// children get the folder as their HOME.
const char* const Variables[] = {"XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_CLIENTCONFIG",
                                 "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"};

} // namespace

TEnvironment TSoundServer::Environment() const {
    const std::string dir = m_dir.Path();
    return {{"XDG_RUNTIME_DIR", dir},
            {"PULSE_RUNTIME_PATH", dir + "/pulse"},
            {"PULSE_STATE_PATH", dir + "/state"},
            {"PULSE_SERVER", "unix:" + dir + "/pulse/native"},
            {"PULSE_CLIENTCONFIG", dir + "/client.conf"},
            {"HOME", dir}};
}

void TSoundServer::SetProcessEnvironment(bool set) {
    if (set) {
        for (const char* name : Variables) {
            const char* value = std::getenv(name);
            // UnsetVariable marks a variable that was missing, so restoring unsets it rather than
            // leaving it set to an empty value.
            m_saved.emplace_back(name, value ? value : UnsetVariable);
        }
        for (const auto& [name, value] : Environment())
            if (name != "HOME")
                ::setenv(name.c_str(), value.c_str(), 1);
    } else {
        for (const auto& [name, value] : m_saved) {
            if (value == UnsetVariable)
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        m_saved.clear();
    }
    // ALSA reads its configuration once; "default" follows the server only when the
    // configuration is read again (its pulse hook checks for a running server).
    snd_config_update_free_global();
}

TSoundServer::TSoundServer() {
    const std::string dir = m_dir.Path();
    {
        // Both streams close at the end of this block, flushing the files before pulseaudio and
        // the clients read them.
        std::ofstream config(dir + "/server.pa");
        config << "load-module module-null-sink sink_name=" << SinkName
               << " rate=44100 format=s16le channels=2 norewinds=1\n"
               << "load-module module-native-protocol-unix auth-anonymous=1\n"
               << "set-default-sink " << SinkName << "\n";
        std::ofstream client(dir + "/client.conf");
        // Keeps clients from starting a daemon of their own when the private server is not
        // reachable.
        client << "autospawn = no\n";
    }
    m_server = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "-F", dir + "/server.pa",
                                 "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                 "--use-pid-file=no", "--system=no", "--log-target=stderr",
                                 "--log-level=error"},
        Environment());
    // Polls at most 100 times at 50 ms, about five seconds. It fails early if the process has
    // already ended, and pactl info exiting with 0 counts as answering.
    for (int i = 0; i < 100 && !m_running; ++i) {
        if (!m_server->Running()) {
            m_error = "pulseaudio ended at start";
            return;
        }
        bool ok = false;
        Pactl({"info"}, &ok);
        m_running = ok;
        if (!m_running)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_running) {
        m_error = "pulseaudio did not answer";
        return;
    }
    // The environment is changed only after the server answers, which is why the destructor
    // restores it only when m_running is set.
    SetProcessEnvironment(true);
}

TSoundServer::~TSoundServer() {
    if (m_running)
        SetProcessEnvironment(false);
    if (m_server && m_server->Running()) {
        // Tries SIGTERM first; if the server has not ended after five seconds, it is killed with
        // SIGKILL.
        m_server->Signal(SIGTERM);
        if (!m_server->Wait(std::chrono::seconds(5)))
            m_server->Signal(SIGKILL);
        m_server->Wait(std::chrono::seconds(5));
    }
}

std::string TSoundServer::Pactl(const std::vector<std::string>& args, bool* ok) {
    std::vector<std::string> argv{"/usr/bin/pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const TProcessResult result = RunProcess(argv, Environment());
    if (ok)
        *ok = result.ExitCode == 0;
    // On failure the output is discarded, and an empty string is returned.
    return result.ExitCode == 0 ? result.Out : std::string();
}

TSoundServer::TRecording::TRecording(TSoundServer& server) : m_server(server) {
    // A static counter shared by every recording, so each recording gets its own file name.
    static int count = 0;
    m_file = server.m_dir.File("recording" + std::to_string(++count) + ".raw");
    const std::string before = server.Pactl({"list", "short", "source-outputs"});
    m_parec = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/parec", "--raw", "--format=s16le", "--rate=44100",
                                 "--channels=2", "--latency-msec=20",
                                 std::string("--device=") + SinkName + ".monitor", m_file},
        server.Environment());
    // Recording has begun once the server lists parec's stream.
    for (int i = 0; i < 100 && !m_started; ++i) {
        // Compares the length of the listing text, not a count of streams: any longer listing than
        // the one taken before parec started means its stream appeared. The wait is at most 100 ×
        // 20 ms, about two seconds.
        m_started = server.Pactl({"list", "short", "source-outputs"}).size() > before.size();
        if (!m_started)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TSoundServer::TRecording::~TRecording() {
    // Stops parec if Stop was never called; the samples are thrown away.
    if (m_parec)
        Stop();
}

std::vector<std::int16_t> TSoundServer::TRecording::Stop() {
    if (m_parec) {
        // SIGINT lets parec end on its own before SIGKILL is tried.
        m_parec->Signal(SIGINT);
        if (!m_parec->Wait(std::chrono::seconds(5))) {
            m_parec->Signal(SIGKILL);
            m_parec->Wait(std::chrono::seconds(5));
        }
        // Resetting makes a later Stop or the destructor skip the signals, while a later Stop
        // still rereads the file.
        m_parec.reset();
    }
    std::ifstream in(m_file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two bytes per sample, so a trailing odd byte is dropped.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
    return samples;
}

// The measuring program of bench/sound_bench.sh: plays a disc image digitally through the
// player's own drive code to the sound server, and reports
//   cpu SECONDS      the CPU this process used while playing SECONDS of audio, then the CPU
//                    of paplay playing the same samples, both as a share of one core;
//   latency ROUNDS   from Pause to silence and from Play (resume) to sound at the sink,
//                    measured on the recording of the sink's monitor (parec).
#include "platform/DigitalCdDrive.h"
#include "platform/VirtualCdDrive.h"
#include "platform/VirtualDrives.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// User plus system CPU time, for RUSAGE_SELF every thread of this process, for RUSAGE_CHILDREN the
// children already waited for.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps Qt events flowing for about ms, in slices of up to 20 ms of work and 20 ms of sleep, so
// the end may come a little late.
void RunEvents(std::chrono::milliseconds ms) {
    const auto end = TClock::now() + ms;
    while (TClock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Plays seconds of the image through the drive and then the same byte count through paplay,
// printing each one's CPU as a share of one core and the ratio of the two.
int Cpu(const std::string& cue, int seconds) {
    auto drive = MakeImageCdDrive(cue, MakeRealCdClock());
    bool ended = false;
    // The handler runs from the event loop, which is why the loop below pumps events while it
    // waits.
    drive->SetPlayEndHandler([&] { ended = true; });
    const double before = CpuSeconds(RUSAGE_SELF);
    const auto started = TClock::now();
    // Addresses run 75 frames to a second; this plays seconds × 75 frames starting at frame 150.
    drive->Play(150, 150 + seconds * 75);
    while (!ended)
        RunEvents(std::chrono::milliseconds(200));
    const double wall = std::chrono::duration<double>(TClock::now() - started).count();
    // Counts every thread of the process, the drive's playback threads included.
    const double ours = CpuSeconds(RUSAGE_SELF) - before;

    // The same samples through paplay.
    const TCueSheet sheet = ParseCueSheet(cue);
    const std::string raw = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/tunora_sound_bench.raw";
    {
        std::ifstream in(sheet.Sources[0].File, std::ios::binary);
        std::ofstream out(raw, std::ios::binary);
        // 2352 bytes a frame hold 588 stereo 16-bit samples; 10 seconds are 1,764,000 bytes, taken
        // from the start of the first source file.
        std::vector<char> bytes(std::size_t(seconds) * 75 * 2352);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        out.write(bytes.data(), in.gcount());
    }
    const auto paStarted = TClock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/paplay", "paplay", "--raw", "--format=s16le", "--rate=44100",
              "--channels=2", raw.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double paWall = std::chrono::duration<double>(TClock::now() - paStarted).count();
    // Only paplay has been waited for in this mode, so the children's total is its CPU alone.
    const double theirs = CpuSeconds(RUSAGE_CHILDREN);
    std::remove(raw.c_str());
    std::printf("tunora: %.1f s played, %.3f s CPU = %.2f%% of a core\n", wall, ours,
                100 * ours / wall);
    std::printf("paplay: %.1f s played, %.3f s CPU = %.2f%% of a core\n", paWall, theirs,
                100 * theirs / paWall);
    // Prints 0 when paplay showed no CPU, so nothing is divided by zero.
    std::printf("ratio tunora/paplay: %.2f\n", theirs > 0 ? (ours / wall) / (theirs / paWall) : 0);
    return 0;
}

// The monitor's samples as they arrive, with the time each block came.
class TMonitor {
public:
    // Starts parec recording the default sink's monitor into a pipe, and a thread that reads it;
    // when the pipe cannot be made nothing runs and Size stays 0.
    TMonitor() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/parec", "parec", "--raw", "--format=s16le", "--rate=44100",
                  "--channels=2", "--latency-msec=5", "--device=@DEFAULT_MONITOR@",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // The write end is closed here so the reader sees end of file once parec exits.
        close(fds[1]);
        m_fd = fds[0];
        m_thread = std::thread([this] {
            std::vector<std::int16_t> block(256);
            while (true) {
                // Reads of up to 512 bytes; end of file or an error stops the thread.
                const ssize_t got = read(m_fd, block.data(), block.size() * 2);
                if (got <= 0)
                    break;
                const auto now = TClock::now();
                std::lock_guard lock(m_mutex);
                // Whole stereo samples only; a split one waits for the next read.
                m_partial.insert(m_partial.end(), reinterpret_cast<char*>(block.data()),
                                 reinterpret_cast<char*>(block.data()) + got);
                std::size_t i = 0;
                for (; i + 4 <= m_partial.size(); i += 4) {
                    // A stereo sample counts as silent only when all four bytes are zero, so any
                    // faint signal counts as sound; every sample a read completes gets that read's
                    // time.
                    m_silent.push_back(std::all_of(m_partial.begin() + long(i),
                                                   m_partial.begin() + long(i) + 4,
                                                   [](char c) { return c == 0; }));
                    m_time.push_back(now);
                }
                m_partial.erase(m_partial.begin(), m_partial.begin() + long(i));
            }
        });
    }
    // parec is stopped first so the pipe reaches end of file and the reader thread can be joined;
    // the descriptor is closed only after the thread no longer reads it.
    ~TMonitor() {
        if (m_pid > 0) {
            kill(m_pid, SIGINT);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    std::size_t Size() {
        std::lock_guard lock(m_mutex);
        return m_silent.size();
    }
    // The arrival time of the first sample at or after index from whose silence is "silent".
    bool Find(std::size_t from, bool silent, std::size_t& at, TClock::time_point& when) {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = from; i < m_silent.size(); ++i)
            if (m_silent[i] == silent) {
                at = i;
                when = m_time[i];
                return true;
            }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_thread;
    // Bytes of an unfinished stereo sample left over from the previous read.
    std::vector<char> m_partial;
    std::mutex m_mutex;
    // One entry per stereo sample, with m_time kept parallel to it; both are guarded by m_mutex.
    std::vector<bool> m_silent;
    std::vector<TClock::time_point> m_time;
};

double Ms(TClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Each round starts or resumes playback and finds the first sound after that, then pauses and
// finds the first silence; a measure that does not arrive within its wait is left out of the
// results.
int Latency(const std::string& cue, int rounds) {
    auto drive = MakeImageCdDrive(cue, MakeRealCdClock());
    TMonitor monitor;
    // Half a second for parec to start recording before the first round.
    RunEvents(std::chrono::milliseconds(500));
    std::vector<double> toSound, toSilence;
    for (int round = 0; round < rounds; ++round) {
        // Only samples arriving after mark belong to this round.
        std::size_t mark = monitor.Size(), at = 0;
        TClock::time_point when;
        const auto play = TClock::now();
        if (round == 0)
            drive->Play(150, 150 + 75 * 60);
        else
            drive->Resume();
        RunEvents(std::chrono::milliseconds(700));
        // The time includes parec's own buffering, since it is when the reader thread received the
        // block.
        if (monitor.Find(mark, false, at, when))
            toSound.push_back(Ms(when - play));
        mark = monitor.Size();
        const auto pause = TClock::now();
        drive->Pause();
        RunEvents(std::chrono::milliseconds(500));
        // The search starts one sample before the pause mark, so output already silent counts;
        // taking the later of when and pause keeps the figure from going below zero.
        if (monitor.Find(std::max<std::size_t>(mark, 1) - 1, true, at, when))
            toSilence.push_back(Ms(std::max(when, pause) - pause));
    }
    drive->Stop();
    auto report = [](const char* what, std::vector<double> values) {
        if (values.empty()) {
            std::printf("%s: not measured\n", what);
            return;
        }
        std::sort(values.begin(), values.end());
        // values[size / 2] is the upper of the two middles for an even count: with four rounds it
        // is the third smallest.
        std::printf("%s: median %.0f ms, worst %.0f ms over %zu rounds\n", what,
                    values[values.size() / 2], values.back(), values.size());
    };
    report("Play to sound", toSound);
    report("Pause to silence", toSilence);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Arguments are the cue sheet, the mode and a count; an unknown mode also returns 2.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CUE cpu SECONDS | CUE latency ROUNDS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "cpu")
        return Cpu(argv[1], std::atoi(argv[3]));
    if (mode == "latency")
        return Latency(argv[1], std::atoi(argv[3]));
    return 2;
}

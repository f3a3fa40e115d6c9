// Pieces several benchmarks share: a BMP picture of given pixels, and a listening socket or a
// free port on 127.0.0.1.
#pragma once

#include "albumdb/AlbumStreams.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <streambuf>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A 24-bit BMP file of width x height pixels over rows, the pixel rows bottom up, each padded
// to a multiple of four bytes.
inline std::string BmpFile(int width, int height, const std::string& rows) {
    TMemoryStream s;
    s.WriteBytes("BM");
    s.WriteUInt32(std::uint32_t(54 + rows.size()));
    s.WriteUInt32(0);
    s.WriteUInt32(54);
    s.WriteUInt32(40);
    s.WriteInt32(width);
    s.WriteInt32(height);
    s.WriteWord(1);
    s.WriteWord(24);
    for (int i = 0; i < 6; ++i)
        s.WriteUInt32(0);
    s.WriteBytes(rows);
    return s.TakeData();
}

// A socket bound to 127.0.0.1 (address reuse on) on a port the system chose, which goes to
// port.
inline int BindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

// A port nobody listens on right now.
inline int FreePort() {
    int port = 0;
    ::close(BindLoopback(port));
    return port;
}

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The least, middle and greatest of a series of figures (at least one).
struct TSpread {
    double Min = 0, Median = 0, Max = 0;
};
inline TSpread Spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0)
        return {};
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}
// "min/median/max" with two decimals.
inline std::string SpreadText(const TSpread& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", s.Min, s.Median, s.Max);
    return text;
}

// A program run to its end: its wall time and the processor time of all its threads (user
// and system, from the kernel's accounting of the waited-for child).
struct TChildRun {
    int Status = -1; // exit status; -1 when it did not end normally
    double Wall = 0, Cpu = 0;
};
inline TChildRun RunChild(const std::vector<std::string>& args,
                          const char* stdoutPath = "/dev/null",
                          const char* stderrPath = "/dev/null") {
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int out = ::open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(stderrPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    TChildRun run;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.Wall = Seconds(Clock::now() - start);
    run.Cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Counts what is written and keeps nothing: a download's sink.
class TCountingBuf : public std::streambuf {
public:
    std::int64_t Count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        Count += n;
        return n;
    }
    int overflow(int c) override {
        ++Count;
        return c;
    }
};

} // namespace bench

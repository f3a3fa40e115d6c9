// Pieces several benchmarks share: a BMP picture of given pixels, and a listening socket or a
// free port on 127.0.0.1.
#pragma once

#include "albumdb/AlbumStreams.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <streambuf>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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

// What the parts of the socket (net/WSocket*.cpp) share among themselves; no other file uses it.
#pragma once

#include "net/WSocket.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/ioctl.h>

// Where a lookup running on its own thread hands its answer back: the socket's notification
// target while the socket lives, nullptr afterwards.
struct TCustomWSocket::TLookup {
    std::mutex mutex;
    QObject* target = nullptr;
};

namespace SocketDetail {

inline std::string DottedText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

inline int Pending(int fd, bool& ok) {
    int count = 0;
    ok = ioctl(fd, FIONREAD, &count) == 0;
    return ok ? count : 0;
}

} // namespace SocketDetail

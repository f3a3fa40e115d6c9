// The server side of the socket: binding and listening, accepting, and taking over an
// accepted connection.
#include "net/WSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Checks port, protocol and address in that order, and each failure raises and returns before any
// socket exists. A host name is resolved by ResolveHost, which can block for up to the resolve
// time-out.
void TCustomWSocket::Listen() {
    if (!m_portAssigned) {
        RaiseException("listen: port not assigned");
        return;
    }
    if (!m_protoAssigned) {
        RaiseException("listen: protocol not assigned");
        return;
    }
    if (!m_addrAssigned) {
        RaiseException("listen: address not assigned");
        return;
    }
    uint32_t address = 0;
    if (!ResolveHost(m_addr, address))
        throw ESocketException("SetAddr: Cannot convert host address '" + PrintableText(m_addr) +
                               "'");
    // The socket is made non-blocking and close-on-exec in the same call, so it needs no fcntl
    // afterwards.
    m_handle = ::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_protoNum);
    if (m_handle == INVALID_SOCKET) {
        SocketError("socket", ErrnoToWinsock(errno));
        return;
    }
    m_closeReported = false;
    int on = 1;
    // SO_REUSEADDR lets the port be bound again while an earlier connection on it still lingers;
    // the result of setsockopt is not checked.
    setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(m_portNum));
    local.sin_addr.s_addr = address;
    if (::bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // errno is read before close, because close may overwrite it.
        const int error = ErrnoToWinsock(errno);
        ::close(m_handle);
        m_handle = INVALID_SOCKET;
        SocketError("Bind", error);
        return;
    }
    // ChangeState runs handlers that may destroy this socket. The shared alive flag copied here
    // outlives it and says whether members may still be touched.
    auto alive = m_alive;
    ChangeState(wsBound);
    if (!*alive)
        return;
    // A datagram socket accepts no connections, so it stays bound and only gets its notifiers.
    if (m_type == SOCK_DGRAM) {
        CreateNotifiers();
        return;
    }
    // The kernel queues up to 5 connections that are not yet accepted.
    if (::listen(m_handle, 5) != 0) {
        SocketError("Listen", ErrnoToWinsock(errno));
        return;
    }
    ChangeState(wsListening);
    if (*alive)
        CreateNotifiers();
}

// Returns the accepted descriptor, already non-blocking and close-on-exec, for Dup to take over;
// this socket keeps listening.
int TCustomWSocket::Accept() {
    if (m_state != wsListening) {
        RaiseException("not a listening socket");
        return INVALID_SOCKET;
    }
    const int handle = ::accept4(m_handle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        SocketError("Accept", ErrnoToWinsock(errno));
        return INVALID_SOCKET;
    }
    return handle;
}

// If closing the old handle fails, the socket is left with no handle, the error is reported, and
// newHandle is not taken over.
void TCustomWSocket::Dup(int newHandle) {
    if (newHandle < 0) {
        SocketError("Dup", WSAENOTSOCK);
        return;
    }
    if (m_handle != INVALID_SOCKET && ::close(m_handle) != 0) {
        const int error = ErrnoToWinsock(errno);
        m_handle = INVALID_SOCKET;
        SocketError("Dup (closesocket)", error);
        return;
    }
    DestroyNotifiers();
    m_handle = newHandle;
    ::fcntl(m_handle, F_SETFL, ::fcntl(m_handle, F_GETFL) | O_NONBLOCK);
    m_closeReported = false;
    m_allSent = true;
    m_queue.clear();
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // If getpeername fails, the earlier remote address and port stay as they were.
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        m_remoteAddr = peer.sin_addr.s_addr;
        m_portNum = ntohs(peer.sin_port);
    }
    auto alive = m_alive;
    ChangeState(wsConnected);
    if (*alive)
        CreateNotifiers();
}

// The send queue: chunks of bytes that Send appends and that go out as the socket has room,
// never blocking the caller; Flush waits for them within a time-out.
#include "net/WSocket.h"

#include <QObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

TBuffer::TBuffer(int size) {
    // A size of zero or less gives 1514 bytes.
    m_data.resize(size <= 0 ? 1514 : size);
}

// Copies as much as fits and returns that count: with size 10, wrCount 7 and len 5, three bytes
// are copied.
int TBuffer::Write(const char* data, int len) {
    const int room = int(m_data.size()) - m_wrCount;
    const int count = std::max(0, std::min(room, len));
    if (count > 0)
        std::memcpy(m_data.data() + m_wrCount, data, count);
    m_wrCount += count;
    return count;
}

const char* TBuffer::Peek(int& len) const {
    // The unread bytes run from rdCount up to wrCount.
    len = m_wrCount - m_rdCount;
    return m_data.data() + m_rdCount;
}

void TBuffer::Remove(int len) {
    // The length is clamped to the unread bytes. Once all are read, both counters go back to zero,
    // so the buffer fills from its start again.
    m_rdCount += std::max(0, std::min(len, m_wrCount - m_rdCount));
    if (m_rdCount >= m_wrCount)
        m_rdCount = m_wrCount = 0;
}

// Unread bytes move to the front, and any beyond the new size are cut off.
void TBuffer::SetBufSize(int size) {
    if (size <= 0)
        size = 1514;
    std::string unread = m_data.substr(m_rdCount, m_wrCount - m_rdCount);
    if (int(unread.size()) > size)
        unread.resize(size);
    m_data.assign(size, '\0');
    std::memcpy(m_data.data(), unread.data(), unread.size());
    m_rdCount = 0;
    m_wrCount = int(unread.size());
}
void TCustomWSocket::DoWrite(int error) {
    auto alive = m_alive;
    // Called when the socket is writable. OnDataSent fires only after the whole queue has gone
    // out.
    TryToSend();
    if (!*alive || m_handle == INVALID_SOCKET)
        return;
    UpdateNotifiers();
    if (m_allSent && OnDataSent)
        OnDataSent(this, uint16_t(error));
}
// Sends from the front chunk until the socket would block. The last chunk is emptied but kept, so
// Send can keep appending to it.
void TCustomWSocket::TryToSend() {
    while (!m_queue.empty() && m_handle != INVALID_SOCKET) {
        TBuffer& chunk = *m_queue.front();
        int len = 0;
        const char* data = chunk.Peek(len);
        if (len > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
            // SIGPIPE. Urgent sends go out of band.
            const int flags = MSG_NOSIGNAL | (m_sendFlags == wsSendUrgent ? MSG_OOB : 0);
            ssize_t sent;
            if (m_type == SOCK_DGRAM) {
                sockaddr_in remote{};
                remote.sin_family = AF_INET;
                remote.sin_port = htons(uint16_t(m_portNum));
                remote.sin_addr.s_addr = m_remoteAddr;
                // Each chunk goes to m_remoteAddr and m_portNum as one datagram.
                sent = ::sendto(m_handle, data, len, flags, reinterpret_cast<sockaddr*>(&remote),
                                sizeof remote);
            } else {
                sent = WriteSome(data, len, flags);
            }
            if (sent < 0) {
                const int error = ErrnoToWinsock(errno);
                if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
                    m_allSent = false;
                    break;
                }
                // These errors mean the connection is gone. m_closeReported is set before
                // InternalClose, and the close is reported here through OnSessionClosed.
                if (error == WSAECONNRESET || error == WSAENOTSOCK || error == WSAENOTCONN ||
                    error == WSAEINVAL) {
                    auto alive = m_alive;
                    m_closeReported = true;
                    InternalClose();
                    if (*alive && OnSessionClosed)
                        OnSessionClosed(this, uint16_t(error));
                    return;
                }
                SocketError("TryToSend failed", error);
                return;
            }
            chunk.Remove(int(sent));
            // After a partial write, the rest stays at the front of the chunk for the next
            // writable event.
            if (sent < len) {
                m_allSent = false;
                break;
            }
        }
        // Empty chunks are removed only while another one follows.
        if (m_queue.size() > 1) {
            m_queue.pop_front();
        } else {
            m_allSent = true;
            break;
        }
    }
    if (m_queue.empty())
        m_allSent = true;
    UpdateNotifiers();
}

int TCustomWSocket::BufferedBytes() const {
    // Sums the unsent bytes of every chunk.
    int total = 0;
    for (const auto& chunk : m_queue) {
        int len = 0;
        chunk->Peek(len);
        total += len;
    }
    return total;
}

void TCustomWSocket::PostWrite() {
    // At most one queued DoWrite is outstanding; the flag is cleared when it runs.
    if (m_writePosted)
        return;
    m_writePosted = true;
    auto alive = m_alive;
    QMetaObject::invokeMethod(
        m_target.get(),
        [this, alive] {
            if (!*alive)
                return;
            m_writePosted = false;
            if (m_handle != INVALID_SOCKET && !m_paused && m_state == wsConnected)
                DoWrite(0);
        },
        Qt::QueuedConnection);
}

// Returns len even when the bytes are only queued, or -1 when not connected; a negative len sends
// nothing. A new chunk is made only when the last one is full.
int TCustomWSocket::Send(const void* data, int len) {
    if (m_state != wsConnected) {
        SocketError("Send", WSAENOTCONN);
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    int left = std::max(0, len);
    if (left > 0)
        m_allSent = false;
    while (left > 0) {
        // A stream takes what is left in one chunk, which goes out in one write when the
        // socket has room; each chunk of a datagram socket is a datagram of its own.
        if (m_queue.empty() || m_queue.back()->WrCount() >= m_queue.back()->BufSize())
            m_queue.push_back(std::make_unique<TBuffer>(
                m_type == SOCK_DGRAM ? ChunkSize : std::max(left, int(ChunkSize))));
        const int written = m_queue.back()->Write(bytes, left);
        bytes += written;
        left -= written;
    }
    TryToSend();
    // When everything went out at once, a DoWrite is posted so OnDataSent still fires, after Send
    // has returned.
    if (m_allSent && m_handle != INVALID_SOCKET)
        PostWrite();
    return len;
}

int TCustomWSocket::SendStr(const std::string& text) {
    return Send(text.data(), int(text.size()));
}
void TCustomWSocket::Flush() {
    using Clock = std::chrono::steady_clock;
    // Waits FlushTimeout seconds, or 60 when that is zero or negative. Each round polls 50 ms for
    // room to write, then runs MessageLoop so other events go on.
    const auto end = Clock::now() + std::chrono::seconds(FlushTimeout > 0 ? FlushTimeout : 60);
    auto alive = m_alive;
    while (*alive && m_handle != INVALID_SOCKET && !m_queue.empty() && Clock::now() < end) {
        TryToSend();
        if (!*alive || m_handle == INVALID_SOCKET || m_allSent)
            break;
        pollfd entry{m_handle, POLLOUT, 0};
        ::poll(&entry, 1, 50);
        MessageLoop();
    }
}

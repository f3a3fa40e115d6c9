// Receiving: data as it arrives, the line mode of ReadLine, and the waits of ReadLine and
// Wait (a local message loop, or the caller's wait control).
#include "net/WSocket.h"
#include "net/WSocketInternal.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

using namespace SocketDetail;

bool TWaitCtrl::WaitFor(int timeoutSeconds, const std::function<bool()>& done) {
    // Seconds are converted to milliseconds for PumpUntil.
    return PumpUntil(done, timeoutSeconds * 1000);
}
void TCustomWSocket::DoRead(int error) {
    ReceiveStep(error);
}

// One readiness event can drain several buffers. Each pass feeds the line reader, calls
// OnDataAvailable, or reads and discards 1024 bytes when nothing consumes the data.
void TCustomWSocket::ReceiveStep(int error) {
    auto alive = m_alive;
    for (;;) {
        // Reset on each pass so that an error left by the handler's own Receive ends the loop.
        m_lastError = 0;
        if (m_lineReading) {
            PollLine();
        } else if (OnDataAvailable) {
            OnDataAvailable(this, uint16_t(error));
        } else {
            char discard[1024];
            // The discard pass ends once the socket has nothing more to give.
            if (Receive(discard, sizeof discard) < 0 && m_lastError == WSAEWOULDBLOCK)
                return;
        }
        if (!*alive || m_handle == INVALID_SOCKET)
            return;
        // This is checked after the handler because the TLS close notice is only seen by a read.
        if (TlsPeerClosed()) {
            // A server may keep the connection open after its close notice.
            DoClose(0);
            return;
        }
        // A paused socket leaves its data unread until it resumes.
        if (m_lastError != 0 || m_paused)
            return;
        if (m_lineReading || m_lineDone)
            return; // a line reader takes the rest when it asks again
        bool ok = false;
        // PendingBytes also counts bytes that TLS has already decrypted and buffered. No new
        // readiness event would announce those, so they are read here.
        if (PendingBytes(ok) == 0 || !ok)
            return;
    }
}

// Reads one byte at a time so that nothing past the newline is taken from the socket. A carriage
// return is dropped, and the line ends at a newline, at close, or at LineMax characters.
void TCustomWSocket::PollLine() {
    auto alive = m_alive;
    while (m_lineReading && m_handle != INVALID_SOCKET) {
        bool ok = false;
        const int count = PendingBytes(ok);
        if (!ok) {
            m_lineReading = false;
            SocketError("ioctlSocket", ErrnoToWinsock(errno));
            return;
        }
        if (count == 0)
            return;
        // count is a snapshot; at most that many bytes are read before the pending count is
        // checked again.
        for (int i = 0; i < count; ++i) {
            char c;
            const long got = ReadSome(&c, 1);
            // ReadSome also gives ECONNRESET for a failed TLS session. m_lineDone is set only if
            // some text came: "abc" followed by a close ends a line "abc", but a close with
            // nothing read ends no line.
            if (got == 0 || (got < 0 && errno == ECONNRESET)) {
                // The peer closed: the line ends with what came.
                m_lineReading = false;
                m_lineDone = !m_line.empty();
                InternalClose();
                return;
            }
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                m_lineReading = false;
                SocketError("ReadLine", ErrnoToWinsock(errno));
                return;
            }
            ++m_readCount;
            if (c == '\n') {
                m_lineReading = false;
                m_lineDone = true;
                return;
            }
            if (c == '\r')
                continue;
            m_line += c;
            // With LineMax 80, the 80th kept character ends the line; OnLineTooLong fires, and the
            // line still counts as done.
            if (int(m_line.size()) >= LineMax) {
                m_lineReading = false;
                m_lineDone = true;
                if (OnLineTooLong)
                    OnLineTooLong(this);
                return;
            }
        }
        if (!*alive)
            return;
    }
}
// Returns -1 with m_lastError set to a Winsock code, and reads nothing when size is negative.
int TCustomWSocket::Receive(void* buffer, int size) {
    if (m_handle == INVALID_SOCKET) {
        m_lastError = WSAENOTSOCK;
        return -1;
    }
    const long got = ReadSome(buffer, std::max(0, size));
    if (got < 0) {
        m_lastError = ErrnoToWinsock(errno);
        return -1;
    }
    m_readCount += got;
    return int(got);
}

std::string TCustomWSocket::ReceiveStr() {
    bool ok = false;
    // Reads only what is waiting now, and returns empty on a closed socket or when the count
    // cannot be read.
    const int count = m_handle == INVALID_SOCKET ? 0 : PendingBytes(ok);
    std::string text(std::max(count, 0), '\0');
    if (count <= 0)
        return {};
    const int got = Receive(text.data(), count);
    text.resize(std::max(got, 0));
    return text;
}

// Without a wait control and outside multi-threaded mode, ReadLine gets an exception and other
// callers get WSANO_DATA through SocketError; both then get false.
bool TCustomWSocket::WaitForCondition(int timeoutSeconds, const std::function<bool()>& done,
                                      const std::string& label) {
    if (MultiThreaded)
        return PumpUntil(done, timeoutSeconds * 1000);
    if (!WaitCtrl) {
        if (label == "ReadLine")
            RaiseException("No wait object assigned");
        else
            SocketError(label, WSANO_DATA);
        return false;
    }
    return WaitCtrl->WaitFor(timeoutSeconds, done);
}

bool TCustomWSocket::ReadLine(int timeoutSeconds, std::string& line) {
    line.clear();
    if (!MultiThreaded && !WaitCtrl) {
        RaiseException("No wait object assigned");
        return false;
    }
    m_line.clear();
    m_lineDone = false;
    m_lineReading = true;
    auto alive = m_alive;
    // Data that is already waiting is tried first, so a complete line costs no wait.
    PollLine();
    if (!*alive)
        return false;
    // Only waits when no line has ended yet.
    if (m_lineReading)
        WaitForCondition(
            timeoutSeconds, [this] { return !m_lineReading; }, "ReadLine");
    if (!*alive)
        return false;
    // Cleared so that data arriving after a time-out is not added to a line this call has already
    // returned.
    m_lineReading = false;
    line = m_line;
    const bool done = m_lineDone;
    m_lineDone = false;
    m_line.clear();
    // True only for a line ended by a newline, by LineMax, or by a close after some text. After a
    // time-out, line still holds the partial text.
    return done;
}

bool TCustomWSocket::Wait(int timeoutSeconds, TSocketState state) {
    if (m_state == state)
        return true;
    // A wait for wsConnected also ends on wsClosed, so a refused connection does not use up the
    // whole time-out; Wait then returns false.
    auto reached = [this, state] {
        return m_state == state || (state == wsConnected && m_state == wsClosed);
    };
    WaitForCondition(timeoutSeconds, reached, "TWSocket.Wait");
    return m_state == state;
}

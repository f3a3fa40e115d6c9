// The socket object: its life, state and error reports, the properties settable while it is
// closed, connecting, the readiness notifiers and the events they deliver, and closing.
// The other parts live beside it: error texts (WSocketErrors.cpp), name lookups
// (WSocketLookup.cpp), listening (WSocketListen.cpp), the send queue (WSocketSend.cpp) and
// receiving and waiting (WSocketReceive.cpp).
//
// Sections:
//   life and state    construction, destruction, state changes, error reports
//   properties        address, port, protocol and send flags, settable while closed
//   connecting        Connect and the options it sets
//   events            the readiness notifiers and what their activations mean
//   closing           Shutdown, Close, Abort and the close every path ends in
//   addresses         the peer's address and the bound port; pausing the events
#include "net/WSocket.h"
#include "net/WSocketInternal.h"

#include <QObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace SocketDetail;

namespace {

// Decides whether SetPort and SetProto read the text as a number or look it up as a name; empty
// text gives false, but both callers return before this on empty text.
bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Digits from the start until the first non-digit; false when the number exceeds limit.
bool LeadingNumber(const std::string& text, long limit, long& value) {
    // Reset first, so text whose first character is not a digit gives 0 and true, and digits after
    // a non-digit are ignored ("25abc" gives 25).
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Checking after every digit keeps value at most limit*10+9, so a long run of digits
        // cannot overflow; with limit 65535, "70000" passes 7000 and fails on its fifth digit.
        value = value * 10 + (c - '0');
        if (value > limit)
            return false;
    }
    return true;
}

} // namespace

// ---- life and state

TCustomWSocket::TCustomWSocket() : m_target(std::make_unique<QObject>()) {
    m_target->setObjectName("XSocketWindowClass");
    // The lookup state is shared and guarded by its mutex; the destructor clears target under that
    // mutex, so anything still holding the shared state can tell the event object is gone.
    m_lookup = std::make_shared<TLookup>();
    m_lookup->target = m_target.get();
}

TCustomWSocket::~TCustomWSocket() {
    // Set before anything else: m_destroying keeps InternalClose from reporting OnSessionClosed,
    // and clearing the shared alive flag tells every holder of a copy, such as the queued connect
    // failure in Connect, that this object no longer exists.
    m_destroying = true;
    *m_alive = false;
    {
        std::lock_guard<std::mutex> lock(m_lookup->mutex);
        m_lookup->target = nullptr;
    }
    m_lookupId = 0;
    m_tls.reset();
    // The descriptor is closed directly, not through InternalClose, so no state change or event is
    // raised during destruction.
    if (m_handle != INVALID_SOCKET)
        ::close(m_handle);
    m_handle = INVALID_SOCKET;
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

// OnChangeState fires only on a real change; a handler may destroy the socket, which is why
// callers copy m_alive before calling this and test it afterwards.
void TCustomWSocket::ChangeState(TSocketState newState) {
    const TSocketState old = m_state;
    m_state = newState;
    if (old != newState && OnChangeState)
        OnChangeState(this, old, newState);
}

// With OnError set, the message is not passed on and nothing is thrown, so every caller returns
// right after this call; without a handler the message is thrown.
void TCustomWSocket::RaiseException(const std::string& message) {
    if (OnError)
        OnError(this);
    else
        throw ESocketException(message);
}

// The text puts the code and function name first, then the description from SocketErrorDesc.
void TCustomWSocket::SocketError(const std::string& label, int error) {
    const std::string text = "Error " + std::to_string(error) + " in function " + label + "\r\n" +
                             SocketErrorDesc(error);
    // A reset or not-connected error on an open socket closes it first; InternalClose may report
    // OnSessionClosed and the handler may delete this object, in which case nothing more is
    // recorded or raised.
    if ((error == WSAECONNRESET || error == WSAENOTCONN) && m_state != wsClosed) {
        auto alive = m_alive;
        InternalClose();
        if (!*alive)
            return;
    }
    // Stored before RaiseException so the code is current when OnError runs.
    m_lastError = error;
    RaiseException(text);
}

// ---- properties

void TCustomWSocket::SetAddr(const std::string& text) {
    const std::string value = Trim(text);
    // Setting the same trimmed value is a no-op even while open; any real change is allowed only
    // when closed.
    if (value == m_addr && m_addrAssigned == !value.empty())
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Addr if not closed");
        return;
    }
    m_addr = value;
    m_addrAssigned = !value.empty();
    // Cleared so the next Connect resolves the new address again.
    m_addrResolved = false;
}

void TCustomWSocket::SetPort(const std::string& text) {
    const std::string value = Trim(text);
    if (value == m_port && m_portAssigned == !value.empty())
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Port if not closed");
        return;
    }
    if (value.empty()) {
        m_port.clear();
        m_portAssigned = false;
        return;
    }
    long number = 0;
    bool ok = false;
    // Text starting with a digit is a number (trailing characters ignored); other text is a
    // service name looked up for the current Proto, so changing Proto later does not convert the
    // port again.
    if (StartsWithDigit(value)) {
        ok = LeadingNumber(value, 65535, number);
    } else {
        // The reentrant form: sockets on several threads may convert names at once.
        servent storage{};
        servent* entry = nullptr;
        char buffer[1024];
        getservbyname_r(value.c_str(), m_proto.c_str(), &storage, buffer, sizeof buffer, &entry);
        if (entry) {
            // s_port is in network byte order; ntohs gives the host-order number, e.g. "smtp" with
            // proto "tcp" gives 25.
            number = ntohs(uint16_t(entry->s_port));
            ok = true;
        }
    }
    // On failure the old text stays in m_port but the port counts as unset, so Connect refuses
    // until a valid port is set; this throws even when OnError is set.
    if (!ok) {
        m_portAssigned = false;
        throw ESocketException("SetPort: Cannot convert port '" + PrintableText(value) + "'");
    }
    m_port = value;
    m_portNum = int(number);
    m_portAssigned = true;
}

void TCustomWSocket::SetProto(const std::string& text) {
    const std::string value = Trim(text);
    if (value == m_proto && m_protoAssigned == !value.empty())
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Proto if not closed");
        return;
    }
    // The text "not found" leaves Proto unchanged without an error.
    if (value == "not found")
        return;
    if (value.empty()) {
        m_proto.clear();
        m_protoAssigned = false;
        return;
    }
    long number = 0;
    bool ok = false;
    if (StartsWithDigit(value)) {
        // Protocol numbers range from 0 to 255.
        ok = LeadingNumber(value, 255, number);
    } else {
        protoent storage{};
        protoent* entry = nullptr;
        char buffer[1024];
        getprotobyname_r(value.c_str(), &storage, buffer, sizeof buffer, &entry);
        if (entry) {
            number = entry->p_proto;
            ok = true;
        }
    }
    if (!ok)
        throw ESocketException("SetProto: Cannot convert protocol '" + PrintableText(value) + "'");
    m_proto = value;
    m_protoNum = int(number);
    // Only UDP gives a datagram socket; "tcp", "6" or any other protocol gives a stream socket.
    m_type = m_protoNum == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    m_protoAssigned = true;
}

void TCustomWSocket::SetSendFlags(int flags) {
    // Only the two send-flag values are accepted.
    if (flags != wsSendNormal && flags != wsSendUrgent) {
        RaiseException("Invalid SendFlags");
        return;
    }
    m_sendFlags = flags;
}

// ---- connecting

void TCustomWSocket::SetLingerOption() {
    // Linger is left as the system default unless set; a handle is needed, so this runs only from
    // Connect after the socket exists, with LingerTimeout as the linger time.
    if (m_lingerOnOff == wsLingerNoSet)
        return;
    if (m_handle == INVALID_SOCKET) {
        RaiseException("Cannot set linger option at this time");
        return;
    }
    linger value{};
    value.l_onoff = m_lingerOnOff == wsLingerOn ? 1 : 0;
    value.l_linger = LingerTimeout;
    if (setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        SocketError("setsockopt(SO_LINGER)", ErrnoToWinsock(errno));
}

void TCustomWSocket::Connect() {
    if (m_handle != INVALID_SOCKET && m_state != wsClosed) {
        RaiseException("Connect: Socket already in use");
        return;
    }
    if (!m_portAssigned) {
        RaiseException("Connect: No Port Specified");
        return;
    }
    if (!m_addrAssigned) {
        RaiseException("Connect: No IP Address Specified");
        return;
    }
    if (!m_protoAssigned) {
        RaiseException("Connect: No Protocol Specified");
        return;
    }
    // Resolution happens once per address: SetAddr clears m_addrResolved, and a failure throws
    // even when OnError is set.
    if (!m_addrResolved) {
        uint32_t address = 0;
        if (!ResolveHost(m_addr, address))
            throw ESocketException("SetAddr: Cannot convert host address '" +
                                   PrintableText(m_addr) + "'");
        m_remoteAddr = address;
        m_addrResolved = true;
    }
    // IPv4 only; the socket is non-blocking, so connect below returns at once and completion comes
    // through the notifiers.
    m_handle = ::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_protoNum);
    if (m_handle == INVALID_SOCKET) {
        SocketError("Connect (socket)", ErrnoToWinsock(errno));
        return;
    }
    // Per-connection state starts fresh: the close is not yet reported and the send queue is
    // empty.
    m_closeReported = false;
    m_allSent = true;
    m_queue.clear();
    auto alive = m_alive;
    ChangeState(wsOpened);
    if (!*alive)
        return;

    // UDP has no handshake: bind to any local address and a system-chosen port, allow broadcast
    // when the remote is the broadcast address, and report connected at once with error 0.
    if (m_type == SOCK_DGRAM) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw ESocketException("winsock.bind failed, error #" +
                                   std::to_string(ErrnoToWinsock(errno)));
        socklen_t size = sizeof local;
        if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            throw ESocketException("winsock.getsockname failed, error #" +
                                   std::to_string(ErrnoToWinsock(errno)));
        if (m_remoteAddr == INADDR_BROADCAST) {
            int on = 1;
            if (setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
                SocketError("setsockopt(SO_BROADCAST)", ErrnoToWinsock(errno));
                return;
            }
        }
        CreateNotifiers();
        ChangeState(wsConnected);
        if (*alive && OnSessionConnected)
            OnSessionConnected(this, 0);
        return;
    }

    // Stream options are set before connect so they apply to the connection as it forms.
    SetLingerOption();
    int on = 1;
    if (setsockopt(m_handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        SocketError("setsockopt(SO_KEEPALIVE)", ErrnoToWinsock(errno));
        return;
    }
    if (setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        SocketError("setsockopt(SO_REUSEADDR)", ErrnoToWinsock(errno));
        return;
    }
    if (NoDelay && setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        SocketError("setsockopt(TCP_NODELAY)", ErrnoToWinsock(errno));
        return;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(m_portNum));
    remote.sin_addr.s_addr = m_remoteAddr;
    const int result = ::connect(m_handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    const int error = result == 0 ? 0 : errno;
    // Immediate success is handled like a pending connect: the state becomes wsConnecting and
    // OnWriteReady reports the outcome once the socket turns writable.
    if (result == 0 || error == EINPROGRESS || error == EWOULDBLOCK) {
        ChangeState(wsConnecting);
        if (*alive)
            CreateNotifiers();
        return;
    }
    // Refusals and unreachable hosts can be known at once on Linux; Windows reports them
    // when the connect completes, and so do we, after this call has returned.
    if (error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH ||
        error == ETIMEDOUT || error == ECONNRESET) {
        // An immediate failure is reported later through a queued call, so no OnSessionConnected
        // runs inside Connect; the write notifier is disabled so only the queued call reports it,
        // and it is dropped if the object died or the state moved on meanwhile.
        ChangeState(wsConnecting);
        if (!*alive)
            return;
        CreateNotifiers();
        m_writeNotifier->setEnabled(false);
        const int code = ErrnoToWinsock(error);
        QMetaObject::invokeMethod(
            m_target.get(),
            [this, alive, code] {
                if (*alive && m_state == wsConnecting)
                    DoConnectCompleted(code);
            },
            Qt::QueuedConnection);
        return;
    }
    // Any other connect error is reported at once and Connect returns without a notifier.
    m_lastError = ErrnoToWinsock(error);
    SocketError("Connect", m_lastError);
}

// ---- events

void TCustomWSocket::CreateNotifiers() {
    // Both notifiers use m_target as context, so their connections end when m_target is destroyed.
    DestroyNotifiers();
    m_readNotifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Read);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_handle, QSocketNotifier::Write);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_target.get(),
                     [this] { OnReadReady(); });
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_target.get(),
                     [this] { OnWriteReady(); });
    UpdateNotifiers();
}

void TCustomWSocket::DestroyNotifiers() {
    // Qt allows a notifier to be deleted while its own activation is being handled.
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

// Read readiness is watched while the socket is open and not connecting; write readiness only
// while a connect is pending or queued data waits for room, as Windows reports it.
void TCustomWSocket::UpdateNotifiers() {
    // Before CreateNotifiers there is nothing to enable.
    if (!m_readNotifier)
        return;
    const bool open = m_handle != INVALID_SOCKET && !m_paused;
    // Read events are off while connecting, so the first event of a pending connect is always the
    // write readiness that OnWriteReady treats as its outcome.
    m_readNotifier->setEnabled(open && m_state != wsConnecting);
    // A TLS handshake asks for room to send only when it has something to send.
    const bool wantWrite = TlsHandshaking() ? TlsWantsWrite() : !m_allSent;
    m_writeNotifier->setEnabled(open && (m_state == wsConnecting || wantWrite));
}
// During a connect, writability means the attempt finished; SO_ERROR gives its result, 0 for
// success; otherwise writability drives the TLS handshake or sends queued data.
void TCustomWSocket::OnWriteReady() {
    if (m_paused || m_handle == INVALID_SOCKET)
        return;
    if (m_state == wsConnecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        DoConnectCompleted(ErrnoToWinsock(error));
        return;
    }
    if (TlsHandshaking()) {
        TlsHandshakeStep();
        return;
    }
    DoWrite(0);
}

// On a listening socket readability means a connection waits to be accepted.
void TCustomWSocket::OnReadReady() {
    if (m_paused || m_handle == INVALID_SOCKET)
        return;
    if (m_state == wsListening) {
        if (OnSessionAvailable)
            OnSessionAvailable(this, 0);
        return;
    }
    if (TlsHandshaking()) {
        TlsHandshakeStep();
        return;
    }
    bool ok = false;
    const int count = PendingBytes(ok);
    if (ok && count > 0) {
        DoRead(0);
        return;
    }
    // Readable with nothing pending: the peer closed or reset the connection (or an empty
    // datagram came).
    char probe;
    // A peek of one byte tells data, close and error apart without taking anything from the
    // stream.
    const ssize_t result = ::recv(m_handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    // A stream read of 0 is an orderly close, while a datagram of length 0 is data; EAGAIN,
    // EWOULDBLOCK and EINTR mean a spurious wake-up and are ignored.
    if (result > 0 || (result == 0 && m_type == SOCK_DGRAM)) {
        DoRead(0);
    } else if (result == 0) {
        DoClose(0);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        DoClose(ErrnoToWinsock(errno));
    }
}

void TCustomWSocket::DoConnectCompleted(int error) {
    // Guards against a second report, e.g. when a queued failure arrives after the socket already
    // left wsConnecting.
    if (m_state != wsConnecting)
        return;
    auto alive = m_alive;
    if (error == 0) {
        ChangeState(wsConnected);
        if (!*alive)
            return;
        UpdateNotifiers();
    } else if (m_readNotifier) {
        // The failed socket stays readable and writable: nothing more is reported from it.
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
    }
    // The handler runs while the state is still wsConnecting on failure, and the socket is closed
    // only afterwards, unless the handler closed or destroyed it.
    if (OnSessionConnected)
        OnSessionConnected(this, uint16_t(error));
    if (!*alive)
        return;
    if (error != 0 && m_state != wsClosed)
        InternalClose();
}
void TCustomWSocket::DoClose(int error) {
    // While connecting, failures are reported through DoConnectCompleted instead.
    if (m_state == wsConnecting)
        return;
    auto alive = m_alive;
    // Data that arrived with the close is delivered first.
    bool ok = false;
    // Bytes still readable are passed on before the close is reported.
    if (!TlsPeerClosed() && PendingBytes(ok) > 0 && ok) {
        ReceiveStep(0);
        if (!*alive)
            return;
    }
    if (m_lineReading) {
        m_lineReading = false;
        // A line read in progress ends at the close; a partial line counts as a finished line only
        // if it holds text.
        m_lineDone = !m_line.empty();
    }
    if (!m_closeReported && OnSessionClosed) {
        // Marked before the call so a close raised from inside the handler does not report a
        // second time.
        m_closeReported = true;
        OnSessionClosed(this, uint16_t(error));
        if (!*alive)
            return;
    }
    m_closeReported = true;
    if (m_state != wsClosed)
        InternalClose();
}

// ---- closing

void TCustomWSocket::Shutdown(int how) {
    // how is 0 for reads, 1 for writes and anything else for both.
    if (m_handle != INVALID_SOCKET)
        ::shutdown(m_handle, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

// The graceful path: TLS is ended, both directions shut down, then the descriptor closed; an
// already closed socket is left alone.
void TCustomWSocket::Close() {
    if (m_state == wsClosed && m_handle == INVALID_SOCKET)
        return;
    EndTls(true);
    Shutdown(2);
    InternalClose();
}

// The lookup and queued data are dropped; on a connected socket a linger time of 0 makes the close
// send a reset instead of finishing the stream.
void TCustomWSocket::Abort() {
    CancelDnsLookup();
    m_queue.clear();
    m_allSent = true;
    if (m_handle != INVALID_SOCKET && m_state == wsConnected) {
        // A hard close: the connection is reset instead of finished.
        linger value{};
        value.l_onoff = 1;
        value.l_linger = 0;
        setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    }
    InternalClose();
}
// Every close path ends here, and a second call does nothing; notifiers go before the descriptor
// so none stays attached to a closed handle.
void TCustomWSocket::InternalClose() {
    if (m_state == wsClosed && m_handle == INVALID_SOCKET)
        return;
    DestroyNotifiers();
    EndTls(false);
    if (m_handle != INVALID_SOCKET) {
        // POSIX close does not fail with "would block"; the descriptor is gone in any case.
        ::close(m_handle);
        m_handle = INVALID_SOCKET;
    }
    m_queue.clear();
    m_allSent = true;
    if (m_lineReading) {
        m_lineReading = false;
        m_lineDone = !m_line.empty();
    }
    auto alive = m_alive;
    // The state is wsClosed before OnSessionClosed runs, and this path always reports error 0,
    // unlike DoClose.
    ChangeState(wsClosed);
    if (!*alive)
        return;
    if (!m_closeReported && OnSessionClosed && !m_destroying) {
        m_closeReported = true;
        OnSessionClosed(this, 0);
    }
    m_closeReported = true;
}

// ---- addresses

std::string TCustomWSocket::GetPeerAddr() {
    // Returns the text "error" instead of raising when not connected.
    if (m_state != wsConnected || m_handle == INVALID_SOCKET)
        return "error";
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        SocketError("GetPeerName", ErrnoToWinsock(errno));
        return "error";
    }
    return DottedText(peer.sin_addr.s_addr);
}

// Reports the local port, e.g. the one the system chose for a socket bound to port 0.
std::string TCustomWSocket::GetXPort() {
    if (m_handle == INVALID_SOCKET ||
        (m_state != wsBound && m_state != wsConnected && m_state != wsListening))
        return "error";
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return "error";
    return std::to_string(ntohs(local.sin_port));
}
// With m_paused set UpdateNotifiers turns both notifiers off, and pending input stays in the
// socket until Resume enables them again.
void TCustomWSocket::Pause() {
    m_paused = true;
    UpdateNotifiers();
}

void TCustomWSocket::Resume() {
    m_paused = false;
    UpdateNotifiers();
}

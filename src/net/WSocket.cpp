#include "net/WSocket.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// Digits from the start until the first non-digit; false when the number exceeds limit.
bool LeadingNumber(const std::string& text, long limit, long& value) {
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > limit)
            return false;
    }
    return true;
}

// A dotted IPv4 address, in network order.
bool DottedAddress(const std::string& text, uint32_t& address) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

std::string DottedText(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

int Pending(int fd, bool& ok) {
    int count = 0;
    ok = ioctl(fd, FIONREAD, &count) == 0;
    return ok ? count : 0;
}

} // namespace

std::string SocketErrorDesc(int error) {
    static const std::map<int, const char*> texts = {
        {0, "No Error"},
        {WSAEINTR, "Interrupted system call"},
        {WSAEBADF, "Bad file number"},
        {WSAEACCES, "Permission denied"},
        {WSAEFAULT, "Bad address"},
        {WSAEINVAL, "Invalid argument"},
        {WSAEMFILE, "Too many open files"},
        {WSAEWOULDBLOCK, "Operation would block"},
        {WSAEINPROGRESS, "Operation now in progress"},
        {WSAEALREADY, "Operation already in progress"},
        {WSAENOTSOCK, "Socket operation on non-socket"},
        {WSAEDESTADDRREQ, "Destination address required"},
        {WSAEMSGSIZE, "Message too long"},
        {WSAEPROTOTYPE, "Protocol wrong type for socket"},
        {WSAENOPROTOOPT, "Protocol not available"},
        {WSAEPROTONOSUPPORT, "Protocol not supported"},
        {WSAESOCKTNOSUPPORT, "Socket type not supported"},
        {WSAEOPNOTSUPP, "Operation not supported on socket"},
        {WSAEPFNOSUPPORT, "Protocol family not supported"},
        {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
        {WSAEADDRINUSE, "Address already in use"},
        {WSAEADDRNOTAVAIL, "Address not available"},
        {WSAENETDOWN, "Network is down"},
        {WSAENETUNREACH, "Network is unreachable"},
        {WSAENETRESET, "Network dropped connection on reset"},
        {WSAECONNABORTED, "Connection aborted"},
        {WSAECONNRESET, "Connection reset by peer"},
        {WSAENOBUFS, "No buffer space available"},
        {WSAEISCONN, "Socket is already connected"},
        {WSAENOTCONN, "Socket is not connected"},
        {WSAESHUTDOWN, "Can't send after socket shutdown"},
        {WSAETOOMANYREFS, "Too many references: can't splice"},
        {WSAETIMEDOUT, "Connection timed out"},
        {WSAECONNREFUSED, "Connection refused"},
        {WSAELOOP, "Too many levels of symbolic links"},
        {WSAENAMETOOLONG, "File name too long"},
        {WSAEHOSTDOWN, "Host is down"},
        {WSAEHOSTUNREACH, "No route to host"},
        {WSAENOTEMPTY, "Directory not empty"},
        {WSAEPROCLIM, "Too many processes"},
        {WSAEUSERS, "Too many users"},
        {WSAEDQUOT, "Disc quota exceeded"},
        {WSAESTALE, "Stale NFS file handle"},
        {WSAEREMOTE, "Too many levels of remote in path"},
        {WSASYSNOTREADY, "Network sub-system is unusable"},
        {WSAVERNOTSUPPORTED, "WinSock DLL cannot support this application"},
        {WSANOTINITIALISED, "WinSock not initialized"},
        {WSAHOST_NOT_FOUND, "Host not found"},
        {WSATRY_AGAIN, "Non-authoritative host not found"},
        {WSANO_RECOVERY, "Non-recoverable error"},
        {WSANO_DATA, "No Data"},
    };
    auto it = texts.find(error);
    return it == texts.end() ? "Not a WinSock error" : it->second;
}

// The errno values of the socket calls and their Windows Sockets twins, which the events and
// LastError carry.
int ErrnoToWinsock(int errnoValue) {
    static const std::map<int, int> table = {
        {0, 0},
        {EINTR, WSAEINTR},
        {EBADF, WSAEBADF},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {EALREADY, WSAEALREADY},
        {ENOTSOCK, WSAENOTSOCK},
        {EDESTADDRREQ, WSAEDESTADDRREQ},
        {EMSGSIZE, WSAEMSGSIZE},
        {EPROTOTYPE, WSAEPROTOTYPE},
        {ENOPROTOOPT, WSAENOPROTOOPT},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP, WSAEOPNOTSUPP},
        {EPFNOSUPPORT, WSAEPFNOSUPPORT},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETRESET, WSAENETRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET}, // sending to a peer that has gone: Windows reports a reset
        {ENOBUFS, WSAENOBUFS},
        {ENOMEM, WSAENOBUFS},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ESHUTDOWN, WSAESHUTDOWN},
        {ETOOMANYREFS, WSAETOOMANYREFS},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ELOOP, WSAELOOP},
        {ENAMETOOLONG, WSAENAMETOOLONG},
        {EHOSTDOWN, WSAEHOSTDOWN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTEMPTY, WSAENOTEMPTY},
        {EUSERS, WSAEUSERS},
        {EDQUOT, WSAEDQUOT},
        {ESTALE, WSAESTALE},
        {EREMOTE, WSAEREMOTE},
    };
    auto it = table.find(errnoValue);
    return it == table.end() ? WSAEINVAL : it->second;
}

int LookupErrorToWinsock(int gaiError) {
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return ErrnoToWinsock(errno);
    default:
        return WSANO_RECOVERY;
    }
}

const char* SocketStateName(TSocketState state) {
    static const char* names[] = {"wsInvalidState", "wsOpened",    "wsBound",     "wsConnecting",
                                  "wsConnected",    "wsAccepting", "wsListening", "wsClosed"};
    return unsigned(state) < 8 ? names[state] : "wsInvalidState";
}

// ---------------------------------------------------------------------------------------------

TBuffer::TBuffer(int size) {
    m_data.resize(size <= 0 ? 1514 : size);
}

int TBuffer::Write(const char* data, int len) {
    const int room = int(m_data.size()) - m_wrCount;
    const int count = std::max(0, std::min(room, len));
    if (count > 0)
        std::memcpy(m_data.data() + m_wrCount, data, count);
    m_wrCount += count;
    return count;
}

const char* TBuffer::Peek(int& len) const {
    len = m_wrCount - m_rdCount;
    return m_data.data() + m_rdCount;
}

void TBuffer::Remove(int len) {
    m_rdCount += std::max(0, std::min(len, m_wrCount - m_rdCount));
    if (m_rdCount >= m_wrCount)
        m_rdCount = m_wrCount = 0;
}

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

bool TWaitCtrl::WaitFor(int timeoutSeconds, const std::function<bool()>& done) {
    return PumpUntil(done, timeoutSeconds * 1000);
}

// ---------------------------------------------------------------------------------------------

// Where a lookup running on its own thread hands its answer back: the socket's notification
// target while the socket lives, nullptr afterwards.
struct TCustomWSocket::TLookup {
    std::mutex mutex;
    QObject* target = nullptr;
};

TCustomWSocket::TCustomWSocket() : m_target(std::make_unique<QObject>()) {
    m_target->setObjectName("XSocketWindowClass");
    m_lookup = std::make_shared<TLookup>();
    m_lookup->target = m_target.get();
}

TCustomWSocket::~TCustomWSocket() {
    m_destroying = true;
    *m_alive = false;
    {
        std::lock_guard<std::mutex> lock(m_lookup->mutex);
        m_lookup->target = nullptr;
    }
    m_lookupId = 0;
    if (m_handle != INVALID_SOCKET)
        ::close(m_handle);
    m_handle = INVALID_SOCKET;
    m_readNotifier.reset();
    m_writeNotifier.reset();
}

void TCustomWSocket::ChangeState(TSocketState newState) {
    const TSocketState old = m_state;
    m_state = newState;
    if (old != newState && OnChangeState)
        OnChangeState(this, old, newState);
}

void TCustomWSocket::RaiseException(const std::string& message) {
    if (OnError)
        OnError(this);
    else
        throw ESocketException(message);
}

void TCustomWSocket::SocketError(const std::string& label, int error) {
    const std::string text = "Error " + std::to_string(error) + " in function " + label + "\r\n" +
                             SocketErrorDesc(error);
    if ((error == WSAECONNRESET || error == WSAENOTCONN) && m_state != wsClosed) {
        auto alive = m_alive;
        InternalClose();
        if (!*alive)
            return;
    }
    m_lastError = error;
    RaiseException(text);
}

void TCustomWSocket::SetAddr(const std::string& text) {
    const std::string value = Trim(text);
    if (value == m_addr && m_addrAssigned == !value.empty())
        return;
    if (m_state != wsClosed) {
        RaiseException("Cannot change Addr if not closed");
        return;
    }
    m_addr = value;
    m_addrAssigned = !value.empty();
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
    if (StartsWithDigit(value)) {
        ok = LeadingNumber(value, 65535, number);
    } else {
        // The reentrant form: sockets on several threads may convert names at once.
        servent storage{};
        servent* entry = nullptr;
        char buffer[1024];
        getservbyname_r(value.c_str(), m_proto.c_str(), &storage, buffer, sizeof buffer, &entry);
        if (entry) {
            number = ntohs(uint16_t(entry->s_port));
            ok = true;
        }
    }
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
    m_type = m_protoNum == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    m_protoAssigned = true;
}

void TCustomWSocket::SetSendFlags(int flags) {
    if (flags != wsSendNormal && flags != wsSendUrgent) {
        RaiseException("Invalid SendFlags");
        return;
    }
    m_sendFlags = flags;
}

bool TCustomWSocket::ResolveHost(const std::string& host, uint32_t& address) {
    if (host == "255.255.255.255") {
        address = INADDR_BROADCAST;
        return true;
    }
    if (DottedAddress(host, address))
        return true;
    // The name service runs on a helper thread while this one waits, so that a name server
    // that never answers costs at most ResolveTimeout seconds.
    struct TAnswer {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        bool found = false;
        uint32_t address = 0;
    };
    auto answer = std::make_shared<TAnswer>();
    try {
        std::thread([answer, host] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            addrinfo* found = nullptr;
            const bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
            std::lock_guard<std::mutex> lock(answer->mutex);
            if (ok) {
                answer->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
                freeaddrinfo(found);
            }
            answer->found = ok;
            answer->done = true;
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    answer->ready.wait_for(lock, std::chrono::seconds(ResolveTimeout > 0 ? ResolveTimeout : 30),
                           [&] { return answer->done; });
    if (!answer->done || !answer->found)
        return false;
    address = answer->address;
    return true;
}

void TCustomWSocket::SetLingerOption() {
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

void TCustomWSocket::CreateNotifiers() {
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
    if (!m_readNotifier)
        return;
    const bool open = m_handle != INVALID_SOCKET && !m_paused;
    m_readNotifier->setEnabled(open && m_state != wsConnecting);
    m_writeNotifier->setEnabled(open && (m_state == wsConnecting || !m_allSent));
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
    if (!m_addrResolved) {
        uint32_t address = 0;
        if (!ResolveHost(m_addr, address))
            throw ESocketException("SetAddr: Cannot convert host address '" +
                                   PrintableText(m_addr) + "'");
        m_remoteAddr = address;
        m_addrResolved = true;
    }
    m_handle = ::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_protoNum);
    if (m_handle == INVALID_SOCKET) {
        SocketError("Connect (socket)", ErrnoToWinsock(errno));
        return;
    }
    m_closeReported = false;
    m_allSent = true;
    m_queue.clear();
    auto alive = m_alive;
    ChangeState(wsOpened);
    if (!*alive)
        return;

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
    m_lastError = ErrnoToWinsock(error);
    SocketError("Connect", m_lastError);
}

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
    DoWrite(0);
}

void TCustomWSocket::OnReadReady() {
    if (m_paused || m_handle == INVALID_SOCKET)
        return;
    if (m_state == wsListening) {
        if (OnSessionAvailable)
            OnSessionAvailable(this, 0);
        return;
    }
    bool ok = false;
    const int count = Pending(m_handle, ok);
    if (ok && count > 0) {
        DoRead(0);
        return;
    }
    // Readable with nothing pending: the peer closed or reset the connection (or an empty
    // datagram came).
    char probe;
    const ssize_t result = ::recv(m_handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (result > 0 || (result == 0 && m_type == SOCK_DGRAM)) {
        DoRead(0);
    } else if (result == 0) {
        DoClose(0);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        DoClose(ErrnoToWinsock(errno));
    }
}

void TCustomWSocket::DoConnectCompleted(int error) {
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
    if (OnSessionConnected)
        OnSessionConnected(this, uint16_t(error));
    if (!*alive)
        return;
    if (error != 0 && m_state != wsClosed)
        InternalClose();
}

void TCustomWSocket::DoRead(int error) {
    ReceiveStep(error);
}

void TCustomWSocket::ReceiveStep(int error) {
    auto alive = m_alive;
    for (;;) {
        m_lastError = 0;
        if (m_lineReading) {
            PollLine();
        } else if (OnDataAvailable) {
            OnDataAvailable(this, uint16_t(error));
        } else {
            char discard[1024];
            if (Receive(discard, sizeof discard) < 0 && m_lastError == WSAEWOULDBLOCK)
                return;
        }
        if (!*alive || m_lastError != 0 || m_handle == INVALID_SOCKET || m_paused)
            return;
        if (m_lineReading || m_lineDone)
            return; // a line reader takes the rest when it asks again
        bool ok = false;
        if (Pending(m_handle, ok) == 0 || !ok)
            return;
    }
}

void TCustomWSocket::PollLine() {
    auto alive = m_alive;
    while (m_lineReading && m_handle != INVALID_SOCKET) {
        bool ok = false;
        const int count = Pending(m_handle, ok);
        if (!ok) {
            m_lineReading = false;
            SocketError("ioctlSocket", ErrnoToWinsock(errno));
            return;
        }
        if (count == 0)
            return;
        for (int i = 0; i < count; ++i) {
            char c;
            const ssize_t got = ::recv(m_handle, &c, 1, 0);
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

void TCustomWSocket::DoWrite(int error) {
    auto alive = m_alive;
    TryToSend();
    if (!*alive || m_handle == INVALID_SOCKET)
        return;
    UpdateNotifiers();
    if (m_allSent && OnDataSent)
        OnDataSent(this, uint16_t(error));
}

void TCustomWSocket::DoClose(int error) {
    if (m_state == wsConnecting)
        return;
    auto alive = m_alive;
    // Data that arrived with the close is delivered first.
    bool ok = false;
    if (Pending(m_handle, ok) > 0 && ok) {
        ReceiveStep(0);
        if (!*alive)
            return;
    }
    if (m_lineReading) {
        m_lineReading = false;
        m_lineDone = !m_line.empty();
    }
    if (!m_closeReported && OnSessionClosed) {
        m_closeReported = true;
        OnSessionClosed(this, uint16_t(error));
        if (!*alive)
            return;
    }
    m_closeReported = true;
    if (m_state != wsClosed)
        InternalClose();
}

void TCustomWSocket::InternalClose() {
    if (m_state == wsClosed && m_handle == INVALID_SOCKET)
        return;
    DestroyNotifiers();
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
    ChangeState(wsClosed);
    if (!*alive)
        return;
    if (!m_closeReported && OnSessionClosed && !m_destroying) {
        m_closeReported = true;
        OnSessionClosed(this, 0);
    }
    m_closeReported = true;
}

void TCustomWSocket::TryToSend() {
    while (!m_queue.empty() && m_handle != INVALID_SOCKET) {
        TBuffer& chunk = *m_queue.front();
        int len = 0;
        const char* data = chunk.Peek(len);
        if (len > 0) {
            const int flags = MSG_NOSIGNAL | (m_sendFlags == wsSendUrgent ? MSG_OOB : 0);
            ssize_t sent;
            if (m_type == SOCK_DGRAM) {
                sockaddr_in remote{};
                remote.sin_family = AF_INET;
                remote.sin_port = htons(uint16_t(m_portNum));
                remote.sin_addr.s_addr = m_remoteAddr;
                sent = ::sendto(m_handle, data, len, flags, reinterpret_cast<sockaddr*>(&remote),
                                sizeof remote);
            } else {
                sent = ::send(m_handle, data, len, flags);
            }
            if (sent < 0) {
                const int error = ErrnoToWinsock(errno);
                if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
                    m_allSent = false;
                    break;
                }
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
            if (sent < len) {
                m_allSent = false;
                break;
            }
        }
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
    int total = 0;
    for (const auto& chunk : m_queue) {
        int len = 0;
        chunk->Peek(len);
        total += len;
    }
    return total;
}

void TCustomWSocket::PostWrite() {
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
        if (m_queue.empty() || m_queue.back()->WrCount() >= m_queue.back()->BufSize())
            m_queue.push_back(std::make_unique<TBuffer>(ChunkSize));
        const int written = m_queue.back()->Write(bytes, left);
        bytes += written;
        left -= written;
    }
    TryToSend();
    if (m_allSent && m_handle != INVALID_SOCKET)
        PostWrite();
    return len;
}

int TCustomWSocket::SendStr(const std::string& text) {
    return Send(text.data(), int(text.size()));
}

int TCustomWSocket::Receive(void* buffer, int size) {
    if (m_handle == INVALID_SOCKET) {
        m_lastError = WSAENOTSOCK;
        return -1;
    }
    const ssize_t got = ::recv(m_handle, buffer, std::max(0, size), 0);
    if (got < 0) {
        m_lastError = ErrnoToWinsock(errno);
        return -1;
    }
    m_readCount += got;
    return int(got);
}

std::string TCustomWSocket::ReceiveStr() {
    bool ok = false;
    const int count = m_handle == INVALID_SOCKET ? 0 : Pending(m_handle, ok);
    std::string text(std::max(count, 0), '\0');
    if (count <= 0)
        return {};
    const int got = Receive(text.data(), count);
    text.resize(std::max(got, 0));
    return text;
}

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
    PollLine();
    if (!*alive)
        return false;
    if (m_lineReading)
        WaitForCondition(
            timeoutSeconds, [this] { return !m_lineReading; }, "ReadLine");
    if (!*alive)
        return false;
    m_lineReading = false;
    line = m_line;
    const bool done = m_lineDone;
    m_lineDone = false;
    m_line.clear();
    return done;
}

bool TCustomWSocket::Wait(int timeoutSeconds, TSocketState state) {
    if (m_state == state)
        return true;
    auto reached = [this, state] {
        return m_state == state || (state == wsConnected && m_state == wsClosed);
    };
    WaitForCondition(timeoutSeconds, reached, "TWSocket.Wait");
    return m_state == state;
}

void TCustomWSocket::Shutdown(int how) {
    if (m_handle != INVALID_SOCKET)
        ::shutdown(m_handle, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR);
}

void TCustomWSocket::Close() {
    if (m_state == wsClosed && m_handle == INVALID_SOCKET)
        return;
    Shutdown(2);
    InternalClose();
}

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

void TCustomWSocket::Flush() {
    using Clock = std::chrono::steady_clock;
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

void TCustomWSocket::CancelDnsLookup() {
    // The lookup thread cannot be stopped; its answer is ignored.
    m_lookupId = 0;
}

void TCustomWSocket::StartLookup(const std::string& name, bool reverse) {
    static std::atomic<unsigned> lastId{0};
    const unsigned id = ++lastId;
    m_lookupId = id;
    auto alive = m_alive;
    try {
        std::thread([lookup = m_lookup, id, name, reverse, this, alive] {
            TStringList results;
            int error = 0;
            if (reverse) {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                inet_pton(AF_INET, name.c_str(), &address.sin_addr);
                char host[NI_MAXHOST] = {};
                const int result =
                    getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                                sizeof host, nullptr, 0, NI_NAMEREQD);
                if (result == 0)
                    results.push_back(host);
                else
                    error = LookupErrorToWinsock(result);
            } else {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* found = nullptr;
                const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
                if (result == 0) {
                    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
                        const std::string text = DottedText(
                            reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
                        if (std::find(results.begin(), results.end(), text) == results.end())
                            results.push_back(text);
                    }
                    freeaddrinfo(found);
                    if (results.empty())
                        error = WSANO_DATA;
                } else {
                    error = LookupErrorToWinsock(result);
                }
            }
            std::lock_guard<std::mutex> lock(lookup->mutex);
            if (lookup->target)
                QMetaObject::invokeMethod(
                    lookup->target,
                    [this, alive, id, error, results] {
                        if (*alive)
                            LookupDone(id, error, results);
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& e) {
        m_lookupId = 0;
        throw ESocketException(name + ": can't start DNS lookup, error #" +
                               std::to_string(ErrnoToWinsock(e.code().value())));
    }
}

void TCustomWSocket::LookupDone(unsigned id, int error, const TStringList& results) {
    if (id == 0 || id != m_lookupId)
        return;
    m_lookupId = 0;
    if (error == 0) {
        m_dnsResultList = results;
        m_dnsResult = results.empty() ? std::string() : results.front();
    }
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, uint16_t(error));
}

void TCustomWSocket::DnsLookup(const std::string& hostName) {
    const std::string name = Trim(hostName);
    if (name.empty()) {
        auto alive = m_alive;
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, WSAEINVAL);
        if (*alive)
            RaiseException("DNS lookup: invalid host name.");
        return;
    }
    CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    uint32_t address = 0;
    if (DottedAddress(name, address)) {
        m_dnsResult = DottedText(address);
        m_dnsResultList.push_back(m_dnsResult);
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }
    StartLookup(name, false);
}

void TCustomWSocket::ReverseDnsLookup(const std::string& address) {
    const std::string text = Trim(address);
    uint32_t value = 0;
    if (text.empty() || !DottedAddress(text, value)) {
        auto alive = m_alive;
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, WSAEINVAL);
        if (*alive)
            RaiseException("DNS lookup: invalid host name.");
        return;
    }
    CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    StartLookup(text, true);
}

std::string TCustomWSocket::GetPeerAddr() {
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

std::string TCustomWSocket::LocalHostName() {
    char name[64] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        throw ESocketException("Winsock.GetHostName failed");
    return name;
}

void TCustomWSocket::Pause() {
    m_paused = true;
    UpdateNotifiers();
}

void TCustomWSocket::Resume() {
    m_paused = false;
    UpdateNotifiers();
}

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
    m_handle = ::socket(AF_INET, m_type | SOCK_NONBLOCK | SOCK_CLOEXEC, m_protoNum);
    if (m_handle == INVALID_SOCKET) {
        SocketError("socket", ErrnoToWinsock(errno));
        return;
    }
    m_closeReported = false;
    int on = 1;
    setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(uint16_t(m_portNum));
    local.sin_addr.s_addr = address;
    if (::bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int error = ErrnoToWinsock(errno);
        ::close(m_handle);
        m_handle = INVALID_SOCKET;
        SocketError("Bind", error);
        return;
    }
    auto alive = m_alive;
    ChangeState(wsBound);
    if (!*alive)
        return;
    if (m_type == SOCK_DGRAM) {
        CreateNotifiers();
        return;
    }
    if (::listen(m_handle, 5) != 0) {
        SocketError("Listen", ErrnoToWinsock(errno));
        return;
    }
    ChangeState(wsListening);
    if (*alive)
        CreateNotifiers();
}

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
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        m_remoteAddr = peer.sin_addr.s_addr;
        m_portNum = ntohs(peer.sin_port);
    }
    auto alive = m_alive;
    ChangeState(wsConnected);
    if (*alive)
        CreateNotifiers();
}

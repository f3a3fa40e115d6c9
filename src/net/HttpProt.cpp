// The HTTP client (see HttpProt.h).
//
// Sections:
//   texts       URLs, numbers, dates and status lines of the protocol
//   the client  construction, the socket's events, the state
//   requests    starting a request, blocking or not, and its target directly or through a proxy
//   connecting  the name lookup and the connection
//   sending     the request's header and body
//   the reply   the status line and the header lines
//   the body    the body as it comes: by length, chunked or until the close
//   ending      the close, the end of a request, redirections and Abort
#include "net/HttpProt.h"

#include "net/Base64.h"

#include <QObject>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// ---- texts

bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 127; });
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The scheme of an absolute address ("http" of "http://host/"), empty for a relative one.
std::string SchemeOf(const std::string& address) {
    const std::size_t end = address.find("://");
    if (end == std::string::npos || end == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0])))
        return {};
    for (std::size_t i = 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return address.substr(0, end);
}

struct TUrlParts {
    std::string Scheme, User, Password, Host, Port, Path;
};

// scheme://user:password@host:port/path, every part but the host optional.
TUrlParts SplitUrl(const std::string& url) {
    TUrlParts parts;
    std::string rest = url;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos && rest.find('/') > schemeEnd) {
        parts.Scheme = rest.substr(0, schemeEnd);
        rest = rest.substr(schemeEnd + 3);
    }
    const std::size_t pathStart = rest.find_first_of("/?");
    std::string authority = rest.substr(0, pathStart);
    parts.Path = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    if (!parts.Path.empty() && parts.Path[0] == '?')
        parts.Path = "/" + parts.Path;
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = credentials.find(':');
        parts.User = credentials.substr(0, colon);
        if (colon != std::string::npos)
            parts.Password = credentials.substr(colon + 1);
    }
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        parts.Port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    parts.Host = authority;
    return parts;
}

// A value of digits only, below 2^62; -1 for anything else.
int64_t ParseContentLength(const std::string& text) {
    if (text.empty() || text.size() > 18)
        return -1;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The size of a chunk's size line (hexadecimal, extensions after ";" ignored); -1 when it is
// not one.
int64_t ParseChunkSize(const std::string& line) {
    const std::string digits = Trim(line.substr(0, line.find(';')));
    if (digits.empty() || digits.size() > 15)
        return -1;
    int64_t value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

std::string HttpDate(std::time_t when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %2.2d %s %4.4d %2.2d:%2.2d:%2.2d", days[t.tm_wday % 7],
                  t.tm_mday, months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    return text;
}

} // namespace

bool ParseStatusLine(const std::string& line, int& code, std::string& reason) {
    // "HTTP/1.0" or "HTTP/1.1", a blank, three digits, then the end or a blank and the reason.
    const bool version = line.compare(0, 8, "HTTP/1.0") == 0 || line.compare(0, 8, "HTTP/1.1") == 0;
    if (!version || line.size() < 12 || line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
        return false;
    int value = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        value = value * 10 + (line[i] - '0');
    }
    if (value < 100)
        return false;
    code = value;
    reason = line.size() > 13 ? line.substr(13) : std::string();
    return true;
}

// ---- the client

THttpCli::THttpCli()
    : m_socket(std::make_unique<TWSocket>()), m_target(std::make_unique<QObject>()) {
    m_buffer.resize(BufferSize);
    m_socket->OnDnsLookupDone = [this](TCustomWSocket*, uint16_t error) { DnsLookupDone(error); };
    m_socket->OnSessionConnected = [this](TCustomWSocket*, uint16_t error) {
        SessionConnected(error);
    };
    m_socket->OnDataAvailable = [this](TCustomWSocket*, uint16_t) { DataAvailable(); };
    m_socket->OnTlsDone = [this](TCustomWSocket*, uint16_t error) { TlsDone(error); };
    // Socket failures inside events must not escape into the event loop: they end the
    // request in progress instead.
    m_socket->OnError = [this](TCustomWSocket* socket) {
        if (m_state == httpReady || m_state == httpAborting)
            return;
        const int error = socket->LastError() ? socket->LastError() : WSAEINVAL;
        const unsigned serial = m_serial;
        Post([this, serial, error] {
            if (serial == m_serial && m_state != httpReady && m_state != httpAborting)
                FailRequest(404,
                            SocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")");
        });
    };
}

THttpCli::~THttpCli() {
    *m_alive = false;
    m_socket.reset();
}

void THttpCli::Post(std::function<void()> call) {
    auto alive = m_alive;
    QMetaObject::invokeMethod(
        m_target.get(),
        [alive, call = std::move(call)] {
            if (*alive)
                call();
        },
        Qt::QueuedConnection);
}

void THttpCli::SetState(THttpState state) {
    const THttpState old = m_state;
    m_state = state;
    if (old != state && OnStateChange)
        OnStateChange(this);
    if (state == httpReady && old != httpReady) {
        const unsigned serial = m_serial;
        const THttpRequest request = m_request;
        Post([this, serial, request] {
            if (serial == m_serial && OnRequestDone)
                OnRequestDone(this, request, m_doneError);
        });
    }
}

// ---- requests

void THttpCli::GetAsync() {
    StartRequest(httpGET);
}
void THttpCli::PostAsync() {
    StartRequest(httpPOST);
}
void THttpCli::HeadAsync() {
    StartRequest(httpHEAD);
}
bool THttpCli::Get() {
    return RunSync(httpGET);
}
bool THttpCli::Post() {
    return RunSync(httpPOST);
}
bool THttpCli::Head() {
    return RunSync(httpHEAD);
}

bool THttpCli::RunSync(THttpRequest request) {
    StartRequest(request);
    auto alive = m_alive;
    const bool done = PumpUntil([&] { return !*alive || m_state == httpReady; },
                                Timeout > 0 ? Timeout * 1000 : 0);
    if (!*alive)
        return false;
    if (!done) {
        Abort();
        PumpUntil([&] { return !*alive || m_state == httpReady; }, 5000);
        m_reasonPhrase = "Timeout: no complete answer within " + std::to_string(Timeout) +
                         (Timeout == 1 ? " second" : " seconds");
    }
    return m_statusCode > 0 && m_statusCode < 400;
}

void THttpCli::StartRequest(THttpRequest request) {
    if (m_state != httpReady)
        throw EHttpException("HTTP component is busy", 1);
    if (request == httpPOST && !SendStream)
        throw EHttpException("HTTP component has nothing to post", 2);
    // Every text below ends up on a request line; a line break would let it add lines.
    for (const std::string* text :
         {&URL, &Proxy, &ProxyPort, &Sender, &Agent, &Reference, &Username, &Password,
          &ProxyUsername, &ProxyPassword, &Cookie, &ContentTypePost})
        if (HasControl(*text))
            throw EHttpException("HTTP request text holds a control character", 4);
    m_rcvdHeader.clear();
    m_authenticate.clear();
    m_request = request;
    ++m_serial;
    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_contentLength = -1;
    m_contentType.clear();
    m_rcvdCount = m_sentCount = 0;
    m_headerLines = m_headerBytes = m_bodyPieces = 0;
    m_doneError = 0;
    m_docName.clear();
    m_locationFlag = false;
    m_location.clear();
    m_relocations = 0;
    m_endPosted = false;
    m_chunked = m_docComplete = false;
    m_fill = 0;
    m_socket->OnSessionClosed = [this](TCustomWSocket*, uint16_t) { SessionClosed(); };
    m_socket->MultiThreaded = MultiThreaded;
    SetState(httpConnecting);

    PrepareTarget(URL);
    m_user = Username;
    m_password = Password;
    if (Proxy.empty()) {
        const TUrlParts parts = SplitUrl(URL);
        if (!parts.User.empty())
            m_user = parts.User;
        if (!parts.Password.empty())
            m_password = parts.Password;
    }
    // The document's file name: the last path segment, before any query.
    std::string path = m_targetPath;
    if (path.empty() || path == "/") {
        m_docName = "document.htm";
    } else {
        if (path.back() == '/')
            path.pop_back();
        std::string name = path.substr(path.rfind('/') + 1);
        const std::size_t query = name.find('?');
        if (query != std::string::npos)
            name = name.substr(0, query);
        m_docName = name;
    }
    StartLookup();
}

// Connection host, port and request path for url (a relocation's too).
void THttpCli::PrepareTarget(const std::string& url) {
    const TUrlParts parts = SplitUrl(url);
    m_scheme = parts.Scheme.empty() ? "http" : Lower(parts.Scheme);
    m_secure = m_scheme == "https";
    m_tunnel = TTunnel::None;
    m_targetHost = parts.Host;
    m_targetPort = parts.Port;
    m_targetPath = parts.Path.empty() ? "/" : parts.Path;
    if (Proxy.empty()) {
        m_connHost = m_targetHost;
        m_connPort = m_targetPort.empty() ? (m_secure ? "443" : "80") : m_targetPort;
        m_path = m_targetPath;
    } else {
        const std::size_t colon = Proxy.rfind(':');
        if (colon != std::string::npos) {
            m_connHost = Proxy.substr(0, colon);
            m_connPort = Proxy.substr(colon + 1);
        } else {
            m_connHost = Proxy;
            m_connPort = ProxyPort;
        }
        // The proxy needs the whole address, the URL's port included; inside a tunnel the
        // target sees its own path only.
        m_path = m_secure ? m_targetPath
                          : m_scheme + "://" + m_targetHost +
                                (m_targetPort.empty() ? "" : ":" + m_targetPort) + m_targetPath;
    }
}

// ---- connecting

void THttpCli::StartLookup() {
    SetState(httpDnsLookup);
    auto alive = m_alive;
    try {
        m_socket->DnsLookup(m_connHost);
    } catch (const std::exception&) {
        // An empty host has been reported through DnsLookupDone already.
        if (*alive && m_state == httpDnsLookup)
            FailRequest(404, "can't resolve hostname to IP address");
    }
}

void THttpCli::FailRequest(int status, const std::string& reason) {
    m_statusCode = status;
    m_reasonPhrase = reason;
    if (m_socket->State() != wsClosed)
        m_socket->Close();
    EndOfRequest();
}

void THttpCli::DnsLookupDone(uint16_t error) {
    if (m_state != httpDnsLookup)
        return;
    if (error != 0) {
        FailRequest(404, "can't resolve hostname to IP address");
        return;
    }
    SetState(httpConnecting);
    try {
        m_socket->SetAddr(m_socket->DnsResult());
        m_socket->SetPort(m_connPort);
        m_socket->SetProto("tcp");
        m_socket->Connect();
    } catch (const std::exception& e) {
        FailRequest(404, e.what());
    }
}

void THttpCli::SessionConnected(uint16_t error) {
    if (m_state != httpConnecting)
        return;
    if (error != 0) {
        m_statusCode = 404;
        m_reasonPhrase = SocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
        return; // the socket closes next, which ends the request
    }
    SetState(httpWaitingHeader);
    if (m_secure && !Proxy.empty()) {
        SendConnect();
    } else if (m_secure) {
        m_tunnel = TTunnel::Handshake;
        m_socket->StartTls(m_targetHost);
    } else {
        SendRequest();
    }
}

// Asks the proxy for a tunnel to the target; its answer is read as a header (TunnelOpened).
void THttpCli::SendConnect() {
    m_tunnel = TTunnel::Asked;
    const std::string target = m_targetHost + ":" + (m_targetPort.empty() ? "443" : m_targetPort);
    std::string text;
    auto line = [&](const std::string& l) {
        if (OnCommand)
            OnCommand(this, l);
        text += l;
        text += "\r\n";
    };
    line("CONNECT " + target + " HTTP/1.1");
    line("Host: " + target);
    if (!Agent.empty())
        line("User-Agent: " + Agent);
    if (!ProxyUsername.empty())
        line("Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
    line("");
    m_socket->OnDataSent = nullptr;
    m_socket->SendStr(text);
}

// The proxy's answer to CONNECT has ended: 2xx opens the tunnel, in which TLS starts; the
// proxy's header is not the document's.
void THttpCli::TunnelOpened() {
    if (m_statusCode < 200 || m_statusCode > 299) {
        FailRequest(404, "The proxy did not open a tunnel: " + std::to_string(m_statusCode) + " " +
                             m_reasonPhrase);
        return;
    }
    m_rcvdHeader.clear();
    m_authenticate.clear();
    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_contentLength = -1;
    m_contentType.clear();
    m_headerLines = m_headerBytes = 0;
    m_locationFlag = false;
    m_location.clear();
    m_chunked = false;
    m_fill = 0;
    m_tunnel = TTunnel::Handshake;
    m_socket->StartTls(m_targetHost);
}

void THttpCli::TlsDone(uint16_t error) {
    if (m_state != httpWaitingHeader || m_tunnel != TTunnel::Handshake)
        return;
    m_tunnel = TTunnel::None;
    if (error != 0) {
        FailRequest(404, m_socket->TlsErrorText());
        return;
    }
    SendRequest();
}

// ---- sending

void THttpCli::SendRequest() {
    static const char* methods[] = {"", "GET", "POST", "HEAD"};
    std::string text;
    auto line = [&](const std::string& l) {
        if (OnCommand)
            OnCommand(this, l);
        text += l;
        text += "\r\n";
    };
    line(std::string(methods[m_request]) + " " + m_path + " HTTP/1.0");
    if (!Sender.empty())
        line("From: " + Sender);
    if (!Reference.empty())
        line("Referer: " + Reference);
    if (m_request == httpPOST && !ContentTypePost.empty())
        line("Content-Type: " + ContentTypePost);
    if (!Agent.empty())
        line("User-Agent: " + Agent);
    line("Host: " + m_targetHost);
    if (NoCache)
        line("Pragma: no-cache");
    if (m_request == httpPOST) {
        SendStream->clear();
        SendStream->seekg(0, std::ios::end);
        const auto size = SendStream->tellg();
        SendStream->seekg(0, std::ios::beg);
        line("Content-Length: " + std::to_string(size < 0 ? 0 : int64_t(size)));
    }
    if (ModifiedSince != 0)
        line("If-Modified-Since: " + HttpDate(ModifiedSince) + " GMT");
    if (!m_user.empty())
        line("Authorization: Basic " + Base64Encode(m_user + ":" + m_password));
    if (!Proxy.empty() && !m_secure && !ProxyUsername.empty())
        line("Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
    if (!Cookie.empty())
        line("Cookie: " + Cookie);
    line("");
    auto alive = m_alive;
    const unsigned serial = m_serial;
    if (m_request == httpPOST) {
        m_socket->OnDataSent = [this](TCustomWSocket*, uint16_t) { SendNextPiece(); };
    } else {
        m_socket->OnDataSent = nullptr;
    }
    m_socket->SendStr(text);
    if (*alive && serial == m_serial && m_request == httpPOST && OnSendBegin)
        OnSendBegin(this);
}

void THttpCli::SendNextPiece() {
    if (m_request != httpPOST || !SendStream || m_state == httpReady)
        return;
    char piece[BufferSize];
    SendStream->read(piece, sizeof piece);
    const std::streamsize count = SendStream->gcount();
    if (count <= 0) {
        m_socket->OnDataSent = nullptr;
        if (OnSendEnd)
            OnSendEnd(this);
        return;
    }
    if (OnSendData)
        OnSendData(this, piece, int(count));
    m_sentCount += count;
    m_socket->Send(piece, int(count));
}

// ---- the reply

void THttpCli::DataAvailable() {
    if (m_state == httpReady) {
        // Nothing is expected: take the bytes so that the socket stops reporting them.
        char discard[1024];
        m_socket->Receive(discard, sizeof discard);
        return;
    }
    if (m_state == httpWaitingBody && m_fill == 0) {
        // The document goes from the socket to its receiver in large pieces, straight from
        // the buffer it was read into.
        if (!m_bodyBuffer)
            m_bodyBuffer = std::make_unique_for_overwrite<char[]>(BodyBufferSize);
        const int got = m_socket->Receive(m_bodyBuffer.get(), BodyBufferSize);
        if (got > 0)
            ReceiveBody(m_bodyBuffer.get(), got);
        return;
    }
    const int room = BufferSize - 1 - m_fill;
    const int got = m_socket->Receive(m_buffer.data() + m_fill, room);
    if (got <= 0)
        return;
    if (m_state == httpWaitingBody) {
        ReceiveBody(m_buffer.data() + m_fill, got);
        return;
    }
    m_fill += got;
    auto alive = m_alive;
    const unsigned serial = m_serial;
    while (m_state == httpWaitingHeader && serial == m_serial) {
        char* start = m_buffer.data();
        char* end = static_cast<char*>(std::memchr(start, '\n', m_fill));
        if (!end) {
            if (m_fill >= BufferSize - 1)
                FailRequest(404, "Header line too long");
            return;
        }
        std::string line(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const int used = int(end - start) + 1;
        std::memmove(start, end + 1, m_fill - used);
        m_fill -= used;
        if (!ProcessHeaderLine(line)) {
            if (!*alive || m_state != httpWaitingBody)
                return;
            break;
        }
    }
    if (*alive && serial == m_serial && m_state == httpWaitingBody && m_fill > 0) {
        const int count = m_fill;
        m_fill = 0;
        ReceiveBody(m_buffer.data(), count);
    }
}

// One header line; false when the request ended or the header is complete.
bool THttpCli::ProcessHeaderLine(const std::string& line) {
    auto alive = m_alive;
    m_headerBytes += int(line.size()) + 2;
    if (++m_headerLines == 1 && OnHeaderBegin) {
        OnHeaderBegin(this);
        if (!*alive)
            return false;
    }
    if (m_headerLines > MaxHeaderLines || m_headerBytes > MaxHeaderBytes) {
        FailRequest(404, "Header too long");
        return false;
    }
    if (line.empty()) {
        if (m_headerLines == 1) // a header without a status line
            FailRequest(404, "Invalid status line");
        else
            HeaderEnded();
        return false;
    }
    m_lastResponse = line;
    m_rcvdHeader.push_back(line);
    if (m_headerLines == 1) {
        // The answer starts with its status line; anything else is not an HTTP/1.x answer,
        // and a malformed code must not pass for one below 400.
        if (!ParseStatusLine(line, m_statusCode, m_reasonPhrase)) {
            FailRequest(404, "Invalid status line");
            return false;
        }
    } else {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = Lower(line.substr(0, colon));
            const std::string raw = line.substr(colon + 1);
            const std::string value = Trim(raw);
            if (name == "location") {
                // A CR, LF or NUL anywhere, even at an end, makes the relocation refused.
                const bool breaks =
                    raw.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
                if (!value.empty() || breaks) {
                    m_locationFlag = true;
                    m_location = breaks ? raw : value;
                }
            } else if (name == "content-length") {
                // The document's end is taken from it: a value that is not a plain number, or
                // a second one that differs, leaves the end unknown: the answer is refused.
                const int64_t length = ParseContentLength(value);
                if (length < 0 || (m_contentLength >= 0 && length != m_contentLength)) {
                    FailRequest(404, "Invalid Content-Length");
                    return false;
                }
                m_contentLength = length;
            } else if (name == "transfer-encoding") {
                if (Lower(value) != "chunked" && Lower(value) != "identity") {
                    FailRequest(404, "Unsupported Transfer-Encoding");
                    return false;
                }
                m_chunked = Lower(value) == "chunked";
            } else if (name == "content-type") {
                m_contentType = value;
            } else if (name == "www-authenticate") {
                m_authenticate.push_back(value);
            }
        }
    }
    if (OnHeaderData) {
        OnHeaderData(this);
        if (!*alive)
            return false;
    }
    if (m_statusCode >= 400 && !ReadErrorAnswers) {
        if (m_socket->State() != wsClosed)
            m_socket->Close();
        else
            EndOfRequest();
        return false;
    }
    return true;
}

void THttpCli::HeaderEnded() {
    if (m_tunnel == TTunnel::Asked) {
        TunnelOpened();
        return;
    }
    if (m_locationFlag) {
        m_socket->OnSessionClosed = [this](TCustomWSocket*, uint16_t) { Relocate(); };
        if (m_socket->State() != wsClosed)
            m_socket->Close();
        else
            Relocate();
        return;
    }
    if (m_docName.size() >= 4 && Lower(m_docName.substr(m_docName.size() - 4)) == ".exe" &&
        Lower(m_contentType) == "text/html")
        m_docName = m_docName.substr(0, m_docName.size() - 3) + "htm";
    SetState(httpWaitingBody);
    m_chunkState = TChunkState::Size;
    m_chunkLine.clear();
    m_docComplete = false;
    if (OnHeaderEnd) {
        auto alive = m_alive;
        const unsigned serial = m_serial;
        OnHeaderEnd(this);
        if (!*alive || serial != m_serial || m_state != httpWaitingBody)
            return;
    }
    if (!ExpectsBody() || (!m_chunked && m_contentLength == 0))
        DocumentComplete();
}

// ---- the body

// The framing of the body: chunked, as long as Content-Length says, or up to the close.
// Bytes beyond the announced end are not part of the document and are dropped.
void THttpCli::ReceiveBody(const char* data, int len) {
    if (m_docComplete || m_endPosted)
        return;
    if (m_chunked) {
        ReceiveChunked(data, len);
        return;
    }
    if (m_contentLength >= 0 && ExpectsBody()) {
        const int64_t left = m_contentLength - m_rcvdCount;
        const int take = int(std::min<int64_t>(left, len));
        auto alive = m_alive;
        const unsigned serial = m_serial;
        DeliverBody(data, take);
        if (!*alive || serial != m_serial || m_endPosted)
            return;
        if (m_rcvdCount >= m_contentLength)
            DocumentComplete();
        return;
    }
    DeliverBody(data, len);
}

void THttpCli::ReceiveChunked(const char* data, int len) {
    auto alive = m_alive;
    const unsigned serial = m_serial;
    int at = 0;
    // One line of the framing (a chunk's size, the end of its data, a trailer field); false
    // while it is incomplete.
    const auto takeLine = [&](std::string& line) {
        while (at < len) {
            const char c = data[at++];
            if (c == '\n') {
                line = m_chunkLine;
                m_chunkLine.clear();
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            m_chunkLine += c;
            if (m_chunkLine.size() > MaxChunkLine) {
                FailRequest(404, "Invalid chunked encoding");
                return false;
            }
        }
        return false;
    };
    while (at < len && !m_docComplete && !m_endPosted) {
        std::string line;
        switch (m_chunkState) {
        case TChunkState::Size: {
            if (!takeLine(line))
                return;
            const int64_t size = ParseChunkSize(line);
            if (size < 0) {
                FailRequest(404, "Invalid chunked encoding");
                return;
            }
            m_chunkLeft = size;
            m_chunkState = size == 0 ? TChunkState::Trailer : TChunkState::Data;
            break;
        }
        case TChunkState::Data: {
            const int take = int(std::min<int64_t>(m_chunkLeft, len - at));
            DeliverBody(data + at, take);
            if (!*alive || serial != m_serial || m_endPosted)
                return;
            at += take;
            m_chunkLeft -= take;
            if (m_chunkLeft == 0)
                m_chunkState = TChunkState::DataEnd;
            break;
        }
        case TChunkState::DataEnd:
            if (!takeLine(line))
                return;
            if (!line.empty()) {
                FailRequest(404, "Invalid chunked encoding");
                return;
            }
            m_chunkState = TChunkState::Size;
            break;
        case TChunkState::Trailer:
            if (!takeLine(line))
                return;
            if (line.empty())
                DocumentComplete();
            break;
        }
    }
}

// The whole document has arrived: the connection is closed, which ends the request, whether
// or not the server meant to keep it open.
void THttpCli::DocumentComplete() {
    m_docComplete = true;
    if (m_socket->State() != wsClosed)
        m_socket->Close();
    else
        EndOfRequest();
}

void THttpCli::DeliverBody(const char* data, int len) {
    if (m_request == httpHEAD || len <= 0)
        return;
    auto alive = m_alive;
    if (m_bodyPieces++ == 0 && OnDocBegin) {
        OnDocBegin(this);
        if (!*alive)
            return;
    }
    if (OnDocData) {
        OnDocData(this, data, len);
        if (!*alive)
            return;
    }
    m_rcvdCount += len;
    if (RcvdStream && !RcvdStream->write(data, len))
        FailRequest(404, "The document could not be stored");
}

// ---- ending

// The peer closed the connection: the end of an HTTP/1.0 answer, unless it came before the
// end of the header or before the whole document its Content-Length announced.
void THttpCli::SessionClosed() {
    const bool answered = m_statusCode > 0 && m_statusCode < 400;
    if (answered && m_state == httpWaitingHeader) {
        m_statusCode = 404;
        m_reasonPhrase = "Connection closed before the end of the header";
    } else if (answered && m_state == httpWaitingBody && m_chunked && !m_docComplete) {
        m_statusCode = 404;
        m_reasonPhrase = "Connection closed before the end of the chunked document";
    } else if (answered && m_state == httpWaitingBody && ExpectsBody() && !m_chunked &&
               m_contentLength >= 0 && m_rcvdCount < m_contentLength) {
        m_statusCode = 404;
        m_reasonPhrase = "Connection closed after " + std::to_string(m_rcvdCount) + " of " +
                         std::to_string(m_contentLength) + " bytes of the document";
    }
    EndOfRequest();
}

// Whether the answer carries a document: not for HEAD, 1xx, 204 and 304.
bool THttpCli::ExpectsBody() const {
    return m_request != httpHEAD && m_statusCode >= 200 && m_statusCode != 204 &&
           m_statusCode != 304;
}

void THttpCli::EndOfRequest() {
    if (m_endPosted || m_state == httpReady)
        return;
    m_endPosted = true;
    auto alive = m_alive;
    if (m_bodyPieces > 0 && OnDocEnd) {
        OnDocEnd(this);
        if (!*alive)
            return;
    }
    const unsigned serial = m_serial;
    Post([this, serial] {
        if (serial == m_serial)
            SetState(httpReady);
    });
}

void THttpCli::Relocate() {
    m_socket->OnSessionClosed = [this](TCustomWSocket*, uint16_t) { SessionClosed(); };
    m_locationFlag = false;
    const std::string location = m_location;
    m_location.clear();
    if (++m_relocations > MaxRelocations) {
        FailRequest(404, "Too many relocations");
        return;
    }
    // A line break or NUL would let the address add request lines.
    if (HasControl(location)) {
        FailRequest(404, "Invalid relocation");
        return;
    }
    // HTTP and HTTPS are spoken here; another scheme is not followed, and neither is a step
    // down from a secure address to a plain one.
    const std::string scheme = Lower(SchemeOf(location));
    if (!scheme.empty() && scheme != "http" && scheme != "https") {
        FailRequest(404, "Relocation to an address that is not http:// or https:// refused");
        return;
    }
    if (m_secure && scheme == "http") {
        FailRequest(404, "Relocation from https:// to http:// refused");
        return;
    }
    // The next address: a path on the same host, an absolute address, or a path relative to
    // the current document.
    std::string next;
    const std::string authority =
        m_scheme + "://" + m_targetHost + (m_targetPort.empty() ? "" : ":" + m_targetPort);
    if (location[0] == '/') {
        next = authority + location;
    } else if (!scheme.empty()) {
        next = location;
    } else {
        std::string base = m_targetPath.substr(0, m_targetPath.find('?'));
        next = authority + base.substr(0, base.rfind('/') + 1) + location;
    }
    if (OnLocationChange) {
        auto alive = m_alive;
        OnLocationChange(this);
        if (!*alive)
            return;
    }
    const unsigned serial = m_serial;
    Post([this, serial, next] {
        if (serial != m_serial || m_state == httpReady || m_state == httpAborting)
            return;
        m_rcvdHeader.clear();
        m_authenticate.clear();
        m_statusCode = 0;
        m_reasonPhrase.clear();
        m_contentLength = -1;
        m_contentType.clear();
        m_headerLines = m_headerBytes = m_bodyPieces = 0;
        m_fill = 0;
        m_endPosted = false;
        m_chunked = m_docComplete = false;
        PrepareTarget(next);
        StartLookup();
    });
}

void THttpCli::Abort() {
    if (m_state == httpReady) {
        if (m_socket->State() != wsClosed)
            m_socket->Close();
        return;
    }
    const bool wasResolving = m_state == httpDnsLookup;
    SetState(httpAborting);
    if (wasResolving)
        m_socket->CancelDnsLookup();
    m_statusCode = 404;
    m_reasonPhrase = "Connection aborted on request";
    m_doneError = 3;
    m_socket->OnSessionClosed = [this](TCustomWSocket*, uint16_t) { EndOfRequest(); };
    if (m_socket->State() != wsClosed)
        m_socket->Abort();
    EndOfRequest();
}

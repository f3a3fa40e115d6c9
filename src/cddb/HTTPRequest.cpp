/*
 * Carries a CDDB worker's HTTP traffic. THTTPRequest runs one asynchronous GET at a time on a
 * THttpCli and pumps events until one of four things happens: the answer ends, a terminate request
 * comes, the body grows too long, or the worker's deadline passes. It then sorts that end into an
 * Outcome. THTTPTransport speaks the CDDB protocol through it: SetServer fixes the base address,
 * Connect makes the request object on first use, and Ask builds a URL from the command words,
 * fetches the answer and checks that it is whole. EncodeQueryValue and HTTPServerAddress build the
 * parts of those addresses.
 */
#include "cddb/HTTPRequest.h"

#include "foundation/SharedServices.h"
#include "net/HttpProt.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

namespace {

// The body of one answer, refusing to grow beyond its bound.
class TBoundedBuffer : public std::streambuf {
public:
    // most is the largest total body size in bytes. A write that would pass it is refused whole,
    // so Data never holds part of a chunk.
    explicit TBoundedBuffer(std::size_t most) : m_most(most) {}
    std::string Data;
    bool TooLong = false;

protected:
    // Once TooLong is set, every later write returns 0. The ostream then sets badbit, and Get's
    // wait loop sees TooLong and stops. Example: most 10, Data holding 8 bytes, n 3: 11 > 10, so
    // nothing is appended and TooLong is set.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (TooLong || Data.size() + std::size_t(n) > m_most) {
            TooLong = true;
            return 0;
        }
        Data.append(s, std::size_t(n));
        return n;
    }
    // No put area is ever set, so each single-character output lands here. An eof argument is only
    // a flush request and counts as success without writing anything.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::size_t m_most;
};

} // namespace

// If MakeClient throws, m_client stays null and Get tries to make the client again on its next
// call.
THTTPRequest::THTTPRequest(TCDDBWorker& worker, const TProxyConfig& proxy, const std::string& label)
    : m_worker(worker), m_proxy(proxy) {
    try {
        m_client = MakeClient();
    } catch (const std::exception& e) {
        LogMessage(label + ": " + e.what());
        m_worker.SetOk(false);
    }
}

THTTPRequest::~THTTPRequest() = default;

std::unique_ptr<THttpCli> THTTPRequest::MakeClient() const {
    auto client = std::make_unique<THttpCli>();
    // The client is driven from the worker thread, which pumps its own events rather than relying
    // on a main message loop.
    client->MultiThreaded = true;
    ApplyProxyConfig(*client, m_proxy);
    return client;
}

THTTPRequest::Outcome THTTPRequest::Get(const std::string& url, std::string& document) {
    // Every per-request result is reset first, so Error, Status, Answered, HeaderValue and
    // ErrorBody describe only this request, even when it fails before sending.
    m_error.clear();
    m_errorBody.clear();
    m_status = 0;
    m_answered = false;
    m_header.clear();
    document.clear();
    try {
        // A client left by an aborted request, or never made, is replaced before use. A failure
        // here ends the request as NotStarted.
        if (m_stale || !m_client) {
            m_client = MakeClient();
            m_stale = false;
        }
    } catch (const std::exception& e) {
        m_error = e.what();
        return Outcome::NotStarted;
    }
    // The body buffer and its stream are locals, so finish or abandon must detach them from the
    // client on every path before Get returns.
    TBoundedBuffer body(m_maxBytes);
    std::ostream stream(&body);
    THttpCli& client = *m_client;
    client.Agent = m_agent;
    client.ReadErrorAnswers = m_readErrorAnswers;
    client.RcvdStream = &stream;
    // Only a status below 400 moves the body into document and marks the worker as sent. An error
    // answer's body stays in body.Data for ErrorBody.
    client.OnDocEnd = [this, &body, &document](THttpCli* sender) {
        if (sender->StatusCode() < 400) {
            document = std::move(body.Data);
            body.Data.clear();
            m_worker.SetSent(true);
        }
    };
    const auto finish = [&client] {
        client.OnDocEnd = nullptr;
        client.RcvdStream = nullptr;
    };
    // Aborting leaves the client in an unknown state, so it is marked stale and rebuilt by the
    // next Get.
    const auto abandon = [this, &client, &finish] {
        client.Abort();
        finish();
        m_stale = true;
    };
    client.URL = url;
    // Sent is cleared before starting so that, at the end, it shows whether OnDocEnd delivered a
    // document during this request.
    m_worker.SetSent(false);
    const auto deadline = m_worker.Deadline();
    try {
        client.GetAsync();
    } catch (const std::exception& e) {
        m_error = e.what();
        abandon();
        return Outcome::NotStarted;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The answer's events and a terminate request wake the loop; nothing else needs looking at
    // before the deadline.
    const int leftMs = int(std::max<long long>(1, left.count()));
    const bool ended = PumpUntil(
        [&] { return client.State() == httpReady || m_worker.Terminated() || body.TooLong; },
        leftMs);
    // A terminate request is checked first, so it wins over a time-out or an over-long body that
    // happen at the same moment.
    if (m_worker.Terminated()) {
        abandon();
        return Outcome::Canceled;
    }
    // Either case leaves an unfinished transfer on the client, so it is aborted and the client
    // becomes stale.
    if (!ended || body.TooLong) {
        abandon();
        return body.TooLong ? Outcome::TooLong : Outcome::TimedOut;
    }
    finish();
    m_status = client.StatusCode();
    m_header = client.RcvdHeader();
    int code = 0;
    std::string reason;
    // The status counts as the server's own answer only when the first received header line parses
    // as a status line with the same code and reason the client reports. Otherwise the status came
    // from the client itself, such as a connection failure.
    m_answered = !m_header.empty() && ParseStatusLine(m_header.front(), code, reason) &&
                 code == client.StatusCode() && reason == client.ReasonPhrase();
    // With ReadErrorAnswers off, the error body may be empty, but the status line is still
    // reported through Error.
    if (client.StatusCode() >= 400) {
        m_errorBody = std::move(body.Data);
        // A failure of the connection itself (a refused certificate, a lost connection) has no
        // header from the server: its reason alone says what happened.
        m_error =
            client.RcvdHeader().empty()
                ? AnswerLine(client.ReasonPhrase())
                : AnswerLine(std::to_string(client.StatusCode()) + " " + client.ReasonPhrase());
        return Outcome::HttpError;
    }
    // Ready without OnDocEnd having fired means the exchange ended without a document.
    return m_worker.Sent() ? Outcome::Document : Outcome::NoDocument;
}

std::string THTTPRequest::HeaderValue(const std::string& name) const {
    for (const std::string& line : m_header) {
        const std::size_t colon = line.find(':');
        // The colon must sit exactly at the name's length, so a field whose name only begins with
        // name does not match. The first matching line wins, and its value is trimmed.
        if (colon != name.size() || !SameText(line.substr(0, colon), name))
            continue;
        return Trim(line.substr(colon + 1));
    }
    return {};
}

std::string EncodeQueryValue(const std::string& text) {
    static const std::string safe = "-._~!$'()*,;:@/";
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    // Works byte by byte, so a UTF-8 character is encoded per byte: "é" becomes "%C3%A9". A space
    // becomes "%20", and "+" becomes "%2B", which keeps a hello part from being split at its plus
    // signs.
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            safe.find(char(c)) != std::string::npos) {
            result += char(c);
        } else {
            result += '%';
            // The high nibble, then the low nibble, each as an upper-case hexadecimal digit.
            result += hex[c >> 4];
            result += hex[c & 15];
        }
    }
    return result;
}

std::string HTTPServerAddress(const std::string& host, const std::string& port,
                              const std::string& protocol) {
    // The entry's port goes into the address unless it is the scheme's own, so that a server
    // on another port is asked there.
    const bool secure = protocol == "https";
    std::string address = host;
    if (!port.empty() && port != (secure ? "443" : "80")) {
        const std::size_t slash = address.find('/');
        address.insert(slash == std::string::npos ? address.size() : slash, ":" + port);
    }
    return (secure ? "https://" : "http://") + address;
}

namespace {

// A query or read answer as the conversation takes it: a one-line answer may come without its
// line end, which is added; false (logged) when a list or record is not whole.
bool CompleteAnswer(std::string& answer) {
    // CompleteAnswerLength reports 0 for an answer that is not complete. The CRLF is tried on a
    // copy, so answer changes only when the longer form is complete.
    if (CompleteAnswerLength(answer) > 0)
        return true;
    // Still incomplete with a line end added means a multi-line list or record lost its end, which
    // a missing final CRLF cannot explain.
    if (CompleteAnswerLength(answer + "\r\n") == 0) {
        LogMessage("CDDB answer cut short: " + AnswerLine(answer));
        return false;
    }
    answer += "\r\n";
    return true;
}

} // namespace

// ---- the transport ------------------------------------------------------------------------------

THTTPTransport::THTTPTransport(TCDDBWorker& worker, TProxyConfig proxy, std::string label,
                               THelloIdentity identity, int level)
    : TCDDBTransport(std::move(identity), level), m_worker(worker), m_proxy(std::move(proxy)),
      m_label(std::move(label)) {}

THTTPTransport::~THTTPTransport() = default;

// Only the base address changes here. The client is untouched, and each Ask appends its command
// and hello to this base.
void THTTPTransport::SetServer(const std::string& entry) {
    const TServerAddress address = SplitServerEntry(entry);
    m_base = HTTPServerAddress(address.Host, address.Port, address.Protocol);
}

// The request object is made on first use. Its constructor clears the worker's ok when the client
// cannot be made, and that is reported here as a lost connection.
TStepResult THTTPTransport::Connect() {
    if (!m_http)
        m_http = std::make_unique<THTTPRequest>(m_worker, m_proxy, m_label);
    // This also fails when a request object exists but the worker's ok was cleared elsewhere.
    if (!m_worker.Ok())
        return TStepResult::Of(TStepResult::TEnd::Lost, "the HTTP client could not be made",
                               TStepResult::TPhase::Connect);
    return {};
}

TStepResult THTTPTransport::Ask(const TStringList& words, const std::function<void()>& sent,
                                std::string& answer) {
    using TEnd = TStepResult::TEnd;
    using TPhase = TStepResult::TPhase;
    // Each Ask goes through Connect, so a transport that was released or never connected makes its
    // client here.
    if (const TStepResult ready = Connect(); !ready)
        return ready;
    const THTTPRequest::Outcome outcome = m_http->Get(RequestURL(Command(words)), answer);
    switch (outcome) {
    case THTTPRequest::Outcome::Canceled:
        return TStepResult::Of(TEnd::Canceled);
    case THTTPRequest::Outcome::NotStarted:
        return TStepResult::Of(TEnd::Lost, "the request could not start: " + m_http->Error(),
                               TPhase::Send);
    case THTTPRequest::Outcome::TooLong:
        return TStepResult::Of(TEnd::Lost, "the answer is longer than " +
                                               std::to_string(MaxAnswerBytes) + " bytes");
    case THTTPRequest::Outcome::TimedOut:
        return TStepResult::Of(TEnd::TimedOut, TimeoutText(m_worker.TimeoutSeconds()));
    case THTTPRequest::Outcome::HttpError:
        return TStepResult::Of(TEnd::Refused, m_http->Error());
    case THTTPRequest::Outcome::Document:
    case THTTPRequest::Outcome::NoDocument:
        break;
    }
    // sent runs only after the request ended without error, cancel or time-out, whether or not a
    // document came.
    sent();
    if (outcome != THTTPRequest::Outcome::Document)
        return TStepResult::Of(TEnd::Lost, "the server sent no answer");
    // A one-line answer missing its final line end is repaired here. A list or record cut short is
    // reported as lost.
    if (!CompleteAnswer(answer))
        return TStepResult::Of(TEnd::Lost, "the answer arrived incomplete");
    return {};
}

void THTTPTransport::Release() {
    m_http.reset();
}

// Words are joined with "+", without encoding: {"cddb", "read", "rock", "ab12cd34"} gives
// "cddb+read+rock+ab12cd34".
std::string THTTPTransport::Command(const TStringList& words) const {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : "+") + word;
    return text;
}

// Each identity part is encoded on its own, so a "+" or space inside one part cannot be read as a
// separator between parts.
std::string THTTPTransport::Hello() const {
    const THelloIdentity& id = Identity();
    return EncodeQueryValue(id.User) + "+" + EncodeQueryValue(id.Host) + "+" +
           EncodeQueryValue(id.Program) + "+v" + EncodeQueryValue(id.Version);
}

// Level is the protocol level of the base transport, written in decimal.
std::string THTTPTransport::RequestURL(const std::string& command) const {
    return m_base + "?cmd=" + command + "&hello=" + Hello() + "&proto=" + std::to_string(Level());
}

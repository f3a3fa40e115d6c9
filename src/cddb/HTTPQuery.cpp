#include "cddb/HTTPQuery.h"

#include "foundation/SharedServices.h"
#include "net/HttpProt.h"

#include <chrono>
#include <memory>
#include <streambuf>

namespace {

// The body of one answer, refusing to grow beyond MaxAnswerBytes.
class TBoundedBuffer : public std::streambuf {
public:
    std::string Data;
    bool TooLong = false;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (TooLong || Data.size() + std::size_t(n) > MaxAnswerBytes) {
            TooLong = true;
            return 0;
        }
        Data.append(s, std::size_t(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
};

} // namespace

std::string EncodeQueryValue(const std::string& text) {
    static const std::string safe = "-._~!$'()*,;:@/";
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            safe.find(char(c)) != std::string::npos) {
            result += char(c);
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        }
    }
    return result;
}

THTTPQuery::THTTPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                       TCDDBQueryConfig config)
    : TCDDBQueryThread(album, bands, genres, std::move(config)) {}

THTTPQuery::~THTTPQuery() {
    TerminateAndWait();
}

void THTTPQuery::SetServer(const std::string& entry) {
    TCDDBQueryThread::SetServer(entry);
    // The entry's port goes into the address unless it is HTTP's own, so that a server on
    // another port is asked there and not on port 80.
    std::string host = m_serverHost;
    if (!m_serverPort.empty() && m_serverPort != "80") {
        const std::size_t slash = host.find('/');
        host.insert(slash == std::string::npos ? host.size() : slash, ":" + m_serverPort);
    }
    m_serverHost = "http://" + host;
}

std::string THTTPQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return EncodeQueryValue(id.User) + "+" + EncodeQueryValue(id.Host) + "+" +
           EncodeQueryValue(id.Program) + "+v" + EncodeQueryValue(id.Version);
}

std::string THTTPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    std::string text = "cddb+query+" + DiscIdText() + "+" + std::to_string(offsets.size());
    for (const auto offset : offsets)
        text += "+" + std::to_string(offset);
    return text + "+" + std::to_string(seconds);
}

std::string THTTPQuery::BuildRead() const {
    return "cddb+read+" + m_match.Category + "+" + m_match.DiscID;
}

std::string THTTPQuery::RequestURL(const std::string& command) const {
    return m_serverHost + "?cmd=" + command + "&hello=" + BuildHello() + "&proto=1";
}

bool THTTPQuery::Request(THttpCli& client, const std::string& command, QueryState sentState,
                         std::string& answer) {
    TBoundedBuffer body;
    std::ostream stream(&body);
    client.RcvdStream = &stream;
    client.OnDocEnd = [this, &body](THttpCli* sender) {
        if (sender->StatusCode() < 400) {
            m_document = std::move(body.Data);
            body.Data.clear();
            SetSent(true);
        } else {
            SetOk(false);
        }
    };
    const auto finish = [&client] {
        client.OnDocEnd = nullptr;
        client.RcvdStream = nullptr;
    };
    client.URL = RequestURL(command);
    m_document.clear();
    SetSent(false);
    const auto deadline = Deadline();
    try {
        client.GetAsync();
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB request failed: ") + e.what());
        finish();
        Fail();
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool ended =
        PumpUntil([&] { return client.State() == httpReady || Terminated() || body.TooLong; },
                  int(std::max<long long>(1, left.count())));
    if (Terminated()) {
        client.Abort();
        finish();
        Cancel();
        return false;
    }
    if (!ended || body.TooLong) {
        LogMessage(body.TooLong
                       ? "CDDB answer longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                       : "CDDB server did not answer within " +
                             std::to_string(m_config.TimeoutSeconds) + " seconds");
        client.Abort();
        finish();
        Fail();
        return false;
    }
    finish();
    if (client.StatusCode() >= 400) {
        const std::string line =
            AnswerLine(std::to_string(client.StatusCode()) + " " + client.ReasonPhrase());
        LogMessage("CDDB request failed: " + line);
        Fail(line);
        return false;
    }
    SetState(sentState);
    ShowStatus();
    if (!Ok() || !Sent()) {
        LogMessage("CDDB server sent no answer");
        Fail();
        return false;
    }
    answer = std::move(m_document);
    // A one-line answer may come without its line end; a list or record must be whole.
    if (CompleteAnswerLength(answer) == 0) {
        if (CompleteAnswerLength(answer + "\r\n") == 0) {
            LogMessage("CDDB answer cut short: " + AnswerLine(answer));
            Fail();
            return false;
        }
        answer += "\r\n";
    }
    return true;
}

void THTTPQuery::Execute() {
    std::unique_ptr<THttpCli> client;
    try {
        client = std::make_unique<THttpCli>();
        client->MultiThreaded = true;
        ApplyProxyConfig(*client, m_config.Proxy);
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB query client: ") + e.what());
        SetOk(false);
    }
    if (!Begin())
        return;
    std::string answer;
    if (!Request(*client, BuildQuery(), QueryState::SentQuery, answer))
        return;
    if (!TakeQueryAnswer(answer))
        return;
    SetState(QueryState::PerformedQuery);
    ShowStatus();
    if (!Request(*client, BuildRead(), QueryState::SentReadEntry, answer))
        return;
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return;
    SetState(QueryState::ReadEntry);
    ShowStatus();
    ApplyRecord(std::move(lines));
}

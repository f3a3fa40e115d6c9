#include "cddb/HTTPQuery.h"

#include "foundation/SharedServices.h"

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

bool THTTPQuery::Request(THTTPRequest& http, const std::string& command, QueryState sentState,
                         std::string& answer) {
    const THTTPRequest::Outcome outcome = http.Get(RequestURL(command), answer);
    switch (outcome) {
    case THTTPRequest::Outcome::Canceled:
        Cancel();
        return false;
    case THTTPRequest::Outcome::NotStarted:
        LogMessage("CDDB request failed: " + http.Error());
        Fail();
        return false;
    case THTTPRequest::Outcome::TooLong:
    case THTTPRequest::Outcome::TimedOut:
        LogMessage(outcome == THTTPRequest::Outcome::TooLong
                       ? "CDDB answer longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                       : "CDDB server did not answer within " +
                             std::to_string(m_config.TimeoutSeconds) + " seconds");
        Fail();
        return false;
    case THTTPRequest::Outcome::HttpError:
        LogMessage("CDDB request failed: " + http.Error());
        Fail(http.Error());
        return false;
    case THTTPRequest::Outcome::Document:
    case THTTPRequest::Outcome::NoDocument:
        break;
    }
    SetState(sentState);
    ShowStatus();
    if (!Ok() || outcome != THTTPRequest::Outcome::Document) {
        LogMessage("CDDB server sent no answer");
        Fail();
        return false;
    }
    if (!CompleteHTTPAnswer(answer)) {
        Fail();
        return false;
    }
    return true;
}

void THTTPQuery::Execute() {
    THTTPRequest http(*this, m_config.Proxy, "CDDB query client");
    if (!Begin())
        return;
    std::string answer;
    if (!Request(http, BuildQuery(), QueryState::SentQuery, answer))
        return;
    if (!TakeQueryAnswer(answer))
        return;
    SetState(QueryState::PerformedQuery);
    ShowStatus();
    if (!Request(http, BuildRead(), QueryState::SentReadEntry, answer))
        return;
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return;
    SetState(QueryState::ReadEntry);
    ShowStatus();
    ApplyRecord(std::move(lines));
}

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
    m_serverHost = HTTPServerAddress(m_serverHost, m_serverPort);
}

std::string THTTPQuery::BuildHello() const {
    return HTTPHello(m_config.Identity);
}

std::string THTTPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    return HTTPQueryCommand(DiscIdText(), offsets, seconds);
}

std::string THTTPQuery::BuildRead() const {
    return HTTPReadCommand(m_match);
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
    case THTTPRequest::Outcome::Document:
    case THTTPRequest::Outcome::NoDocument:
        break;
    default:
        Fail(LogRequestFailure(http, outcome, m_config.TimeoutSeconds));
        return false;
    }
    SetState(sentState);
    ShowStatus();
    if (!Ok() || outcome != THTTPRequest::Outcome::Document) {
        LogMessage("CDDB server sent no answer");
        Fail("the server sent no answer");
        return false;
    }
    if (!CompleteHTTPAnswer(answer)) {
        Fail("the answer arrived incomplete");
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

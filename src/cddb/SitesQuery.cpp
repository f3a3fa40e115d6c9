#include "cddb/SitesQuery.h"

#include "cddb/HTTPQuery.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"

#include <algorithm>
#include <cctype>

namespace {

// The first most blank-separated words of text (runs of blanks count as one) and where the
// text after them begins.
TStringList LeadingWords(const std::string& text, std::size_t most, std::size_t& rest) {
    TStringList words;
    std::size_t i = 0;
    while (words.size() < most) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        words.push_back(text.substr(i, end - i));
        i = end;
    }
    rest = i;
    return words;
}

bool IsPortNumber(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (const unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// A word that may stand in an entry: printable, no blank.
bool IsEntryWord(const std::string& text) {
    return IsHelloWord(text);
}

// Which answer the fetch waits for, and the codes it accepts there.
enum class SitesStep { Greeting, Hello, Proto, Sites };

bool Accepted(SitesStep step, const std::string& answer) {
    const std::string code = answer.substr(0, 3);
    const bool wellFormed =
        code.size() == 3 && std::isdigit((unsigned char)code[0]) &&
        std::isdigit((unsigned char)code[1]) && std::isdigit((unsigned char)code[2]) &&
        (answer.size() == 3 || answer[3] == ' ' || answer[3] == '\r' || answer[3] == '\n');
    if (!wellFormed)
        return false;
    switch (step) {
    case SitesStep::Greeting:
        return code == "200" || code == "201";
    case SitesStep::Hello:
        return code == "200";
    case SitesStep::Proto:
        return code == "201" || code == "502";
    case SitesStep::Sites:
        return code == "210";
    }
    return false;
}

} // namespace

// ---- entries and the stored list ------------------------------------------------------------

TServerEntry ParseServerEntry(const std::string& entry) {
    TServerEntry result;
    std::size_t rest = 0;
    const TStringList words = LeadingWords(entry, 4, rest);
    std::string* const fields[] = {&result.Host, &result.Protocol, &result.Port, &result.Path};
    for (std::size_t i = 0; i < words.size(); ++i)
        *fields[i] = words[i];
    if (words.size() == 4)
        result.Location = Trim(entry.substr(rest));
    return result;
}

std::string FormatServerEntry(const TServerEntry& entry) {
    return entry.Host + " " + entry.Protocol + " " + entry.Port + " " + entry.Path + "  " +
           entry.Location;
}

std::optional<std::string> ServerEntryOfSitesLine(const std::string& line) {
    std::size_t rest = 0;
    const TStringList words = LeadingWords(line, 6, rest);
    if (words.size() < 4)
        return std::nullopt;
    TServerEntry entry{words[0], Trim(words[1]), words[2], words[3], {}};
    if (entry.Protocol != "cddbp" && entry.Protocol != "http")
        return std::nullopt;
    // An entry is split at blanks by every reader: its words must stay words, and a query
    // must be able to connect to what it names.
    if (!IsEntryWord(entry.Host) || !IsPortNumber(entry.Port) || !IsEntryWord(entry.Path))
        return std::nullopt;
    if (words.size() == 6)
        entry.Location = PrintableText(Trim(line.substr(rest)));
    return FormatServerEntry(entry);
}

std::optional<TStringList> ServerEntriesOfSitesAnswer(const std::string& answer) {
    if (!Accepted(SitesStep::Sites, answer))
        return std::nullopt;
    // Lines end with CR LF or LF alone.
    TStringList lines;
    for (std::size_t start = 0; start < answer.size();) {
        std::size_t end = answer.find('\n', start);
        if (end == std::string::npos)
            end = answer.size();
        std::string line = answer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // Everything between the status line and the terminator; without the terminator the
    // list may have been cut anywhere.
    const auto end = std::find(lines.begin() + 1, lines.end(), ".");
    if (end == lines.end())
        return std::nullopt;
    TStringList entries;
    for (auto line = lines.begin() + 1; line != end; ++line) {
        // Data lines beginning with "." arrive with a second one in front.
        const std::string text = line->rfind("..", 0) == 0 ? line->substr(1) : *line;
        if (const auto entry = ServerEntryOfSitesLine(text))
            entries.push_back(*entry);
    }
    return entries;
}

bool StoreServerList(TRegSettings& settings, const TStringList& entries) {
    const std::string path = settings.KeyPath(ServersSection);
    TRegistry& registry = settings.Registry();
    registry.Update([&](TRegistryTree& tree) {
        tree.DeleteKey(path);
        for (std::size_t i = 0; i < entries.size(); ++i)
            tree.Write(path, Setting::ServerEntries.Name(int(i)), entries[i]);
        tree.Write(path, Setting::NumServers.Name, TRegSettings::IntegerText(int(entries.size())));
        tree.Write(path, Setting::DefaultServer.Name, TRegSettings::IntegerText(1));
    });
    return registry.LastError().empty();
}

TStringList ReadServerList(TRegSettings& settings) {
    TStringList entries;
    const int count = settings.Read(Setting::NumServers);
    for (int i = 0; i < count; ++i)
        entries.push_back(settings.Read(Setting::ServerEntries, i));
    return entries;
}

TSitesQueryConfig ReadSitesConfig(TRegSettings& settings, bool viaHttp) {
    TSitesQueryConfig config;
    config.ServerEntry =
        settings.Read(viaHttp ? Setting::CDDBSitesHTTPServer : Setting::CDDBSitesServer);
    config.TimeoutSeconds = NetworkTimeout(settings);
    config.Identity = ReadHelloIdentity(settings);
    config.Proxy = ReadProxySettings(settings);
    config.SettingsRoot = settings.Root();
    config.SettingsFile = settings.Registry().FileName();
    return config;
}

// ---- the base ---------------------------------------------------------------------------------

TSitesQuery::TSitesQuery(TSitesQueryConfig config)
    : TCDDBWorker(config.TimeoutSeconds), m_config(std::move(config)) {}

TSitesQuery::~TSitesQuery() = default;

std::string TSitesQuery::FailureText() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

void TSitesQuery::Succeed() {
    QuerySucceeded = true;
    SetState(QueryState::Succeeded);
}

void TSitesQuery::Fail(const std::string& why) {
    LogMessage("Getting the CDDB server list failed: " + why);
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failure = why;
    }
    QuerySucceeded = false;
    SetState(QueryState::Failed);
}

void TSitesQuery::Cancel() {
    QuerySucceeded = false;
    SetState(QueryState::Canceled);
}

void TSitesQuery::EndAfterWait(WaitResult result, const std::string& waitingFor,
                               const std::string& reason) {
    switch (result) {
    case WaitResult::Canceled:
        Cancel();
        return;
    case WaitResult::TimedOut:
        Fail("no " + waitingFor + " within " + std::to_string(m_config.TimeoutSeconds) +
             " seconds");
        return;
    case WaitResult::Failed:
    case WaitResult::Done:
        Fail("the connection failed while waiting for " + waitingFor +
             (reason.empty() ? std::string() : ": " + reason));
        return;
    }
}

void TSitesQuery::StoreAndFinish() {
    const auto entries = ServerEntriesOfSitesAnswer(m_buffer);
    if (!entries) {
        Fail("the server list arrived incomplete");
        return;
    }
    // An answer without a single usable server would leave nothing to query.
    if (entries->empty()) {
        Fail("the server list names no CDDBP or HTTP server");
        return;
    }
    TRegSettings settings(m_config.SettingsRoot, m_config.SettingsFile);
    if (!StoreServerList(settings, *entries)) {
        Fail("the server list could not be stored: " + settings.Registry().LastError());
        return;
    }
    m_entries = *entries;
    Succeed();
}

// ---- CDDBP ------------------------------------------------------------------------------------

TCDDBSitesQuery::TCDDBSitesQuery(TSitesQueryConfig config)
    : TSitesQuery(std::move(config)),
      m_connection(*this, "CDDB sites socket", ParseServerEntry(m_config.ServerEntry).Port) {}

TCDDBSitesQuery::~TCDDBSitesQuery() {
    TerminateAndWait();
}

std::string TCDDBSitesQuery::BuildHello() const {
    return CDDBPHello(m_config.Identity);
}

std::string TCDDBSitesQuery::SitesCommand() const {
    return "sites\r\n";
}

void TCDDBSitesQuery::Execute() {
    if (!Ok()) {
        Fail("the socket could not be made");
        return;
    }
    if (Terminated()) {
        Cancel();
        return;
    }
    const std::string host = ParseServerEntry(m_config.ServerEntry).Host;
    const WaitResult result = m_connection.Connect(host);
    if (result != WaitResult::Done)
        return EndAfterWait(result, "connection to " + PrintableText(host),
                            m_connection.FailureText());
    SetState(QueryState::Connected);

    // One request (none for the greeting) and its answer, which the step must accept.
    const auto exchange = [this](const std::string& request, QueryState sentState, SitesStep step,
                                 const std::string& what, std::string& answer) {
        if (!request.empty()) {
            const WaitResult sent = m_connection.Send(request);
            if (sent != WaitResult::Done) {
                EndAfterWait(sent, "the sending of the " + what, m_connection.FailureText());
                return false;
            }
            SetState(sentState);
        }
        const WaitResult got = m_connection.Receive(answer);
        if (got != WaitResult::Done) {
            EndAfterWait(got, "answer to the " + what, m_connection.FailureText());
            return false;
        }
        if (!Accepted(step, answer)) {
            Fail("the server refused the " + what + ": " + AnswerLine(answer));
            return false;
        }
        return true;
    };

    std::string answer;
    if (!exchange({}, QueryState::Connected, SitesStep::Greeting, "connection", answer))
        return;
    SetState(QueryState::ReceivedBanner);
    if (!exchange(BuildHello(), QueryState::SentHello, SitesStep::Hello, "hello", answer))
        return;
    SetState(QueryState::ShookHands);
    if (!exchange("proto 3\r\n", QueryState::SentQuery, SitesStep::Proto, "protocol level", answer))
        return;
    SetState(QueryState::PerformedQuery);
    if (!exchange(SitesCommand(), QueryState::SentReadEntry, SitesStep::Sites, "sites command",
                  m_buffer))
        return;
    SetState(QueryState::ReadEntry);
    // The list is in hand: how the server takes the quit does not matter, a cancel does.
    m_connection.Send("quit\r\n");
    if (Terminated()) {
        Cancel();
        return;
    }
    SetState(QueryState::DiscQueryFinished);
    m_connection.Close();
    StoreAndFinish();
}

// ---- HTTP -------------------------------------------------------------------------------------

THTTPSitesQuery::THTTPSitesQuery(TSitesQueryConfig config) : TSitesQuery(std::move(config)) {}

THTTPSitesQuery::~THTTPSitesQuery() {
    TerminateAndWait();
}

std::string THTTPSitesQuery::BuildHello() const {
    return HTTPHello(m_config.Identity);
}

std::string THTTPSitesQuery::SitesCommand() const {
    return "sites";
}

std::string THTTPSitesQuery::RequestURL() const {
    const TServerEntry server = ParseServerEntry(m_config.ServerEntry);
    std::string address = "http://" + server.Host;
    if (!server.Port.empty() && server.Port != "80")
        address += ":" + server.Port;
    address += server.Path.empty() || server.Path == "-" ? "/~cddb/cddb.cgi" : server.Path;
    return address + "?cmd=" + SitesCommand() + "&hello=" + BuildHello() + "&proto=3";
}

void THTTPSitesQuery::Execute() {
    THTTPRequest http(*this, m_config.Proxy, "CDDB sites client");
    if (!Ok()) {
        Fail("the HTTP client could not be made");
        return;
    }
    if (Terminated()) {
        Cancel();
        return;
    }
    switch (http.Get(RequestURL(), m_buffer)) {
    case THTTPRequest::Outcome::Canceled:
        Cancel();
        return;
    case THTTPRequest::Outcome::NotStarted:
        Fail("the request could not start: " + http.Error());
        return;
    case THTTPRequest::Outcome::TooLong:
        Fail("the answer is longer than " + std::to_string(MaxAnswerBytes) + " bytes");
        return;
    case THTTPRequest::Outcome::TimedOut:
        Fail("no answer within " + std::to_string(m_config.TimeoutSeconds) + " seconds");
        return;
    case THTTPRequest::Outcome::HttpError:
        Fail("the server answered " + http.Error());
        return;
    case THTTPRequest::Outcome::NoDocument:
        Fail("the server sent no answer");
        return;
    case THTTPRequest::Outcome::Document:
        break;
    }
    if (!Ok()) {
        Fail("the server sent no answer");
        return;
    }
    if (!Accepted(SitesStep::Sites, m_buffer)) {
        Fail("the server refused the sites command: " + AnswerLine(m_buffer));
        return;
    }
    SetState(QueryState::DiscQueryFinished);
    StoreAndFinish();
}

// ---- starting -----------------------------------------------------------------------------------

TSitesQuery* StartSitesQuery(bool viaHttp, const TSitesQueryConfig& config,
                             const TSitesStarter& starter) {
    if (TunoraDataModule.SitesThread)
        return nullptr;
    TSitesQuery* thread = nullptr;
    if (viaHttp)
        thread = new THTTPSitesQuery(config);
    else
        thread = new TCDDBSitesQuery(config);
    TunoraDataModule.SitesThread = thread;
    thread->FreeOnTerminate = starter.FreeOnTerminate;
    const auto finished = starter.Finished;
    thread->OnTerminate = [finished](TThread* sender) {
        auto* query = static_cast<TSitesQuery*>(sender);
        TunoraDataModule.SitesThread = nullptr;
        if (finished)
            finished(*query, query->State() == QueryState::Succeeded);
    };
    thread->Start();
    return thread;
}

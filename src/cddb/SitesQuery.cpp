/*
 * Fetches the CDDB server list with the "sites" command and keeps it in the settings. A
 * TSitesQuery worker gets a CDDBP or HTTP transport from its subclass constructor, opens a
 * conversation, asks "sites" and quits. It then parses the buffered answer with
 * ServerEntriesOfSitesAnswer and writes every entry at once with StoreServerList. Each entry
 * passes through ServerEntryOfSitesLine and FormatServerEntry, so stored entries are four words
 * and a location that ParseServerEntry can split again. StartSitesQuery allows one fetch at a time
 * through the data module's SitesThread slot, which the terminate handler empties before reporting
 * the end.
 */
#include "cddb/SitesQuery.h"

#include "cddb/TunoraDataModule.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"

#include <algorithm>
#include <cctype>
#include <map>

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
    // rest is where the scan stopped: after the last word taken, or at the end of text. For "a  b
    // c" with most 2, the words are "a" and "b", and rest points at the blank before "c".
    rest = i;
    return words;
}

bool IsPortNumber(const std::string& text) {
    // More than five digits cannot be a port, and this bound also keeps stoi from overflowing.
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

} // namespace

// ---- entries and the stored list ------------------------------------------------------------

TServerEntry ParseServerEntry(const std::string& entry) {
    TServerEntry result;
    std::size_t rest = 0;
    const TStringList words = LeadingWords(entry, 4, rest);
    std::string* const fields[] = {&result.Host, &result.Protocol, &result.Port, &result.Path};
    for (std::size_t i = 0; i < words.size(); ++i)
        *fields[i] = words[i];
    // The location is taken only when all four words are present; a shorter entry leaves the later
    // fields empty.
    if (words.size() == 4)
        result.Location = Trim(entry.substr(rest));
    return result;
}

std::string FormatServerEntry(const TServerEntry& entry) {
    // Two blanks come before the location even when it is empty, so an entry without a location
    // ends in two blanks.
    return entry.Host + " " + entry.Protocol + " " + entry.Port + " " + entry.Path + "  " +
           entry.Location;
}

std::optional<std::string> ServerEntryOfSitesLine(const std::string& line) {
    std::size_t rest = 0;
    // Six words are host, protocol, port, path, latitude and longitude; latitude and longitude are
    // read only to skip them, and rest then marks the description.
    const TStringList words = LeadingWords(line, 6, rest);
    if (words.size() < 4)
        return std::nullopt;
    TServerEntry entry{words[0], Trim(words[1]), words[2], words[3], {}};
    // Besides "cddbp" and "http", "https" is accepted too.
    if (entry.Protocol != "cddbp" && entry.Protocol != "http" && entry.Protocol != "https")
        return std::nullopt;
    // An entry is split at blanks by every reader: its words must stay words, and a query
    // must be able to connect to what it names.
    if (!IsEntryWord(entry.Host) || !IsPortNumber(entry.Port) || !IsEntryWord(entry.Path))
        return std::nullopt;
    if (words.size() == 6)
        entry.Location = PrintableText(Trim(line.substr(rest)));
    // Formatting again leaves single blanks between the words, whatever spacing the server used.
    return FormatServerEntry(entry);
}

std::optional<TStringList> ServerEntriesOfSitesAnswer(const std::string& answer) {
    // Only an answer that ExamineAnswer lets advance at the sites step is split; any other answer
    // yields none.
    if (ExamineAnswer(QueryStep::Sites, answer) != AnswerVerdict::Advance)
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
        // Lines that fail the checks are dropped silently, so the result can be empty.
        if (const auto entry = ServerEntryOfSitesLine(text))
            entries.push_back(*entry);
    }
    return entries;
}

bool StoreServerList(TRegSettings& settings, const TStringList& entries) {
    const std::string path = settings.KeyPath(ServersSection);
    TRegistry& registry = settings.Registry();
    registry.Update([&](TRegistryTree& tree) {
        // Deleting the key first drops values left over from a longer earlier list; the delete and
        // all writes run inside one Update call.
        tree.DeleteKey(path);
        for (std::size_t i = 0; i < entries.size(); ++i)
            tree.Write(path, Setting::ServerEntries.Name(int(i)), entries[i]);
        tree.Write(path, Setting::NumServers.Name, TRegSettings::IntegerText(int(entries.size())));
        // Every store resets the default server to 1.
        tree.Write(path, Setting::DefaultServer.Name, TRegSettings::IntegerText(1));
    });
    // Success is judged only by the registry's LastError being empty after the update.
    return registry.LastError().empty();
}

TStringList ReadServerList(TRegSettings& settings) {
    TStringList entries;
    // A count of zero or less reads no entries.
    const int count = settings.Read(Setting::NumServers);
    for (int i = 0; i < count; ++i)
        entries.push_back(settings.Read(Setting::ServerEntries, i));
    return entries;
}

TSitesQueryConfig ReadSitesConfig(TRegSettings& settings, bool viaHttp) {
    TSitesQueryConfig config;
    // The transport decides which setting names the server asked: the HTTP one or the CDDBP one.
    config.ServerEntry =
        settings.Read(viaHttp ? Setting::CDDBSitesHTTPServer : Setting::CDDBSitesServer);
    config.TimeoutSeconds = NetworkTimeout(settings);
    config.Identity = ReadHelloIdentity(settings);
    config.Proxy = ReadProxySettings(settings);
    // Root and file are kept so the worker can open its own TRegSettings later instead of sharing
    // this one.
    config.SettingsRoot = settings.Root();
    config.SettingsFile = settings.Registry().FileName();
    return config;
}

// ---- the fetch ------------------------------------------------------------------------------

TSitesQuery::TSitesQuery(TSitesQueryConfig config)
    : TCDDBWorker(config.TimeoutSeconds), m_config(std::move(config)) {}

void TSitesQuery::UseTransport(std::unique_ptr<TCDDBTransport> transport) {
    // m_talk must exist before Transport() is called below, because Transport() reaches the
    // transport through it.
    m_talk = std::make_unique<TCDDBConversation>(std::move(transport), SitesLevel);
    // The entry as the transport reads it, a CGI path filled in where it names none.
    const TServerEntry server = ParseServerEntry(m_config.ServerEntry);
    // A transport without a session is taken as the HTTP form. Example: "h http 80 -  Site"
    // becomes the server text "h http 80 /~cddb/cddb.cgi"; over CDDBP the path is always "-" and
    // the protocol word "cddbp".
    const bool viaHttp = !Transport().HasSession();
    const std::string path = !viaHttp                                    ? "-"
                             : server.Path.empty() || server.Path == "-" ? "/~cddb/cddb.cgi"
                                                                         : server.Path;
    const std::string protocol = !viaHttp                     ? " cddbp "
                                 : server.Protocol == "https" ? " https "
                                                              : " http ";
    Transport().SetServer(server.Host + protocol + server.Port + " " + path);
}

std::string TSitesQuery::FailureText() const {
    // The mutex guards m_failure, which Fail writes on the worker thread while it may be read here
    // from another thread.
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

void TSitesQuery::Succeed() {
    // Sets the shared QuerySucceeded flag as well as this fetch's own state.
    QuerySucceeded = true;
    m_state = QueryState::Succeeded;
}

void TSitesQuery::Fail(const std::string& why) {
    LogMessage("Getting the CDDB server list failed: " + why);
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failure = why;
    }
    QuerySucceeded = false;
    m_state = QueryState::Failed;
}

void TSitesQuery::Cancel() {
    QuerySucceeded = false;
    m_state = QueryState::Canceled;
}

void TSitesQuery::Execute() {
    // Release runs on every return from Execute, including the early failure and cancel returns.
    struct TRelease {
        TCDDBConversation& Talk;
        ~TRelease() { Talk.Release(); }
    } release{*m_talk};
    // Ok is checked before Terminated, so a false Ok() is reported as a failure even when
    // termination was also asked for.
    if (!Ok())
        return Fail("the connection could not be made");
    if (Terminated())
        return Cancel();
    // Each step runs only if the one before it succeeded, and the first failing result goes to
    // EndWith; the sites answer collects in m_buffer.
    TStepResult step = m_talk->Open(*this);
    if (step)
        step = m_talk->Ask({"sites"}, QueryStep::Sites, QueryState::SentReadEntry, *this, m_buffer);
    if (step) {
        m_state = QueryState::ReadEntry;
        step = m_talk->Quit();
    }
    if (!step)
        return EndWith(step);
    // The buffered answer is parsed and stored only after quit has succeeded.
    m_state = QueryState::DiscQueryFinished;
    StoreAndFinish();
}

void TSitesQuery::EndWith(const TStepResult& step) {
    // Steps missing from the map are called "answer". Example: a TimedOut result at the sites step
    // with a 30 second timeout gives "no answer to the sites command within 30 seconds".
    static const std::map<QueryStep, std::string> names = {{QueryStep::Greeting, "connection"},
                                                           {QueryStep::Hello, "hello"},
                                                           {QueryStep::Proto, "protocol level"},
                                                           {QueryStep::Sites, "sites command"}};
    const auto name = names.find(step.Step);
    const std::string what = name == names.end() ? "answer" : name->second;
    std::string waitingFor = "answer to the " + what;
    // The phase changes what was awaited: a connect phase names the entry's host, and a send phase
    // names the sending.
    if (step.Phase == TStepResult::TPhase::Connect)
        waitingFor = "connection to " + PrintableText(ParseServerEntry(m_config.ServerEntry).Host);
    else if (step.Phase == TStepResult::TPhase::Send)
        waitingFor = "the sending of the " + what;
    switch (step.End) {
    case TStepResult::TEnd::Canceled:
        return Cancel();
    case TStepResult::TEnd::Refused:
        return Fail("the server refused the " + what + ": " + step.Detail);
    case TStepResult::TEnd::TimedOut:
        return Fail("no " + waitingFor + " within " + std::to_string(m_config.TimeoutSeconds) +
                    " seconds");
    case TStepResult::TEnd::Done:
    case TStepResult::TEnd::NotFound:
    case TStepResult::TEnd::Lost:
        // Done, NotFound and Lost fall through to the generic connection failure below.
        break;
    }
    Fail("the connection failed while waiting for " + waitingFor +
         (step.Detail.empty() ? std::string() : ": " + step.Detail));
}

void TSitesQuery::StoreAndFinish() {
    // None means the answer was not one that advances or lacked its terminator; both are reported
    // as incomplete.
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
    // A new TRegSettings on the stored root and file, opened on the worker thread rather than
    // sharing the one that read the config.
    TRegSettings settings(m_config.SettingsRoot, m_config.SettingsFile);
    if (!StoreServerList(settings, *entries)) {
        Fail("the server list could not be stored: " + settings.Registry().LastError());
        return;
    }
    // Entries are kept only once the store has succeeded.
    m_entries = *entries;
    Succeed();
}

TCDDBSitesQuery::TCDDBSitesQuery(TSitesQueryConfig config) : TSitesQuery(std::move(config)) {
    UseTransport(std::make_unique<TCDDBPTransport>(*this, "CDDB sites socket", m_config.Identity,
                                                   SitesLevel));
}

THTTPSitesQuery::THTTPSitesQuery(TSitesQueryConfig config) : TSitesQuery(std::move(config)) {
    UseTransport(std::make_unique<THTTPTransport>(*this, m_config.Proxy, "CDDB sites client",
                                                  m_config.Identity, SitesLevel));
}

std::string THTTPSitesQuery::RequestURL() const {
    // The cast holds because this class installs a THTTPTransport in its constructor.
    return static_cast<const THTTPTransport&>(Transport()).RequestURL(SitesCommand());
}

// ---- starting -----------------------------------------------------------------------------------

TSitesQuery* StartSitesQuery(bool viaHttp, const TSitesQueryConfig& config,
                             const TSitesStarter& starter) {
    // While the slot holds a thread, no new fetch is started and the caller gets nullptr.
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
    // Finished is copied into the handler so the starter does not need to outlive the thread.
    thread->OnTerminate = [finished](TThread* sender) {
        auto* query = static_cast<TSitesQuery*>(sender);
        // The slot is emptied before finished runs, so finished can start another fetch.
        TunoraDataModule.SitesThread = nullptr;
        if (finished)
            finished(*query, query->State() == QueryState::Succeeded);
    };
    // Start comes last, after the slot and the handler are set.
    thread->Start();
    return thread;
}

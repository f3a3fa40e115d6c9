#include "cddb/SitesQuery.h"

#include "cddb/HTTPQuery.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "net/HttpProt.h"
#include "net/WSocket.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cctype>
#include <streambuf>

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

// The body of the answer, refusing to grow beyond MaxAnswerBytes.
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
            tree.Write(path, "Server" + std::to_string(i), entries[i]);
        tree.Write(path, "NumServers", TRegSettings::IntegerText(int(entries.size())));
        tree.Write(path, "DefaultServer", TRegSettings::IntegerText(1));
    });
    return registry.LastError().empty();
}

TStringList ReadServerList(TRegSettings& settings) {
    TStringList entries;
    const int count = settings.ReadInteger(ServersSection, "NumServers", 0);
    for (int i = 0; i < count; ++i)
        entries.push_back(settings.ReadString(ServersSection, "Server" + std::to_string(i), ""));
    return entries;
}

TSitesQueryConfig ReadSitesConfig(TRegSettings& settings, bool viaHttp) {
    TSitesQueryConfig config;
    config.ServerEntry =
        viaHttp ? settings.ReadString(SettingsSection, SitesHTTPServerValue, DefaultHTTPEntry)
                : settings.ReadString(SettingsSection, SitesServerValue, DefaultCDDBPEntry);
    config.TimeoutSeconds = NetworkTimeout(settings);
    config.Identity = ReadHelloIdentity(settings);
    config.Proxy = ReadProxySettings(settings);
    config.SettingsRoot = settings.Root();
    config.SettingsFile = settings.Registry().FileName();
    return config;
}

// ---- the base ---------------------------------------------------------------------------------

TSitesQuery::TSitesQuery(TSitesQueryConfig config) : TThread(true), m_config(std::move(config)) {}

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

void TSitesQuery::EndAfterWait(WaitResult result, const std::string& waitingFor) {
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
        Fail("the connection failed while waiting for " + waitingFor);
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

void TSitesQuery::SetOk(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = value;
    }
    m_changed.notify_all();
}

void TSitesQuery::SetSent(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent = value;
    }
    m_changed.notify_all();
}

void TSitesQuery::Notify() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

std::chrono::steady_clock::time_point TSitesQuery::Deadline() const {
    return std::chrono::steady_clock::now() + std::chrono::seconds(m_config.TimeoutSeconds);
}

TSitesQuery::WaitResult TSitesQuery::WaitUntil(const std::function<bool()>& done,
                                               std::chrono::steady_clock::time_point deadline) {
    // The terminated flag has no notification of its own: the sleep is cut into short slices.
    constexpr auto slice = std::chrono::milliseconds(50);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_ok)
            return WaitResult::Failed;
        if (Terminated())
            return WaitResult::Canceled;
        if (done())
            return WaitResult::Done;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WaitResult::TimedOut;
        m_changed.wait_until(lock, std::min(deadline, now + slice));
    }
}

// ---- CDDBP ------------------------------------------------------------------------------------

TCDDBSitesQuery::TCDDBSitesQuery(TSitesQueryConfig config) : TSitesQuery(std::move(config)) {
    const TServerEntry server = ParseServerEntry(m_config.ServerEntry);
    try {
        m_socket = std::make_unique<TWSocket>();
        m_socket->SetProto("tcp");
        m_socket->MultiThreaded = true;
        m_socket->NoDelay = true;
        m_socket->SetPort(server.Port);
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB sites socket: ") + e.what());
        m_socket.reset();
        SetOk(false);
        return;
    }
    m_socket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0) {
            LogMessage("CDDB connection failed: " + SocketErrorDesc(error));
            SetOk(false);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = true;
        }
        Notify();
    };
    m_socket->OnDataSent = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0)
            SetOk(false);
        else
            SetSent(true);
    };
    m_socket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        Notify();
    };
    m_socket->OnDataAvailable = [this](TCustomWSocket*, std::uint16_t error) {
        DataAvailable(error);
    };
    m_socket->OnDnsLookupDone = [this](TCustomWSocket* sender, std::uint16_t error) {
        if (error != 0) {
            LogMessage("CDDB server name lookup failed: " + SocketErrorDesc(error));
            SetOk(false);
            return;
        }
        try {
            sender->SetAddr(sender->DnsResult());
            sender->Connect();
        } catch (const std::exception& e) {
            LogMessage(std::string("CDDB connection failed: ") + e.what());
            SetOk(false);
        }
    };
}

TCDDBSitesQuery::~TCDDBSitesQuery() {
    TerminateAndWait();
    if (m_socket) {
        m_socket->OnSessionClosed = nullptr;
        m_socket->OnDataAvailable = nullptr;
        m_socket->OnDnsLookupDone = nullptr;
        try {
            m_socket->Abort();
        } catch (...) {
        }
    }
}

std::string TCDDBSitesQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return "cddb hello " + id.User + " " + id.Host + " " + id.Program + " v" + id.Version + "\r\n";
}

std::string TCDDBSitesQuery::SitesCommand() const {
    return "sites\r\n";
}

void TCDDBSitesQuery::DataAvailable(std::uint16_t error) {
    if (error != 0) {
        SetOk(false);
        return;
    }
    char block[32768];
    for (;;) {
        const int count = m_socket->Receive(block, int(sizeof block));
        if (count <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Beyond the bound the bytes are read and dropped: the answer has failed already.
        if (m_received.size() + std::size_t(count) > MaxAnswerBytes)
            m_tooLong = true;
        else
            m_received.append(block, std::size_t(count));
    }
    Notify();
}

void TCDDBSitesQuery::Post(std::function<void()> call) {
    if (!m_socket)
        return;
    QMetaObject::invokeMethod(
        m_socket->NotifyTarget(),
        [this, call = std::move(call)] {
            try {
                call();
            } catch (const std::exception& e) {
                LogMessage(std::string("CDDB sites socket: ") + e.what());
                SetOk(false);
            }
        },
        Qt::QueuedConnection);
}

TSitesQuery::WaitResult TCDDBSitesQuery::SendAndWait(const std::string& text) {
    SetSent(false);
    Post([this, text] { m_socket->SendStr(text); });
    const WaitResult result = WaitUntil([this] { return Sent() || m_closed; }, Deadline());
    return result == WaitResult::Done && !Sent() ? WaitResult::Failed : result;
}

TSitesQuery::WaitResult TCDDBSitesQuery::WaitForAnswer(std::string& answer) {
    std::size_t length = 0;
    const WaitResult result = WaitUntil(
        [this, &length] {
            length = CompleteAnswerLength(m_received);
            return length > 0 || m_closed || m_tooLong;
        },
        Deadline());
    if (result != WaitResult::Done)
        return result;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length == 0)
        return WaitResult::Failed;
    answer = m_received.substr(0, length);
    m_received.erase(0, length);
    return WaitResult::Done;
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
    Post([this, host] { m_socket->DnsLookup(host); });
    WaitResult result = WaitUntil([this] { return m_connected || m_closed; }, Deadline());
    if (result == WaitResult::Done && !m_connected)
        result = WaitResult::Failed;
    if (result != WaitResult::Done)
        return EndAfterWait(result, "connection to " + PrintableText(host));
    SetState(QueryState::Connected);

    // One request (none for the greeting) and its answer, which the step must accept.
    const auto exchange = [this](const std::string& request, QueryState sentState, SitesStep step,
                                 const std::string& what, std::string& answer) {
        if (!request.empty()) {
            const WaitResult sent = SendAndWait(request);
            if (sent != WaitResult::Done) {
                EndAfterWait(sent, "the sending of the " + what);
                return false;
            }
            SetState(sentState);
        }
        const WaitResult got = WaitForAnswer(answer);
        if (got != WaitResult::Done) {
            EndAfterWait(got, "answer to the " + what);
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
    SendAndWait("quit\r\n");
    if (Terminated()) {
        Cancel();
        return;
    }
    SetState(QueryState::DiscQueryFinished);
    Post([this] { m_socket->Close(); });
    StoreAndFinish();
}

// ---- HTTP -------------------------------------------------------------------------------------

THTTPSitesQuery::THTTPSitesQuery(TSitesQueryConfig config) : TSitesQuery(std::move(config)) {}

THTTPSitesQuery::~THTTPSitesQuery() {
    TerminateAndWait();
}

std::string THTTPSitesQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return EncodeQueryValue(id.User) + "+" + EncodeQueryValue(id.Host) + "+" +
           EncodeQueryValue(id.Program) + "+v" + EncodeQueryValue(id.Version);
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
    std::unique_ptr<THttpCli> client;
    TBoundedBuffer body;
    std::ostream stream(&body);
    try {
        client = std::make_unique<THttpCli>();
        client->MultiThreaded = true;
        client->RcvdStream = &stream;
        client->OnDocEnd = [this, &body](THttpCli* sender) {
            if (sender->StatusCode() < 400) {
                m_buffer = std::move(body.Data);
                body.Data.clear();
                SetSent(true);
            } else {
                SetOk(false);
            }
        };
        ApplyProxyConfig(*client, m_config.Proxy);
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB sites client: ") + e.what());
        SetOk(false);
    }
    if (!Ok()) {
        Fail("the HTTP client could not be made");
        return;
    }
    if (Terminated()) {
        Cancel();
        return;
    }
    const auto finish = [&client] {
        client->OnDocEnd = nullptr;
        client->RcvdStream = nullptr;
    };
    client->URL = RequestURL();
    SetSent(false);
    const auto deadline = Deadline();
    try {
        client->GetAsync();
    } catch (const std::exception& e) {
        finish();
        Fail(std::string("the request could not start: ") + e.what());
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool ended =
        PumpUntil([&] { return client->State() == httpReady || Terminated() || body.TooLong; },
                  int(std::max<long long>(1, left.count())));
    if (Terminated()) {
        client->Abort();
        finish();
        Cancel();
        return;
    }
    if (!ended || body.TooLong) {
        client->Abort();
        finish();
        Fail(body.TooLong
                 ? "the answer is longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                 : "no answer within " + std::to_string(m_config.TimeoutSeconds) + " seconds");
        return;
    }
    finish();
    if (client->StatusCode() >= 400) {
        Fail("the server answered " +
             AnswerLine(std::to_string(client->StatusCode()) + " " + client->ReasonPhrase()));
        return;
    }
    if (!Ok() || !Sent()) {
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

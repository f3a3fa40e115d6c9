#include "cddb/CDDBBatchQuery.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "cddb/HTTPQuery.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/XmcdRecord.h"
#include "foundation/SharedServices.h"
#include "net/HttpProt.h"
#include "net/WSocket.h"

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <streambuf>

std::string BatchQueryStateText(BatchQueryState state, int number) {
    if (state == BatchQueryState::Canceled)
        return "Batch Canceled";
    if (state == BatchQueryState::BatchFailed)
        return "Batch Failed";
    const std::string text = QueryStateText(static_cast<QueryState>(state));
    if (state < BatchQueryState::SentQuery || text.empty())
        return text;
    return "Query " + std::to_string(number) + " : " + text;
}

// ---- the shared thread ----------------------------------------------------------------------

TCDDBBatchQueryThread::TCDDBBatchQueryThread(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                             TCDDBQueryConfig config)
    : TThread(true), m_db(db), m_bands(bands), m_genres(genres), m_config(std::move(config)) {}

TCDDBBatchQueryThread::~TCDDBBatchQueryThread() = default;

std::string TCDDBBatchQueryThread::StatusText() const {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_statusText;
}

void TCDDBBatchQueryThread::SetServer(const std::string& entry) {
    const TServerAddress address = SplitServerEntry(entry);
    m_serverHost = address.Host;
    m_serverPort = address.Port;
}

void TCDDBBatchQueryThread::ShowThreadMessage(const std::string& text) {
    if (text.empty())
        return;
    if (OnShowMessage)
        OnShowMessage(text);
    LogMessage("Message from thread : " + text);
}

void TCDDBBatchQueryThread::ShowStatus(const std::string& detail) {
    std::string text = BatchQueryStateText(State(), m_current.load() + 1);
    if (!detail.empty() && !text.empty())
        text += ": " + detail;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_statusText = text;
    }
    Synchronize([this, text] { ShowThreadMessage(text); });
}

void TCDDBBatchQueryThread::BatchFail(const std::string& detail) {
    QuerySucceeded = false;
    SetState(BatchQueryState::BatchFailed);
    ShowStatus(detail);
}

void TCDDBBatchQueryThread::BatchCancel() {
    QuerySucceeded = false;
    SetState(BatchQueryState::Canceled);
    ShowStatus();
}

void TCDDBBatchQueryThread::AlbumFail(const std::string& detail) {
    const int index = m_current.load();
    if (index >= 0 && std::size_t(index) < m_results.size())
        m_results[std::size_t(index)] = BatchAlbumResult::Failed;
    SetState(BatchQueryState::Failed);
    ShowStatus(detail);
}

void TCDDBBatchQueryThread::LogWait(WaitResult result) {
    if (result == WaitResult::TimedOut)
        LogMessage("CDDB server did not answer within " + std::to_string(m_config.TimeoutSeconds) +
                   " seconds");
}

bool TCDDBBatchQueryThread::BeginBatch() {
    QuerySucceeded = false;
    m_results.assign(std::size_t(std::max(0, m_db.CachedCount())), BatchAlbumResult::NotReached);
    if (!Ok()) {
        BatchFail();
        return false;
    }
    SetServer(m_config.ServerEntry);
    if (!Ok()) {
        BatchFail();
        return false;
    }
    if (Terminated()) {
        BatchCancel();
        return false;
    }
    ShowStatus();
    return true;
}

bool TCDDBBatchQueryThread::BeginAlbum(int index) {
    m_current = index;
    m_closeMatches.clear();
    m_match = {};
    SetOk(true);
    SetState(BatchQueryState::ShookHands);
    m_album = &m_db.CachedAlbum(index);
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    if (!DiscToc(offsets, seconds)) {
        LogMessage("CDDB batch query: album " + std::to_string(m_album->ID) +
                   " has no table of contents");
        AlbumFail();
        return false;
    }
    return true;
}

void TCDDBBatchQueryThread::EndBatch() {
    QuerySucceeded = true;
}

TCDDBBatchQueryThread::AnswerResult
TCDDBBatchQueryThread::TakeQueryAnswer(const std::string& answer) {
    switch (ExamineAnswer(QueryStep::Query, answer)) {
    case AnswerVerdict::ExactMatch:
        if (const auto match = ParseExactMatch(answer)) {
            m_match = *match;
            return AnswerResult::Match;
        }
        break;
    case AnswerVerdict::NotFound:
        m_results[std::size_t(m_current.load())] = BatchAlbumResult::NotFound;
        SetState(BatchQueryState::NotFound);
        ShowStatus();
        return AnswerResult::NotFound;
    case AnswerVerdict::CloseMatches: {
        m_closeMatches = ParseCloseMatches(answer);
        if (m_config.QuietMode) {
            AlbumFail();
            return AnswerResult::Failed;
        }
        int chosen = -1;
        Synchronize([this, &chosen] {
            CloseMatchIndex = OnChooseCloseMatch && !m_closeMatches.empty()
                                  ? OnChooseCloseMatch(m_closeMatches)
                                  : -1;
            chosen = CloseMatchIndex;
        });
        if (Terminated()) {
            BatchCancel();
            return AnswerResult::Canceled;
        }
        if (chosen >= 0 && std::size_t(chosen) < m_closeMatches.size()) {
            if (const auto match = MatchFromLine(m_closeMatches[std::size_t(chosen)])) {
                m_match = *match;
                return AnswerResult::Match;
            }
        }
        AlbumFail();
        return AnswerResult::Failed;
    }
    case AnswerVerdict::Advance:
    case AnswerVerdict::Unexpected:
        break;
    }
    const std::string line = AnswerLine(answer);
    LogMessage("CDDB query failed: " + line);
    AlbumFail(line);
    return AnswerResult::Failed;
}

bool TCDDBBatchQueryThread::TakeRecord(const std::string& answer, TStringList& lines) {
    if (ExamineAnswer(QueryStep::Read, answer) != AnswerVerdict::Advance) {
        const std::string line = AnswerLine(answer);
        LogMessage("CDDB read failed: " + line);
        AlbumFail(line);
        return false;
    }
    lines = SplitEntryText(StripToRecord(answer));
    if (lines.empty() || lines[0].rfind("# xmcd", 0) != 0) {
        LogMessage("CDDB read answer holds no xmcd record");
        AlbumFail();
        return false;
    }
    return true;
}

void TCDDBBatchQueryThread::ApplyRecord(TStringList lines) {
    SetState(BatchQueryState::DiscQueryFinished);
    ShowStatus();
    lines.push_back("#$CATEGORY=" + m_match.Category);
    // The artists and genres lists belong to the main thread.
    Synchronize([this, &lines] { ParseXmcdRecord(lines, *m_album, m_bands, m_genres); });
    m_results[std::size_t(m_current.load())] = BatchAlbumResult::Filled;
}

bool TCDDBBatchQueryThread::DiscToc(std::vector<std::int32_t>& offsets,
                                    std::int32_t& seconds) const {
    if (!m_album || !m_album->HasFlag(AlbumFlags::HasTOC) || m_album->TrackCount == 0 ||
        m_album->TOC.size() != std::size_t(m_album->TrackCount) + 1)
        return false;
    offsets.assign(m_album->TOC.begin(), m_album->TOC.end() - 1);
    seconds = m_album->TOC.back();
    return true;
}

std::string TCDDBBatchQueryThread::DiscIdText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", m_album ? std::uint32_t(m_album->DiscID) : 0u);
    return text;
}

void TCDDBBatchQueryThread::SetOk(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = value;
    }
    m_changed.notify_all();
}

void TCDDBBatchQueryThread::SetSent(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent = value;
    }
    m_changed.notify_all();
}

void TCDDBBatchQueryThread::Notify() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

std::chrono::steady_clock::time_point TCDDBBatchQueryThread::Deadline() const {
    return std::chrono::steady_clock::now() + std::chrono::seconds(m_config.TimeoutSeconds);
}

TCDDBBatchQueryThread::WaitResult
TCDDBBatchQueryThread::WaitUntil(const std::function<bool()>& done,
                                 std::chrono::steady_clock::time_point deadline) {
    // The terminated flag has no notification of its own: the sleep is cut into short slices.
    constexpr auto slice = std::chrono::milliseconds(50);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_ok)
            return WaitResult::Failed;
        const auto now = std::chrono::steady_clock::now();
        if (Terminated())
            return WaitResult::Canceled;
        if (done())
            return WaitResult::Done;
        if (now >= deadline)
            return WaitResult::TimedOut;
        m_changed.wait_until(lock, std::min(deadline, now + slice));
    }
}

// ---- CDDBP ----------------------------------------------------------------------------------

TBatchCDDBPQuery::TBatchCDDBPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                   TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)) {
    try {
        m_socket = std::make_unique<TWSocket>();
        m_socket->SetProto("tcp");
        m_socket->MultiThreaded = true;
        m_socket->NoDelay = true;
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB query socket: ") + e.what());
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

TBatchCDDBPQuery::~TBatchCDDBPQuery() {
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

void TBatchCDDBPQuery::DataAvailable(std::uint16_t error) {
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
        if (m_received.size() + std::size_t(count) > MaxAnswerBytes)
            m_tooLong = true;
        else
            m_received.append(block, std::size_t(count));
    }
    Notify();
}

void TBatchCDDBPQuery::SetServer(const std::string& entry) {
    TCDDBBatchQueryThread::SetServer(entry);
    const std::string port = m_serverPort;
    Post([this, port] { m_socket->SetPort(port); });
}

std::string TBatchCDDBPQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return "cddb hello " + id.User + " " + id.Host + " " + id.Program + " v" + id.Version + "\r\n";
}

std::string TBatchCDDBPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    std::string text = "cddb query " + DiscIdText() + " " + std::to_string(offsets.size()) + " ";
    for (const auto offset : offsets)
        text += std::to_string(offset) + " ";
    return text + std::to_string(seconds) + "\r\n";
}

std::string TBatchCDDBPQuery::BuildRead() const {
    return "cddb read " + m_match.Category + " " + m_match.DiscID + "\r\n";
}

void TBatchCDDBPQuery::Post(std::function<void()> call) {
    if (!m_socket)
        return;
    QMetaObject::invokeMethod(
        m_socket->NotifyTarget(),
        [this, call = std::move(call)] {
            try {
                call();
            } catch (const std::exception& e) {
                LogMessage(std::string("CDDB query socket: ") + e.what());
                SetOk(false);
            }
        },
        Qt::QueuedConnection);
}

TCDDBBatchQueryThread::WaitResult TBatchCDDBPQuery::SendAndWait(const std::string& text) {
    SetSent(false);
    Post([this, text] { m_socket->SendStr(text); });
    const WaitResult result = WaitUntil([this] { return Sent() || m_closed; }, Deadline());
    return result == WaitResult::Done && !Sent() ? WaitResult::Failed : result;
}

TCDDBBatchQueryThread::WaitResult TBatchCDDBPQuery::WaitForAnswer(std::string& answer) {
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
    if (length == 0) {
        LogMessage(m_tooLong
                       ? "CDDB answer longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                       : std::string("CDDB server closed the connection"));
        return WaitResult::Failed;
    }
    answer = m_received.substr(0, length);
    m_received.erase(0, length);
    return WaitResult::Done;
}

bool TBatchCDDBPQuery::QueryAlbum(int index) {
    if (!BeginAlbum(index))
        return true;
    // A wait that ends without its answer leaves the conversation out of step (a late answer
    // would be taken for the next album's): the album fails and the batch with it.
    const auto lost = [this](WaitResult result) {
        if (result == WaitResult::Canceled) {
            BatchCancel();
            return false;
        }
        LogWait(result);
        AlbumFail();
        BatchFail();
        return false;
    };
    WaitResult result = SendAndWait(BuildQuery());
    if (result != WaitResult::Done)
        return lost(result);
    SetState(BatchQueryState::SentQuery);
    ShowStatus();
    std::string answer;
    if ((result = WaitForAnswer(answer)) != WaitResult::Done)
        return lost(result);
    switch (TakeQueryAnswer(answer)) {
    case AnswerResult::Match:
        break;
    case AnswerResult::Canceled:
        return false;
    case AnswerResult::NotFound:
    case AnswerResult::Failed:
        return true;
    }
    SetState(BatchQueryState::PerformedQuery);
    ShowStatus();
    if ((result = SendAndWait(BuildRead())) != WaitResult::Done)
        return lost(result);
    SetState(BatchQueryState::SentReadEntry);
    ShowStatus();
    if ((result = WaitForAnswer(answer)) != WaitResult::Done)
        return lost(result);
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return true;
    SetState(BatchQueryState::ReadEntry);
    ShowStatus();
    ApplyRecord(std::move(lines));
    return true;
}

void TBatchCDDBPQuery::Execute() {
    if (!BeginBatch())
        return;
    const std::string host = m_serverHost;
    Post([this, host] { m_socket->DnsLookup(host); });
    WaitResult result = WaitUntil([this] { return m_connected || m_closed; }, Deadline());
    if (result == WaitResult::Done && !m_connected)
        result = WaitResult::Failed;
    const auto endBefore = [this](WaitResult wait, const std::string& detail = {}) {
        if (wait == WaitResult::Canceled)
            return BatchCancel();
        LogWait(wait);
        BatchFail(detail);
    };
    if (result != WaitResult::Done)
        return endBefore(result);
    SetState(BatchQueryState::Connected);
    ShowStatus();

    std::string answer;
    if ((result = WaitForAnswer(answer)) != WaitResult::Done)
        return endBefore(result);
    if (ExamineAnswer(QueryStep::Greeting, answer) != AnswerVerdict::Advance) {
        LogMessage("CDDB server refused: " + AnswerLine(answer));
        return endBefore(WaitResult::Failed, AnswerLine(answer));
    }
    SetState(BatchQueryState::ReceivedBanner);
    ShowStatus();
    if ((result = SendAndWait(BuildHello())) != WaitResult::Done)
        return endBefore(result);
    SetState(BatchQueryState::SentHello);
    ShowStatus();
    if ((result = WaitForAnswer(answer)) != WaitResult::Done)
        return endBefore(result);
    if (ExamineAnswer(QueryStep::Hello, answer) != AnswerVerdict::Advance) {
        LogMessage("CDDB server refused: " + AnswerLine(answer));
        return endBefore(WaitResult::Failed, AnswerLine(answer));
    }
    SetState(BatchQueryState::ShookHands);
    ShowStatus();

    const int count = int(m_results.size());
    for (int i = 0; i < count; ++i)
        if (!QueryAlbum(i))
            return;
    EndBatch();
    // The albums are filled: how the server takes the quit does not matter.
    SetOk(true);
    SendAndWait("quit\r\n");
    Post([this] { m_socket->Close(); });
}

// ---- HTTP -----------------------------------------------------------------------------------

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

TBatchHTTPQuery::TBatchHTTPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                 TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)) {}

TBatchHTTPQuery::~TBatchHTTPQuery() {
    TerminateAndWait();
}

void TBatchHTTPQuery::SetServer(const std::string& entry) {
    TCDDBBatchQueryThread::SetServer(entry);
    std::string host = m_serverHost;
    if (!m_serverPort.empty() && m_serverPort != "80") {
        const std::size_t slash = host.find('/');
        host.insert(slash == std::string::npos ? host.size() : slash, ":" + m_serverPort);
    }
    m_serverHost = "http://" + host;
}

std::string TBatchHTTPQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return EncodeQueryValue(id.User) + "+" + EncodeQueryValue(id.Host) + "+" +
           EncodeQueryValue(id.Program) + "+v" + EncodeQueryValue(id.Version);
}

std::string TBatchHTTPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    std::string text = "cddb+query+" + DiscIdText() + "+" + std::to_string(offsets.size());
    for (const auto offset : offsets)
        text += "+" + std::to_string(offset);
    return text + "+" + std::to_string(seconds);
}

std::string TBatchHTTPQuery::BuildRead() const {
    return "cddb+read+" + m_match.Category + "+" + m_match.DiscID;
}

std::string TBatchHTTPQuery::RequestURL(const std::string& command) const {
    return m_serverHost + "?cmd=" + command + "&hello=" + BuildHello() + "&proto=1";
}

TBatchHTTPQuery::RequestResult TBatchHTTPQuery::Request(const std::string& command,
                                                        BatchQueryState sentState,
                                                        std::string& answer) {
    TBoundedBuffer body;
    std::ostream stream(&body);
    THttpCli& client = *m_client;
    client.RcvdStream = &stream;
    client.OnDocEnd = [this, &body, &answer](THttpCli* sender) {
        if (sender->StatusCode() < 400) {
            answer = std::move(body.Data);
            body.Data.clear();
            SetSent(true);
        }
    };
    const auto finish = [&client] {
        client.OnDocEnd = nullptr;
        client.RcvdStream = nullptr;
    };
    // A request that ended without its document leaves a client that is best replaced.
    const auto abandon = [this, &finish] {
        m_client->Abort();
        finish();
        auto fresh = std::make_unique<THttpCli>();
        fresh->MultiThreaded = true;
        ApplyProxyConfig(*fresh, m_config.Proxy);
        m_client = std::move(fresh);
    };
    client.URL = RequestURL(command);
    answer.clear();
    SetSent(false);
    const auto deadline = Deadline();
    try {
        client.GetAsync();
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB request failed: ") + e.what());
        abandon();
        AlbumFail();
        return RequestResult::Failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const bool ended =
        PumpUntil([&] { return client.State() == httpReady || Terminated() || body.TooLong; },
                  int(std::max<long long>(1, left.count())));
    if (Terminated()) {
        abandon();
        BatchCancel();
        return RequestResult::Canceled;
    }
    if (!ended || body.TooLong) {
        LogMessage(body.TooLong
                       ? "CDDB answer longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                       : "CDDB server did not answer within " +
                             std::to_string(m_config.TimeoutSeconds) + " seconds");
        abandon();
        AlbumFail();
        return RequestResult::Failed;
    }
    finish();
    if (client.StatusCode() >= 400) {
        const std::string line =
            AnswerLine(std::to_string(client.StatusCode()) + " " + client.ReasonPhrase());
        LogMessage("CDDB request failed: " + line);
        AlbumFail(line);
        return RequestResult::Failed;
    }
    SetState(sentState);
    ShowStatus();
    if (!Sent()) {
        LogMessage("CDDB server sent no answer");
        AlbumFail();
        return RequestResult::Failed;
    }
    if (CompleteAnswerLength(answer) == 0) {
        if (CompleteAnswerLength(answer + "\r\n") == 0) {
            LogMessage("CDDB answer cut short: " + AnswerLine(answer));
            AlbumFail();
            return RequestResult::Failed;
        }
        answer += "\r\n";
    }
    return RequestResult::Done;
}

bool TBatchHTTPQuery::QueryAlbum(int index) {
    if (!BeginAlbum(index))
        return true;
    std::string answer;
    RequestResult result = Request(BuildQuery(), BatchQueryState::SentQuery, answer);
    if (result != RequestResult::Done)
        return result != RequestResult::Canceled;
    switch (TakeQueryAnswer(answer)) {
    case AnswerResult::Match:
        break;
    case AnswerResult::Canceled:
        return false;
    case AnswerResult::NotFound:
    case AnswerResult::Failed:
        return true;
    }
    SetState(BatchQueryState::PerformedQuery);
    ShowStatus();
    result = Request(BuildRead(), BatchQueryState::SentReadEntry, answer);
    if (result != RequestResult::Done)
        return result != RequestResult::Canceled;
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return true;
    SetState(BatchQueryState::ReadEntry);
    ShowStatus();
    ApplyRecord(std::move(lines));
    return true;
}

void TBatchHTTPQuery::Execute() {
    try {
        m_client = std::make_unique<THttpCli>();
        m_client->MultiThreaded = true;
        ApplyProxyConfig(*m_client, m_config.Proxy);
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB query client: ") + e.what());
        m_client.reset();
        SetOk(false);
    }
    if (!BeginBatch())
        return;
    const int count = int(m_results.size());
    for (int i = 0; i < count; ++i) {
        if (Terminated())
            return BatchCancel();
        if (!QueryAlbum(i))
            return;
    }
    EndBatch();
    m_client.reset();
}

// ---- starting and finishing -----------------------------------------------------------------

TCDDBBatchQueryThread* StartBatchCDDBQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                           const TCDDBQueryConfig& config,
                                           const TBatchQueryStarter& starter) {
    if (TunoraDataModule.Busy)
        return nullptr;
    QuerySucceeded = false;
    TCDDBBatchQueryThread* thread = nullptr;
    if (SplitServerEntry(config.ServerEntry).Protocol == "cddbp")
        thread = new TBatchCDDBPQuery(db, bands, genres, config);
    else
        thread = new TBatchHTTPQuery(db, bands, genres, config);
    thread->OnShowMessage = starter.ShowMessage;
    thread->OnChooseCloseMatch = starter.ChooseCloseMatch;
    TunoraDataModule.BatchQueryThread = thread;
    TunoraDataModule.JobOwner = starter.Owner;
    TunoraDataModule.Busy = true;
    thread->FreeOnTerminate = starter.FreeOnTerminate;
    const auto finished = starter.Finished;
    thread->OnTerminate = [finished](TThread* sender) {
        const auto clear = [] {
            TunoraDataModule.Busy = false;
            TunoraDataModule.BatchQueryThread = nullptr;
            TunoraDataModule.JobOwner = nullptr;
        };
        try {
            if (finished)
                finished(*static_cast<TCDDBBatchQueryThread*>(sender), QuerySucceeded.load());
        } catch (...) {
            clear();
            throw;
        }
        clear();
    };
    thread->Start();
    return thread;
}

void FinishBatchQuery(TAlbumDB& db) {
    db.ClearCached(true);
}

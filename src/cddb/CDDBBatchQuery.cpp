#include "cddb/CDDBBatchQuery.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "cddb/HTTPQuery.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/XmcdRecord.h"
#include "foundation/SharedServices.h"

#include <cstdio>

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
    : TCDDBDiscWorker(config.TimeoutSeconds), m_db(db), m_bands(bands), m_genres(genres),
      m_config(std::move(config)) {}

TCDDBBatchQueryThread::~TCDDBBatchQueryThread() = default;

void TCDDBBatchQueryThread::SetServer(const std::string& entry) {
    const TServerAddress address = SplitServerEntry(entry);
    m_serverHost = address.Host;
    m_serverPort = address.Port;
}

void TCDDBBatchQueryThread::ShowStatus(const std::string& detail) {
    std::string text = BatchQueryStateText(State(), m_current.load() + 1);
    if (!detail.empty() && !text.empty())
        text += ": " + detail;
    ShowText(text);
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
        const int chosen = ChooseCloseMatch(m_closeMatches);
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

// ---- CDDBP ----------------------------------------------------------------------------------

TBatchCDDBPQuery::TBatchCDDBPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                   TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)),
      m_connection(*this, "CDDB query socket") {}

TBatchCDDBPQuery::~TBatchCDDBPQuery() {
    TerminateAndWait();
}

void TBatchCDDBPQuery::SetServer(const std::string& entry) {
    TCDDBBatchQueryThread::SetServer(entry);
    m_connection.SetPort(m_serverPort);
}

std::string TBatchCDDBPQuery::BuildHello() const {
    return CDDBPHello(m_config.Identity);
}

std::string TBatchCDDBPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    return CDDBPQueryCommand(DiscIdText(), offsets, seconds);
}

std::string TBatchCDDBPQuery::BuildRead() const {
    return CDDBPReadCommand(m_match);
}

TCDDBBatchQueryThread::WaitResult TBatchCDDBPQuery::WaitForAnswer(std::string& answer) {
    const WaitResult result = m_connection.Receive(answer);
    if (result == WaitResult::Failed)
        LogMessage("CDDB " + m_connection.FailureText());
    return result;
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
    WaitResult result = m_connection.Send(BuildQuery());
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
    if ((result = m_connection.Send(BuildRead())) != WaitResult::Done)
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
    WaitResult result = m_connection.Connect(m_serverHost);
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
    if ((result = m_connection.Send(BuildHello())) != WaitResult::Done)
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
    m_connection.Send("quit\r\n");
    m_connection.Close();
}

// ---- HTTP -----------------------------------------------------------------------------------

TBatchHTTPQuery::TBatchHTTPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                 TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)) {}

TBatchHTTPQuery::~TBatchHTTPQuery() {
    TerminateAndWait();
}

void TBatchHTTPQuery::SetServer(const std::string& entry) {
    TCDDBBatchQueryThread::SetServer(entry);
    m_serverHost = HTTPServerAddress(m_serverHost, m_serverPort);
}

std::string TBatchHTTPQuery::BuildHello() const {
    return HTTPHello(m_config.Identity);
}

std::string TBatchHTTPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    return HTTPQueryCommand(DiscIdText(), offsets, seconds);
}

std::string TBatchHTTPQuery::BuildRead() const {
    return HTTPReadCommand(m_match);
}

std::string TBatchHTTPQuery::RequestURL(const std::string& command) const {
    return m_serverHost + "?cmd=" + command + "&hello=" + BuildHello() + "&proto=1";
}

TBatchHTTPQuery::RequestResult TBatchHTTPQuery::Request(const std::string& command,
                                                        BatchQueryState sentState,
                                                        std::string& answer) {
    const THTTPRequest::Outcome outcome = m_http->Get(RequestURL(command), answer);
    switch (outcome) {
    case THTTPRequest::Outcome::Canceled:
        BatchCancel();
        return RequestResult::Canceled;
    case THTTPRequest::Outcome::Document:
    case THTTPRequest::Outcome::NoDocument:
        break;
    default:
        AlbumFail(LogRequestFailure(*m_http, outcome, m_config.TimeoutSeconds));
        return RequestResult::Failed;
    }
    SetState(sentState);
    ShowStatus();
    if (outcome != THTTPRequest::Outcome::Document) {
        LogMessage("CDDB server sent no answer");
        AlbumFail();
        return RequestResult::Failed;
    }
    if (!CompleteHTTPAnswer(answer)) {
        AlbumFail();
        return RequestResult::Failed;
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
    m_http = std::make_unique<THTTPRequest>(*this, m_config.Proxy, "CDDB query client");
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
    m_http.reset();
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

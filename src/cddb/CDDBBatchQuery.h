// The batch query: every album of the library's working list looked up in order over one
// CDDBP connection (TBatchCDDBPQuery) or one HTTP client (TBatchHTTPQuery). An album that
// fails or is not found does not stop the batch; a failure before the first album (no
// connection, greeting or hello), a lost connection and a cancel do.
//
// The worker fills the working albums; storing them is the starter's job once the thread has
// ended (FinishBatchQuery).
#pragma once

#include "cddb/CDDBPConnection.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBWorker.h"
#include "cddb/HTTPRequest.h"

#include <memory>

class TAlbumDB;

enum class BatchQueryState : std::uint8_t {
    Created = 0,
    Connected = 1,
    ReceivedBanner = 2,
    SentHello = 3,
    ShookHands = 4,
    SentQuery = 5,
    PerformedQuery = 6,
    SentReadEntry = 7,
    ReadEntry = 8,
    DiscQueryFinished = 9,
    Succeeded = 10,
    Failed = 11, // this album failed, the batch goes on
    Canceled = 12,
    NotFound = 13,
    BatchFailed = 14,
};
// The status text of a state; the states of one album begin with "Query N : ", N = number.
std::string BatchQueryStateText(BatchQueryState state, int number);

// How one album of a batch ended.
enum class BatchAlbumResult : std::uint8_t { NotReached, Filled, NotFound, Failed };

class TCDDBBatchQueryThread : public TCDDBDiscWorker {
public:
    // Created suspended; the working albums of db, bands and genres must outlive the thread,
    // and nothing else changes the working list while it runs.
    TCDDBBatchQueryThread(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                          TCDDBQueryConfig config);
    ~TCDDBBatchQueryThread() override;

    BatchQueryState State() const { return m_state.load(); }
    // Index (from 0) of the album being queried.
    int CurrentIndex() const { return m_current.load(); }
    // How each working album ended; read once the thread has ended.
    const std::vector<BatchAlbumResult>& Results() const { return m_results; }
    const TCDDBQueryConfig& Config() const { return m_config; }

    virtual void SetServer(const std::string& entry);
    virtual std::string BuildHello() const = 0;
    // The commands for the current album.
    virtual std::string BuildQuery() const = 0;
    virtual std::string BuildRead() const = 0;

    const std::string& ServerHost() const { return m_serverHost; }
    const std::string& ServerPort() const { return m_serverPort; }

protected:
    // What a query answer led to.
    enum class AnswerResult { Match, NotFound, Failed, Canceled };

    void SetState(BatchQueryState state) { m_state = state; }
    void ShowStatus(const std::string& detail = {});
    void BatchFail(const std::string& detail = {});
    void BatchCancel();
    void AlbumFail(const std::string& detail = {});
    // Logs why a wait did not reach its event.
    void LogWait(WaitResult result);
    // The first steps: the transport was made, the server is set, nobody cancelled. False
    // when the thread has ended.
    bool BeginBatch();
    // Makes album index the current one; false (the album failed) when it has no table of
    // contents to send.
    bool BeginAlbum(int index);
    void EndBatch(); // every album had its turn

    AnswerResult TakeQueryAnswer(const std::string& answer);
    // The record lines of a read answer; false (the album failed) when it holds none.
    bool TakeRecord(const std::string& answer, TStringList& lines);
    // Shows "Disc Query Finished" and fills the current album.
    void ApplyRecord(TStringList lines);

    bool DiscToc(std::vector<std::int32_t>& offsets, std::int32_t& seconds) const;
    std::string DiscIdText() const;

    TAlbumDB& m_db;
    TBands& m_bands;
    TMusicCategories& m_genres;
    TCDDBQueryConfig m_config;
    std::string m_serverHost;
    std::string m_serverPort;
    TAlbumEntry* m_album = nullptr; // the current album
    TCDDBMatch m_match;
    TStringList m_closeMatches;
    std::vector<BatchAlbumResult> m_results;

private:
    std::atomic<BatchQueryState> m_state{BatchQueryState::Created};
    std::atomic<int> m_current{-1};
};

class TBatchCDDBPQuery : public TCDDBBatchQueryThread {
public:
    TBatchCDDBPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                     TCDDBQueryConfig config);
    ~TBatchCDDBPQuery() override;

    void SetServer(const std::string& entry) override;
    std::string BuildHello() const override;
    std::string BuildQuery() const override;
    std::string BuildRead() const override;

protected:
    void Execute() override;

private:
    // Waits for the next whole answer; a failure of the answer itself is logged.
    WaitResult WaitForAnswer(std::string& answer);
    // One album over the open connection; false when the connection can serve no more
    // albums (the thread has ended).
    bool QueryAlbum(int index);

    TCDDBPConnection m_connection;
};

class TBatchHTTPQuery : public TCDDBBatchQueryThread {
public:
    TBatchHTTPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres, TCDDBQueryConfig config);
    ~TBatchHTTPQuery() override;

    void SetServer(const std::string& entry) override;
    std::string BuildHello() const override;
    std::string BuildQuery() const override;
    std::string BuildRead() const override;
    std::string RequestURL(const std::string& command) const;

protected:
    void Execute() override;

private:
    enum class RequestResult { Done, Failed, Canceled };
    RequestResult Request(const std::string& command, BatchQueryState sentState,
                          std::string& answer);
    // False when the batch was cancelled (the thread has ended).
    bool QueryAlbum(int index);

    std::unique_ptr<THTTPRequest> m_http;
};

// How a window (or tunoractl) starts a batch query and learns its end.
struct TBatchQueryStarter {
    std::function<void(const std::string& text)> ShowMessage;
    std::function<int(const TStringList& matches)> ChooseCloseMatch;
    // Main thread, when the thread has ended; FinishBatchQuery stores the albums.
    std::function<void(TCDDBBatchQueryThread& thread, bool succeeded)> Finished;
    void* Owner = nullptr;
    bool FreeOnTerminate = true;
};

// Starts the batch query of db's working albums with the protocol class its server entry
// names, in the data module's batch-query slot with the busy flag set, which its end clears.
// QuerySucceeded is cleared first. None while another CDDB job runs.
TCDDBBatchQueryThread* StartBatchCDDBQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                           const TCDDBQueryConfig& config,
                                           const TBatchQueryStarter& starter);

// What the starter does when a batch query has ended, whatever its outcome: the working
// albums the batch filled are stored (a cancel keeps what was filled before it), and the list
// is emptied.
void FinishBatchQuery(TAlbumDB& db);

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
#include "cddb/HTTPRequest.h"

#include <vector>

class TAlbumDB;

// How one album of a batch ended.
enum class BatchAlbumResult : std::uint8_t { NotReached, Filled, NotFound, Failed };

class TCDDBBatchQueryThread : public TDiscLookupThread {
public:
    // Created suspended; the working albums of db, bands and genres must outlive the thread,
    // and nothing else changes the working list while it runs.
    TCDDBBatchQueryThread(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                          TCDDBQueryConfig config);
    ~TCDDBBatchQueryThread() override { TerminateAndWait(); }

    // Index (from 0) of the album being queried.
    int CurrentIndex() const { return m_current.load(); }
    // How each working album ended; read once the thread has ended.
    const std::vector<BatchAlbumResult>& Results() const { return m_results; }

protected:
    void RunLookups() override;
    const TAlbumEntry* CurrentAlbum() const override { return m_album; }
    std::string StateText(QueryState state) const override {
        return BatchQueryStateText(state, m_current.load() + 1);
    }

private:
    // Looks up working album index; false when the batch has ended.
    bool QueryAlbum(int index);
    void AlbumFail(const std::string& detail = {});

    TAlbumDB& m_db;
    TAlbumEntry* m_album = nullptr; // the current album
    std::vector<BatchAlbumResult> m_results;
    std::atomic<int> m_current{-1};
};

class TBatchCDDBPQuery : public TCDDBBatchQueryThread {
public:
    TBatchCDDBPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                     TCDDBQueryConfig config);
};

class TBatchHTTPQuery : public TCDDBBatchQueryThread {
public:
    TBatchHTTPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres, TCDDBQueryConfig config);
    std::string RequestURL(const std::string& command) const { return m_http.RequestURL(command); }

private:
    THTTPTransport& m_http;
};

// Finished: FinishBatchQuery stores the albums.
using TBatchQueryStarter = TJobStarter<TCDDBBatchQueryThread>;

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

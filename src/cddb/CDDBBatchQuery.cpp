/*
 * Runs a CDDB lookup for every album cached in the album database over one session, through a
 * CDDBP or an HTTP transport. RunLookups opens the session, then calls QueryAlbum for each cached
 * index in order; each album's outcome is kept in m_results, which starts as NotReached for all. A
 * failed album is marked Failed and the batch goes on, unless the wait ended without an answer on
 * a transport that cannot go on. A cancel or a batch failure calls Finish and stops the loop. The
 * session is closed only after every album was queried.
 */
#include "cddb/CDDBBatchQuery.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"

TCDDBBatchQueryThread::TCDDBBatchQueryThread(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                             TCDDBQueryConfig config)
    : TDiscLookupThread(bands, genres, std::move(config)), m_db(db) {}

// The bounds check keeps a failure reported outside a valid album index from touching m_results.
void TCDDBBatchQueryThread::AlbumFail(const std::string& detail) {
    const int index = m_current.load();
    if (index >= 0 && std::size_t(index) < m_results.size())
        m_results[std::size_t(index)] = BatchAlbumResult::Failed;
    SetState(QueryState::Failed);
    ShowStatus(detail);
}

void TCDDBBatchQueryThread::RunLookups() {
    QuerySucceeded = false;
    // A negative count gives an empty list; albums after an early end stay NotReached.
    m_results.assign(std::size_t(std::max(0, m_db.CachedCount())), BatchAlbumResult::NotReached);
    if (!Ok() || !m_lookup)
        return Finish(QueryState::BatchFailed);
    if (Terminated())
        return Finish(QueryState::Canceled);
    ShowStatus();
    const TStepResult opened = m_lookup->Open(*this);
    if (opened.End == TStepResult::TEnd::Canceled)
        return Finish(QueryState::Canceled);
    if (!opened) {
        LogFailure(opened);
        // The server's refusal is shown; why a transport failed is in the log.
        return Finish(QueryState::BatchFailed,
                      opened.End == TStepResult::TEnd::Refused ? opened.Detail : "");
    }
    const int count = int(m_results.size());
    // A false return has already called Finish, so RunLookups only returns.
    for (int i = 0; i < count; ++i)
        if (!QueryAlbum(i))
            return;
    QuerySucceeded = true;
    // The albums are filled: how the server takes the quit does not matter.
    SetOk(true);
    m_lookup->Close();
}

bool TCDDBBatchQueryThread::QueryAlbum(int index) {
    if (Terminated()) {
        Finish(QueryState::Canceled);
        return false;
    }
    // Set first so that AlbumFail marks this album's entry.
    m_current = index;
    // Each album starts as ok and after the handshake, so an earlier album's failure does not
    // carry into this one.
    SetOk(true);
    SetState(QueryState::ShookHands);
    m_album = &m_db.CachedAlbum(index);
    // An album without a table of contents is marked Failed, and the batch goes on to the next.
    if (!DiscTocOf(*m_album)) {
        LogMessage("CDDB batch query: album " + std::to_string(m_album->ID) +
                   " has no table of contents");
        AlbumFail();
        return true;
    }
    TStringList record;
    const TStepResult step = m_lookup->Find(*m_album, *this, record);
    BatchAlbumResult& result = m_results[std::size_t(index)];
    switch (step.End) {
    case TStepResult::TEnd::Done:
        ApplyRecord(*m_album, record);
        result = BatchAlbumResult::Filled;
        return true;
    case TStepResult::TEnd::NotFound:
        result = BatchAlbumResult::NotFound;
        Reached(QueryState::NotFound);
        return true;
    case TStepResult::TEnd::Canceled:
        Finish(QueryState::Canceled);
        return false;
    case TStepResult::TEnd::Refused:
    case TStepResult::TEnd::Lost:
    case TStepResult::TEnd::TimedOut:
        break;
    }
    LogFailure(step);
    AlbumFail(step.Detail);
    // A refusal leaves the session in step with the server; after a loss or timeout only a
    // transport that says it can go on carries on.
    if (step.End == TStepResult::TEnd::Refused || m_lookup->GoesOnAfterLoss())
        return true;
    // A wait that ended without its answer leaves a session out of step (a late answer would
    // be taken for the next album's): the batch ends with the album.
    Finish(QueryState::BatchFailed);
    return false;
}

TBatchCDDBPQuery::TBatchCDDBPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                   TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)) {
    UseCDDB(std::make_unique<TCDDBPTransport>(*this, "CDDB query socket", m_config.Identity,
                                              LookupLevel));
}

TBatchHTTPQuery::TBatchHTTPQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                 TCDDBQueryConfig config)
    : TCDDBBatchQueryThread(db, bands, genres, std::move(config)),
      m_http(UseCDDB(std::make_unique<THTTPTransport>(*this, m_config.Proxy, "CDDB query client",
                                                      m_config.Identity, LookupLevel))) {}

TCDDBBatchQueryThread* StartBatchCDDBQuery(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                           const TCDDBQueryConfig& config,
                                           const TBatchQueryStarter& starter) {
    // Returns null and starts nothing while another job holds the data module.
    if (TunoraDataModule.Busy)
        return nullptr;
    QuerySucceeded = false;
    // Builds the CDDBP or the HTTP variant, as the config chooses.
    auto* thread = NewQueryFor<TCDDBBatchQueryThread, TBatchCDDBPQuery, TBatchHTTPQuery>(
        config, db, bands, genres);
    return StartJob(thread, TunoraDataModule.BatchQueryThread, starter);
}

void FinishBatchQuery(TAlbumDB& db) {
    db.ClearCached(true);
}

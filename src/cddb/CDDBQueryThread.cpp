/*
 * Runs a disc lookup on a worker thread and reports its progress as query states.
 * TDiscLookupThread owns the lookup, and when that lookup is a CDDB one it also keeps a plain
 * pointer to it, so the command builders can reach its transport. Execute wraps RunLookups so the
 * lookup's thread resources are released however it ends. TCDDBQueryThread checks the album, runs
 * Open, Find and Close in order, maps the outcome to a final state, and fills the album on the
 * main thread when a record was found.
 */
#include "cddb/CDDBQueryThread.h"

#include "albumdb/AlbumRecord.h"
#include "cddb/CDDBPQuery.h"
#include "cddb/HTTPQuery.h"
#include "cddb/MusicBrainzLookup.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/XmcdRecord.h"
#include "foundation/SharedServices.h"
#include "net/WSocket.h"

// ---- what the single and the batch query share ------------------------------------------------

TDiscLookupThread::TDiscLookupThread(TBands& bands, TMusicCategories& genres,
                                     TCDDBQueryConfig config)
    : TCDDBDiscWorker(config.TimeoutSeconds), m_bands(bands), m_genres(genres),
      m_config(std::move(config)) {}

TDiscLookupThread::~TDiscLookupThread() = default;

void TDiscLookupThread::UseLookup(std::unique_ptr<TDiscLookup> lookup) {
    // A lookup set here may be of any source, so the CDDB pointer is cleared; UseCDDBTransport
    // sets it again only after this call.
    m_lookup = std::move(lookup);
    m_cddb = nullptr;
}

void TDiscLookupThread::UseCDDBTransport(std::unique_ptr<TCDDBTransport> transport) {
    auto lookup = std::make_unique<TCDDBLookup>(std::move(transport), m_config);
    // The raw pointer is taken before ownership moves into m_lookup and stays valid while m_lookup
    // holds that object.
    TCDDBLookup* cddb = lookup.get();
    UseLookup(std::move(lookup));
    m_cddb = cddb;
}

void TDiscLookupThread::SetServer(const std::string& entry) {
    if (m_cddb)
        m_cddb->Transport().SetServer(entry);
}

std::string TDiscLookupThread::BuildHello() const {
    return m_cddb ? m_cddb->Transport().Hello() : std::string();
}

std::string TDiscLookupThread::BuildQuery() const {
    const TAlbumEntry* album = CurrentAlbum();
    const std::optional<TDiscToc> toc = album ? DiscTocOf(*album) : std::nullopt;
    // Empty when there is no album, the album has no table of contents, or the lookup is not a
    // CDDB one.
    if (!m_cddb || !toc)
        return {};
    return m_cddb->Transport().Command(QueryWords(toc->DiscID, toc->Offsets, toc->Seconds));
}

std::string TDiscLookupThread::BuildRead() const {
    return m_cddb ? m_cddb->Transport().Command(ReadWords(m_cddb->Match())) : std::string();
}

void TDiscLookupThread::Execute() {
    // The HTTP client belongs to this thread and goes with it.
    struct TRelease {
        // The guard's destructor runs when RunLookups returns or throws, releasing the lookup and
        // ending TLS on this thread even when no lookup was set.
        TDiscLookup* Lookup;
        ~TRelease() {
            if (Lookup)
                Lookup->Release();
            EndTlsOnThisThread();
        }
    } release{m_lookup.get()};
    RunLookups();
}

void TDiscLookupThread::ShowStatus(const std::string& detail) {
    std::string text = StateText(State());
    // Detail is added only after a non-empty state text, giving for example "Connection Failed: "
    // followed by the detail.
    if (!detail.empty() && !text.empty())
        text += ": " + detail;
    ShowText(text);
}

void TDiscLookupThread::Reached(QueryState state) {
    SetState(state);
    ShowStatus();
}

void TDiscLookupThread::Finish(QueryState state, const std::string& detail) {
    QuerySucceeded = state == QueryState::Succeeded;
    SetState(state);
    ShowStatus(detail);
}

void TDiscLookupThread::ApplyRecord(TAlbumEntry& album, const TStringList& record) {
    Reached(QueryState::DiscQueryFinished);
    Synchronize([this, &album, &record] {
        // The revision is saved before parsing so that a MusicBrainz record, which carries none,
        // leaves the album's revision as it was.
        const std::uint8_t revision = album.Revision;
        ParseXmcdRecord(record, album, m_bands, m_genres);
        // A record of the MusicBrainz lookup: its artists as the service writes them, and no
        // CDDB revision.
        if (RecordIsMusicBrainz(record)) {
            album.Revision = revision;
            ApplyMusicBrainzRecord(record, album, m_bands);
        }
    });
}

void TDiscLookupThread::LogFailure(const TStepResult& step) {
    if (!step.Detail.empty())
        LogMessage("CDDB query failed: " + step.Detail);
}

// ---- one disc ---------------------------------------------------------------------------------

TCDDBQueryThread::TCDDBQueryThread(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                   TCDDBQueryConfig config)
    : TDiscLookupThread(bands, genres, std::move(config)), m_album(album) {}

void TCDDBQueryThread::RunLookups() {
    // Each check ends the query at once: a failed Ok() or no lookup fails, an album without a
    // table of contents fails with a log line, and a pending terminate cancels before any
    // connection.
    if (!Ok() || !m_lookup)
        return Finish(QueryState::Failed);
    if (!DiscTocOf(m_album)) {
        LogMessage("CDDB query: the album has no table of contents");
        return Finish(QueryState::Failed);
    }
    if (Terminated())
        return Finish(QueryState::Canceled);
    ShowStatus();
    TStringList record;
    TStepResult step = m_lookup->Open(*this);
    // Each step runs only when the one before it succeeded, so step holds the first failure.
    if (step)
        step = m_lookup->Find(m_album, *this, record);
    if (step)
        step = m_lookup->Close();
    switch (step.End) {
    case TStepResult::TEnd::Done:
        ApplyRecord(m_album, record);
        return Finish(QueryState::Succeeded);
    case TStepResult::TEnd::NotFound:
        return Finish(QueryState::NotFound);
    case TStepResult::TEnd::Canceled:
        return Finish(QueryState::Canceled);
    case TStepResult::TEnd::Refused:
    // Refused, Lost and TimedOut fall through to logging and a Failed state carrying the step's
    // detail.
    case TStepResult::TEnd::Lost:
    case TStepResult::TEnd::TimedOut:
        break;
    }
    LogFailure(step);
    Finish(QueryState::Failed, step.Detail);
}

TCDDBQueryThread* StartCDDBQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                 const TCDDBQueryConfig& config, const TQueryStarter& starter) {
    // Nothing is created while another CDDB job holds the data module.
    if (TunoraDataModule.Busy)
        return nullptr;
    // The protocol of the server entry picks TCDDBPQuery for "cddbp" and THTTPQuery for anything
    // else.
    auto* thread =
        NewQueryFor<TCDDBQueryThread, TCDDBPQuery, THTTPQuery>(config, album, bands, genres);
    return StartJob(thread, TunoraDataModule.QueryThread, starter);
}

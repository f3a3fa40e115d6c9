// The single-disc CDDB query: a worker thread that finds the disc of an album on a CDDB server,
// lets the user choose among close matches and fills the album from the server's xmcd record.
// TDiscLookupThread is what it shares with the batch query: the lookup it runs (the
// conversation itself is TCDDBLookup's), the state and its status, the close-match choice and
// filling an album from a record. TCDDBPQuery and THTTPQuery only choose the transport.
//
// The worker never touches a window: status texts and the close-match choice run on the main
// thread (Synchronize) through the callbacks the starter sets before the thread starts.
#pragma once

#include "cddb/CDDBConversation.h"
#include "cddb/CDDBProtocol.h"
#include "cddb/CDDBWorker.h"
#include "cddb/DiscLookup.h"
#include "cddb/TunoraDataModule.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class TAlbumEntry;
class TBands;
class TMusicCategories;

class TDiscLookupThread : public TCDDBDiscWorker, protected TLookupSink {
public:
    QueryState State() const { return m_state.load(); }
    // StatusText: a failure caused by an unexpected answer carries the server's line.
    const TCDDBQueryConfig& Config() const { return m_config; }

    // The commands of a CDDB lookup as its transport sends them, for the album being queried
    // and the match chosen last; empty for another source.
    void SetServer(const std::string& entry);
    std::string BuildHello() const;
    std::string BuildQuery() const;
    std::string BuildRead() const;

protected:
    // Created suspended; bands and genres must outlive the thread.
    TDiscLookupThread(TBands& bands, TMusicCategories& genres, TCDDBQueryConfig config);
    ~TDiscLookupThread() override;

    // The lookup the thread runs: a CDDB one over transport, or another source.
    template <class TTransport> TTransport& UseCDDB(std::unique_ptr<TTransport> transport) {
        TTransport& made = *transport;
        UseCDDBTransport(std::move(transport));
        return made;
    }
    void UseLookup(std::unique_ptr<TDiscLookup> lookup);

    // Runs the lookups; the lookup's worker-side resources are freed after it, whatever the end.
    void Execute() final;
    virtual void RunLookups() = 0;
    virtual const TAlbumEntry* CurrentAlbum() const = 0;
    // The status text of a state.
    virtual std::string StateText(QueryState state) const = 0;

    void SetState(QueryState state) { m_state = state; }
    // Shows the status of the current state, with detail after it when given.
    void ShowStatus(const std::string& detail = {});
    // Ends in state (Succeeded, Failed, Canceled, NotFound, BatchFailed) and shows it.
    void Finish(QueryState state, const std::string& detail = {});
    // Shows "Disc Query Finished" and fills album from the record on the main thread, which
    // owns the bands and genres lists.
    void ApplyRecord(TAlbumEntry& album, const TStringList& record);
    // Logs why a step failed.
    static void LogFailure(const TStepResult& step);

    void Reached(QueryState state) override;
    int ChooseMatch(const TStringList& matches) override { return ChooseCloseMatch(matches); }
    bool Canceled() const override { return Terminated(); }

    TBands& m_bands;
    TMusicCategories& m_genres;
    TCDDBQueryConfig m_config;
    std::unique_ptr<TDiscLookup> m_lookup;

private:
    void UseCDDBTransport(std::unique_ptr<TCDDBTransport> transport);

    TCDDBLookup* m_cddb = nullptr; // m_lookup when it is a CDDB one
    std::atomic<QueryState> m_state{QueryState::Created};
};

class TCDDBQueryThread : public TDiscLookupThread {
public:
    // Created suspended; the album, bands and genres must outlive the thread, and nothing else
    // changes the album while it runs.
    TCDDBQueryThread(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                     TCDDBQueryConfig config);
    ~TCDDBQueryThread() override { TerminateAndWait(); }

protected:
    void RunLookups() override;
    const TAlbumEntry* CurrentAlbum() const override { return &m_album; }
    std::string StateText(QueryState state) const override { return QueryStateText(state); }

private:
    TAlbumEntry& m_album;
};

// A new query (suspended) of the class for the protocol config's server entry names: TCDDBP
// for "cddbp", THTTP for any other.
template <class TQuery, class TCDDBP, class THTTP, class... TArgs>
TQuery* NewQueryFor(const TCDDBQueryConfig& config, TArgs&... args) {
    if (SplitServerEntry(config.ServerEntry).Protocol == "cddbp")
        return new TCDDBP(args..., config);
    return new THTTP(args..., config);
}

using TQueryStarter = TJobStarter<TCDDBQueryThread>;

// Starts the query of album with the protocol class its server entry names (config's, read
// from the settings by the caller), recording it in the data module's job slots and setting
// the busy flag, which its end clears. None while another CDDB job runs.
TCDDBQueryThread* StartCDDBQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                 const TCDDBQueryConfig& config, const TQueryStarter& starter);

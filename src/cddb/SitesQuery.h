// The server list: the stored form of a server entry, the fetch of a fresh list from the CDDB
// service with the "sites" command (TCDDBSitesQuery over CDDBP, THTTPSitesQuery over HTTP, on
// the base TSitesQuery) and the list's place in "CDDB\Servers".
//
// A fetch shows no status texts; it ends Succeeded, Failed or Canceled and sets
// QuerySucceeded. Only a complete answer that names at least one usable server replaces the
// stored list, in one write of the settings file.
#pragma once

#include "cddb/CDDBConversation.h"
#include "cddb/CDDBPConnection.h"
#include "cddb/CDDBProtocol.h"
#include "cddb/CDDBWorker.h"
#include "cddb/HTTPRequest.h"

#include <functional>
#include <memory>
#include <string>

// One server entry split into its words: host, protocol, port, path ("-" for CDDBP) and the
// location text after them (trimmed).
struct TServerEntry {
    std::string Host;
    std::string Protocol;
    std::string Port;
    std::string Path;
    std::string Location;
};
TServerEntry ParseServerEntry(const std::string& entry);
// The stored text: the four words with single blanks, then two blanks and the location.
std::string FormatServerEntry(const TServerEntry& entry);

// The entry of one protocol level 3 sites line ("host protocol port path latitude longitude
// description"): latitude and longitude dropped, the description as location. None for a
// line whose protocol is neither "cddbp" nor "http", or that lacks a host, a port number or a
// path.
std::optional<std::string> ServerEntryOfSitesLine(const std::string& line);
// The entries of a whole sites answer ("210" status line, data lines, "." terminator line).
// None when the answer is not a "210" answer or its terminator has not arrived.
std::optional<TStringList> ServerEntriesOfSitesAnswer(const std::string& answer);

// Replaces the server list of "CDDB\Servers" with entries ("Server0" onward, "NumServers",
// "DefaultServer" 1) in one write of the settings file. False when the file was not written.
bool StoreServerList(TRegSettings& settings, const TStringList& entries);
// The stored entries, "Server0" to "Server" NumServers - 1.
TStringList ReadServerList(TRegSettings& settings);

// Where the fetch asks for the list: entries in section "Settings", not installed. Missing,
// they are the installed default entries of the CDDB service (the CDDBP entry, which gives
// the port too, and the HTTP entry, whose host, port and path make the address).
inline constexpr const char* SitesServerValue = "CDDBSitesServer";
inline constexpr const char* SitesHTTPServerValue = "CDDBSitesHTTPServer";

// What a fetch takes from the settings, read on the main thread when it is created.
struct TSitesQueryConfig {
    std::string ServerEntry; // the server asked for the list
    int TimeoutSeconds = 30; // bounds every wait
    THelloIdentity Identity;
    TProxyConfig Proxy; // for the HTTP form
    // The settings the list is stored into (root and file of the store it was read from).
    std::string SettingsRoot;
    std::string SettingsFile;
};
TSitesQueryConfig ReadSitesConfig(TRegSettings& settings, bool viaHttp);

// The fetch over either transport: on a session (CDDBP) greeting, hello, "proto 3", "sites"
// and "quit" on one connection; otherwise (HTTP) one request of "sites" at level 3.
class TSitesQuery : public TCDDBWorker, protected TLookupSink {
public:
    ~TSitesQuery() override { TerminateAndWait(); }

    // The hello and the sites command as the transport sends them.
    std::string BuildHello() const { return Transport().Hello(); }
    std::string SitesCommand() const { return Transport().Command({"sites"}); }

    QueryState State() const { return m_state.load(); }
    const TSitesQueryConfig& Config() const { return m_config; }
    // Why the fetch failed, for logs and tunoractl; empty after success or cancellation.
    std::string FailureText() const;
    // The entries stored by a successful fetch.
    const TStringList& Entries() const { return m_entries; }

protected:
    explicit TSitesQuery(TSitesQueryConfig config);
    // The transport the fetch talks through, to the server of the config's entry.
    void UseTransport(std::unique_ptr<TCDDBTransport> transport);
    void Execute() override;

    void Reached(QueryState state) override { m_state = state; }
    int ChooseMatch(const TStringList&) override { return -1; }
    bool Canceled() const override { return Terminated(); }

    TCDDBTransport& Transport() const { return m_talk->Transport(); }

    TSitesQueryConfig m_config;

private:
    void Succeed();
    void Fail(const std::string& why);
    void Cancel();
    // Fails with what went wrong at the step.
    void EndWith(const TStepResult& step);
    // Stores the entries of the complete answer in m_buffer and succeeds, or fails.
    void StoreAndFinish();

    std::unique_ptr<TCDDBConversation> m_talk;
    std::string m_buffer; // the answer, bounded by MaxAnswerBytes
    std::atomic<QueryState> m_state{QueryState::Created};
    mutable std::mutex m_failureMutex;
    std::string m_failure;
    TStringList m_entries;
};

class TCDDBSitesQuery : public TSitesQuery {
public:
    explicit TCDDBSitesQuery(TSitesQueryConfig config);
};

class THTTPSitesQuery : public TSitesQuery {
public:
    explicit THTTPSitesQuery(TSitesQueryConfig config);
    // "http://", host, ":" and the port unless it is 80, the path, then "?cmd=", the sites
    // command, "&hello=", the hello and "&proto=3".
    std::string RequestURL() const;
};

// How the options dialog (or tunoractl) starts a fetch and learns its end.
struct TSitesStarter {
    // Main thread, when the thread has ended; the stored list is then in the settings.
    std::function<void(TSitesQuery& thread, bool succeeded)> Finished;
    bool FreeOnTerminate = true;
};

// Starts the fetch over the protocol chosen, recording it in the data module's server-list
// slot, which its end empties. None while another fetch runs.
TSitesQuery* StartSitesQuery(bool viaHttp, const TSitesQueryConfig& config,
                             const TSitesStarter& starter);

// One HTTP client of a CDDB worker and its GET requests: the client belongs to the worker,
// which pumps its own events while a request runs, directly or through the configured proxy.
#pragma once

#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBWorker.h"
#include "net/NetSettings.h"

#include <memory>
#include <string>
#include <vector>

class THttpCli;

class THTTPRequest {
public:
    // How a request ended.
    enum class Outcome {
        Document,   // the whole document arrived
        NoDocument, // the request ended without one
        Canceled,   // the thread was asked to terminate
        NotStarted, // the request could not start (see Error)
        TimedOut,   // no answer within the worker's time-out
        TooLong,    // the document grew beyond MaxAnswerBytes
        HttpError,  // the server answered 400 or above (see Error)
    };

    // Makes the client on the calling thread; a failure is logged after label and clears the
    // worker's ok.
    THTTPRequest(TCDDBWorker& worker, const TProxyConfig& proxy, const std::string& label);
    ~THTTPRequest();
    THTTPRequest(const THTTPRequest&) = delete;
    THTTPRequest& operator=(const THTTPRequest&) = delete;

    // GETs url into document (bounded by MaxAnswerBytes) until the worker's deadline.
    Outcome Get(const std::string& url, std::string& document);
    // The exception of NotStarted, the status line of HttpError.
    const std::string& Error() const { return m_error; }

private:
    std::unique_ptr<THttpCli> MakeClient() const;

    TCDDBWorker& m_worker;
    TProxyConfig m_proxy;
    std::unique_ptr<THttpCli> m_client;
    // A request that ended without its document leaves a client that is best replaced.
    bool m_stale = false;
    std::string m_error;
};

// A query or read answer as the conversation takes it: a one-line answer may come without its
// line end, which is added; false (logged) when a list or record is not whole.
bool CompleteHTTPAnswer(std::string& answer);

// For a query or read request that ended without its document (neither Document nor
// NoDocument nor Canceled): logs why and returns it as the failure shows it (the status line
// of an HTTP error, the time-out, the bound the answer passed).
std::string LogRequestFailure(const THTTPRequest& http, THTTPRequest::Outcome outcome,
                              int timeoutSeconds);

// The base address of a server entry's host (with its path) and port: "http://", the host,
// ":" and the port unless it is 80, the path.
std::string HTTPServerAddress(const std::string& host, const std::string& port);
// The CDDB commands as query values: "USER+HOST+PROGRAM+vVERSION",
// "cddb+query+ID+N+OFFSET...+SECONDS", "cddb+read+CATEGORY+ID".
std::string HTTPHello(const THelloIdentity& id);
std::string HTTPQueryCommand(const std::string& discId, const std::vector<std::int32_t>& offsets,
                             std::int32_t seconds);
std::string HTTPReadCommand(const TCDDBMatch& match);

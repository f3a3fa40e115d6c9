// One HTTP client of a CDDB worker and its GET requests: the client belongs to the worker,
// which pumps its own events while a request runs, directly or through the configured proxy.
#pragma once

#include "cddb/CDDBConversation.h"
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
    // The last answer's status (0 when none came), the value of one of its header fields
    // (name ignoring letter case; empty when absent), and the body of an HttpError.
    int Status() const { return m_status; }
    // Whether the last status is the server's own answer, not a failure of the connection or
    // of a redirect it asked for.
    bool Answered() const { return m_answered; }
    std::string HeaderValue(const std::string& name) const;
    const std::string& ErrorBody() const { return m_errorBody; }
    // The User-Agent the requests send (none when empty), and the most bytes a document may
    // have (MaxAnswerBytes unless set).
    void SetAgent(std::string agent) { m_agent = std::move(agent); }
    void SetMaxBytes(std::size_t bytes) { m_maxBytes = bytes; }
    // Whether an answer of 400 or above is read whole, for HeaderValue and ErrorBody.
    void SetReadErrorAnswers(bool on) { m_readErrorAnswers = on; }

private:
    std::unique_ptr<THttpCli> MakeClient() const;

    TCDDBWorker& m_worker;
    TProxyConfig m_proxy;
    std::unique_ptr<THttpCli> m_client;
    // A request that ended without its document leaves a client that is best replaced.
    bool m_stale = false;
    std::string m_error;
    int m_status = 0;
    bool m_answered = false;
    TStringList m_header;
    std::string m_errorBody;
    std::string m_agent;
    std::size_t m_maxBytes = MaxAnswerBytes;
    bool m_readErrorAnswers = false;
};

// text with every byte that is not safe in a query string's value written as %XX; letters,
// digits and "-._~!$'()*,;:@/" stay as they are.
std::string EncodeQueryValue(const std::string& text);

// The base address of a server entry's host (with its path), port and protocol: "https://" for
// "https" entries, else "http://", the host, ":" and the port unless it is the scheme's own
// (443, 80), the path.
std::string HTTPServerAddress(const std::string& host, const std::string& port,
                              const std::string& protocol = "http");

// The CDDB conversation over HTTP: each command is one GET request of the server's CGI
// address, made by a client that belongs to the worker (made in Connect, freed in Release).
class THTTPTransport : public TCDDBTransport {
public:
    THTTPTransport(TCDDBWorker& worker, TProxyConfig proxy, std::string label,
                   THelloIdentity identity, int level);
    ~THTTPTransport() override;

    // The base address: "http://", the host, ":" and the port unless it is 80, the path.
    void SetServer(const std::string& entry) override;
    bool HasSession() const override { return false; }
    TStepResult Connect() override;
    TStepResult Ask(const TStringList& words, const std::function<void()>& sent,
                    std::string& answer) override;
    void Release() override;
    // Words joined with "+"; the hello "USER+HOST+PROGRAM+vVERSION", each part encoded.
    std::string Command(const TStringList& words) const override;
    std::string Hello() const override;
    // The address of a request: base, "?cmd=", command, "&hello=", hello, "&proto=", level.
    std::string RequestURL(const std::string& command) const;

private:
    TCDDBWorker& m_worker;
    TProxyConfig m_proxy;
    std::string m_label;
    std::string m_base;
    std::unique_ptr<THTTPRequest> m_http;
};

// An HTTP/1.0 client that fetches one document at a time, directly or through a proxy, without
// blocking its thread: start a request, keep the thread's events pumped, and read the outcome
// from StatusCode, ReasonPhrase and the received document once the state is ready again.
// https:// addresses go over TLS (through a proxy, inside a CONNECT tunnel); a failed
// certificate check ends the request with status 404 and the reason in words.
#pragma once

#include "net/WSocket.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

class EHttpException : public std::runtime_error {
public:
    EHttpException(const std::string& message, int errorCode)
        : std::runtime_error(message), ErrorCode(errorCode) {}
    int ErrorCode;
};

enum THttpRequest { httpGET = 1, httpPOST = 2, httpHEAD = 3 };
enum THttpState {
    httpReady,
    httpConnecting,
    httpDnsLookup,
    httpWaitingHeader,
    httpWaitingBody,
    httpAborting
};

// A status line "HTTP/1.0 200 OK" (or 1.1): three digits after one blank, then the end or a
// blank and the reason. False for anything else ("HTTP/1.0 2x0", "HTTP/1.0 2000").
bool ParseStatusLine(const std::string& line, int& code, std::string& reason);

class THttpCli;
using THttpNotify = std::function<void(THttpCli* sender)>;
using THttpDataEvent = std::function<void(THttpCli* sender, const char* data, int len)>;
using THttpCommandEvent = std::function<void(THttpCli* sender, const std::string& line)>;
using THttpRequestDone = std::function<void(THttpCli* sender, THttpRequest request, int error)>;

class THttpCli {
public:
    static constexpr int BufferSize = 8192;
    // Relocations followed for one request before it fails.
    static constexpr int MaxRelocations = 20;
    // Bounds of one response header.
    static constexpr int MaxHeaderLines = 512;
    static constexpr int MaxHeaderBytes = 65536;

    THttpCli();
    ~THttpCli();
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    std::string URL;
    std::string Proxy;
    std::string ProxyPort = "80";
    std::string Sender;
    std::string Agent;
    std::string Reference;
    std::string Username;
    std::string Password;
    std::string ProxyUsername;
    std::string ProxyPassword;
    bool NoCache = false;
    std::time_t ModifiedSince = 0; // sent as If-Modified-Since when not zero
    std::string Cookie;
    std::string ContentTypePost = "application/x-www-form-urlencoded";
    bool MultiThreaded = false;
    // Seconds a blocking Get/Post/Head may take before it aborts; 0 or less: no limit.
    int Timeout = 30;
    // An answer of 400 or above is read whole (its header fields and its body, which goes to
    // RcvdStream as any document) rather than ended at its status line, for services that say
    // in them why they refused or when to ask again.
    bool ReadErrorAnswers = false;

    std::ostream* RcvdStream = nullptr;
    std::istream* SendStream = nullptr;

    void GetAsync();
    void PostAsync();
    void HeadAsync();
    // Blocking forms: start the request and pump this thread's events until it ends or
    // Timeout passes (then the request is aborted with a reason that starts "Timeout"). A
    // document ends at its Content-Length, at the end of chunked coding, or when the server
    // closes the connection. True when the final status is below 400.
    bool Get();
    bool Post();
    bool Head();
    void Abort();

    int StatusCode() const { return m_statusCode; }
    const std::string& ReasonPhrase() const { return m_reasonPhrase; }
    int64_t ContentLength() const { return m_contentLength; }
    const std::string& ContentType() const { return m_contentType; }
    const std::string& DocName() const { return m_docName; }
    const TStringList& RcvdHeader() const { return m_rcvdHeader; }
    const TStringList& AuthenticateValues() const { return m_authenticate; }
    int64_t RcvdCount() const { return m_rcvdCount; }
    int64_t SentCount() const { return m_sentCount; }
    THttpState State() const { return m_state; }
    THttpRequest RequestType() const { return m_request; }
    int RequestDoneError() const { return m_doneError; }
    // The host, port and path of the request in flight (after relocations).
    const std::string& TargetHost() const { return m_targetHost; }
    const std::string& HostName() const { return m_connHost; }
    const std::string& ConnectPort() const { return m_connPort; }
    const std::string& Path() const { return m_path; }
    int Relocations() const { return m_relocations; }
    TWSocket& CtrlSocket() { return *m_socket; }

    THttpNotify OnStateChange;
    THttpCommandEvent OnCommand;
    THttpNotify OnHeaderBegin;
    THttpNotify OnHeaderData;
    THttpNotify OnHeaderEnd;
    THttpNotify OnDocBegin;
    THttpDataEvent OnDocData;
    THttpNotify OnDocEnd;
    THttpNotify OnSendBegin;
    THttpDataEvent OnSendData;
    THttpNotify OnSendEnd;
    THttpNotify OnLocationChange;
    THttpRequestDone OnRequestDone;
    THttpCommandEvent OnTrace;
    // The header line just received, for OnHeaderData.
    const std::string& LastResponse() const { return m_lastResponse; }

private:
    void StartRequest(THttpRequest request);
    bool RunSync(THttpRequest request);
    void SetState(THttpState state);
    void PrepareTarget(const std::string& url);
    void StartLookup();
    void DnsLookupDone(uint16_t error);
    void SessionConnected(uint16_t error);
    void SendConnect();
    void TunnelOpened();
    void TlsDone(uint16_t error);
    void SendRequest();
    void SendNextPiece();
    void DataAvailable();
    bool ProcessHeaderLine(const std::string& line);
    void HeaderEnded();
    void DeliverBody(const char* data, int len);
    void SessionClosed();
    bool ExpectsBody() const;
    void ReceiveBody(const char* data, int len);
    void ReceiveChunked(const char* data, int len);
    void DocumentComplete();
    void EndOfRequest();
    void Relocate();
    void FailRequest(int status, const std::string& reason);
    void Post(std::function<void()> call);

    std::unique_ptr<TWSocket> m_socket;
    std::unique_ptr<QObject> m_target;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    THttpState m_state = httpReady;
    THttpRequest m_request = httpGET;
    unsigned m_serial = 0; // changes with every request; stale posted steps compare it
    int m_statusCode = 0;
    std::string m_reasonPhrase;
    int64_t m_contentLength = -1;
    std::string m_contentType;
    std::string m_docName;
    TStringList m_rcvdHeader;
    TStringList m_authenticate;
    int64_t m_rcvdCount = 0;
    int64_t m_sentCount = 0;
    int m_headerLines = 0;
    int m_headerBytes = 0;
    int m_bodyPieces = 0;
    int m_doneError = 0;
    bool m_locationFlag = false;
    std::string m_location;
    int m_relocations = 0;
    bool m_endPosted = false;
    // The body's framing: chunked (with the decoder's place), else Content-Length or the close.
    enum class TChunkState { Size, Data, DataEnd, Trailer };
    static constexpr std::size_t MaxChunkLine = 4096;
    bool m_chunked = false;
    bool m_docComplete = false;
    TChunkState m_chunkState = TChunkState::Size;
    int64_t m_chunkLeft = 0;
    std::string m_chunkLine;
    std::string m_scheme;
    // https: TLS to the target; through a proxy first a CONNECT tunnel, whose answer is read
    // as a header of its own.
    bool m_secure = false;
    enum class TTunnel { None, Asked, Handshake } m_tunnel = TTunnel::None;
    std::string m_targetHost;
    std::string m_targetPort; // the URL's port as given, empty when absent
    std::string m_targetPath;
    std::string m_connHost;
    std::string m_connPort;
    std::string m_path; // the request path sent
    std::string m_user; // credentials of this request (the URL's own win)
    std::string m_password;
    std::string m_buffer; // the header's lines
    int m_fill = 0;
    static constexpr int BodyBufferSize = 256 * 1024;
    std::unique_ptr<char[]> m_bodyBuffer; // the document's bytes, read in large pieces
    std::string m_lastResponse;
};

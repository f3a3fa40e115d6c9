// A mail client that sends one message over SMTP (greeting, EHLO or HELO, MAIL FROM, RCPT TO,
// DATA, QUIT), each command completed by the server's reply; where the server offers
// pipelining, MAIL FROM and the RCPT TO commands go out together. The message goes out in as
// few writes as its size allows. The greeting step
// switches to TLS when the server offers STARTTLS, and signs in (AUTH PLAIN, only over TLS)
// when a user name is set. TSmtpCli adds MIME attachments; TSyncSmtpCli adds blocking forms
// of every operation with a time-out.
#pragma once

#include "net/WSocket.h"

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class SmtpException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TSmtpRequest {
    smtpConnect,
    smtpHelo,
    smtpMailFrom,
    smtpRcptTo,
    smtpData,
    smtpQuit,
    smtpRset,
    smtpOpen,
    smtpMail,
    smtpAbort
};

class TCustomSmtpClient;
using TSmtpDisplay = std::function<void(TCustomSmtpClient* sender, const std::string& text)>;
using TSmtpGetDataEvent = std::function<void(TCustomSmtpClient* sender, int lineNum,
                                             std::string& msgLine, int maxLen, bool& more)>;
using TSmtpHeaderLineEvent = std::function<void(TCustomSmtpClient* sender, std::string& line)>;
using TSmtpRequestDone =
    std::function<void(TCustomSmtpClient* sender, TSmtpRequest request, int error)>;

class TCustomSmtpClient {
public:
    static constexpr int ReplyBufferSize = 4096;
    static constexpr int MaxOkCodes = 16;
    static constexpr int HeaderLineSize = 1024;
    static constexpr int MsgLineMax = 1023;
    // Bytes of the message gathered before a write.
    static constexpr std::size_t DataBatch = 64 * 1024;

    TCustomSmtpClient();
    virtual ~TCustomSmtpClient();
    TCustomSmtpClient(const TCustomSmtpClient&) = delete;
    TCustomSmtpClient& operator=(const TCustomSmtpClient&) = delete;

    std::string Host;
    std::string Port = "smtp";
    std::string SignOn;
    std::string FromName;
    TStringList RcptName;
    std::string HdrFrom;
    std::string HdrTo;
    std::string HdrSubject;
    std::string CharSet = "iso-8859-1";
    // Sign-in for the submission port (587): with a user name, the greeting step ends with
    // AUTH PLAIN, which is sent only inside TLS.
    std::string Username;
    std::string Password;
    // Whether the greeting step takes up a server's offer of STARTTLS.
    bool UseStartTls = true;
    int Tag = 0;

    const std::string& ErrorMessage() const { return m_errorMessage; }
    const std::string& LastResponse() const { return m_lastResponse; }
    int StatusCode() const { return m_statusCode; }
    int RequestResult() const { return m_requestResult; }
    bool Connected() const { return m_connected; }
    bool Secure() const { return m_socket->TlsActive(); }
    // True while no request runs.
    bool Ready() const { return !m_busy; }
    TSmtpRequest RequestType() const { return m_requestType; }
    TWSocket& CtrlSocket() { return *m_socket; }

    void Connect();
    void Helo();
    void MailFrom();
    void RcptTo();
    void Data();
    void Quit();
    void Rset();
    void Abort();
    void Open(); // Connect, then Helo
    void Mail(); // MailFrom, RcptTo, Data

    TSmtpDisplay OnDisplay;
    TSmtpDisplay OnCommand;
    TSmtpDisplay OnResponse;
    TSmtpGetDataEvent OnGetData;
    TSmtpHeaderLineEvent OnHeaderLine;
    TSmtpRequestDone OnRequestDone;

protected:
    // Lets a variant adjust the header lines before the empty line that closes them.
    virtual void PrepareHeader(TStringList& lines);
    // The next body line; more = false ends the body.
    virtual void GetBodyLine(int lineNum, std::string& line, bool& more);
    // The caller's body line through OnGetData (false at once without a handler).
    void CallerLine(int lineNum, std::string& line, bool& more);
    void AbortRequest(const std::string& message, int code);
    // Replaces the outcome of the request that just ended.
    void SetOutcome(const std::string& message, int code) {
        m_errorMessage = message;
        m_requestResult = code;
    }

private:
    enum TPhase {
        phNone,
        phLookup,
        phConnecting,
        phGreeting,
        phReply,
        phDataLines,
        phTls,
        phDrain
    };
    // The greeting step's stages: EHLO (HELO when refused), STARTTLS and the handshake, EHLO
    // again inside TLS, sign-in.
    enum class THello { Ehlo, Helo, StartTls, SecureEhlo, Auth };
    void HelloReply(int code, const std::string& line);
    void HelloDone();
    void TlsDone(uint16_t error);
    std::string HelloName();
    void CheckReady();
    void CheckConnected();
    void RunSteps(TSmtpRequest request, std::vector<TSmtpRequest> steps);
    void RunNextStep();
    void StartStep(TSmtpRequest step);
    void StepDone(int result);
    void Finish(int result);
    void NetworkFailure(int error);
    void SendCommand(const std::string& command, std::vector<int> okCodes);
    void SendCommands(const TStringList& commands, std::vector<int> okCodes);
    // Whether the last EHLO answer offered PIPELINING (RFC 2920).
    bool Pipelining() const;
    void DataAvailable();
    void ProcessReply(const std::string& line);
    void SessionClosed(uint16_t error);
    void SendNextDataLine();
    void Fail(int code, const std::string& message);

    std::unique_ptr<TWSocket> m_socket;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_busy = false;
    bool m_connected = false;
    TSmtpRequest m_requestType = smtpConnect; // what OnRequestDone reports
    TSmtpRequest m_step = smtpConnect;        // the step in flight
    std::vector<TSmtpRequest> m_steps;        // steps still to run
    bool m_highLevel = false;
    int m_failCode = 0; // first failure of a high-level request whose Quit still runs
    TPhase m_phase = phNone;
    std::vector<int> m_okCodes;
    int m_statusCode = 0;
    int m_requestResult = 0;
    std::string m_errorMessage;
    std::string m_lastResponse;
    std::string m_reply;
    int m_rcptIndex = 0;
    int m_ahead = 0;     // replies still due to pipelined commands after the awaited one
    int m_drainCode = 0; // the refusal that ends the request once those replies came
    THello m_hello = THello::Ehlo;
    TStringList m_replyLines; // the lines of the reply being read
    TStringList m_extensions; // the keywords of the last EHLO answer, upper case
    TStringList m_headerLines;
    std::size_t m_headerIndex = 0;
    int m_lineNum = 0;
    bool m_dataEnding = false;
};

// Adds file attachments: the message becomes multipart MIME with each file in Base64.
class TSmtpCli : public TCustomSmtpClient {
public:
    // Each entry is trimmed and empty ones skipped; a missing file raises
    // "File not found '<name>'".
    void SetEmailFiles(const TStringList& files);
    const TStringList& EmailFiles() const { return m_emailFiles; }

protected:
    void PrepareHeader(TStringList& lines) override;
    void GetBodyLine(int lineNum, std::string& line, bool& more) override;

private:
    TStringList m_emailFiles;
    std::string m_boundary;
    std::vector<std::string> m_pending; // generated lines waiting to go out
    int m_stage = 0;                    // 0 caller's text, 1 files, 2 done
    int m_callerLine = 0;
    std::size_t m_fileIndex = 0;
    std::unique_ptr<std::ifstream> m_file;
};

// Blocking forms: each starts the operation and waits until it ends or Timeout passes.
class TSyncSmtpCli : public TSmtpCli {
public:
    int Timeout = 15;           // seconds; 0 or less waits without limit
    bool MultiThreaded = false; // waits pump this thread's own events
    // Asked whenever a wait wakes: true aborts the request at once (the wait returns false
    // with "426 Operation aborted."). What makes it true wakes the wait (TThread::Terminate
    // does; see PumpUntil).
    std::function<bool()> Canceled;

    bool ConnectSync();
    bool HeloSync();
    bool MailFromSync();
    bool RcptToSync();
    bool DataSync();
    bool QuitSync();
    bool RsetSync();
    bool AbortSync();
    bool OpenSync();
    bool MailSync();

    bool WaitUntilReady();

private:
    bool Sync(void (TCustomSmtpClient::*operation)());
};

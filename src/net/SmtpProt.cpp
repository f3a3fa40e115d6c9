// The SMTP client, its attachments and its blocking forms (see SmtpProt.h).
//
// Sections:
//   the client      construction and the socket's events
//   operations      the protocol's commands, Open and Mail as runs of them, Abort
//   steps           running the commands one after another, finishing and failing
//   replies         reading the server's reply lines and acting on them
//   the message     the message's lines, dot-stuffed, as the data command sends them
//   attachments     TSmtpCli: the MIME header and the files as base64 parts
//   blocking forms  TSyncSmtpCli: each operation waited for within a time-out
#include "net/SmtpProt.h"

#include "net/Base64.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>

namespace {

// Searches for CR, LF and NUL. The explicit length of 3 keeps the NUL in the search set; a plain
// literal would end at it.
bool HasLineBreak(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Header values never carry a line break of their own: it would start a new header line.
std::string OneLine(std::string text) {
    // Each break becomes a blank rather than being removed, so the text keeps its length and the
    // words on either side stay apart.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return text;
}

// The code of a reply line: three digits, then the line's end or a blank (the last line of
// a reply) or "-" (a line with more to follow); 0 for any other line ("2200", "25O ok").
int ReplyCode(const std::string& line, bool& more) {
    // For "250-PIPELINING" this gives 250 with more set to true. For "250" alone it gives 250 with
    // more set to false. For "25" it gives 0. more is written only when a code is returned, so
    // callers start it at false.
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return 0;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    more = line.size() > 3 && line[3] == '-';
    // A 1xx line such as "199 wait" also gives 0, so ProcessReply handles it like any other
    // non-reply line.
    return code < 200 ? 0 : code;
}

std::string NetworkText(int error) {
    // The leading "500 " makes the text read like a server reply whose code matches the 500 that
    // NetworkFailure passes to Fail. The socket's number is kept at the end so the exact error can
    // still be looked up.
    return "500 " + SocketErrorDesc(error) + " (Winsock error #" + std::to_string(error) + ")";
}

// "Sat, 12 Dec 2026 14:05:33 +0100": the day and month in English, then the zone offset,
// without which the date would be read as the receiver's own time.
std::string MailDate() {
    // Indexed by tm_wday, which counts from Sunday as 0.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_gmtoff is in seconds east of UTC. 3600 gives 60 minutes and prints "+0100". A zone of
    // -16200 seconds gives -270, so the sign is '-' and the value 270 prints as "0430".
    long offset = t.tm_gmtoff / 60;
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    char text[64];
    // The % 7 and % 12 keep the table indexes in range. The 64-byte buffer holds the longest date
    // this format can produce.
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  days[t.tm_wday % 7], t.tm_mday, months[t.tm_mon % 12], t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

} // namespace

// ---- the client

TCustomSmtpClient::TCustomSmtpClient() : m_socket(std::make_unique<TWSocket>()) {
    // Each command, and the message's last write, waits for the server's reply: gathering
    // them would hold each until the server acknowledged the previous segment.
    m_socket->NoDelay = true;
    // Lookup results that arrive after Abort or a failure, when the phase is no longer phLookup,
    // are ignored.
    m_socket->OnDnsLookupDone = [this](TCustomWSocket*, uint16_t error) {
        if (m_phase != phLookup)
            return;
        if (error != 0) {
            NetworkFailure(error);
            return;
        }
        // The phase is set before Connect. If a socket error event has already failed the request
        // during the call, the phase has moved on, and the catch does not report a second failure.
        m_phase = phConnecting;
        try {
            m_socket->SetAddr(m_socket->DnsResult());
            m_socket->SetPort(Port);
            m_socket->SetProto("tcp");
            m_socket->Connect();
        } catch (const std::exception& e) {
            if (m_phase == phConnecting)
                Fail(500, std::string("500 ") + e.what());
        }
    };
    // Nothing is sent yet. The server speaks first, and ProcessReply treats the next complete
    // reply as the greeting, accepting only 220.
    m_socket->OnSessionConnected = [this](TCustomWSocket*, uint16_t error) {
        if (m_phase != phConnecting)
            return;
        if (error != 0) {
            NetworkFailure(error);
            return;
        }
        m_connected = true;
        m_phase = phGreeting;
        m_okCodes = {220};
    };
    m_socket->OnDataAvailable = [this](TCustomWSocket*, uint16_t) { DataAvailable(); };
    // OnDataSent drives the message: each time a batch has gone out, the next one is built, but
    // only while the message lines are being sent.
    m_socket->OnDataSent = [this](TCustomWSocket*, uint16_t) {
        if (m_phase == phDataLines)
            SendNextDataLine();
    };
    m_socket->OnSessionClosed = [this](TCustomWSocket*, uint16_t error) { SessionClosed(error); };
    m_socket->OnTlsDone = [this](TCustomWSocket*, uint16_t error) { TlsDone(error); };
    // Socket failures inside events must not escape into the event loop: they end the
    // request in progress instead.
    m_socket->OnError = [this](TCustomWSocket* socket) {
        // The failure is queued rather than handled inside the socket's own event, and it runs
        // only if the client still exists and the same request is still in progress.
        if (!m_busy || m_phase == phNone)
            return;
        // An error of 0 is replaced with WSAEINVAL, so the reported text never shows error #0.
        const int error = socket->LastError() ? socket->LastError() : WSAEINVAL;
        auto alive = m_alive;
        QMetaObject::invokeMethod(
            socket->NotifyTarget(),
            [this, alive, error] {
                if (*alive && m_busy && m_phase != phNone)
                    NetworkFailure(error);
            },
            Qt::QueuedConnection);
    };
}

// The flag is cleared first, so queued callbacks and the alive checks made after each user
// callback see that the client is gone.
TCustomSmtpClient::~TCustomSmtpClient() {
    *m_alive = false;
    m_socket.reset();
}

void TCustomSmtpClient::CheckReady() {
    if (m_busy)
        throw SmtpException("SMTP component not ready");
}

void TCustomSmtpClient::CheckConnected() {
    if (!m_connected)
        throw SmtpException("SMTP component not connected");
}

// ---- operations

void TCustomSmtpClient::Connect() {
    CheckReady();
    if (m_connected)
        throw SmtpException("SMTP component already connected");
    // A single step makes the request low-level, so that step's result ends the request directly.
    RunSteps(smtpConnect, {smtpConnect});
}

void TCustomSmtpClient::Helo() {
    CheckReady();
    CheckConnected();
    RunSteps(smtpHelo, {smtpHelo});
}

void TCustomSmtpClient::MailFrom() {
    CheckReady();
    CheckConnected();
    RunSteps(smtpMailFrom, {smtpMailFrom});
}

void TCustomSmtpClient::RcptTo() {
    CheckReady();
    CheckConnected();
    if (RcptName.empty())
        throw SmtpException("RcptName list is empty");
    RunSteps(smtpRcptTo, {smtpRcptTo});
}

void TCustomSmtpClient::Data() {
    CheckReady();
    CheckConnected();
    RunSteps(smtpData, {smtpData});
}

void TCustomSmtpClient::Quit() {
    CheckReady();
    if (!m_connected) {
        // Without a connection QUIT has nothing to do. It reports success at once, synchronously
        // and without marking the client busy.
        m_requestType = smtpQuit;
        m_requestResult = 0;
        if (OnRequestDone)
            OnRequestDone(this, smtpQuit, 0);
        return;
    }
    RunSteps(smtpQuit, {smtpQuit});
}

void TCustomSmtpClient::Rset() {
    CheckReady();
    CheckConnected();
    RunSteps(smtpRset, {smtpRset});
}

void TCustomSmtpClient::Open() {
    CheckReady();
    if (m_connected)
        throw SmtpException("SMTP component already connected");
    // Open is a high-level request: HELO starts only if the connect step (which includes the 220
    // greeting) succeeded.
    RunSteps(smtpOpen, {smtpConnect, smtpHelo});
}

void TCustomSmtpClient::Mail() {
    CheckReady();
    CheckConnected();
    if (RcptName.empty())
        throw SmtpException("RcptName list is empty");
    // This run of steps has no QUIT. When a step fails, StepDone therefore ends the request
    // without sending one, and the connection stays as Fail left it.
    RunSteps(smtpMail, {smtpMailFrom, smtpRcptTo, smtpData});
}

void TCustomSmtpClient::Abort() {
    const bool wasBusy = m_busy;
    m_socket->CancelDnsLookup();
    // The phase is cleared before the socket is aborted, so the close and error events this causes
    // find phNone and do nothing.
    m_phase = phNone;
    m_ahead = 0;
    m_steps.clear();
    m_socket->Abort();
    m_connected = false;
    // Only a request in progress is reported, through Finish, as ended with 426 and the message
    // "Operation aborted".
    if (wasBusy)
        AbortRequest("426 Operation aborted.", 426);
}

// ---- steps

void TCustomSmtpClient::AbortRequest(const std::string& message, int code) {
    // Unlike Fail, this replaces any earlier error message.
    m_errorMessage = message;
    Finish(code);
}

void TCustomSmtpClient::RunSteps(TSmtpRequest request, std::vector<TSmtpRequest> steps) {
    // The envelope texts go on command lines: a line break would smuggle in a command.
    if (HasLineBreak(FromName) || HasLineBreak(SignOn) ||
        std::any_of(RcptName.begin(), RcptName.end(), HasLineBreak))
        throw SmtpException("Line break in a mail address or sign-on name");
    m_busy = true;
    m_requestType = request;
    // High-level requests continue with the next step after each success. On a failure they keep
    // the first failing code (see StepDone).
    m_highLevel = steps.size() > 1;
    m_steps = std::move(steps);
    m_failCode = 0;
    m_requestResult = 0;
    m_errorMessage.clear();
    // A low-level request keeps the previous last response until its own reply arrives.
    if (m_highLevel)
        m_lastResponse.clear();
    RunNextStep();
}

void TCustomSmtpClient::RunNextStep() {
    // When the list is empty every step has run. m_failCode is then 0 unless a failure already
    // cleared the list.
    if (m_steps.empty()) {
        Finish(m_failCode);
        return;
    }
    const TSmtpRequest step = m_steps.front();
    m_steps.erase(m_steps.begin());
    StartStep(step);
}

void TCustomSmtpClient::StartStep(TSmtpRequest step) {
    m_step = step;
    switch (step) {
    case smtpConnect: {
        // A new connection starts with an empty reply buffer, no known extensions and no replies
        // outstanding from an earlier session.
        m_reply.clear();
        m_extensions.clear();
        m_ahead = 0;
        m_phase = phLookup;
        // DnsLookup may report its result synchronously, and a callback there may destroy the
        // client. The copy of the flag tells whether this is still safe to touch.
        auto alive = m_alive;
        try {
            m_socket->DnsLookup(Host);
        } catch (const std::exception&) {
            // An empty host name has been reported through the lookup event already.
            if (*alive && m_phase == phLookup)
                NetworkFailure(WSAEINVAL);
        }
        break;
    }
    case smtpHelo:
        // EHLO first: its answer lists STARTTLS and AUTH; a server that refuses it gets HELO.
        m_hello = THello::Ehlo;
        m_extensions.clear();
        SendCommand("EHLO " + HelloName(), {250});
        break;
    case smtpMailFrom: {
        // A server that offers pipelining gets the sender and the recipients in one write;
        // DATA waits for their replies, so that a refused recipient stops the mail before
        // any of it is sent.
        TStringList group = {"MAIL FROM:<" + Trim(FromName) + ">"};
        // Grouping happens only when RcptTo is the next step, as in Mail. m_ahead then counts the
        // recipients whose replies are still due after MAIL FROM's reply.
        if (Pipelining() && !m_steps.empty() && m_steps.front() == smtpRcptTo)
            for (const std::string& rcpt : RcptName)
                group.push_back("RCPT TO:<" + Trim(rcpt) + ">");
        SendCommands(group, {250});
        break;
    }
    case smtpRcptTo:
        if (RcptName.empty()) {
            Fail(500, "500 RcptName list is empty");
            break;
        }
        m_rcptIndex = 0;
        // With 2 recipients grouped: MAIL's 250 runs this step, and m_ahead goes from 2 to 1 while
        // the first RCPT's reply is awaited. Its 250 raises m_rcptIndex to 1, and ProcessReply
        // lowers m_ahead to 0 and waits again. The second 250 raises m_rcptIndex to 2, which ends
        // the step.
        if (m_ahead > 0) {
            // Sent with MAIL FROM: only their replies are awaited.
            --m_ahead;
            m_okCodes = {250, 251};
            m_phase = phReply;
            break;
        }
        // On its own RcptTo step a pipelining server gets every RCPT in one write, with m_ahead
        // set to the count minus one.
        if (Pipelining()) {
            TStringList group;
            for (const std::string& rcpt : RcptName)
                group.push_back("RCPT TO:<" + Trim(rcpt) + ">");
            SendCommands(group, {250, 251});
        } else {
            // Otherwise recipients go one at a time: ProcessReply sends the next after each
            // accepted reply.
            SendCommand("RCPT TO:<" + Trim(RcptName[0]) + ">", {250, 251});
        }
        break;
    case smtpData: {
        m_headerLines = {"From: " + OneLine(HdrFrom),
                         "To: " + OneLine(HdrTo),
                         "Subject: " + OneLine(HdrSubject),
                         "Mime-Version: 1.0",
                         "Content-Type: text/plain; charset=\"" + OneLine(CharSet) + "\"",
                         "Date: " + MailDate()};
        // A hook for derived clients. The base does nothing; TSmtpCli rewrites Content-Type for
        // attachments.
        PrepareHeader(m_headerLines);
        // The empty line separates the header from the body.
        m_headerLines.push_back("");
        m_headerIndex = 0;
        m_lineNum = 0;
        m_dataEnding = false;
        // The 354 reply does not end the step. Because m_dataEnding is false, ProcessReply
        // switches to sending the message lines.
        SendCommand("DATA", {354});
        break;
    }
    case smtpQuit:
        SendCommand("QUIT", {221});
        break;
    case smtpRset:
        SendCommand("RSET", {250});
        break;
    default:
        // Any other request value ends the request at once with success.
        Finish(0);
        break;
    }
}

void TCustomSmtpClient::SendCommand(const std::string& command, std::vector<int> okCodes) {
    SendCommands({command}, std::move(okCodes));
}

// Sends commands in one write; okCodes are those of the first, whose reply comes next. The
// replies of the others are counted in m_ahead.
void TCustomSmtpClient::SendCommands(const TStringList& commands, std::vector<int> okCodes) {
    // Codes past MaxOkCodes are dropped and no longer count as acceptance.
    if (okCodes.size() > std::size_t(MaxOkCodes))
        okCodes.resize(MaxOkCodes);
    m_okCodes = std::move(okCodes);
    // The phase is set before the callbacks. If a callback aborts, the phase becomes phNone and
    // the check below stops the write.
    m_phase = phReply;
    auto alive = m_alive;
    std::string out;
    for (const std::string& command : commands) {
        if (OnCommand)
            OnCommand(this, command);
        if (*alive && OnDisplay)
            OnDisplay(this, "> " + command);
        if (!*alive || m_phase != phReply)
            return;
        out += command;
        out += "\r\n";
    }
    // A single command gives 0; each extra command in the write adds one reply to be read after
    // the first.
    m_ahead = int(commands.size()) - 1;
    m_socket->SendStr(out);
}

void TCustomSmtpClient::StepDone(int result) {
    m_requestResult = result;
    // A low-level request ends with this step's result, whether it succeeded or failed.
    if (!m_highLevel) {
        Finish(result);
        return;
    }
    if (result == 0) {
        RunNextStep();
        return;
    }
    // Only the first failure is kept, so the result of a trailing QUIT cannot hide why the request
    // failed.
    if (m_failCode == 0)
        m_failCode = result;
    const bool quitLeft = std::find(m_steps.begin(), m_steps.end(), smtpQuit) != m_steps.end();
    m_steps.clear();
    // QUIT is added only while the connection still exists and the failed step was not QUIT
    // itself. Fail always clears m_connected, so socket failures skip it.
    if (quitLeft && m_step != smtpQuit && m_connected) {
        m_steps.push_back(smtpQuit);
        RunNextStep();
        return;
    }
    Finish(m_failCode);
}

void TCustomSmtpClient::Finish(int result) {
    m_requestResult = result;
    m_phase = phNone;
    m_steps.clear();
    // The client is ready again before OnRequestDone runs, so the handler can start the next
    // request without CheckReady throwing.
    m_busy = false;
    if (OnRequestDone)
        OnRequestDone(this, m_requestType, result);
}

void TCustomSmtpClient::Fail(int code, const std::string& message) {
    // The first message wins, so the earliest cause is reported.
    if (m_errorMessage.empty())
        m_errorMessage = message;
    m_statusCode = code;
    m_phase = phNone;
    m_ahead = 0;
    // The connection is dropped on any failure, so a later request cannot read replies left over
    // from this conversation.
    if (m_socket->State() != wsClosed)
        m_socket->Abort();
    m_connected = false;
    StepDone(code);
}

void TCustomSmtpClient::NetworkFailure(int error) {
    Fail(500, NetworkText(error));
}

// ---- replies

void TCustomSmtpClient::DataAvailable() {
    char piece[ReplyBufferSize];
    // Each read takes at most the space left, so m_reply never exceeds ReplyBufferSize while it
    // waits for a line end.
    const int room = ReplyBufferSize - int(m_reply.size());
    const int got = m_socket->Receive(piece, std::max(room, 1));
    if (got <= 0)
        return;
    m_reply.append(piece, got);
    auto alive = m_alive;
    std::size_t end;
    // Lines end at LF, with one trailing CR removed. Each line's callbacks may destroy the client,
    // so the loop stops as soon as that happens.
    while ((end = m_reply.find('\n')) != std::string::npos) {
        std::string line = m_reply.substr(0, end);
        m_reply.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ProcessReply(line);
        if (!*alive)
            return;
    }
    // A full buffer with no line end means the line is too long. It fails the request in progress,
    // or drops the connection when nothing is in progress.
    if (int(m_reply.size()) >= ReplyBufferSize) {
        m_reply.clear();
        if (m_busy && m_phase != phNone)
            Fail(500, "500 Reply line too long");
        else
            m_socket->Abort();
    }
}

void TCustomSmtpClient::ProcessReply(const std::string& line) {
    m_lastResponse = line;
    auto alive = m_alive;
    if (OnResponse)
        OnResponse(this, line);
    if (*alive && OnDisplay)
        OnDisplay(this, line);
    if (!*alive)
        return;
    bool more = false;
    const int code = ReplyCode(line, more);
    if (code == 0) {
        // Not a reply line: the conversation is out of step, and nothing in it may pass for
        // an accepted reply.
        if (m_busy && m_phase != phNone && m_phase != phLookup && m_phase != phConnecting)
            Fail(500, "500 Malformed reply: " + OneLine(line));
        return;
    }
    // The lines of a reply are gathered until its last line. HelloReply reads them to learn the
    // EHLO extensions.
    m_replyLines.push_back(line);
    if (more)
        return; // more lines of this reply follow
    if (m_phase == phGreeting) {
        m_replyLines.clear();
        m_statusCode = code;
        m_phase = phNone;
        // A refused greeting closes the connection, and the greeting's code becomes the step's
        // failure.
        if (code != 220) {
            if (m_errorMessage.empty())
                m_errorMessage = line;
            m_socket->Close();
            m_connected = false;
            StepDone(code);
        } else {
            StepDone(0);
        }
        return;
    }
    if (m_phase == phDrain) {
        // The replies to the rest of a pipelined group after a refusal: read, not acted on.
        m_replyLines.clear();
        // Each drained reply lowers the count. After the last one the step fails with the code of
        // the first refusal.
        if (--m_ahead <= 0) {
            m_ahead = 0;
            m_phase = phNone;
            StepDone(m_drainCode);
        }
        return;
    }
    if (m_phase != phReply) {
        m_replyLines.clear();
        return; // nothing asked: an unsolicited line
    }
    m_statusCode = code;
    m_phase = phNone;
    // HELO replies go to HelloReply while m_replyLines still holds the whole reply.
    if (m_step == smtpHelo) {
        HelloReply(code, line);
        m_replyLines.clear();
        return;
    }
    m_replyLines.clear();
    // An empty list of acceptable codes accepts anything below 500; otherwise the code must be in
    // the list.
    const bool accepted =
        m_okCodes.empty() ? code < 500
                          : std::find(m_okCodes.begin(), m_okCodes.end(), code) != m_okCodes.end();
    if (!accepted) {
        if (m_errorMessage.empty())
            m_errorMessage = line;
        // If MAIL FROM is refused while two RCPTs are pending, m_ahead is 2. The two replies are
        // drained and the step then fails with MAIL's code.
        if (m_ahead > 0) {
            // The request ends after the replies to the commands sent with this one, so that
            // none of them is taken for the reply to a later command.
            m_drainCode = code;
            m_phase = phDrain;
            return;
        }
        StepDone(code);
        return;
    }
    // The command for the next recipient either went out in the same write, in which case only its
    // reply is awaited, or is sent now.
    if (m_step == smtpRcptTo && ++m_rcptIndex < int(RcptName.size())) {
        if (m_ahead > 0) {
            --m_ahead; // its command went out with the first
            m_phase = phReply;
            return;
        }
        SendCommand("RCPT TO:<" + Trim(RcptName[m_rcptIndex]) + ">", {250, 251});
        return;
    }
    // After DATA's 354 the message follows. After the final dot, m_dataEnding is true, so that
    // reply ends the step.
    if (m_step == smtpData && !m_dataEnding) {
        m_phase = phDataLines;
        SendNextDataLine();
        return;
    }
    if (m_step == smtpQuit) {
        // After 221 the client closes its side and counts as disconnected before the step is
        // reported.
        m_connected = false;
        m_socket->Close();
    }
    StepDone(0);
}

bool TCustomSmtpClient::Pipelining() const {
    // The match is exact against the uppercased EHLO keywords, so a keyword that carries
    // parameters does not match.
    return std::find(m_extensions.begin(), m_extensions.end(), "PIPELINING") != m_extensions.end();
}

std::string TCustomSmtpClient::HelloName() {
    return SignOn.empty() ? m_socket->LocalHostName() : SignOn;
}

void TCustomSmtpClient::HelloReply(int code, const std::string& line) {
    const auto refuse = [&](int failCode, const std::string& message) {
        if (m_errorMessage.empty())
            m_errorMessage = message;
        StepDone(failCode);
    };
    // m_hello tracks the exchange. Ehlo may lead to StartTls, which leads to SecureEhlo; Ehlo may
    // instead fall back to Helo. Either branch can then lead to Auth when a user name is set.
    switch (m_hello) {
    case THello::Ehlo:
    case THello::SecureEhlo:
        if (code == 250) {
            m_extensions.clear();
            // The first reply line only names the server and is skipped. substr(4) drops the code
            // and its separator, so "250-auth plain login" becomes "AUTH PLAIN LOGIN".
            for (std::size_t i = 1; i < m_replyLines.size(); ++i) {
                const std::string& text = m_replyLines[i];
                std::string keyword = Trim(text.size() > 4 ? text.substr(4) : std::string());
                for (char& c : keyword)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                m_extensions.push_back(keyword);
            }
            const bool offersTls = std::find(m_extensions.begin(), m_extensions.end(),
                                             "STARTTLS") != m_extensions.end();
            // STARTTLS is asked for only after the first EHLO. The EHLO repeated over TLS never
            // asks again, even if the server still lists STARTTLS.
            if (m_hello == THello::Ehlo && UseStartTls && offersTls && !m_socket->TlsActive()) {
                m_hello = THello::StartTls;
                SendCommand("STARTTLS", {220});
                return;
            }
            HelloDone();
        } else if (m_hello == THello::Ehlo && code >= 500 && code <= 504) {
            m_hello = THello::Helo;
            SendCommand("HELO " + HelloName(), {250});
        } else {
            refuse(code, line);
        }
        return;
    case THello::Helo:
        if (code == 250)
            HelloDone();
        else
            refuse(code, line);
        return;
    case THello::StartTls:
        if (code != 220) {
            refuse(code, line);
            return;
        }
        // The reply to the TLS handshake comes through TlsDone, which accepts it only in this
        // phase.
        m_phase = phTls;
        m_socket->StartTls(Host);
        return;
    case THello::Auth:
        if (code == 235)
            StepDone(0);
        else
            refuse(code, line);
        return;
    }
}

// The greeting is accepted: sign in when a user name is set, over TLS only.
void TCustomSmtpClient::HelloDone() {
    if (Username.empty()) {
        StepDone(0);
        return;
    }
    // For example the keyword "AUTH LOGIN PLAIN" becomes " AUTH LOGIN PLAIN ", which contains "
    // PLAIN ".
    const bool offersPlain =
        std::any_of(m_extensions.begin(), m_extensions.end(), [](const std::string& keyword) {
            return keyword.rfind("AUTH", 0) == 0 &&
                   (" " + keyword + " ").find(" PLAIN ") != std::string::npos;
        });
    // TLS is checked first. Without it the request fails with 530 even when the server offers
    // PLAIN.
    if (!m_socket->TlsActive()) {
        m_errorMessage = "530 The mail server offers no secure connection: the password is "
                         "not sent in clear text";
        StepDone(530);
        return;
    }
    if (!offersPlain) {
        m_errorMessage = "504 The mail server offers no sign-in with a password (AUTH PLAIN)";
        StepDone(504);
        return;
    }
    m_hello = THello::Auth;
    // The PLAIN form is an empty authorization name, then NUL, the user name, NUL and the
    // password.
    const std::string credentials = std::string(1, '\0') + Username + '\0' + Password;
    m_okCodes = {235};
    m_phase = phReply;
    // The password is not shown or handed to OnCommand.
    const std::string shown = "AUTH PLAIN ****";
    auto alive = m_alive;
    if (OnCommand)
        OnCommand(this, shown);
    if (*alive && OnDisplay)
        OnDisplay(this, "> " + shown);
    // Nothing is sent if a callback destroyed the client or ended the request.
    if (*alive && m_phase == phReply)
        m_socket->SendStr("AUTH PLAIN " + Base64Encode(credentials) + "\r\n");
}

void TCustomSmtpClient::TlsDone(uint16_t error) {
    if (m_phase != phTls || m_step != smtpHelo)
        return;
    // A failed handshake fails the request with the socket's own description of the TLS error.
    if (error != 0) {
        Fail(500, "500 " + m_socket->TlsErrorText());
        return;
    }
    // Extensions offered before TLS are dropped, and EHLO is sent again over the secure channel.
    m_hello = THello::SecureEhlo;
    m_extensions.clear();
    SendCommand("EHLO " + HelloName(), {250});
}

void TCustomSmtpClient::SessionClosed(uint16_t error) {
    m_connected = false;
    if (!m_busy || m_phase == phNone || m_phase == phLookup)
        return;
    // A close while QUIT's reply is awaited counts as success.
    if (m_step == smtpQuit && m_phase == phReply) {
        m_phase = phNone;
        StepDone(0);
        return;
    }
    m_ahead = 0;
    // m_ahead is cleared, since no more replies can arrive on a closed connection.
    if (m_phase == phDrain) {
        // The refusal stands as the outcome.
        m_phase = phNone;
        StepDone(m_drainCode);
        return;
    }
    m_phase = phNone;
    if (m_errorMessage.empty())
        m_errorMessage = error ? NetworkText(error) : "500 Connection closed by the server";
    m_statusCode = 500;
    StepDone(500);
}

// ---- the message

// The header and the body's lines gathered into as few writes as DataBatch allows: a short
// message, with the line that ends it, goes out in one. The next batch follows when the socket
// has sent this one.
void TCustomSmtpClient::SendNextDataLine() {
    auto alive = m_alive;
    std::string out;
    const auto send = [&] {
        if (*alive && !out.empty())
            m_socket->SendStr(out);
    };
    // Lines are added until the batch reaches DataBatch, so the last line added can take a batch
    // past it.
    while (out.size() < DataBatch) {
        if (m_headerIndex < m_headerLines.size()) {
            std::string line = m_headerLines[m_headerIndex++];
            // Header lines are cut to HeaderLineSize - 1 both before and after OnHeaderLine,
            // because the handler may lengthen the line.
            if (int(line.size()) > HeaderLineSize - 1)
                line.resize(HeaderLineSize - 1);
            if (OnHeaderLine) {
                OnHeaderLine(this, line);
                if (!*alive)
                    return;
                if (int(line.size()) > HeaderLineSize - 1)
                    line.resize(HeaderLineSize - 1);
            }
            if (OnDisplay)
                OnDisplay(this, "> " + line);
            if (!*alive || m_phase != phDataLines)
                return;
            out += line;
            out += "\r\n";
            continue;
        }
        std::string line;
        bool more = true;
        // m_lineNum was reset when DATA started, so the first body line asked for is number 1.
        GetBodyLine(++m_lineNum, line, more);
        if (!*alive || m_phase != phDataLines)
            return;
        if (!more) {
            // The line returned together with more == false is not sent. Only the end marker
            // follows.
            m_dataEnding = true;
            // The message and the line that ends it in one write.
            m_okCodes = {250};
            m_phase = phReply;
            if (OnCommand)
                OnCommand(this, ".");
            if (*alive && OnDisplay)
                OnDisplay(this, "> .");
            if (!*alive || m_phase != phReply)
                return;
            out += ".\r\n";
            send();
            return;
        }
        // The cut happens before splitting, so a long line is limited in total, not per piece.
        if (int(line.size()) > MsgLineMax)
            line.resize(MsgLineMax);
        // A line holding line breaks goes out as several lines, each stuffed, so that no
        // caller's text can end the message early.
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = line.find_first_of("\r\n", start);
            const std::string_view piece =
                std::string_view(line).substr(start, end == std::string::npos ? end : end - start);
            if (OnDisplay) {
                OnDisplay(this,
                          (!piece.empty() && piece[0] == '.' ? "> ." : "> ") + std::string(piece));
                if (!*alive || m_phase != phDataLines)
                    return;
            }
            // A piece that begins with a dot gets a second one: ".x" goes out as "..x", and a lone
            // "." as "..", so neither can end the message.
            if (!piece.empty() && piece[0] == '.')
                out += '.';
            out += piece;
            out += "\r\n";
            if (end == std::string::npos)
                break;
            // A CRLF counts as one break, while a lone CR or LF counts as one each. "a\r\nb" gives
            // "a" and "b"; "a\n\nb" gives "a", "" and "b"; a trailing "\r\n" adds an empty line.
            start = end + (line.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
    }
    // The batch is full. The next one is built when OnDataSent reports that this one has gone out.
    send();
}

void TCustomSmtpClient::PrepareHeader(TStringList&) {}

void TCustomSmtpClient::GetBodyLine(int lineNum, std::string& line, bool& more) {
    CallerLine(lineNum, line, more);
}

void TCustomSmtpClient::CallerLine(int lineNum, std::string& line, bool& more) {
    // Without OnGetData the first call ends the body, so the message holds only its header.
    line.clear();
    more = false;
    if (OnGetData) {
        more = true;
        // The handler sets more to false to end the body. The line it gives with that call is not
        // sent.
        OnGetData(this, lineNum, line, MsgLineMax, more);
    }
}

// ---- attachments

void TSmtpCli::SetEmailFiles(const TStringList& files) {
    // Names are trimmed and blank entries skipped. The list replaces the old one only if every
    // file exists, so a throw leaves the previous list in place.
    TStringList list;
    for (const std::string& entry : files) {
        const std::string name = Trim(entry);
        if (name.empty())
            continue;
        std::error_code error;
        if (!std::filesystem::is_regular_file(name, error))
            throw SmtpException("File not found '" + PrintableText(name) + "'");
        list.push_back(name);
    }
    m_emailFiles = std::move(list);
}

void TSmtpCli::PrepareHeader(TStringList& lines) {
    // Each message starts its body from the beginning: the caller's text, then the first file.
    m_stage = 0;
    m_callerLine = 0;
    m_fileIndex = 0;
    m_file.reset();
    m_pending.clear();
    if (m_emailFiles.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char stamp[16];
    // The stamp has minute resolution ("%m%d%y%H%M"), so two messages in the same minute get the
    // same boundary.
    std::strftime(stamp, sizeof stamp, "%m%d%y%H%M", &t);
    m_boundary = std::string("= Multipart Boundary ") + stamp;
    for (std::string& line : lines) {
        // The embedded CRLF and tab continue the header field on a second line. Header lines are
        // sent without splitting, so the pair arrives as written.
        if (line.size() >= 13 && SameText(line.substr(0, 13), "CONTENT-TYPE:"))
            line = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + m_boundary + "\"";
    }
    // The preamble, then the first part, which carries the caller's text as plain text.
    m_pending = {"This is a multipart MIME message.",
                 "",
                 "--" + m_boundary,
                 "Content-Type: text/plain; charset=\"" + CharSet + "\"",
                 "Content-Transfer-Encoding: 7bit",
                 ""};
}

void TSmtpCli::GetBodyLine(int lineNum, std::string& line, bool& more) {
    if (m_emailFiles.empty()) {
        CallerLine(lineNum, line, more);
        return;
    }
    // Queued lines go out first. m_stage then chooses: 0 for the caller's lines, 1 for the files,
    // 2 for the end.
    for (;;) {
        if (!m_pending.empty()) {
            line = m_pending.front();
            m_pending.erase(m_pending.begin());
            more = true;
            return;
        }
        if (m_stage == 0) {
            CallerLine(++m_callerLine, line, more);
            // The caller's lines run until more is false. That last call's line is dropped, and
            // the files follow.
            if (more)
                return;
            m_stage = 1;
            m_fileIndex = 0;
            m_file.reset();
        }
        if (m_stage == 1) {
            if (m_file) {
                // 45 bytes encode to exactly 60 base64 characters, so only a file's last line can
                // be shorter or padded.
                char group[45];
                m_file->read(group, sizeof group);
                const std::streamsize got = m_file->gcount();
                if (got > 0) {
                    line = Base64Encode(std::string_view(group, std::size_t(got)));
                    more = true;
                    return;
                }
                // Once the file yields no more bytes, the next file is taken.
                m_file.reset();
                ++m_fileIndex;
            }
            if (m_fileIndex < m_emailFiles.size()) {
                const std::string& path = m_emailFiles[m_fileIndex];
                std::string name = std::filesystem::path(path).filename().string();
                // The name sits between double quotes in a header line.
                for (char& c : name)
                    if (static_cast<unsigned char>(c) < ' ' || c == '"')
                        c = '_';
                // The leading empty line ends the previous part's content before the boundary
                // line.
                m_pending = {"",
                             "--" + m_boundary,
                             "Content-Type: application/octet-stream;",
                             "\tname=\"" + name + "\"",
                             "Content-Transfer-Encoding: base64",
                             "Content-Disposition: attachment;",
                             "\tfilename=\"" + name + "\"",
                             ""};
                m_file = std::make_unique<std::ifstream>(path, std::ios::binary);
                continue;
            }
            // After the last file comes the closing boundary. Stage 2 then ends the body once it
            // has been sent.
            m_pending = {"--" + m_boundary + "--"};
            m_stage = 2;
            continue;
        }
        // Only reached in stage 2 with nothing queued: the message is complete.
        line.clear();
        more = false;
        return;
    }
}

// ---- blocking forms

bool TSyncSmtpCli::WaitUntilReady() {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once per wait. The Timeout > 0 checks below mean 0 or less never
    // expires.
    const auto end = Clock::now() + std::chrono::milliseconds(int64_t(Timeout) * 1000);
    CtrlSocket().MultiThreaded = MultiThreaded;
    while (!Ready()) {
        // A cancel aborts the request, which reports 426 "Operation aborted" if it was in
        // progress, and the wait returns false.
        if (Canceled && Canceled()) {
            Abort();
            return false;
        }
        // An application that is shutting down, or has none, is treated like a timeout.
        const bool terminating = !QCoreApplication::instance() || QCoreApplication::closingDown();
        if (terminating || (Timeout > 0 && Clock::now() >= end)) {
            Abort();
            // Set after Abort, so "426 Timeout" replaces the abort message as the outcome.
            SetOutcome("426 Timeout", 426);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // The pump waits at most the remaining time, at least 1 ms, and gets 0 when Timeout is 0
        // or less.
        PumpUntil([this] { return Ready() || (Canceled && Canceled()); },
                  Timeout > 0 ? int(std::max<int64_t>(left, 1)) : 0);
    }
    return RequestResult() == 0;
}

bool TSyncSmtpCli::Sync(void (TCustomSmtpClient::*operation)()) {
    (this->*operation)();
    return WaitUntilReady();
}

bool TSyncSmtpCli::ConnectSync() {
    return Sync(&TCustomSmtpClient::Connect);
}
bool TSyncSmtpCli::HeloSync() {
    return Sync(&TCustomSmtpClient::Helo);
}
bool TSyncSmtpCli::MailFromSync() {
    return Sync(&TCustomSmtpClient::MailFrom);
}
bool TSyncSmtpCli::RcptToSync() {
    return Sync(&TCustomSmtpClient::RcptTo);
}
bool TSyncSmtpCli::DataSync() {
    return Sync(&TCustomSmtpClient::Data);
}
bool TSyncSmtpCli::QuitSync() {
    return Sync(&TCustomSmtpClient::Quit);
}
bool TSyncSmtpCli::RsetSync() {
    return Sync(&TCustomSmtpClient::Rset);
}
bool TSyncSmtpCli::OpenSync() {
    return Sync(&TCustomSmtpClient::Open);
}
bool TSyncSmtpCli::MailSync() {
    return Sync(&TCustomSmtpClient::Mail);
}
bool TSyncSmtpCli::AbortSync() {
    // The result is true whatever state the client was in.
    Abort();
    return true;
}

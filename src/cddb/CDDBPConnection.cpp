/*
 * Bridges a worker thread to a socket that raises its events on the main thread. The worker's
 * calls (set the port, look up and connect, send, close) are queued to the socket's thread by
 * Post. The worker then sleeps in WaitUntil on flags and on the received buffer, which the
 * socket's handlers set under the worker's mutex before calling Notify. A connect starts with a
 * name lookup whose handler begins the connection. Received bytes pile up until
 * CompleteAnswerLength finds a whole answer, which Receive cuts off the front. TCDDBPTransport
 * turns these waits into step results and frames each command as one CR LF line.
 */
#include "cddb/CDDBPConnection.h"

#include "foundation/SharedServices.h"
#include "net/WSocket.h"

#include <QMetaObject>
#include <QObject>

TCDDBPConnection::TCDDBPConnection(TCDDBWorker& worker, std::string label)
    : m_worker(worker), m_label(std::move(label)) {
    // If the socket cannot be made, m_socket stays empty and Post then drops every call.
    try {
        m_socket = std::make_unique<TWSocket>();
        m_socket->SetProto("tcp");
        m_socket->MultiThreaded = true;
        m_socket->NoDelay = true;
    } catch (const std::exception& e) {
        LogMessage(m_label + ": " + e.what());
        m_socket.reset();
        m_worker.SetOk(false);
        return;
    }
    // A connect error records its reason and clears ok without setting m_connected or m_closed.
    m_socket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0) {
            const std::string text = "connection to the server failed: " + SocketErrorDesc(error);
            SetFailure(text);
            LogMessage("CDDB " + text);
            m_worker.SetOk(false);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_worker.m_mutex);
            m_connected = true;
        }
        m_worker.Notify();
    };
    m_socket->OnDataSent = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0)
            m_worker.SetOk(false);
        else
            m_worker.SetSent(true);
    };
    // A clean close leaves m_failure empty, so the waits supply their own "closed" text; a close
    // with an error records its reason only when none is known yet.
    m_socket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t error) {
        {
            std::lock_guard<std::mutex> lock(m_worker.m_mutex);
            m_closed = true;
            if (error != 0 && m_failure.empty())
                m_failure = "the connection was lost: " + SocketErrorDesc(error);
        }
        m_worker.Notify();
    };
    m_socket->OnDataAvailable = [this](TCustomWSocket*, std::uint16_t error) {
        DataAvailable(error);
    };
    // The server's name is looked up off the main thread; the connection starts when it is
    // known.
    m_socket->OnDnsLookupDone = [this](TCustomWSocket* sender, std::uint16_t error) {
        if (error != 0) {
            const std::string text =
                "the server's name could not be looked up: " + SocketErrorDesc(error);
            SetFailure(text);
            LogMessage("CDDB " + text);
            m_worker.SetOk(false);
            return;
        }
        try {
            sender->SetAddr(sender->DnsResult());
            sender->Connect();
        } catch (const std::exception& e) {
            const std::string text = std::string("connection to the server failed: ") + e.what();
            SetFailure(text);
            LogMessage("CDDB " + text);
            m_worker.SetOk(false);
        }
    };
}

// The handlers are detached before Abort so that the aborting socket does not call back into a
// connection being destroyed.
TCDDBPConnection::~TCDDBPConnection() {
    if (!m_socket)
        return;
    m_socket->OnSessionClosed = nullptr;
    m_socket->OnDataAvailable = nullptr;
    m_socket->OnDnsLookupDone = nullptr;
    try {
        m_socket->Abort();
    } catch (...) {
    }
}

void TCDDBPConnection::SetFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_worker.m_mutex);
    if (m_failure.empty())
        m_failure = text;
}

std::string TCDDBPConnection::FailureText() const {
    std::lock_guard<std::mutex> lock(m_worker.m_mutex);
    return m_failure;
}

// Drains the socket in 32 KiB blocks until Receive yields nothing, then wakes the worker once for
// the whole batch.
void TCDDBPConnection::DataAvailable(std::uint16_t error) {
    if (error != 0) {
        SetFailure("receiving failed: " + SocketErrorDesc(error));
        m_worker.SetOk(false);
        return;
    }
    char block[32768];
    for (;;) {
        const int count = m_socket->Receive(block, int(sizeof block));
        if (count <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_worker.m_mutex);
        // Once the bound is passed every further byte is dropped, however the answer was
        // split: a later smaller block must not fit in again and leave a hole.
        if (m_tooLong || m_received.size() + std::size_t(count) > MaxAnswerBytes) {
            m_tooLong = true;
            m_received.clear();
        } else {
            m_received.append(block, std::size_t(count));
        }
    }
    m_worker.Notify();
}

// The call runs on the socket's notify target through a queued connection, so the worker never
// touches the socket itself; an exception there is logged, recorded as the failure and clears ok.
void TCDDBPConnection::Post(std::function<void()> call) {
    if (!m_socket)
        return;
    QMetaObject::invokeMethod(
        m_socket->NotifyTarget(),
        [this, call = std::move(call)] {
            try {
                call();
            } catch (const std::exception& e) {
                LogMessage(m_label + ": " + e.what());
                SetFailure(e.what());
                m_worker.SetOk(false);
            }
        },
        Qt::QueuedConnection);
}

void TCDDBPConnection::SetPort(const std::string& port) {
    Post([this, port] { m_socket->SetPort(port); });
}

TCDDBPConnection::WaitResult TCDDBPConnection::Connect(const std::string& host) {
    Post([this, host] { m_socket->DnsLookup(host); });
    const WaitResult result =
        m_worker.WaitUntil([this] { return m_connected || m_closed; }, m_worker.Deadline());
    // Done without m_connected means the close event came first, which is turned into Failed.
    if (result == WaitResult::Done && !m_connected) {
        SetFailure("the server closed the connection");
        return WaitResult::Failed;
    }
    return result;
}

TCDDBPConnection::WaitResult TCDDBPConnection::Send(const std::string& text) {
    // Cleared before posting so that a sent event left from an earlier command cannot satisfy this
    // wait.
    m_worker.SetSent(false);
    Post([this, text] { m_socket->SendStr(text); });
    const WaitResult result =
        m_worker.WaitUntil([this] { return m_worker.Sent() || m_closed; }, m_worker.Deadline());
    if (result == WaitResult::Done && !m_worker.Sent()) {
        SetFailure("the server closed the connection");
        return WaitResult::Failed;
    }
    return result;
}

TCDDBPConnection::WaitResult TCDDBPConnection::Receive(std::string& answer) {
    std::size_t length = 0;
    // The predicate keeps the whole-answer length it found so the answer can be cut without a
    // second scan; once too long, the scan is skipped.
    const WaitResult result = m_worker.WaitUntil(
        [this, &length] {
            length = m_tooLong ? 0 : CompleteAnswerLength(m_received);
            return length > 0 || m_closed || m_tooLong;
        },
        m_worker.Deadline());
    if (result != WaitResult::Done)
        return result;
    // The received text only grows by appending, so the length found stays valid; bytes after the
    // answer are kept for the next Receive.
    std::lock_guard<std::mutex> lock(m_worker.m_mutex);
    if (m_tooLong) {
        m_failure = "the answer is longer than " + std::to_string(MaxAnswerBytes) + " bytes";
        return WaitResult::Failed;
    }
    // A length of 0 here means the connection closed before a whole answer arrived.
    if (length == 0) {
        if (m_failure.empty())
            m_failure = "the server closed the connection";
        return WaitResult::Failed;
    }
    answer = m_received.substr(0, length);
    m_received.erase(0, length);
    return WaitResult::Done;
}

void TCDDBPConnection::Close() {
    Post([this] { m_socket->Close(); });
}

// ---- the transport ------------------------------------------------------------------------------

TCDDBPTransport::TCDDBPTransport(TCDDBWorker& worker, std::string label, THelloIdentity identity,
                                 int level)
    : TCDDBTransport(std::move(identity), level), m_worker(worker),
      m_connection(worker, std::move(label)) {}

void TCDDBPTransport::SetServer(const std::string& entry) {
    const TServerAddress address = SplitServerEntry(entry);
    m_host = address.Host;
    m_port = address.Port;
}

// Maps a wait to a step result tagged with its phase; Failed carries the reason the connection
// recorded.
TStepResult TCDDBPTransport::Result(TCDDBWorker::WaitResult wait, TStepResult::TPhase phase) const {
    using TEnd = TStepResult::TEnd;
    switch (wait) {
    case TCDDBWorker::WaitResult::Done:
        return {};
    case TCDDBWorker::WaitResult::Canceled:
        return TStepResult::Of(TEnd::Canceled, {}, phase);
    case TCDDBWorker::WaitResult::TimedOut:
        return TStepResult::Of(TEnd::TimedOut, TimeoutText(m_worker.TimeoutSeconds()), phase);
    case TCDDBWorker::WaitResult::Failed:
        break;
    }
    return TStepResult::Of(TEnd::Lost, m_connection.FailureText(), phase);
}

TStepResult TCDDBPTransport::Connect() {
    // The port is posted before the lookup, and queued calls to one target run in order, so the
    // connect uses it.
    m_connection.SetPort(m_port);
    return Result(m_connection.Connect(m_host), TStepResult::TPhase::Connect);
}

TStepResult TCDDBPTransport::Receive(std::string& answer) {
    return Result(m_connection.Receive(answer), TStepResult::TPhase::Receive);
}

TStepResult TCDDBPTransport::Ask(const TStringList& words, const std::function<void()>& sent,
                                 std::string& answer) {
    const TStepResult step = Result(m_connection.Send(Command(words)), TStepResult::TPhase::Send);
    if (!step)
        return step;
    sent();
    return Receive(answer);
}

TStepResult TCDDBPTransport::Quit() {
    // What was asked for is in hand: how the server takes the quit does not matter, a cancel
    // does.
    m_connection.Send("quit\r\n");
    // A cancel during the quit's send counts; the send's own result is ignored.
    if (m_worker.Terminated())
        return TStepResult::Of(TStepResult::TEnd::Canceled);
    m_connection.Close();
    return {};
}

// Example: words {"proto", "6"} become "proto 6\r\n".
std::string TCDDBPTransport::Command(const TStringList& words) const {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text + "\r\n";
}

#include "cddb/CDDBPQuery.h"

#include "foundation/SharedServices.h"
#include "net/WSocket.h"

#include <QMetaObject>
#include <QObject>

TCDDBPQuery::TCDDBPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                         TCDDBQueryConfig config)
    : TCDDBQueryThread(album, bands, genres, std::move(config)) {
    try {
        m_socket = std::make_unique<TWSocket>();
        m_socket->SetProto("tcp");
        m_socket->MultiThreaded = true;
        m_socket->NoDelay = true;
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB query socket: ") + e.what());
        m_socket.reset();
        SetOk(false);
        return;
    }
    m_socket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0) {
            LogMessage("CDDB connection failed: " + SocketErrorDesc(error));
            SetOk(false);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = true;
        }
        Notify();
    };
    m_socket->OnDataSent = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0)
            SetOk(false);
        else
            SetSent(true);
    };
    m_socket->OnSessionClosed = [this](TCustomWSocket*, std::uint16_t) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        Notify();
    };
    m_socket->OnDataAvailable = [this](TCustomWSocket*, std::uint16_t error) {
        DataAvailable(error);
    };
    // The server's name is looked up off the main thread; the connection starts when it is
    // known.
    m_socket->OnDnsLookupDone = [this](TCustomWSocket* sender, std::uint16_t error) {
        if (error != 0) {
            LogMessage("CDDB server name lookup failed: " + SocketErrorDesc(error));
            SetOk(false);
            return;
        }
        try {
            sender->SetAddr(sender->DnsResult());
            sender->Connect();
        } catch (const std::exception& e) {
            LogMessage(std::string("CDDB connection failed: ") + e.what());
            SetOk(false);
        }
    };
}

TCDDBPQuery::~TCDDBPQuery() {
    TerminateAndWait();
    if (m_socket) {
        m_socket->OnSessionClosed = nullptr;
        m_socket->OnDataAvailable = nullptr;
        m_socket->OnDnsLookupDone = nullptr;
        try {
            m_socket->Abort();
        } catch (...) {
        }
    }
}

void TCDDBPQuery::DataAvailable(std::uint16_t error) {
    if (error != 0) {
        SetOk(false);
        return;
    }
    char block[32768];
    for (;;) {
        const int count = m_socket->Receive(block, int(sizeof block));
        if (count <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Beyond the bound the bytes are read and dropped: the answer has failed already.
        if (m_received.size() + std::size_t(count) > MaxAnswerBytes)
            m_tooLong = true;
        else
            m_received.append(block, std::size_t(count));
    }
    Notify();
}

void TCDDBPQuery::SetServer(const std::string& entry) {
    TCDDBQueryThread::SetServer(entry);
    const std::string port = m_serverPort;
    Post([this, port] { m_socket->SetPort(port); });
}

std::string TCDDBPQuery::BuildHello() const {
    const THelloIdentity& id = m_config.Identity;
    return "cddb hello " + id.User + " " + id.Host + " " + id.Program + " v" + id.Version + "\r\n";
}

std::string TCDDBPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    std::string text = "cddb query " + DiscIdText() + " " + std::to_string(offsets.size()) + " ";
    for (const auto offset : offsets)
        text += std::to_string(offset) + " ";
    return text + std::to_string(seconds) + "\r\n";
}

std::string TCDDBPQuery::BuildRead() const {
    return "cddb read " + m_match.Category + " " + m_match.DiscID + "\r\n";
}

void TCDDBPQuery::Post(std::function<void()> call) {
    if (!m_socket)
        return;
    QMetaObject::invokeMethod(
        m_socket->NotifyTarget(),
        [this, call = std::move(call)] {
            try {
                call();
            } catch (const std::exception& e) {
                LogMessage(std::string("CDDB query socket: ") + e.what());
                SetOk(false);
            }
        },
        Qt::QueuedConnection);
}

TCDDBQueryThread::WaitResult TCDDBPQuery::SendAndWait(const std::string& text) {
    SetSent(false);
    Post([this, text] { m_socket->SendStr(text); });
    return WaitUntil([this] { return Sent() || m_closed; }, Deadline());
}

TCDDBQueryThread::WaitResult TCDDBPQuery::WaitForAnswer(std::string& answer) {
    std::size_t length = 0;
    const WaitResult result = WaitUntil(
        [this, &length] {
            length = CompleteAnswerLength(m_received);
            return length > 0 || m_closed || m_tooLong;
        },
        Deadline());
    if (result != WaitResult::Done)
        return result;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (length == 0) {
        LogMessage(m_tooLong
                       ? "CDDB answer longer than " + std::to_string(MaxAnswerBytes) + " bytes"
                       : std::string("CDDB server closed the connection"));
        return WaitResult::Failed;
    }
    answer = m_received.substr(0, length);
    m_received.erase(0, length);
    return WaitResult::Done;
}

void TCDDBPQuery::Execute() {
    if (!Begin())
        return;
    const std::string host = m_serverHost;
    Post([this, host] { m_socket->DnsLookup(host); });
    WaitResult result = WaitUntil([this] { return m_connected || m_closed; }, Deadline());
    if (result == WaitResult::Done && !m_connected)
        result = WaitResult::Failed;
    if (result != WaitResult::Done)
        return EndAfterWait(result);
    SetState(QueryState::Connected);
    ShowStatus();

    // Greeting, then hello: each answer is checked against what its step accepts.
    const auto exchange = [this](const std::string* request, QueryStep step, QueryState sentState,
                                 std::string& answer) {
        if (request) {
            const WaitResult sent = SendAndWait(*request);
            if (sent != WaitResult::Done || !Sent()) {
                EndAfterWait(sent == WaitResult::Done ? WaitResult::Failed : sent);
                return false;
            }
            SetState(sentState);
            ShowStatus();
        }
        const WaitResult got = WaitForAnswer(answer);
        if (got != WaitResult::Done) {
            EndAfterWait(got);
            return false;
        }
        if (step != QueryStep::Query && step != QueryStep::Read &&
            ExamineAnswer(step, answer) != AnswerVerdict::Advance) {
            const std::string line = AnswerLine(answer);
            LogMessage("CDDB server refused: " + line);
            Fail(line);
            return false;
        }
        return true;
    };

    std::string answer;
    if (!exchange(nullptr, QueryStep::Greeting, QueryState::Connected, answer))
        return;
    SetState(QueryState::ReceivedBanner);
    ShowStatus();
    const std::string hello = BuildHello();
    if (!exchange(&hello, QueryStep::Hello, QueryState::SentHello, answer))
        return;
    SetState(QueryState::ShookHands);
    ShowStatus();
    const std::string query = BuildQuery();
    if (!exchange(&query, QueryStep::Query, QueryState::SentQuery, answer))
        return;
    if (!TakeQueryAnswer(answer))
        return;
    SetState(QueryState::PerformedQuery);
    ShowStatus();
    const std::string read = BuildRead();
    if (!exchange(&read, QueryStep::Read, QueryState::SentReadEntry, answer))
        return;
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return;
    SetState(QueryState::ReadEntry);
    ShowStatus();
    // The record is in hand: how the server takes the quit does not matter, a cancel does.
    SendAndWait("quit\r\n");
    if (Terminated()) {
        Cancel();
        return;
    }
    Post([this] { m_socket->Close(); });
    ApplyRecord(std::move(lines));
}

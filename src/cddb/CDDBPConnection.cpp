#include "cddb/CDDBPConnection.h"

#include "cddb/CDDBQueryThread.h"
#include "foundation/SharedServices.h"
#include "net/WSocket.h"

#include <QMetaObject>
#include <QObject>

TCDDBPConnection::TCDDBPConnection(TCDDBWorker& worker, std::string label, const std::string& port)
    : m_worker(worker), m_label(std::move(label)) {
    try {
        m_socket = std::make_unique<TWSocket>();
        m_socket->SetProto("tcp");
        m_socket->MultiThreaded = true;
        m_socket->NoDelay = true;
        if (!port.empty())
            m_socket->SetPort(port);
    } catch (const std::exception& e) {
        LogMessage(m_label + ": " + e.what());
        m_socket.reset();
        m_worker.SetOk(false);
        return;
    }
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
    if (result == WaitResult::Done && !m_connected) {
        SetFailure("the server closed the connection");
        return WaitResult::Failed;
    }
    return result;
}

TCDDBPConnection::WaitResult TCDDBPConnection::Send(const std::string& text) {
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
    const WaitResult result = m_worker.WaitUntil(
        [this, &length] {
            length = m_tooLong ? 0 : CompleteAnswerLength(m_received);
            return length > 0 || m_closed || m_tooLong;
        },
        m_worker.Deadline());
    if (result != WaitResult::Done)
        return result;
    std::lock_guard<std::mutex> lock(m_worker.m_mutex);
    if (m_tooLong) {
        m_failure = "the answer is longer than " + std::to_string(MaxAnswerBytes) + " bytes";
        return WaitResult::Failed;
    }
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

std::string CDDBPHello(const THelloIdentity& id) {
    return "cddb hello " + id.User + " " + id.Host + " " + id.Program + " v" + id.Version + "\r\n";
}

std::string CDDBPQueryCommand(const std::string& discId, const std::vector<std::int32_t>& offsets,
                              std::int32_t seconds) {
    std::string text = "cddb query " + discId + " " + std::to_string(offsets.size()) + " ";
    for (const auto offset : offsets)
        text += std::to_string(offset) + " ";
    return text + std::to_string(seconds) + "\r\n";
}

std::string CDDBPReadCommand(const TCDDBMatch& match) {
    return "cddb read " + match.Category + " " + match.DiscID + "\r\n";
}

// One CDDBP connection of a worker: the socket lives on the thread that creates it (the main
// thread) and delivers its events there; the worker hands it its calls and sleeps until the
// bytes or events it waits for have arrived.
#pragma once

#include "cddb/CDDBConversation.h"
#include "cddb/CDDBWorker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TWSocket;

class TCDDBPConnection {
public:
    using WaitResult = TCDDBWorker::WaitResult;

    // Makes the socket; a failure is logged after label and clears the worker's ok.
    TCDDBPConnection(TCDDBWorker& worker, std::string label);
    // The worker must have ended.
    ~TCDDBPConnection();
    TCDDBPConnection(const TCDDBPConnection&) = delete;
    TCDDBPConnection& operator=(const TCDDBPConnection&) = delete;

    void SetPort(const std::string& port);
    // Looks host up and connects; Failed when the connection closed first.
    WaitResult Connect(const std::string& host);
    // Sends text and waits until it has left; Failed when the connection closed first.
    WaitResult Send(const std::string& text);
    // Waits for the next whole answer; Done with the answer taken out of the received bytes,
    // Failed when the connection closed or the answer grew too long (see FailureText).
    WaitResult Receive(std::string& answer);
    // Why the connection failed, as the user is told it (the name lookup or connection failed,
    // the connection was reset or closed, an answer was too long); the first failure counts.
    // Empty while nothing failed, and for a time-out, which the waits report themselves.
    std::string FailureText() const;
    void Close();

private:
    // Runs call on the socket's thread; a failure there clears ok.
    void Post(std::function<void()> call);
    void DataAvailable(std::uint16_t error);
    // Records why the connection failed unless a reason is known already.
    void SetFailure(const std::string& text);

    TCDDBWorker& m_worker;
    std::string m_label;
    std::unique_ptr<TWSocket> m_socket;
    // Written on the socket's thread under the worker's mutex.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_tooLong{false};
    std::string m_received;
    std::string m_failure; // under the worker's mutex
};

// The CDDB conversation over one CDDBP connection: commands are lines of words with CR LF.
class TCDDBPTransport : public TCDDBTransport {
public:
    TCDDBPTransport(TCDDBWorker& worker, std::string label, THelloIdentity identity, int level);

    void SetServer(const std::string& entry) override;
    bool HasSession() const override { return true; }
    TStepResult Connect() override;
    TStepResult Receive(std::string& answer) override;
    TStepResult Ask(const TStringList& words, const std::function<void()>& sent,
                    std::string& answer) override;
    TStepResult Quit() override;
    std::string Command(const TStringList& words) const override;
    std::string Hello() const override { return Command(HelloWords(Identity())); }

private:
    TStepResult Result(TCDDBWorker::WaitResult wait, TStepResult::TPhase phase) const;

    TCDDBWorker& m_worker;
    TCDDBPConnection m_connection;
    std::string m_host;
    std::string m_port;
};

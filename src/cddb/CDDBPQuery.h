// The CDDB query over the CDDBP line protocol: greeting, hello, query, read and quit on one TCP
// connection. The socket lives on the thread that creates the query (the main thread) and
// delivers its events there; the worker hands it its calls and sleeps until the answers it
// waits for have arrived.
#pragma once

#include "cddb/CDDBQueryThread.h"

#include <memory>

class TWSocket;

class TCDDBPQuery : public TCDDBQueryThread {
public:
    TCDDBPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                TCDDBQueryConfig config);
    ~TCDDBPQuery() override;

    void SetServer(const std::string& entry) override;
    // "cddb hello USER HOST PROGRAM vVERSION", "cddb query ID N OFFSET... SECONDS",
    // "cddb read CATEGORY ID", each with CR LF.
    std::string BuildHello() const override;
    std::string BuildQuery() const override;
    std::string BuildRead() const override;

protected:
    void Execute() override;

private:
    // Runs call on the socket's thread; a failure there clears ok.
    void Post(std::function<void()> call);
    // Sends text and waits until it has left.
    WaitResult SendAndWait(const std::string& text);
    // Waits for the next whole answer; Done with the answer taken out of the received bytes,
    // Failed when the connection closed or the answer grew too long.
    WaitResult WaitForAnswer(std::string& answer);
    void DataAvailable(std::uint16_t error);

    std::unique_ptr<TWSocket> m_socket;
    // Written on the socket's thread under m_mutex.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_tooLong{false};
    std::string m_received;
};

// The CDDB query over the CDDBP line protocol: greeting, hello, query, read and quit on one TCP
// connection. The socket lives on the thread that creates the query (the main thread) and
// delivers its events there; the worker hands it its calls and sleeps until the answers it
// waits for have arrived.
#pragma once

#include "cddb/CDDBPConnection.h"
#include "cddb/CDDBQueryThread.h"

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
    // Waits for the next whole answer; a failure of the answer itself is logged.
    WaitResult WaitForAnswer(std::string& answer);

    TCDDBPConnection m_connection;
};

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
};

// The CDDB query over HTTP: the query and read commands, each one GET request to the server's
// CGI address, directly or through the configured proxy. The HTTP client belongs to the worker
// thread, which pumps its own events while a request runs.
#pragma once

#include "cddb/CDDBQueryThread.h"
#include "cddb/HTTPRequest.h"

class THTTPQuery : public TCDDBQueryThread {
public:
    THTTPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
               TCDDBQueryConfig config);

    // The address of a request: base, "?cmd=", command, "&hello=", hello, "&proto=" and the
    // level (6 unless the server refused it).
    std::string RequestURL(const std::string& command) const { return m_http.RequestURL(command); }

private:
    THTTPTransport& m_http;
};

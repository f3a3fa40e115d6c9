// The CDDB query over HTTP: the query and read commands, each one GET request to the server's
// CGI address, directly or through the configured proxy. The HTTP client belongs to the worker
// thread, which pumps its own events while a request runs.
#pragma once

#include "cddb/CDDBQueryThread.h"
#include "cddb/HTTPRequest.h"

// text with every byte that is not safe in a query string's value written as %XX; letters,
// digits and "-._~!$'()*,;:@/" stay as they are.
std::string EncodeQueryValue(const std::string& text);

class THTTPQuery : public TCDDBQueryThread {
public:
    THTTPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
               TCDDBQueryConfig config);
    ~THTTPQuery() override;

    // The base address: "http://", the host, ":" and the port unless it is 80, the path.
    void SetServer(const std::string& entry) override;
    // "USER+HOST+PROGRAM+vVERSION", "cddb+query+ID+N+OFFSET...+SECONDS",
    // "cddb+read+CATEGORY+ID".
    std::string BuildHello() const override;
    std::string BuildQuery() const override;
    std::string BuildRead() const override;
    // The address of a request: base, "?cmd=", command, "&hello=", hello, "&proto=1".
    std::string RequestURL(const std::string& command) const;

protected:
    void Execute() override;

private:
    // Runs one request; true with the whole answer document, else the thread has ended.
    bool Request(THTTPRequest& http, const std::string& command, QueryState sentState,
                 std::string& answer);
};

// A CDDB server for the tests of the CDDB client (tests/cddb/support/cddb_server.py): records
// in a private folder, CDDBP on a free 127.0.0.1 port, and on request the same answers over
// HTTP from lighttpd running the script as a CGI program. Everything stops with the object.
#pragma once

#include "support/TestPeers.h"

#include <QTemporaryDir>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// How the server misbehaves. Where a fault has no meaning for a protocol (a greeting over
// HTTP, an HTTP status over CDDBP), that protocol answers normally.
enum class TCddbFault {
    None,
    // Multi-line answers arrive in three blocks, PauseMs apart: the status line with part of
    // the first data line, the rest up to "\r\n.", then "\r\n". With ChunkBytes > 0 every
    // answer arrives in blocks of that many bytes instead.
    Split,
    SilentAfterGreeting, // CDDBP: greets, then never answers
    SilentAfterQuery,    // answers nothing from the first query on
    SilentAtSites,       // answers nothing from the sites command on
    // The sites answer stops before its terminator line: CDDBP closes the connection after
    // it, HTTP sends it as a whole (shorter) document.
    CutSites,
    ResetInRecord, // the read answer stops in the middle of the record (CDDBP: reset)
    Garbage,       // the answer at GarbageAt is GarbageText
    HugeRecord,    // the record of a read is padded with comment lines to HugeBytes
    Http404,       // HTTP: every request gets status 404
    Http500,       // HTTP: every request gets status 500 (the CGI's status)
};

struct TCddbServerOptions {
    TCddbFault Fault = TCddbFault::None;
    int PauseMs = 200;
    int ChunkBytes = 0;
    // "greeting", "hello", "proto", "query", "read", "sites" or "quit".
    std::string GarbageAt = "query";
    std::string GarbageText = "x1z This is not a result code";
    std::size_t HugeBytes = 2 * 1024 * 1024;
    // When not empty, a hello from any other program gets "500 Unknown developer email".
    std::vector<std::string> AllowedPrograms{};
    int GreetingCode = 201; // 200 or 201
    // The highest protocol level the server knows; a higher one is refused with 501. Answers
    // are UTF-8 at level 6 and Latin-1 below it ("?" for what Latin-1 cannot hold).
    int MaxLevel = 6;
    // How long the CGI holds a silent answer before it gives up.
    int SilentSeconds = 120;
    // The data lines of the sites answer. Empty: the server's own CDDBP and HTTP entries (at
    // protocol level 3 with an entry of another protocol between them and descriptions that
    // end with a full stop).
    std::vector<std::string> Sites{};
};

class TCddbTestServer {
public:
    // Starts the CDDBP server; Running() tells whether it came up.
    explicit TCddbTestServer(const TCddbServerOptions& options = {});
    ~TCddbTestServer();
    TCddbTestServer(const TCddbTestServer&) = delete;
    TCddbTestServer& operator=(const TCddbTestServer&) = delete;

    // Stores a record (the whole xmcd text, written as given) as <category>/<discId>.
    void AddRecord(const std::string& category, const std::string& discId, const std::string& xmcd);
    // A query for queryDiscId lists the record <category>/<discId> among its close matches.
    void AddCloseMatch(const std::string& queryDiscId, const std::string& category,
                       const std::string& discId);
    // New options; they hold from the next connection or HTTP request on.
    void SetOptions(const TCddbServerOptions& options);

    // Starts lighttpd with the CGI; true when it listens.
    bool StartHttp();

    bool Running() const { return m_cddbp.Port != 0; }
    int CddbpPort() const { return m_cddbp.Port; }
    int HttpPort() const { return m_http ? m_http->Port : 0; }
    // The HTTP form behind TLS (tls_front.py) with the test authority's certificate of that
    // kind (TTestAuthority); true when it listens.
    bool StartHttps(const std::string& kind = "valid");
    int HttpsPort() const { return m_https ? m_https->Port : 0; }
    static std::string HttpPath() { return "/~cddb/cddb.cgi"; }
    // Every request line so far: "cddbp: <line>" per CDDBP line ("cddbp: <connected>" per
    // connection), "http: <command>" and "http-query: <raw query string>" per HTTP request.
    std::string Log() const;
    // Waits until the log holds text.
    bool WaitForLog(const std::string& text, int timeoutMs = 5000) const;
    std::string Folder() const;

private:
    void WriteConfig();
    std::string ConfigPath() const;

    QTemporaryDir m_dir;
    TCddbServerOptions m_options;
    TPeerProcess m_cddbp;
    std::unique_ptr<TPeerProcess> m_http;
    std::unique_ptr<TPeerProcess> m_https;
};

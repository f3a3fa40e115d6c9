// HTTPS and STARTTLS against servers of the tests' own authority (support/TestPeers.h): the
// certificate checks, the handshake's faults, tunnels through tinyproxy, redirections between
// http and https, and mail over STARTTLS with sign-in.
#include "net/HttpProt.h"
#include "net/SmtpProt.h"

#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// Wraps the routes in an "http" mode configuration that also carries the TLS entry for kind.
// routes is pasted in verbatim, so it must be the text of a JSON object mapping paths to step
// lists. For example, HttpsConfig("valid", DocRoute) serves /doc over TLS with the valid
// certificate.
std::string HttpsConfig(const std::string& kind, const std::string& routes) {
    return "{" + TlsEntry(kind) + ", \"mode\": \"http\", \"routes\": " + routes + "}";
}

// Content-Length 6 matches the six bytes of "secret", and the tests compare the body against that
// exact text.
const char* const DocRoute =
    R"({"/doc": [{"send": "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecret"}, {"close": true}]})";

// RcvdStream points at this object's own body, so the received body is only reachable while the
// TFetch lives.
struct TFetch {
    THttpCli http;
    std::ostringstream body;
    explicit TFetch(const std::string& url) {
        http.URL = url;
        http.RcvdStream = &body;
        // A generous limit for the tests that expect success; the time-out test lowers it to 1.
        http.Timeout = 20;
    }
    bool Get() { return http.Get(); }
};

class TlsTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp skips the test body, so a missing authority shows up as itself
    // rather than as a row of handshake failures.
    void SetUp() override { ASSERT_TRUE(TTestAuthority::Get().Ready); }
};

} // namespace

TEST_F(TlsTest, CertificateChecks) {
    struct Case {
        const char* kind;
        const char* host;
        bool fetched;
        const char* reasonStart;
    } cases[] = {
        {"valid", "localhost", true, "OK"},
        {"valid", "127.0.0.1", true, "OK"},
        {"otherhost", "localhost", false,
         "The server's certificate is for another host: other.example, not localhost"},
        {"expired", "localhost", false, "The server's certificate expired on 20"},
        {"selfsigned", "localhost", false, "The server's certificate is not trusted: self"},
    };
    // reasonStart is checked as a prefix with rfind(..., 0) == 0. This is why the expired case
    // pins only "expired on 20" and leaves the rest of the date free.
    for (const Case& c : cases) {
        // A fresh server for each case, so its log holds only this case's request.
        TScriptServer server(HttpsConfig(c.kind, DocRoute));
        TFetch f("https://" + std::string(c.host) + ":" + std::to_string(server.Port()) + "/doc");
        EXPECT_EQ(f.Get(), c.fetched) << c.kind << " " << f.http.ReasonPhrase();
        EXPECT_EQ(f.http.ReasonPhrase().rfind(c.reasonStart, 0), 0u)
            << c.kind << ": " << f.http.ReasonPhrase();
        if (c.fetched) {
            EXPECT_EQ(f.http.StatusCode(), 200);
            EXPECT_EQ(f.body.str(), "secret");
            // The log starting with the request line shows that the client sent it inside the
            // tunnel as HTTP/1.0.
            EXPECT_EQ(server.Log().rfind("GET /doc HTTP/1.0\r\n", 0), 0u) << server.Log();
        } else {
            // No response was read here, since the server logs nothing, so 404 is the status the
            // client itself reports for a request that never reached the server.
            EXPECT_EQ(f.http.StatusCode(), 404) << c.kind;
            EXPECT_EQ(f.body.str(), "");
            // Nothing of the request reaches a server that failed the check.
            EXPECT_EQ(server.Log(), "") << c.kind;
        }
    }
}

// Servers in "script" mode speak no TLS at all. Each way the handshake breaks must end Get with a
// reason that has a fixed prefix. In the garbage case the server keeps the connection open, so the
// failure has to come from the bytes received, not from a close or a time-out.
TEST_F(TlsTest, HandshakeFaultsEndTheRequest) {
    struct Case {
        const char* name;
        const char* config;
        const char* reasonStart;
    } cases[] = {
        {"plain HTTP server",
         R"({"mode": "script", "script": [{"send": "HTTP/1.0 400 Bad Request\r\n\r\n"}, {"close": true}]})",
         "The secure connection to the server failed: "},
        {"server closing at once", R"({"mode": "script", "script": [{"close": true}]})",
         "The server closed the connection during the secure handshake"},
        {"server sending garbage",
         R"({"mode": "script", "script": [{"send": "220 not TLS at all\r\n"}, {"hold": true}]})",
         "The secure connection to the server failed: "},
    };
    for (const Case& c : cases) {
        TScriptServer server(c.config);
        TFetch f("https://localhost:" + std::to_string(server.Port()) + "/doc");
        EXPECT_FALSE(f.Get()) << c.name;
        EXPECT_EQ(f.http.ReasonPhrase().rfind(c.reasonStart, 0), 0u)
            << c.name << ": " << f.http.ReasonPhrase();
    }
}

// The server accepts and then says nothing. With Timeout lowered to 1, Get must give up at its own
// time-out. The ten-second bound catches a wait on the default 20 instead.
TEST_F(TlsTest, SilentServerEndsTheHandshakeAtTheTimeOut) {
    TScriptServer server(R"({"mode": "script", "script": [{"hold": true}]})");
    TFetch f("https://localhost:" + std::to_string(server.Port()) + "/doc");
    f.http.Timeout = 1;
    // A steady clock, so a change of the wall clock cannot distort the measured duration.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.Get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(f.http.ReasonPhrase().rfind("Timeout", 0), 0u) << f.http.ReasonPhrase();
}

// openssl s_server: a second TLS implementation, one protocol version at a time.
TEST_F(TlsTest, ProtocolVersions) {
    const TTestAuthority& authority = TTestAuthority::Get();
    // s_server with -WWW serves files from its working directory, so /doc.txt in the URL maps to
    // the file written here.
    QTemporaryDir dir;
    // The ofstream is a temporary and closes at the end of the statement, so the file is complete
    // before the server starts.
    std::ofstream(dir.path().toStdString() + "/doc.txt") << "served by s_server\n";
    struct Case {
        const char* option;
        bool fetched;
    } cases[] = {{"-tls1_3", true}, {"-tls1_2", true}, {"-tls1_1", false}};
    for (const Case& c : cases) {
        const int port = FreePort();
        TPeerProcess server;
        server.Process.setWorkingDirectory(dir.path());
        // "@SECLEVEL=0" lowers OpenSSL's security level on the server, so s_server will offer the
        // old version at all. A failure in the -tls1_1 case therefore comes from the client. The
        // same port goes both into the accept address and into Start.
        ASSERT_TRUE(server.Start("/usr/bin/openssl",
                                 {"s_server", "-quiet", "-WWW", "-accept",
                                  QString("127.0.0.1:%1").arg(port), "-cert",
                                  QString::fromStdString(authority.CertFile("valid")), "-key",
                                  QString::fromStdString(authority.KeyFile("valid")), c.option,
                                  "-cipher", "DEFAULT:@SECLEVEL=0"},
                                 port));
        TFetch f("https://localhost:" + std::to_string(port) + "/doc.txt");
        EXPECT_EQ(f.Get(), c.fetched) << c.option << ": " << f.http.ReasonPhrase();
        if (c.fetched)
            EXPECT_EQ(f.body.str(), "served by s_server\n") << c.option;
        else
            EXPECT_EQ(f.http.ReasonPhrase().rfind("The secure connection to the server failed", 0),
                      0u)
                << f.http.ReasonPhrase();
    }
}

// The script's body step sends 3,000,000 bytes in which byte i is i mod 256. Sampling every 4099th
// byte catches both loss and reordering across TLS records. Because 4099 = 16·256 + 3, successive
// samples step through different residues: i = 4099 must hold 3, and i = 8198 must hold 6.
TEST_F(TlsTest, LargeDocumentArrivesWhole) {
    TScriptServer server(HttpsConfig(
        "valid",
        R"({"/big": [{"send": "HTTP/1.0 200 OK\r\nContent-Length: 3000000\r\n\r\n"}, {"body": 3000000}, {"close": true}]})"));
    TFetch f("https://localhost:" + std::to_string(server.Port()) + "/big");
    ASSERT_TRUE(f.Get()) << f.http.ReasonPhrase();
    const std::string body = f.body.str();
    ASSERT_EQ(body.size(), 3000000u);
    for (std::size_t i = 0; i < body.size(); i += 4099)
        ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 256) << i;
}

TEST_F(TlsTest, RedirectionsBetweenHttpAndHttps) {
    TScriptServer secure(HttpsConfig("valid", DocRoute));
    const std::string secureDoc = "https://localhost:" + std::to_string(secure.Port()) + "/doc";
    // http to https is followed.
    TScriptServer plain(
        R"({"mode": "http", "routes": {"/start": [{"send": "HTTP/1.0 301 Moved\r\nLocation: )" +
        secureDoc + R"(\r\n\r\n"}, {"close": true}]}})");
    TFetch up("http://127.0.0.1:" + std::to_string(plain.Port()) + "/start");
    ASSERT_TRUE(up.Get()) << up.http.ReasonPhrase();
    EXPECT_EQ(up.body.str(), "secret");
    EXPECT_EQ(up.http.Relocations(), 1);

    // https to http is refused before anything is asked of the plain server.
    TScriptServer target(
        R"({"mode": "http", "routes": {"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nplain"}, {"close": true}]}})");
    // The secure server redirects to a plain http URL. The target's log stays empty, which shows
    // the client refuses before it even connects.
    TScriptServer down(HttpsConfig(
        "valid", R"({"/start": [{"send": "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:)" +
                     std::to_string(target.Port()) + R"(/x\r\n\r\n"}, {"close": true}]})"));
    TFetch f("https://localhost:" + std::to_string(down.Port()) + "/start");
    EXPECT_FALSE(f.Get());
    EXPECT_EQ(f.http.ReasonPhrase(), "Relocation from https:// to http:// refused");
    EXPECT_EQ(target.Log(), "");

    // A path on the same host stays secure.
    TScriptServer same(HttpsConfig(
        "valid",
        R"({"/start": [{"send": "HTTP/1.0 302 Found\r\nLocation: /doc\r\n\r\n"}, {"close": true}],
        "/doc": [{"send": "HTTP/1.0 200 OK\r\n\r\nsame host"}, {"close": true}]})"));
    TFetch g("https://localhost:" + std::to_string(same.Port()) + "/start");
    ASSERT_TRUE(g.Get()) << g.http.ReasonPhrase();
    EXPECT_EQ(g.body.str(), "same host");
}

// tinyproxy opens a CONNECT tunnel; the request inside it names only the path, and the
// proxy's credentials never reach the target.
TEST_F(TlsTest, ThroughAProxyTunnel) {
    // An empty proxyUser means a proxy without sign-in. If the proxy wants a user and none is
    // given, the proxy's refusal becomes the reason. The otherhost case shows that the certificate
    // is still checked inside the tunnel.
    struct Case {
        const char* proxyUser;
        const char* givenUser;
        const char* kind;
        bool fetched;
        const char* reasonStart;
    } cases[] = {
        {"", "", "valid", true, "OK"},
        {"tunora", "tunora", "valid", true, "OK"},
        {"tunora", "", "valid", false, "Proxy Authentication Required"},
        {"", "", "otherhost", false, "The server's certificate is for another host"},
    };
    for (const Case& c : cases) {
        TScriptServer server(HttpsConfig(c.kind, DocRoute));
        // The proxy's password is always "s3cret", matching ProxyPassword below, so only the user
        // name varies between cases.
        TProxyServer proxy(c.proxyUser, "s3cret");
        ASSERT_TRUE(proxy.Running());
        TFetch f("https://localhost:" + std::to_string(server.Port()) + "/doc");
        f.http.Proxy = "127.0.0.1";
        f.http.ProxyPort = std::to_string(proxy.Port());
        f.http.ProxyUsername = c.givenUser;
        f.http.ProxyPassword = "s3cret";
        std::vector<std::string> commands;
        // Records every command line the client sends. In every case, failures included, the first
        // one must be the CONNECT naming the target's host and port.
        f.http.OnCommand = [&](THttpCli*, const std::string& line) { commands.push_back(line); };
        EXPECT_EQ(f.Get(), c.fetched) << c.proxyUser << "/" << c.kind;
        EXPECT_EQ(f.http.ReasonPhrase().rfind(c.reasonStart, 0), 0u)
            << c.proxyUser << "/" << c.kind << ": " << f.http.ReasonPhrase();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands[0], "CONNECT localhost:" + std::to_string(server.Port()) + " HTTP/1.1");
        if (c.fetched) {
            EXPECT_EQ(f.body.str(), "secret");
            const std::string log = server.Log();
            EXPECT_EQ(log.rfind("GET /doc HTTP/1.0\r\n", 0), 0u) << log;
            // The target's log must not contain the proxy header, whether or not the proxy
            // required a sign-in.
            EXPECT_EQ(log.find("Proxy-Authorization"), std::string::npos) << log;
        }
    }
}

// The server offers STARTTLS with the valid certificate and asks for no sign-in, so this test
// covers only the upgrade and the mail.
TEST_F(TlsTest, MailOverStartTls) {
    auto server = TMailServer::Secure("valid");
    ASSERT_TRUE(server->Running());
    TSyncSmtpCli smtp;
    smtp.Host = "localhost";
    smtp.Port = std::to_string(server->Port());
    smtp.SignOn = "tunora.test";
    smtp.FromName = "a@example.org";
    smtp.RcptName = {"b@example.org"};
    smtp.HdrSubject = "over TLS";
    smtp.Timeout = 20;
    std::vector<std::string> commands;
    // Collects the commands in order. They must be EHLO, then STARTTLS, then a second EHLO on the
    // now encrypted session.
    smtp.OnCommand = [&](TCustomSmtpClient*, const std::string& line) { commands.push_back(line); };
    smtp.OnGetData = [](TCustomSmtpClient*, int lineNum, std::string& line, int, bool& more) {
        more = lineNum == 1;
        line = "sent inside TLS";
    };
    ASSERT_TRUE(smtp.ConnectSync() && smtp.HeloSync()) << smtp.ErrorMessage();
    // Secure() already being true after HeloSync shows that the STARTTLS upgrade happens inside
    // HeloSync.
    EXPECT_TRUE(smtp.Secure());
    ASSERT_TRUE(smtp.MailSync() && smtp.QuitSync()) << smtp.ErrorMessage();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO tunora.test");
    EXPECT_EQ(commands[1], "STARTTLS");
    EXPECT_EQ(commands[2], "EHLO tunora.test");
    ASSERT_TRUE(server->WaitForMails(1));
    EXPECT_NE(server->Mails()[0].find("sent inside TLS"), std::string::npos);
}

// The client always signs in as "tunora", and a secure server always expects the password
// "s3cret". A plain server without STARTTLS must stop the client before any sign-in, with a 530
// message.
TEST_F(TlsTest, MailSignInAndItsFaults) {
    struct Case {
        const char* name;
        const char* kind;
        const char* serverUser; // empty: a plain server without STARTTLS
        const char* password;
        bool accepted;
        const char* errorStart;
    } cases[] = {
        {"right password", "valid", "tunora", "s3cret", true, ""},
        {"wrong password", "valid", "tunora", "wrong", false, "535"},
        {"certificate for another host", "otherhost", "tunora", "s3cret", false,
         "500 The server's certificate is for another host"},
        {"no TLS offered", "", "", "s3cret", false, "530 The mail server offers no secure"},
    };
    for (const Case& c : cases) {
        // kind is wrapped in a std::string only to test whether it is empty. An empty kind picks
        // the plain default server.
        std::unique_ptr<TMailServer> server =
            std::string(c.kind).empty() ? std::make_unique<TMailServer>()
                                        : TMailServer::Secure(c.kind, c.serverUser, "s3cret");
        ASSERT_TRUE(server->Running()) << c.name;
        TSyncSmtpCli smtp;
        smtp.Host = "localhost";
        smtp.Port = std::to_string(server->Port());
        smtp.SignOn = "tunora.test";
        smtp.Username = "tunora";
        smtp.Password = c.password;
        smtp.Timeout = 20;
        std::string shown;
        smtp.OnDisplay = [&](TCustomSmtpClient*, const std::string& text) { shown += text + "\n"; };
        // Connecting succeeds in every case. The faults only appear in HeloSync, where STARTTLS
        // and sign-in take place.
        ASSERT_TRUE(smtp.ConnectSync()) << c.name << ": " << smtp.ErrorMessage();
        EXPECT_EQ(smtp.HeloSync(), c.accepted) << c.name << ": " << smtp.ErrorMessage();
        EXPECT_EQ(smtp.ErrorMessage().rfind(c.errorStart, 0), 0u)
            << c.name << ": " << smtp.ErrorMessage();
        // The password is never shown.
        EXPECT_EQ(shown.find(c.password), std::string::npos) << shown;
        // Ends this session before the next case starts a new server. This case's server is
        // destroyed at the end of the loop iteration.
        smtp.AbortSync();
    }
}

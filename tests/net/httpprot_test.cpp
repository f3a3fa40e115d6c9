/*
 * Tests the Base64 encoder and the THttpCli client against scripted local servers that log the
 * request bytes they receive and answer with scripted steps. Each async test sets the URL and
 * options on a THttpFixture (or a bare THttpCli) and starts GetAsync, HeadAsync or PostAsync. It
 * then pumps events through PumpFor until OnRequestDone has fired, and checks status, reason,
 * body, callback counts and the server log. The blocking Get is checked with the same kinds of
 * answers and must agree with the async result. Relocations, proxies, framing of the document, cut
 * or malformed answers, refused input and timeouts each have their own test.
 */
#include "net/HttpProt.h"

#include "net/Base64.h"
#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

// The routes text is pasted in unchanged, so it must itself be a JSON object; its keys are request
// targets or "default", and its values are step lists such as send, sleep, close, hold, reset,
// recv and body.
std::string HttpConfig(const std::string& routes) {
    return "{\"mode\": \"http\", \"routes\": " + routes + "}";
}

// The bytes of the script server's {"body": count} step: 0, 1, ... 255 over and over.
std::string Pattern(std::size_t count) {
    // Byte i is i modulo 256, so the sequence repeats every 256 bytes; for example Pattern(258)
    // ends with the bytes 255, 0, 1.
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = char(i % 256);
    return bytes;
}

// A numeric loopback address means no name lookup is needed. An empty path yields a URL with no
// slash, which the client still sends as "GET /".
std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A client whose events are counted and whose body goes to a string stream.
struct THttpFixture {
    THttpCli http;
    std::ostringstream body;
    // done counts OnRequestDone calls, so tests that expect exactly 1 also catch a request
    // reported twice.
    int done = 0;
    // Stays -1 until OnRequestDone delivers an error value.
    int doneError = -1;
    int docBegin = 0, docEnd = 0, locationChanges = 0;
    // Starts at a state other than httpReady, so a check for httpReady fails if OnRequestDone
    // never ran.
    THttpState stateAtDone = httpAborting;
    // The lambdas capture this, so the fixture has to stay where it was built; a copy would still
    // report to the original.
    THttpFixture() {
        // The client writes the document through this pointer, so body must exist as long as the
        // client writes to it.
        http.RcvdStream = &body;
        http.OnRequestDone = [this](THttpCli* sender, THttpRequest, int error) {
            ++done;
            doneError = error;
            // The state is read inside the callback, so it shows what the client reports while the
            // done event is still being delivered.
            stateAtDone = sender->State();
        };
        http.OnDocBegin = [this](THttpCli*) { ++docBegin; };
        http.OnDocEnd = [this](THttpCli*) { ++docEnd; };
        http.OnLocationChange = [this](THttpCli*) { ++locationChanges; };
    }
    // Starts a GET and pumps events until the first OnRequestDone call; PumpFor's result is passed
    // on, and callers assert it before checking anything else.
    bool Run(int timeoutMs = 10000) {
        http.GetAsync();
        return PumpFor([this] { return done > 0; }, timeoutMs);
    }
};

} // namespace

// The inputs of 1, 2 and 3 bytes show two, one and no padding characters; an empty input gives
// empty output.
TEST(Base64Test, EncodesWithPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"user:secret", "dXNlcjpzZWNyZXQ="},
    };
    // Each plain text is a const char*, so none of these inputs may hold a zero byte.
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(Base64Encode(plain), encoded);
    // The explicit length 3 keeps the trailing zero byte, which a plain C string would drop.
    EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

// A direct request sends only the path and query in the request line, unchanged, and a Host line
// that here carries no port.
TEST(HttpCliTest, DirectRequestCarriesThePathAndHost) {
    // The answer has no Content-Length, so the document ends when the server closes.
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n200 found\r\n"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL =
        Url(server.Port(), "/~cddb/cddb.cgi?cmd=cddb+query+0a0b0c0d&hello=u+h+T+1&proto=1");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.http.ReasonPhrase(), "OK");
    EXPECT_EQ(f.body.str(), "200 found\r\n");
    EXPECT_EQ(f.http.ContentType(), "text/plain");
    // The document name is the last path segment with the query dropped.
    EXPECT_EQ(f.http.DocName(), "cddb.cgi");
    EXPECT_EQ(f.stateAtDone, httpReady);
    EXPECT_EQ(f.done, 1);
    EXPECT_EQ(f.docBegin, 1);
    EXPECT_EQ(f.docEnd, 1);
    // The script server appends "<end of request>" after the request header it receives, so the
    // log shows exactly which lines were sent.
    EXPECT_EQ(server.Log(),
              "GET /~cddb/cddb.cgi?cmd=cddb+query+0a0b0c0d&hello=u+h+T+1&proto=1 HTTP/1.0\r\n"
              "Host: 127.0.0.1\r\n\r\n<end of request>\r\n");
}

// Each optional property adds one header line, in a fixed order after the request line.
TEST(HttpCliTest, OptionalHeaderLinesInTheirOrder) {
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 204 No Content\r\n\r\n"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "");
    f.http.Sender = "me@example.org";
    f.http.Reference = "http://ref.example/";
    f.http.Agent = "Tunora";
    f.http.NoCache = true;
    f.http.ModifiedSince = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    f.http.Username = "user";
    f.http.Password = "secret";
    // Proxy credentials are only sent when a proxy is set, so no Proxy-Authorization line appears
    // in the log below.
    f.http.ProxyUsername = "ignored"; // no proxy: no proxy credentials
    f.http.Cookie = "a=b";
    std::vector<std::string> commands;
    f.http.OnCommand = [&](THttpCli*, const std::string& line) { commands.push_back(line); };
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 204);
    EXPECT_EQ(f.http.DocName(), "document.htm");
    EXPECT_EQ(server.Log(), "GET / HTTP/1.0\r\n"
                            "From: me@example.org\r\n"
                            "Referer: http://ref.example/\r\n"
                            "User-Agent: Tunora\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Pragma: no-cache\r\n"
                            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                            "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                            "Cookie: a=b\r\n"
                            "\r\n<end of request>\r\n");
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(commands.back(), "");
}

// Through a proxy, the request line carries the absolute URL, and the Host line names the URL's
// host without its port.
TEST(HttpCliTest, ThroughAProxyTheRequestLineCarriesTheWholeUrl) {
    // The scripted server plays the proxy; the URL's host is never looked up.
    TScriptServer proxy(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nproxied"}, {"close": true}]})"));
    THttpFixture f;
    // The .invalid host is never resolved, because the client only connects to the proxy.
    f.http.URL = "http://cddb.invalid:8080/~cddb/cddb.cgi?cmd=motd&proto=1";
    f.http.Proxy = "127.0.0.1";
    f.http.ProxyPort = std::to_string(proxy.Port());
    f.http.ProxyUsername = "puser";
    f.http.ProxyPassword = "ppass";
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.body.str(), "proxied");
    EXPECT_EQ(proxy.Log(),
              "GET http://cddb.invalid:8080/~cddb/cddb.cgi?cmd=motd&proto=1 HTTP/1.0\r\n"
              "Host: cddb.invalid\r\n"
              "Proxy-Authorization: Basic " +
                  Base64Encode("puser:ppass") + "\r\n\r\n<end of request>\r\n");
    // A URL without scheme is sent as http; the proxy may carry its own port.
    THttpFixture g;
    // A URL without a scheme is treated as http.
    g.http.URL = "cddb.invalid/x";
    // The port inside Proxy is used, and ProxyPort "1" is ignored; the request would not reach the
    // script server otherwise.
    g.http.Proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    g.http.ProxyPort = "1";
    ASSERT_TRUE(g.Run());
    EXPECT_NE(proxy.Log().find("GET http://cddb.invalid/x HTTP/1.0\r\n"), std::string::npos);
}

// The same client talks to a running proxy server, which forwards the request to the script
// server.
TEST(HttpCliTest, ThroughTinyproxy) {
    TScriptServer server(HttpConfig(
        R"({"/doc": [{"send": "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nthrough the proxy"}, {"close": true}]})"));
    TProxyServer proxy;
    // This is asserted first, so a proxy that failed to start stops the test before any request is
    // made.
    ASSERT_TRUE(proxy.Running());
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/doc");
    f.http.Proxy = "127.0.0.1";
    f.http.ProxyPort = std::to_string(proxy.Port());
    // A longer limit is used because the answer passes through a second process.
    ASSERT_TRUE(f.Run(20000));
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.body.str(), "through the proxy");
    // rfind with position 0 tests that the log starts with the text. "HTTP/1." accepts any
    // HTTP/1.x version in the forwarded request line.
    EXPECT_EQ(server.Log().rfind("GET /doc HTTP/1.", 0), 0u) << server.Log();
}

// Without credentials, the proxy's 407 ends the request with an empty body. With them, the same
// URL goes through.
TEST(HttpCliTest, TinyproxyWithBasicAuthNeedsProxyCredentials) {
    TScriptServer server(HttpConfig(
        R"({"/doc": [{"send": "HTTP/1.0 200 OK\r\n\r\nsecret document"}, {"close": true}]})"));
    TProxyServer proxy("tunora", "s3cret");
    ASSERT_TRUE(proxy.Running());
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/doc");
    f.http.Proxy = "127.0.0.1";
    f.http.ProxyPort = std::to_string(proxy.Port());
    ASSERT_TRUE(f.Run(20000));
    EXPECT_EQ(f.http.StatusCode(), 407);
    EXPECT_EQ(f.body.str(), "");

    THttpFixture g;
    // The second client reuses the URL and proxy port from the first, so the only difference is
    // the credentials.
    g.http.URL = f.http.URL;
    g.http.Proxy = "127.0.0.1";
    g.http.ProxyPort = f.http.ProxyPort;
    g.http.ProxyUsername = "tunora";
    g.http.ProxyPassword = "s3cret";
    ASSERT_TRUE(g.Run(20000));
    EXPECT_EQ(g.http.StatusCode(), 200);
    EXPECT_EQ(g.body.str(), "secret document");
}

// The server holds the connection open, yet the request ends. An error status ends the request at
// the status line, with no OnDocBegin and nothing written to the stream.
TEST(HttpCliTest, ErrorStatusEndsWithoutBody) {
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>missing</html>"}, {"hold": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/missing");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 404);
    EXPECT_EQ(f.http.ReasonPhrase(), "Not Found");
    EXPECT_EQ(f.body.str(), "");
    EXPECT_EQ(f.docBegin, 0);
    // Only the status line is kept, even though a Content-Type line followed it.
    EXPECT_EQ(f.http.RcvdHeader(), TStringList{"HTTP/1.0 404 Not Found"});
}

// Header lines may end in a bare LF and may be split across reads. A header with an empty value is
// still reported, and "Content-Length:5" with no space after the colon is parsed.
TEST(HttpCliTest, SplitHeaderAndBareLineFeeds) {
    TScriptServer server(HttpConfig(R"({"default": [
        {"send": "HTTP/1.1 200 Fine\n"}, {"sleep": 0.1},
        {"send": "Content-Type: te"}, {"sleep": 0.1},
        {"send": "xt/plain\r\nContent-Length:5\nX-Empty:\n"}, {"sleep": 0.1},
        {"send": "\nhel"}, {"sleep": 0.1}, {"send": "lo"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/split");
    std::vector<std::string> headerLines;
    // OnHeaderData fires once per completed header line, with LastResponse holding that line
    // without its line end.
    f.http.OnHeaderData = [&](THttpCli* h) { headerLines.push_back(h->LastResponse()); };
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.http.ReasonPhrase(), "Fine");
    EXPECT_EQ(f.http.ContentType(), "text/plain");
    EXPECT_EQ(f.http.ContentLength(), 5);
    EXPECT_EQ(f.body.str(), "hello");
    EXPECT_EQ(headerLines,
              (std::vector<std::string>{"HTTP/1.1 200 Fine", "Content-Type: text/plain",
                                        "Content-Length:5", "X-Empty:"}));
}

// A relative Location on the same host is followed. The redirect body "moved" is never written to
// the stream, and hold shows the client does not wait for that connection to close.
TEST(HttpCliTest, RelocationToAPathOnTheSameHost) {
    TScriptServer server(HttpConfig(R"({
        "/old": [{"send": "HTTP/1.0 302 Found\r\nLocation: /new?x=1\r\n\r\nmoved"}, {"hold": true}],
        "/new?x=1": [{"send": "HTTP/1.0 200 OK\r\n\r\nnew place"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/old");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.body.str(), "new place");
    EXPECT_EQ(f.locationChanges, 1);
    // Only the final request reports done; each followed relocation fires OnLocationChange
    // instead.
    EXPECT_EQ(f.done, 1);
    // Path afterwards holds the relocated path with its query.
    EXPECT_EQ(f.http.Path(), "/new?x=1");
    const std::string log = server.Log();
    EXPECT_NE(log.find("GET /old HTTP/1.0"), std::string::npos);
    EXPECT_NE(log.find("GET /new?x=1 HTTP/1.0"), std::string::npos);
}

TEST(HttpCliTest, AbsoluteRelocationMovesToTheNewHostAndPort) {
    // The target is started first so that its port can be written into the first server's
    // Location.
    TScriptServer target(
        HttpConfig(R"({"/there": [{"send": "HTTP/1.0 200 OK\r\n\r\narrived"}, {"close": true}]})"));
    TScriptServer first(
        HttpConfig(R"({"default": [{"send": "HTTP/1.0 301 Moved\r\nLocation: http://localhost:)" +
                   std::to_string(target.Port()) + R"(/there\r\n\r\n"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(first.Port(), "/here");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.body.str(), "arrived");
    // An absolute Location switches host and port; the new host name is resolved, and the Host
    // line names it.
    EXPECT_EQ(f.http.TargetHost(), "localhost");
    EXPECT_NE(target.Log().find("Host: localhost\r\n"), std::string::npos);
}

// Through a proxy, a relative Location is resolved against the absolute URL, and the proxy is
// asked for the new absolute URL.
TEST(HttpCliTest, RelocationThroughAProxyAsksForTheNewAbsoluteUrl) {
    TScriptServer proxy(HttpConfig(R"({
        "http://cddb.invalid/old": [{"send": "HTTP/1.0 302 Found\r\nLocation: /new\r\n\r\n"}, {"close": true}],
        "http://cddb.invalid/new": [{"send": "HTTP/1.0 200 OK\r\n\r\nrelocated"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = "http://cddb.invalid/old";
    f.http.Proxy = "127.0.0.1";
    f.http.ProxyPort = std::to_string(proxy.Port());
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.body.str(), "relocated");
    EXPECT_EQ(f.locationChanges, 1);
    EXPECT_NE(proxy.Log().find("GET http://cddb.invalid/new HTTP/1.0\r\nHost: cddb.invalid\r\n"),
              std::string::npos);
}

TEST(HttpCliTest, RelocationLoopStopsAfterItsLimit) {
    // The default route answers every target, /again included, with the same relocation, so the
    // loop never ends by itself.
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 302 Found\r\nLocation: /again\r\n\r\n"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/start");
    ASSERT_TRUE(f.Run(30000));
    EXPECT_EQ(f.http.StatusCode(), 404);
    EXPECT_EQ(f.http.ReasonPhrase(), "Too many relocations");
    // Every allowed relocation fires OnLocationChange once; the one past the limit is refused and
    // reported as status 404.
    EXPECT_EQ(f.locationChanges, THttpCli::MaxRelocations);
    EXPECT_EQ(f.done, 1);
    const std::string log = server.Log();
    std::size_t requests = 0;
    // at is moved one past each match so the next search finds the next marker.
    for (std::size_t at = 0; (at = log.find("<end of request>", at)) != std::string::npos; ++at)
        ++requests;
    // The first request plus one per followed relocation gives MaxRelocations + 1 requests.
    EXPECT_EQ(requests, std::size_t(THttpCli::MaxRelocations + 1));
}

// Right after GetAsync the client is still in the name lookup, which shows the lookup is
// asynchronous; Abort there ends the request with error value 3 and status 404.
TEST(HttpCliTest, AbortDuringTheLookup) {
    THttpFixture f;
    f.http.URL = "http://localhost:1/never";
    f.http.GetAsync();
    EXPECT_EQ(f.http.State(), httpDnsLookup);
    f.http.Abort();
    ASSERT_TRUE(PumpFor([&] { return f.done > 0; }, 5000));
    // A predicate that is never true just pumps for 200 ms, so any late lookup result is delivered
    // before done is counted again.
    PumpFor([] { return false; }, 200); // the lookup's late answer changes nothing
    EXPECT_EQ(f.done, 1);
    EXPECT_EQ(f.doneError, 3);
    EXPECT_EQ(f.http.StatusCode(), 404);
    EXPECT_EQ(f.http.ReasonPhrase(), "Connection aborted on request");
    EXPECT_EQ(f.http.State(), httpReady);
}

// Misuse throws EHttpException with an ErrorCode. A second start while busy gives 1, and a post
// with no SendStream gives 2.
TEST(HttpCliTest, MisuseRaises) {
    // The server never answers, so the first request stays busy until it is aborted.
    TScriptServer server(HttpConfig(R"({"default": [{"hold": true}]})"));
    THttpCli http;
    http.URL = Url(server.Port(), "/");
    http.GetAsync();
    try {
        http.GetAsync();
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_STREQ(e.what(), "HTTP component is busy");
        EXPECT_EQ(e.ErrorCode, 1);
    }
    http.Abort();
    // Waiting for httpReady is needed because PostAsync would otherwise fail as busy, not for
    // having nothing to post.
    PumpFor([&] { return http.State() == httpReady; }, 5000);
    try {
        http.PostAsync();
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_STREQ(e.what(), "HTTP component has nothing to post");
        EXPECT_EQ(e.ErrorCode, 2);
    }
    // Texts that would add request lines are refused.
    for (const char* url : {"http://127.0.0.1/x\r\nX-Injected: 1", "http://127.0.0.1/x\ny"}) {
        http.URL = url;
        EXPECT_THROW(http.GetAsync(), EHttpException) << url;
    }
    http.URL = Url(server.Port(), "/");
    http.Agent = "agent\r\nX-Injected: 1";
    EXPECT_THROW(http.GetAsync(), EHttpException);
    // A refused start leaves the client ready, so no request is under way.
    EXPECT_EQ(http.State(), httpReady);
}

// Lookup and connect failures become status 404 with the failure text as the reason.
TEST(HttpCliTest, ConnectionFailuresBecomeStatus404) {
    struct Case {
        std::string url;
        std::string reason;
    } cases[] = {
        {"http://no-such-host.invalid/", "can't resolve hostname to IP address"},
        {Url(FreePort(), "/"), "Connection refused (Error #10061)"},
    };
    for (const Case& c : cases) {
        THttpFixture f;
        f.http.URL = c.url;
        // The longer limit leaves time for a name lookup that fails.
        ASSERT_TRUE(f.Run(20000)) << c.url;
        EXPECT_EQ(f.http.StatusCode(), 404) << c.url;
        EXPECT_EQ(f.http.ReasonPhrase(), c.reason);
        EXPECT_EQ(f.done, 1);
    }
}

// A close before any status line leaves StatusCode at 0.
TEST(HttpCliTest, PeerClosingBeforeAnyStatusLeavesStatusZero) {
    TScriptServer server(HttpConfig(R"({"default": [{"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 0);
    // The same object is reused for a blocking Get after the async request finished.
    EXPECT_FALSE(f.http.Get()); // a blocking Get reports the failure too
}

// Without a Content-Length, a reset after the body has started still ends the document normally:
// status 200, the bytes so far, and OnDocEnd.
TEST(HttpCliTest, ResetDuringTheBodyEndsTheRequestWithWhatArrived) {
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\npartial"}, {"sleep": 0.2}, {"reset": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.body.str(), "partial");
    EXPECT_EQ(f.docEnd, 1);
}

// A peer that closes too early: the document or the header is cut short. A cut answer must
// never pass for a whole one.
TEST(HttpCliTest, AnswersCutShortByThePeerAreFailures) {
    struct Case {
        const char* name;
        std::string steps;
        THttpRequest request;
        int status;
        std::string reason;
        const char* body;
    } cases[] = {
        {"body shorter than its length",
         R"([{"send": "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"}, {"close": true}])",
         httpGET, 404, "Connection closed after 5 of 100 bytes of the document", "short"},
        {"body cut by a reset",
         R"([{"send": "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart"}, {"sleep": 0.2},
             {"reset": true}])",
         httpGET, 404, "", "part"},
        {"header cut inside a line",
         R"([{"send": "HTTP/1.0 200 OK\r\nContent-Ty"}, {"close": true}])", httpGET, 404,
         "Connection closed before the end of the header", ""},
        {"header cut after the status line",
         R"([{"send": "HTTP/1.0 200 OK\r\n"}, {"close": true}])", httpGET, 404,
         "Connection closed before the end of the header", ""},
        {"whole body",
         R"([{"send": "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfull"}, {"close": true}])",
         httpGET, 200, "OK", "full"},
        {"HEAD announces a length it does not send",
         R"([{"send": "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n"}, {"close": true}])",
         httpHEAD, 200, "OK", ""},
        {"not modified has no body",
         R"([{"send": "HTTP/1.0 304 Not Modified\r\nContent-Length: 100\r\n\r\n"}, {"close": true}])",
         httpGET, 304, "Not Modified", ""},
    };
    for (const Case& c : cases) {
        TScriptServer server(HttpConfig(R"({"default": )" + c.steps + "}"));
        THttpFixture f;
        f.http.URL = Url(server.Port(), "/doc");
        if (c.request == httpHEAD)
            f.http.HeadAsync();
        else
            f.http.GetAsync();
        ASSERT_TRUE(PumpFor([&] { return f.done > 0; }, 10000)) << c.name;
        EXPECT_EQ(f.http.StatusCode(), c.status) << c.name;
        // An empty expected reason means the reason is not checked.
        if (!c.reason.empty()) {
            EXPECT_EQ(f.http.ReasonPhrase(), c.reason) << c.name;
        }
        EXPECT_EQ(f.body.str(), c.body) << c.name;
        EXPECT_EQ(f.done, 1) << c.name;
    }
    // The blocking form reports the cut document as a failure too.
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nhalf"}, {"close": true}]})"));
    THttpCli http;
    std::ostringstream body;
    http.RcvdStream = &body;
    http.URL = Url(server.Port(), "/");
    EXPECT_FALSE(http.Get());
}

// Where a document ends: at its Content-Length or the end of chunked coding, even when the
// server keeps the connection open, and never past them; answers whose framing or status
// line is malformed are failures, never a document.
TEST(HttpCliTest, TheDocumentEndsWhereItsFramingSays) {
    // ok and chunked hold backslash escapes, not control bytes; they are pasted into JSON strings,
    // and the JSON reader turns them into CR and LF, as the raw strings' own escapes are.
    const std::string ok = "HTTP/1.0 200 OK\\r\\n";
    const std::string chunked = "HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n";
    struct Case {
        const char* name;
        std::string steps;
        int status;
        std::string reason; // checked when not empty
        std::string body;
        // The default lets most cases leave out the request kind; only HEAD cases set it.
        THttpRequest request = httpGET;
    } cases[] = {
        {"length, connection kept open",
         R"([{"send": ")" + ok + R"(Content-Length: 5\r\n\r\nhello"}, {"hold": true}])", 200, "OK",
         "hello"},
        {"length reached in later reads",
         R"([{"send": ")" + ok + R"(Content-Length: 5\r\n\r\n"}, {"sleep": 0.1},
             {"send": "hel"}, {"sleep": 0.1}, {"send": "lo"}, {"hold": true}])",
         200, "OK", "hello"},
        {"more than the length in the same read",
         R"([{"send": ")" + ok + R"(Content-Length: 5\r\n\r\nhelloEXTRA"}, {"close": true}])", 200,
         "OK", "hello"},
        {"more than the length in a later read",
         R"([{"send": ")" + ok + R"(Content-Length: 5\r\n\r\nhel"}, {"sleep": 0.1},
             {"send": "loEXTRA"}, {"hold": true}])",
         200, "OK", "hello"},
        {"length 0, kept open",
         R"([{"send": ")" + ok + R"(Content-Length: 0\r\n\r\n"}, {"hold": true}])", 200, "OK", ""},
        {"no content, kept open",
         R"([{"send": "HTTP/1.0 204 No Content\r\n\r\n"}, {"hold": true}])", 204, "No Content", ""},
        {"HEAD, kept open",
         R"([{"send": ")" + ok + R"(Content-Length: 100\r\n\r\n"}, {"hold": true}])", 200, "OK", "",
         httpHEAD},
        {"chunked, kept open",
         R"([{"send": ")" + chunked +
             R"(5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"},
             {"hold": true}])",
         200, "OK", "hello world"},
        {"chunked, split at every turn",
         R"([{"send": ")" + chunked + R"(5"}, {"sleep": 0.1}, {"send": "\r"}, {"sleep": 0.1},
             {"send": "\nhe"}, {"sleep": 0.1}, {"send": "llo\r"}, {"sleep": 0.1},
             {"send": "\nA\r\n0123456789\r\n0\r"}, {"sleep": 0.1}, {"send": "\n\r\n"},
             {"hold": true}])",
         200, "OK", "hello0123456789"},
        {"chunked, bytes after the last chunk",
         R"([{"send": ")" + chunked + R"(5\r\nhello\r\n0\r\n\r\nEXTRA"}, {"hold": true}])", 200,
         "OK", "hello"},
        {"chunked, closed before the last chunk",
         R"([{"send": ")" + chunked + R"(5\r\nhello\r\n"}, {"close": true}])", 404,
         "Connection closed before the end of the chunked document", "hello"},
        {"chunked, a size that is not hexadecimal",
         R"([{"send": ")" + chunked + R"(zz\r\nhello\r\n0\r\n\r\n"}, {"hold": true}])", 404,
         "Invalid chunked encoding", ""},
        {"chunked, data longer than its size",
         R"([{"send": ")" + chunked + R"(5\r\nhelloX\r\n0\r\n\r\n"}, {"hold": true}])", 404,
         "Invalid chunked encoding", "hello"},
        {"unknown transfer coding",
         R"([{"send": ")" + ok + R"(Transfer-Encoding: gzip\r\n\r\nxx"}, {"hold": true}])", 404,
         "Unsupported Transfer-Encoding", ""},
        {"negative length",
         R"([{"send": ")" + ok + R"(Content-Length: -5\r\n\r\nhello"}, {"hold": true}])", 404,
         "Invalid Content-Length", ""},
        {"length with letters",
         R"([{"send": ")" + ok + R"(Content-Length: 5x\r\n\r\nhello"}, {"hold": true}])", 404,
         "Invalid Content-Length", ""},
        {"two lengths that differ",
         R"([{"send": ")" + ok +
             R"(Content-Length: 5\r\nContent-Length: 7\r\n\r\nhello"}, {"hold": true}])",
         404, "Invalid Content-Length", ""},
        {"status with a letter", R"([{"send": "HTTP/1.0 2x0 OK\r\n\r\nhello"}, {"close": true}])",
         404, "Invalid status line", ""},
        {"status of four digits", R"([{"send": "HTTP/1.0 2000 OK\r\n\r\nhello"}, {"close": true}])",
         404, "Invalid status line", ""},
        {"status of two digits", R"([{"send": "HTTP/1.0 20 OK\r\n\r\nhello"}, {"close": true}])",
         404, "Invalid status line", ""},
        {"two blanks before the status",
         R"([{"send": "HTTP/1.1  200 OK\r\n\r\nhello"}, {"close": true}])", 404,
         "Invalid status line", ""},
        {"no status line",
         R"([{"send": "Content-Type: text/plain\r\n\r\nhello"}, {"close": true}])", 404,
         "Invalid status line", ""},
        {"empty line before the status",
         R"([{"send": "\r\nHTTP/1.0 200 OK\r\n\r\nhello"}, {"close": true}])", 404,
         "Invalid status line", ""},
        {"status without a reason", R"([{"send": "HTTP/1.1 200\r\n\r\nhello"}, {"close": true}])",
         200, "", "hello"},
        // Documents larger than any one read, their framing met in the middle of a read.
        {"3 MB by length, more bytes after it",
         R"([{"send": ")" + ok + R"(Content-Length: 3000001\r\n\r\n"}, {"body": 3000100},
             {"hold": true}])",
         200, "OK", Pattern(3000001)},
        {"3 MB up to the close",
         R"([{"send": ")" + ok + R"(\r\n"}, {"body": 3000001}, {"close": true}])", 200, "OK",
         Pattern(3000001)},
        {"chunked, chunks of 1 MB and 3 bytes",
         R"([{"send": ")" + chunked + R"(100000\r\n"}, {"body": 1048576},
             {"send": "\r\n3\r\n"}, {"body": 3}, {"send": "\r\n0\r\n\r\n"}, {"hold": true}])",
         200, "OK", Pattern(1048576) + Pattern(3)},
        {"3 MB by length, closed 10 bytes short",
         R"([{"send": ")" + ok + R"(Content-Length: 3000001\r\n\r\n"}, {"body": 2999991},
             {"close": true}])",
         404, "", Pattern(2999991)},
    };
    for (const Case& c : cases) {
        TScriptServer server(HttpConfig(R"({"default": )" + c.steps + "}"));
        THttpFixture f;
        f.http.URL = Url(server.Port(), "/doc");
        // The timing check makes sure completion comes from framing, not from the 5-second pump
        // limit or a close.
        const auto start = std::chrono::steady_clock::now();
        if (c.request == httpHEAD)
            f.http.HeadAsync();
        else
            f.http.GetAsync();
        ASSERT_TRUE(PumpFor([&] { return f.done > 0; }, 5000)) << c.name;
        // the end is seen as the bytes arrive, not at a time-out
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        EXPECT_EQ(f.http.StatusCode(), c.status) << c.name;
        if (!c.reason.empty()) {
            EXPECT_EQ(f.http.ReasonPhrase(), c.reason) << c.name;
        }
        EXPECT_EQ(f.body.str(), c.body) << c.name;
        EXPECT_EQ(f.done, 1) << c.name;
    }
    // The blocking form ends at the length too, and reports success.
    TScriptServer server(HttpConfig(R"({"default": [{"send": ")" + ok +
                                    R"(Content-Length: 4\r\n\r\nfull"}, {"hold": true}]})"));
    THttpCli http;
    std::ostringstream body;
    http.RcvdStream = &body;
    http.URL = Url(server.Port(), "/");
    http.Timeout = 5;
    EXPECT_TRUE(http.Get()) << http.ReasonPhrase();
    EXPECT_EQ(body.str(), "full");
}

// A stream with badbit set cannot take the body, and that failure ends the request as a 404.
TEST(HttpCliTest, AStreamThatCannotStoreTheDocumentFailsTheRequest) {
    TScriptServer server(
        HttpConfig(R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nlost"}, {"close": true}]})"));
    THttpFixture f;
    f.body.setstate(std::ios::badbit);
    f.http.URL = Url(server.Port(), "/");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 404);
    EXPECT_EQ(f.http.ReasonPhrase(), "The document could not be stored");
}

// Relocations that are not followed: another scheme, or an address with control bytes that
// would add request lines. The refused address is never asked for.
TEST(HttpCliTest, RelocationsOutsidePlainHttpAreRefused) {
    struct Case {
        const char* location; // JSON text
        const char* reason;
    } cases[] = {
        {"FTP://127.0.0.1/file",
         "Relocation to an address that is not http:// or https:// refused"},
        {"file:///etc/passwd", "Relocation to an address that is not http:// or https:// refused"},
        {"/next\\rX-Injected: 1", "Invalid relocation"},
        {"/next\\u0000X-Injected: 1", "Invalid relocation"},
        {"/next\\u0000", "Invalid relocation"},
    };
    for (const Case& c : cases) {
        TScriptServer server(HttpConfig(
            R"({"/start": [{"send": "HTTP/1.0 302 Found\r\nLocation: )" + std::string(c.location) +
            R"(\r\n\r\n"}, {"close": true}],
            "default": [{"send": "HTTP/1.0 200 OK\r\n\r\nfollowed"}, {"close": true}]})"));
        THttpFixture f;
        f.http.URL = Url(server.Port(), "/start");
        ASSERT_TRUE(f.Run()) << c.location;
        EXPECT_EQ(f.http.StatusCode(), 404) << c.location;
        EXPECT_EQ(f.http.ReasonPhrase(), c.reason) << c.location;
        EXPECT_EQ(f.body.str(), "") << c.location;
        EXPECT_EQ(f.done, 1);
        const std::string log = server.Log();
        // The first and last marker match only when the log holds one marker or none, so the
        // refused address was never requested.
        EXPECT_EQ(log.find("<end of request>"), log.rfind("<end of request>")) << log;
    }
    // A relative address whose query holds a "://" stays on the same host.
    TScriptServer server(HttpConfig(
        R"({"/dir/start": [{"send": "HTTP/1.0 302 Found\r\nLocation: next?to=ftp://x\r\n\r\n"}, {"close": true}],
        "default": [{"send": "HTTP/1.0 200 OK\r\n\r\nfollowed"}, {"close": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/dir/start");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 200);
    EXPECT_EQ(f.http.Path(), "/dir/next?to=ftp://x");
}

// A server that never answers ends a blocking Get at its Timeout with status 404, leaving the
// client ready.
TEST(HttpCliTest, SilentPeerEndsABlockingGetAtItsTimeOut) {
    TScriptServer server(HttpConfig(R"({"default": [{"hold": true}]})"));
    THttpCli http;
    http.URL = Url(server.Port(), "/");
    http.Timeout = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http.Get());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound of 900 ms allows for timer slack while still showing that Get waited.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(http.StatusCode(), 404);
    EXPECT_EQ(http.ReasonPhrase(), "Timeout: no complete answer within 1 second");
    EXPECT_EQ(http.State(), httpReady);
}

TEST(HttpCliTest, OverlongHeaderLineFailsCleanly) {
    // 10000 bytes with no line end exceed the header line limit. hold keeps the connection open,
    // so the failure comes from the length, not from a close.
    TScriptServer server(HttpConfig(R"({"default": [{"send": "HTTP/1.0 200 OK\r\nX-Long: )" +
                                    std::string(10000, 'a') + R"("}, {"hold": true}]})"));
    THttpFixture f;
    f.http.URL = Url(server.Port(), "/");
    ASSERT_TRUE(f.Run());
    EXPECT_EQ(f.http.StatusCode(), 404);
    EXPECT_EQ(f.http.ReasonPhrase(), "Header line too long");
}

// OnRequestDone may start the next request on the same object. Both bodies go into the same
// stream, so it ends up holding the text twice.
TEST(HttpCliTest, ANewRequestMayStartInsideRequestDone) {
    TScriptServer server(
        HttpConfig(R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nagain"}, {"close": true}]})"));
    THttpCli http;
    std::ostringstream body;
    http.RcvdStream = &body;
    http.URL = Url(server.Port(), "/");
    int done = 0;
    http.OnRequestDone = [&](THttpCli* sender, THttpRequest, int) {
        // Only the first completion starts another request, so done stops at 2.
        if (++done == 1)
            sender->GetAsync();
    };
    http.GetAsync();
    ASSERT_TRUE(PumpFor([&] { return done == 2; }, 10000));
    EXPECT_EQ(body.str(), "againagain");
}

// A POST sends its header, then the whole SendStream. Content-Length comes from the stream, and
// the content type is form-urlencoded.
TEST(HttpCliTest, PostSendsTheStreamAfterTheHeader) {
    const std::string payload(20000, 'p');
    TScriptServer server(HttpConfig(
        R"({"default": [{"recv": 20000}, {"send": "HTTP/1.0 200 OK\r\n\r\nposted"}, {"close": true}]})"));
    THttpFixture f;
    std::istringstream source(payload);
    f.http.SendStream = &source;
    f.http.URL = Url(server.Port(), "/form");
    int sendEnd = 0;
    f.http.OnSendEnd = [&](THttpCli*) { ++sendEnd; };
    f.http.PostAsync();
    ASSERT_TRUE(PumpFor([&] { return f.done > 0; }, 10000));
    EXPECT_EQ(f.body.str(), "posted");
    EXPECT_EQ(sendEnd, 1);
    // SentCount counts only the body bytes, not the header.
    EXPECT_EQ(f.http.SentCount(), 20000);
    const std::string log = server.Log();
    // The log must start with the header, its marker, the payload, and "<end of body>"; on failure
    // the first 300 characters are printed.
    EXPECT_EQ(log.rfind("POST /form HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Host: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n<end of request>\r\n" +
                            payload + "<end of body>\r\n",
                        0),
              0u)
        << log.substr(0, 300);
}

// A client used on a worker thread, with MultiThreaded set, runs by pumping that thread's own
// message loop.
TEST(HttpCliTest, WorkerThreadPumpsItsOwnQueue) {
    TScriptServer server(HttpConfig(
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nfrom the worker"}, {"close": true}]})"));
    class TWorker : public TThread {
    public:
        // The thread is built with true and only begins Execute once Resume is called.
        TWorker(std::string url) : TThread(true), m_url(std::move(url)) {}
        std::string Body;
        int Status = -1;

    protected:
        void Execute() override {
            THttpCli http;
            std::ostringstream body;
            http.MultiThreaded = true;
            http.RcvdStream = &body;
            http.URL = m_url;
            http.GetAsync();
            // The loop also ends when the thread is asked to terminate, so WaitFor cannot hang on
            // a request that never reaches httpReady.
            while (http.State() != httpReady && !Terminated())
                MessageLoop();
            Status = http.StatusCode();
            Body = body.str();
        }

    private:
        std::string m_url;
    } worker(Url(server.Port(), "/"));
    worker.Resume();
    // Status and Body are read only after WaitFor, once Execute has finished writing them.
    worker.WaitFor();
    EXPECT_EQ(worker.Status, 200);
    EXPECT_EQ(worker.Body, "from the worker");
}

// DocName comes from the path. "/" gives document.htm, a trailing slash gives the last directory
// name, and the query is dropped. A text/html answer turns setup.exe into setup.htm, while the
// octet-stream answer keeps setup.EXE as it is.
TEST(HttpCliTest, DocumentNameFromThePath) {
    struct Case {
        const char* path;
        const char* contentType;
        const char* docName;
    } cases[] = {
        {"/", "text/plain", "document.htm"},
        {"/files/", "text/plain", "files"},
        {"/~cddb/cddb.cgi?cmd=motd", "text/plain", "cddb.cgi"},
        {"/bin/setup.exe", "text/html", "setup.htm"},
        {"/bin/setup.EXE", "application/octet-stream", "setup.EXE"},
    };
    for (const Case& c : cases) {
        TScriptServer server(
            HttpConfig(R"({"default": [{"send": "HTTP/1.0 200 OK\r\nContent-Type: )" +
                       std::string(c.contentType) + R"(\r\n\r\nx"}, {"close": true}]})"));
        THttpFixture f;
        f.http.URL = Url(server.Port(), c.path);
        ASSERT_TRUE(f.Run()) << c.path;
        EXPECT_EQ(f.http.DocName(), c.docName) << c.path;
    }
}

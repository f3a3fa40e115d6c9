// tunoractl cddb query end to end: the demo disc looked up on the CDDB test server over CDDBP,
// over HTTP and over HTTP through tinyproxy, close matches, quiet mode, unknown discs, the
// server's faults and Ctrl+C.
#include "support/TestPeers.h"
#include "tools/support/DemoDiscCtl.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a three-track CDDB record whose album title and first track title vary, so a test can
// tell from the printed output which record was read; the DTITLE line is also what the close-match
// list prints after the genre and identifier.
std::string Record(const std::string& discId, const std::string& album,
                   const std::string& firstTrack) {
    return DemoRecord(discId,
                      {"DTITLE=Test Artist / " + album, "TTITLE0=" + firstTrack, "TTITLE1=Beta",
                       "TTITLE2=Gamma", "EXTD=", "EXTT0=", "EXTT1=", "EXTT2="});
}

// Trailing newlines are stripped first, so "a\nb\n\n" gives "b" and not an empty string; text
// without any newline is returned whole, and an empty text stays empty.
std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// Every test starts from Prepare("2"); an empty Library() string therefore means that no query has
// stored an album yet.
class CtlCddbTest : public TDemoDiscCtlTest {
protected:
    void SetUp() override { Prepare("2"); }
    // The output of "db list" serves as a snapshot: tests compare it with "" to show that nothing
    // was stored, or with an earlier copy to show that nothing changed.
    std::string Library() { return Ctl({"db", "list"}).Out; }
};

// ---- the transports ------------------------------------------------------------------------

enum class TTransport { Cddbp, CddbpSplit, Http, HttpChunked, HttpProxy, Https, HttpsProxy };
// Name becomes the test name's suffix through the lambda in the instantiation below, so it must
// stay a valid test identifier.
struct TTransportCase {
    std::string Name;
    TTransport Transport;
};
class CtlCddbTransportTest : public CtlCddbTest,
                             public testing::WithParamInterface<TTransportCase> {};

// Each transport stores the same record and must print and store the same album. Only the way the
// bytes travel differs.
TEST_P(CtlCddbTransportTest, FillsANewDisc) {
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    const TTransport transport = GetParam().Transport;
    TCddbServerOptions options;
    // Split breaks the server's answer into pieces. The chunked HTTP case also sets 7-byte chunks
    // with 5 ms pauses, so the client has to reassemble many partial reads.
    if (transport == TTransport::CddbpSplit)
        options.Fault = TCddbFault::Split;
    if (transport == TTransport::HttpChunked) {
        options.Fault = TCddbFault::Split;
        options.ChunkBytes = 7;
        options.PauseMs = 5;
    }
    server.SetOptions(options);
    // CDDBP is the default entry. Only the HTTP and HTTPS cases replace it, and they start that
    // listener first.
    std::string entry = CddbpEntry();
    std::unique_ptr<TProxyServer> proxy;
    // The HTTP-through-proxy case needs the plain HTTP listener, because the proxy forwards to it.
    if (transport == TTransport::Http || transport == TTransport::HttpChunked ||
        transport == TTransport::HttpProxy) {
        ASSERT_TRUE(server.StartHttp());
        entry = HttpEntry();
    }
    if (transport == TTransport::Https || transport == TTransport::HttpsProxy) {
        ASSERT_TRUE(server.StartHttps());
        // The HTTPS entry is written out in the same space-separated form that HttpEntry produces,
        // with "https" as the protocol and the HTTPS listener's port.
        entry = "localhost https " + std::to_string(server.HttpsPort()) + " " +
                TCddbTestServer::HttpPath() + "  test";
    }
    if (transport == TTransport::HttpProxy || transport == TTransport::HttpsProxy) {
        proxy = std::make_unique<TProxyServer>("tuser", "tsecret");
        ASSERT_TRUE(proxy->Running());
        Set("ProxySettings", "3");
        Set("ProxyServerAddress", "127.0.0.1");
        Set("ProxyPort", std::to_string(proxy->Port()));
        Set("ProxyUsername", "tuser");
        // A wrong password: the proxy refuses, so the request really goes through it.
        Set("ProxyUsernamePassword", ScrambleText("wrong"));
        // The first attempt must fail with a last line starting "Connection Failed". Only then is
        // the right password written, so the later success shows that the proxy was used.
        const auto refused = Query(entry);
        EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
        EXPECT_EQ(LastLine(refused.Err).rfind("Connection Failed", 0), 0u) << refused.Err;
        Set("ProxyUsernamePassword", ScrambleText("tsecret"));
    }
    // A successful query prints the album. The printed text must equal "db show" for the stored
    // album, which proves that it was saved and not only printed.
    const auto result = Query(entry);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(LastLine(result.Err), "Disc Queried Successfully");
    EXPECT_NE(result.Out.find("Title: Test Album\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("Genre: Rock ["), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("1. [00:15] Alpha"), std::string::npos) << result.Out;
    // stored, and printed as db show prints it
    EXPECT_EQ(Ctl({"db", "show", albumId}).Out, result.Out);
}
// Seven cases, named by TTransportCase::Name.
INSTANTIATE_TEST_SUITE_P(Transports, CtlCddbTransportTest,
                         testing::Values(TTransportCase{"Cddbp", TTransport::Cddbp},
                                         TTransportCase{"CddbpSplit", TTransport::CddbpSplit},
                                         TTransportCase{"Http", TTransport::Http},
                                         TTransportCase{"HttpChunked", TTransport::HttpChunked},
                                         TTransportCase{"HttpThroughProxy", TTransport::HttpProxy},
                                         TTransportCase{"Https", TTransport::Https},
                                         TTransportCase{"HttpsThroughProxy",
                                                        TTransport::HttpsProxy}),
                         [](const auto& info) { return info.param.Name; });

// ---- answers -------------------------------------------------------------------------------

TEST_F(CtlCddbTest, CloseMatchesAreListedAndChosen) {
    // Two records in different genres, each offered as a close match for the demo disc's
    // identifier, while the disc's own identifier has no record.
    server.AddRecord("rock", "0a0b0c0d", Record("0a0b0c0d", "First Match", "One"));
    server.AddRecord("jazz", "1a2b3c4d", Record("1a2b3c4d", "Second Match", "Two"));
    server.AddCloseMatch(discId, "rock", "0a0b0c0d");
    server.AddCloseMatch(discId, "jazz", "1a2b3c4d");
    // The expected list has one line per match, holding genre, identifier and DTITLE, in the order
    // the matches were added.
    const std::string list = "rock 0a0b0c0d Test Artist / First Match\n"
                             "jazz 1a2b3c4d Test Artist / Second Match\n";

    // Quiet mode fails without offering the list; without --choose the query ends as
    // "None" does. Neither stores anything.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--quiet"}, std::vector<std::string>{}}) {
        // Both runs exit 1 with "Connection Failed". With --quiet nothing reaches standard output;
        // without arguments the list is printed but no choice is made.
        const auto result = Query(CddbpEntry(), more);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(LastLine(result.Err), "Connection Failed");
        EXPECT_EQ(result.Out, more.empty() ? list : "");
        EXPECT_EQ(Library(), "");
    }

    // --choose counts from 1, so "2" picks the jazz line. The output begins with the list, and the
    // server log confirms that the jazz record was read.
    const auto chosen = Query(CddbpEntry(), {"--choose", "2"});
    ASSERT_EQ(chosen.ExitCode, 0) << chosen.Err;
    EXPECT_EQ(chosen.Out.rfind(list, 0), 0u) << chosen.Out;
    EXPECT_NE(chosen.Out.find("Title: Second Match\n"), std::string::npos);
    EXPECT_NE(chosen.Out.find("Genre: Jazz ["), std::string::npos);
    EXPECT_TRUE(server.WaitForLog("cddbp: cddb read jazz 1a2b3c4d"));
}

// A disc the server does not know exits with 3, not 1, and prints nothing.
TEST_F(CtlCddbTest, UnknownDiscExitsThreeAndStoresNothing) {
    const auto result = Query(CddbpEntry());
    EXPECT_EQ(result.ExitCode, 3) << result.Err;
    EXPECT_EQ(LastLine(result.Err), "Disc Not Found");
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(Library(), "");

    // A stored album keeps its titles.
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    ASSERT_EQ(Query(CddbpEntry()).ExitCode, 0);
    const std::string before = Ctl({"db", "show", albumId}).Out;
    // The server finds records as files under Folder()/genre/discId, so deleting this file makes
    // it no longer know the stored disc.
    std::filesystem::remove(server.Folder() + "/rock/" + discId);
    // Querying by album key re-asks for an album that is already stored. Its failure with exit 3
    // must leave "db show" exactly as before.
    const auto again = Ctl({"cddb", "query", albumId, "--server", CddbpEntry()});
    EXPECT_EQ(again.ExitCode, 3) << again.Err;
    EXPECT_EQ(Ctl({"db", "show", albumId}).Out, before);
}

// A queried album is committed to the update file and read from there by every later program;
// the library is merged only by a maintain (or when the update file has grown enough).
TEST_F(CtlCddbTest, StoringAQueriedAlbumDoesNotMergeTheLibrary) {
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    ASSERT_EQ(Query(CddbpEntry()).ExitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(home.File("Tunora.UPD")));
    // After the first query the update file exists. The data file's size is noted so later steps
    // can show whether it was merged into.
    const auto data = std::filesystem::file_size(home.File("Tunora.FDB"));
    EXPECT_NE(Ctl({"db", "show", albumId}).Out.find("Title: Test Album\n"), std::string::npos);

    // The same genre and identifier now carry a new title, so the second query replaces the stored
    // album.
    server.AddRecord("rock", discId, Record(discId, "Test Album Again", "Alpha"));
    const auto again = Ctl({"cddb", "query", albumId, "--server", CddbpEntry()});
    ASSERT_EQ(again.ExitCode, 0) << again.Err;
    // An unchanged data file size shows that the second query wrote only to the update file.
    EXPECT_EQ(std::filesystem::file_size(home.File("Tunora.FDB")), data);
    const std::string shown = Ctl({"db", "show", albumId}).Out;
    EXPECT_NE(shown.find("Title: Test Album Again\n"), std::string::npos) << shown;
    // The list is tab-delimited, so "\tTest Album\t" matches only the old title and not "\tTest
    // Album Again\t".
    EXPECT_EQ(Library().find("\tTest Album\t"), std::string::npos) << "the old copy is gone";

    // Maintain merges the update file into the data file: the update file is gone, the data file
    // grows, and the album reads the same.
    ASSERT_EQ(Ctl({"db", "maintain"}).ExitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(home.File("Tunora.UPD")));
    EXPECT_GT(std::filesystem::file_size(home.File("Tunora.FDB")), data);
    EXPECT_EQ(Ctl({"db", "show", albumId}).Out, shown);
}

TEST_F(CtlCddbTest, HelloComesFromTheSettings) {
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    TCddbServerOptions options;
    // With AllowedPrograms set, the server accepts only the program name "Tunora" in the hello.
    options.AllowedPrograms = {"Tunora"};
    server.SetOptions(options);
    ASSERT_TRUE(server.StartHttp());
    Set("MailAddress", "o'neil&x=1#y@example.org");
    const auto http = Query(HttpEntry());
    EXPECT_EQ(http.ExitCode, 0) << http.Err;
    // the address arrives whole and adds no request fields
    EXPECT_TRUE(server.WaitForLog("hello=o'neil%26x%3D1%23y+example.org+Tunora+v1.02&proto=6"))
        << server.Log();

    // Renaming the program makes the server refuse with 500 over both CDDBP and HTTP. The last
    // status line must name the setting to change.
    Set("CDDBProgramName", "Other");
    for (const std::string& entry : {CddbpEntry(), HttpEntry()}) {
        const auto refused = Query(entry);
        EXPECT_EQ(refused.ExitCode, 1);
        // The refusal says what to set.
        EXPECT_EQ(LastLine(refused.Err),
                  "Connection Failed: 500 Unknown developer email. The server wants your real "
                  "e-mail address in the hello: set \"Mail Address\" in Options, CDDB Options "
                  "(\"MailAddress\")")
            << refused.Err;
    }
    // CDDBP sends the hello unencoded as space-separated words: user, host, program, version.
    EXPECT_TRUE(server.WaitForLog("cddbp: cddb hello o'neil&x=1#y example.org Other v1.02"))
        << server.Log();
}

// A server whose certificate does not hold fails the query with the reason, and the album
// keeps what it had.
TEST_F(CtlCddbTest, HttpsCertificateFaultsFailTheQuery) {
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    // Each kind gets its own HTTPS server, destroyed at the end of the iteration. The check for no
    // "http: cddb query" line in its log shows that the client gave up before sending a query.
    for (const std::string kind : {"otherhost", "expired"}) {
        TCddbTestServer secure;
        secure.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
        ASSERT_TRUE(secure.StartHttps(kind));
        const auto result = Query("localhost https " + std::to_string(secure.HttpsPort()) + " " +
                                  TCddbTestServer::HttpPath() + "  test");
        EXPECT_EQ(result.ExitCode, 1) << kind;
        EXPECT_EQ(LastLine(result.Err).rfind("Connection Failed: The server's certificate", 0), 0u)
            << kind << ": " << result.Err;
        EXPECT_EQ(secure.Log().find("http: cddb query"), std::string::npos) << secure.Log();
    }
}

// ---- faults --------------------------------------------------------------------------------

const std::string Waited = "Connection Failed: the server did not answer within 2 seconds";
// The bound is 1048576 bytes, which is 1024 × 1024. Both messages are matched in full unless a
// case sets Prefix.
const std::string TooLong = "Connection Failed: the answer is longer than 1048576 bytes";

// GarbageAt names the step where the Garbage fault answers ("greeting", "query" or "read"). Status
// defaults to the bare "Connection Failed".
struct TServerFaultCase {
    std::string Name;
    TCddbFault Fault;
    bool Http;
    std::string Status = "Connection Failed";
    std::string GarbageAt = "query";
    bool Prefix = false; // Status is the beginning of the last status
};
class CtlCddbFaultTest : public CtlCddbTest,
                         public testing::WithParamInterface<TServerFaultCase> {};

// A first query under normal conditions stores the album and snapshots it. Then the record is
// changed, so any fault that ended in a stored result would show up as a difference.
TEST_P(CtlCddbFaultTest, EndsWithinTheTimeOutAndChangesNothing) {
    const auto& p = GetParam();
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    std::string entry = CddbpEntry();
    if (p.Http) {
        ASSERT_TRUE(server.StartHttp());
        entry = HttpEntry();
    }
    ASSERT_EQ(Query(entry).ExitCode, 0);
    const std::string before = Ctl({"db", "show", albumId}).Out;
    const std::string library = Library();
    // What a query that wrongly succeeded would store.
    server.AddRecord("rock", discId, Record(discId, "Changed Album", "Changed"));
    TCddbServerOptions options;
    options.Fault = p.Fault;
    options.GarbageAt = p.GarbageAt;
    // The server stays silent for 10 seconds, longer than the 8-second bound checked below. A
    // client that waited the silence out instead of timing out would therefore fail.
    options.SilentSeconds = 10;
    server.SetOptions(options);

    // Only the faulty query itself is timed.
    const auto start = Clock::now();
    const auto result = Query(entry);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    // Only the HTTP reset case sets Prefix, because its message continues past "closed after".
    if (p.Prefix)
        EXPECT_EQ(LastLine(result.Err).rfind(p.Status, 0), 0u) << result.Err;
    else
        EXPECT_EQ(LastLine(result.Err), p.Status) << result.Err;
    // the time-out is 2 seconds; the program's start and end take the rest
    EXPECT_LT(seconds, 8.0);
    // A failed query prints nothing, and both the album and the list must match the snapshots.
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(Ctl({"db", "show", albumId}).Out, before);
    EXPECT_EQ(Library(), library);
}
// Twelve cases. Unless a case names another step, GarbageAt stays "query".
INSTANTIATE_TEST_SUITE_P(
    Faults, CtlCddbFaultTest,
    testing::Values(
        // the reason comes after the state: the time-out, the reset, the bound passed
        TServerFaultCase{"CddbpSilentAfterGreeting", TCddbFault::SilentAfterGreeting, false,
                         Waited},
        TServerFaultCase{"CddbpSilentAfterQuery", TCddbFault::SilentAfterQuery, false, Waited},
        TServerFaultCase{"HttpSilentAfterQuery", TCddbFault::SilentAfterQuery, true, Waited},
        TServerFaultCase{"CddbpResetInRecord", TCddbFault::ResetInRecord, false,
                         "Connection Failed: the connection was lost: Connection reset by peer"},
        // the HTTP client reports the document cut short
        TServerFaultCase{"HttpResetInRecord", TCddbFault::ResetInRecord, true,
                         "Connection Failed: 404 Connection closed after", "query", true},
        TServerFaultCase{"CddbpHugeRecord", TCddbFault::HugeRecord, false, TooLong},
        TServerFaultCase{"HttpHugeRecord", TCddbFault::HugeRecord, true, TooLong},
        TServerFaultCase{"Http404", TCddbFault::Http404, true, "Connection Failed: 404 Not Found"},
        TServerFaultCase{"Http500", TCddbFault::Http500, true,
                         "Connection Failed: 500 Internal Server Error"},
        TServerFaultCase{"CddbpGarbageGreeting", TCddbFault::Garbage, false,
                         "Connection Failed: x1z This is not a result code", "greeting"},
        TServerFaultCase{"CddbpGarbageQuery", TCddbFault::Garbage, false,
                         "Connection Failed: x1z This is not a result code"},
        TServerFaultCase{"HttpGarbageRead", TCddbFault::Garbage, true,
                         "Connection Failed: x1z This is not a result code", "read"}),
    [](const auto& info) { return info.param.Name; });

TEST_F(CtlCddbTest, InterruptCancels) {
    server.AddRecord("rock", discId, Record(discId, "Test Album", "Alpha"));
    TCddbServerOptions options;
    options.Fault = TCddbFault::SilentAfterGreeting;
    server.SetOptions(options);
    // A 60-second time-out means that only the signal, not the time-out, can end the run within
    // the 3 seconds checked below.
    Set("Timeout", "60");
    QProcess ctl;
    // TUNORA_HOME is removed so that --home alone decides which home the program uses.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TUNORA_HOME");
    ctl.setProcessEnvironment(env);
    // The program is started directly rather than through Ctl, so the test can signal it while it
    // is still running.
    ctl.start(TUNORACTL_EXE, {"--home", QString::fromStdString(home.Path()), "--cd",
                              QString::fromStdString(DemoCue), "cddb", "query", "--server",
                              QString::fromStdString(CddbpEntry())});
    ASSERT_TRUE(ctl.waitForStarted(5000));
    std::string err;
    // Standard error is polled in 100 ms steps, for up to 20 seconds or until the process exits,
    // until "Sent Hello" appears. The server is silent after its greeting, so the program is then
    // waiting for an answer.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (err.find("Sent Hello") == std::string::npos && Clock::now() < deadline &&
           ctl.state() == QProcess::Running) {
        ctl.waitForReadyRead(100);
        err += ctl.readAllStandardError().toStdString();
    }
    ASSERT_NE(err.find("Sent Hello"), std::string::npos) << err;
    const auto start = Clock::now();
    ::kill(pid_t(ctl.processId()), SIGINT);
    // The run must end within 3 seconds of SIGINT with a normal exit (not death by the signal) and
    // exit code 1.
    ASSERT_TRUE(ctl.waitForFinished(10000));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
    // Standard error is read once more after the process ends, to pick up the final status line.
    err += ctl.readAllStandardError().toStdString();
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), 1);
    EXPECT_EQ(LastLine(err), "Connection Canceled");
    EXPECT_EQ(Library(), "");
}

} // namespace

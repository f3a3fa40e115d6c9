// The server list: entries and sites lines, and the fetch of the list from the CDDB test server
// over CDDBP and HTTP, which replaces the stored list only when a whole answer arrived.
#include "cddb/SitesQuery.h"
#include "cddb/TunoraDataModule.h"

#include "cddb/support/ScriptPeer.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// ---- entries and lines ------------------------------------------------------------------------

TEST(ServerEntryTest, ParsesAndFormatsTheStoredForm) {
    // Each case pairs a stored entry with the fields ParseServerEntry must give. A word that is
    // missing becomes an empty field rather than a failure, so the bare "host" case still parses.
    const struct {
        std::string Entry;
        TServerEntry Fields;
    } cases[] = {
        {"cddb.example cddbp 8880 -  Somewhere, Earth",
         {"cddb.example", "cddbp", "8880", "-", "Somewhere, Earth"}},
        {"cddb.example http 80 /~cddb/cddb.cgi  Here.",
         {"cddb.example", "http", "80", "/~cddb/cddb.cgi", "Here."}},
        {"host cddbp 8880 -", {"host", "cddbp", "8880", "-", ""}},
        {"host", {"host", "", "", "", ""}},
    };
    // Streaming c.Entry into each expectation names the case that failed.
    for (const auto& c : cases) {
        const TServerEntry got = ParseServerEntry(c.Entry);
        EXPECT_EQ(got.Host, c.Fields.Host) << c.Entry;
        EXPECT_EQ(got.Protocol, c.Fields.Protocol) << c.Entry;
        EXPECT_EQ(got.Port, c.Fields.Port) << c.Entry;
        EXPECT_EQ(got.Path, c.Fields.Path) << c.Entry;
        EXPECT_EQ(got.Location, c.Fields.Location) << c.Entry;
    }
    // Formatting the parsed first case gives back the exact stored string. That shows
    // FormatServerEntry restores the two blanks between the path and the location.
    EXPECT_EQ(FormatServerEntry(ParseServerEntry(cases[0].Entry)), cases[0].Entry);
    // What the query makes of a stored entry.
    const TServerAddress http = SplitServerEntry(FormatServerEntry(cases[1].Fields));
    EXPECT_EQ(http.Host, "cddb.example/~cddb/cddb.cgi");
    EXPECT_EQ(http.Port, "80");
}

// A sites answer line carries two coordinate words after the path. The stored form drops them and
// puts two blanks before the location. Lines whose protocol is not a lower-case cddbp or http,
// whose port is not a number within range (70000 is rejected), or which have too few words give no
// entry.
TEST(SitesLineTest, KeepsUsableServersInTheEntryForm) {
    const struct {
        std::string Line;
        // nullopt means the line is skipped rather than stored.
        std::optional<std::string> Entry;
    } cases[] = {
        {"freedb.example cddbp 8880 - N000.00 W000.00 Random server, Earth.",
         "freedb.example cddbp 8880 -  Random server, Earth."},
        {"freedb.example http 80 /~cddb/cddb.cgi S033.52 E151.12 Sydney, Australia",
         "freedb.example http 80 /~cddb/cddb.cgi  Sydney, Australia"},
        // runs of blanks between the words
        {"a.example  cddbp   888  -  N1 W2   Far  away ", "a.example cddbp 888 -  Far  away"},
        {"a.example cddbp 888 - N1 W2", "a.example cddbp 888 -  "},
        {"a.example gopher 70 - N1 W2 Not ours.", std::nullopt},
        {"a.example CDDBP 888 - N1 W2 Upper case", std::nullopt},
        {"a.example 888 N1 W2 Level one form", std::nullopt},
        {"a.example cddbp port - N1 W2 Bad port", std::nullopt},
        {"a.example cddbp 70000 - N1 W2 Bad port", std::nullopt},
        {"a.example cddbp", std::nullopt},
        {"", std::nullopt},
    };
    // In the blank-run case, runs of blanks between the leading words collapse to one. The
    // location keeps its inner run and loses its trailing blank. A line with no location still
    // ends in the two blanks.
    for (const auto& c : cases)
        EXPECT_EQ(ServerEntryOfSitesLine(c.Line), c.Entry) << c.Line;
}

TEST(SitesAnswerTest, OnlyAWholeAnswerGivesEntries) {
    // The 210 status line that opens an answer which lists servers until a line holding only a
    // full stop.
    const std::string head = "210 OK, site information follows (until terminating `.')\r\n";
    // Three server lines. The gopher one is not usable, so only the first and third give entries,
    // in answer order.
    const std::string body = "a.example cddbp 8880 - N1 W2 Ends with a full stop.\r\n"
                             "b.example gopher 70 - N1 W2 Other.\r\n"
                             "b.example http 80 /cgi N1 W2 Web.\r\n";
    EXPECT_EQ(ServerEntriesOfSitesAnswer(head + body + ".\r\n"),
              (TStringList{"a.example cddbp 8880 -  Ends with a full stop.",
                           "b.example http 80 /cgi  Web."}));
    // LF line ends, and no line end after the terminator
    EXPECT_EQ(ServerEntriesOfSitesAnswer("210 OK\na.example cddbp 8880 - N1 W2 x\n."),
              (TStringList{"a.example cddbp 8880 -  x"}));
    // A terminated answer with no server lines is a whole answer and gives an empty list, not
    // nullopt.
    EXPECT_EQ(ServerEntriesOfSitesAnswer(head + ".\r\n"), TStringList{});
    // Without the terminating "." line the answer counts as cut short, and nothing is returned,
    // not even the lines already read.
    EXPECT_EQ(ServerEntriesOfSitesAnswer(head + body), std::nullopt);
    // ".x" is not a terminator, so this answer is also unterminated.
    EXPECT_EQ(ServerEntriesOfSitesAnswer(head + body + ".x\r\n"), std::nullopt);
    // Any status other than 210, such as 401, gives no entries.
    EXPECT_EQ(ServerEntriesOfSitesAnswer("401 No site information available.\r\n"), std::nullopt);
    EXPECT_EQ(ServerEntriesOfSitesAnswer(""), std::nullopt);
}

// ---- the fetch ----------------------------------------------------------------------------------

const TStringList OldList = {"old.example cddbp 8880 -  Old one",
                             "old.example http 80 /~cddb/cddb.cgi  Old two",
                             "other.example cddbp 888 -  Old three"};

// Each test starts with the test server serving CDDBP and HTTP, and a settings file holding
// OldList with DefaultServer 3 and a 2-second timeout. Both sites server settings point at the
// local test server's ports. Before snapshots the whole servers section so failures can be checked
// against it.
class SitesFetchTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Server.Running());
        ASSERT_TRUE(Server.StartHttp());
        // DefaultServer 3 lets a successful fetch show that it resets the default to 1.
        ASSERT_TRUE(StoreServerList(Settings, OldList));
        Settings.WriteInteger(ServersSection, "DefaultServer", 3);
        // This "Timeout" bounds every wait of the query. The silent-server cases rely on it to end
        // within 4.5 seconds.
        Settings.WriteInteger(SettingsSection, "Timeout", 2);
        Settings.WriteString(SettingsSection, SitesServerValue,
                             "127.0.0.1 cddbp " + std::to_string(Server.CddbpPort()) + " -  test");
        Settings.WriteString(SettingsSection, SitesHTTPServerValue,
                             "127.0.0.1 http " + std::to_string(Server.HttpPort()) +
                                 " /~cddb/cddb.cgi  test");
        // Later compared value for value, so any written, removed or renumbered key shows up.
        Before = Settings.ReadSectionValues(ServersSection);
    }

    // The outcome of one fetch, copied out of the thread before the thread is deleted.
    struct TRun {
        QueryState State = QueryState::Created;
        std::string Failure;
        double Seconds = 0;
    };

    // Runs one fetch as the options dialog runs it and waits for its end.
    TRun Fetch(bool viaHttp, const std::function<void(TSitesQuery&)>& whileRunning = {}) {
        // FreeOnTerminate is false, so the test owns the thread. It can read State and FailureText
        // after the end and must delete the thread itself.
        TSitesStarter starter;
        starter.FreeOnTerminate = false;
        int finishedCalls = 0;
        bool reported = false;
        // The callback counts its calls and keeps the success flag. It also checks that
        // TunoraDataModule.SitesThread is already cleared when the callback runs.
        starter.Finished = [&](TSitesQuery&, bool succeeded) {
            ++finishedCalls;
            reported = succeeded;
            EXPECT_EQ(TunoraDataModule.SitesThread, nullptr);
        };
        const auto start = std::chrono::steady_clock::now();
        // StartSitesQuery registers the new thread in TunoraDataModule.SitesThread, which the next
        // check relies on.
        TSitesQuery* thread = StartSitesQuery(viaHttp, ReadSitesConfig(Settings, viaHttp), starter);
        TRun run;
        EXPECT_NE(thread, nullptr);
        if (!thread)
            return run;
        EXPECT_EQ(TunoraDataModule.SitesThread, thread);
        // one fetch at a time
        EXPECT_EQ(StartSitesQuery(viaHttp, ReadSitesConfig(Settings, viaHttp), starter), nullptr);
        if (whileRunning)
            whileRunning(*thread);
        // PumpUntil processes this thread's events for up to 30000 ms until the query reports
        // Finished. WaitFor then joins the thread before its state is read.
        EXPECT_TRUE(PumpUntil([thread] { return thread->Finished(); }, 30000));
        thread->WaitFor();
        run.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.State = thread->State();
        run.Failure = thread->FailureText();
        delete thread;
        // Finished must run exactly once, and its flag must agree with both the final state and
        // the global QuerySucceeded.
        EXPECT_EQ(finishedCalls, 1);
        EXPECT_EQ(reported, run.State == QueryState::Succeeded);
        EXPECT_EQ(QuerySucceeded.load(), run.State == QueryState::Succeeded);
        return run;
    }

    // The stored form of the entry the test server lists for itself. For example, Entry("cddbp",
    // 8880) gives "localhost cddbp 8880 -  Tunora test server, cddbp.".
    std::string Entry(const std::string& protocol, int port) const {
        const std::string path = protocol == "http" ? "/~cddb/cddb.cgi" : "-";
        return "localhost " + protocol + " " + std::to_string(port) + " " + path +
               "  Tunora test server, " + protocol + ".";
    }

    // Dir is declared before Settings because members are built in declaration order and Settings
    // takes its file path from Dir.
    TTempDir Dir;
    TRegSettings Settings{ProgramKey, Dir.File("settings.reg")};
    TCddbTestServer Server;
    std::vector<std::pair<std::string, std::string>> Before;
};

// Both protocols run in one test. Each pass stores OldList and DefaultServer 3 again, so the
// second pass does not start from the first one's result.
TEST_F(SitesFetchTest, BothProtocolsRefillTheStoredList) {
    for (const bool viaHttp : {false, true}) {
        SCOPED_TRACE(viaHttp ? "HTTP" : "CDDBP");
        ASSERT_TRUE(StoreServerList(Settings, OldList));
        Settings.WriteInteger(ServersSection, "DefaultServer", 3);
        const TRun run = Fetch(viaHttp);
        ASSERT_EQ(run.State, QueryState::Succeeded) << run.Failure;
        // The other protocol's line is skipped without using up a number; the old third entry
        // is gone.
        EXPECT_EQ(ReadServerList(Settings), (TStringList{Entry("cddbp", Server.CddbpPort()),
                                                         Entry("http", Server.HttpPort())}));
        // The keys are numbered from Server0. With two entries, NumServers is 2 and the old third
        // entry's key Server2 must be gone.
        EXPECT_EQ(Settings.ReadInteger(ServersSection, "NumServers", -1), 2);
        EXPECT_EQ(Settings.ReadInteger(ServersSection, "DefaultServer", -1), 1);
        EXPECT_FALSE(Settings.ValueExists(ServersSection, "Server2"));
    }
    // What each protocol asked for.
    const std::string log = Server.Log();
    // Checks the log for the CDDBP handshake (hello, proto 3), the sites and quit commands, and
    // the HTTP request with its query string.
    for (const std::string request :
         {"cddbp: cddb hello User unknown.invalid Tunora v", "cddbp: proto 3\n", "cddbp: sites\n",
          "cddbp: quit\n", "http: sites\n", "http-query: cmd=sites&hello=User+"})
        EXPECT_NE(log.find(request), std::string::npos) << request << "\n" << log;
    // The HTTP query ends with the protocol level.
    EXPECT_NE(log.find("&proto=3\n"), std::string::npos) << log;
}

// The list comes over HTTPS from an "https" entry, and keeps the service's https entries.
TEST_F(SitesFetchTest, HttpsEntriesAreFetchedAndKept) {
    // Replaces the test server's listed sites. One https line and one cddbp line give an expected
    // list of exactly two entries.
    TCddbServerOptions options;
    options.Sites = {"s1.example https 443 /~cddb/cddb.cgi N1 W1 Secure.",
                     "c1.example cddbp 8880 - N1 W1 One."};
    Server.SetOptions(options);
    // The HTTP sites setting is switched to an https entry on the HTTPS port, so Fetch(true) goes
    // over TLS.
    ASSERT_TRUE(Server.StartHttps());
    Settings.WriteString(SettingsSection, SitesHTTPServerValue,
                         "localhost https " + std::to_string(Server.HttpsPort()) +
                             " /~cddb/cddb.cgi  test");
    const TRun run = Fetch(true);
    ASSERT_EQ(run.State, QueryState::Succeeded) << run.Failure;
    EXPECT_EQ(ReadServerList(Settings),
              (TStringList{"s1.example https 443 /~cddb/cddb.cgi  Secure.",
                           "c1.example cddbp 8880 -  One."}));
    // The test server logs the HTTPS request under the same "http: sites" tag.
    EXPECT_NE(Server.Log().find("http: sites\n"), std::string::npos) << Server.Log();
}

// Six answer lines, one of them ftp. The five usable ones must be stored under consecutive keys
// with no hole where the ftp line was.
TEST_F(SitesFetchTest, StoresEveryCddbpAndHttpLineNumberedWithoutGaps) {
    TCddbServerOptions options;
    options.Sites = {"c1.example cddbp 8880 - N1 W1 One.",
                     "h1.example http 80 /~cddb/cddb.cgi N1 W1 Two",
                     "x.example ftp 21 - N1 W1 Three.", "c2.example cddbp 888 - N1 W1 Four.",
                     "c3.example cddbp 8880 - N1 W1 Five, St. Louis.",
                     // the server sends Latin-1 at level 3: the location is stored as text
                     "h2.example http 8080 /cddb.cgi N1 W1 Six, Z\xFCrich."};
    Server.SetOptions(options);
    // The fetch goes over CDDBP, whose answer includes the http lines as well.
    ASSERT_EQ(Fetch(false).State, QueryState::Succeeded);
    EXPECT_EQ(
        ReadServerList(Settings),
        (TStringList{"c1.example cddbp 8880 -  One.", "h1.example http 80 /~cddb/cddb.cgi  Two",
                     "c2.example cddbp 888 -  Four.", "c3.example cddbp 8880 -  Five, St. Louis.",
                     "h2.example http 8080 /cddb.cgi  Six, Z\xC3\xBCrich."}));
    // Server4 is the fifth stored entry, which confirms zero-based numbering that skips the ftp
    // line without a gap.
    EXPECT_EQ(Settings.ReadString(ServersSection, "Server4", ""),
              "h2.example http 8080 /cddb.cgi  Six, Z\xC3\xBCrich.");
    EXPECT_EQ(Settings.ReadInteger(ServersSection, "NumServers", -1), 5);
    EXPECT_EQ(Settings.ReadInteger(ServersSection, "DefaultServer", -1), 1);
}

// A fetch that does not get a whole, usable list ends failed, in time, and changes nothing.
struct TFailureCase {
    // Names the instantiated test through the lambda passed to INSTANTIATE_TEST_SUITE_P.
    std::string Name;
    bool ViaHttp;
    TCddbFault Fault;
    // The step whose reply the server replaces with GarbageText, such as "sites", "proto" or
    // "greeting".
    std::string GarbageAt = "";
    std::string GarbageText = "";
    // When not empty, this list replaces the server's sites list, to give answers with no usable
    // line.
    std::vector<std::string> Sites = {};
    // The default of 1.9 seconds is below the 2-second Timeout. Refused, cut or useless answers
    // must therefore fail on what arrived, not by waiting.
    double MostSeconds = 1.9;
};
class SitesFailureTest : public SitesFetchTest, public testing::WithParamInterface<TFailureCase> {};
TEST_P(SitesFailureTest, LeavesTheStoredListAsItWas) {
    const TFailureCase& c = GetParam();
    TCddbServerOptions options;
    options.Fault = c.Fault;
    options.GarbageAt = c.GarbageAt;
    options.GarbageText = c.GarbageText;
    options.Sites = c.Sites;
    // Silent faults stay quiet for 10 seconds, longer than the timeout, so only the query's own
    // timeout can end them.
    options.SilentSeconds = 10;
    Server.SetOptions(options);
    const TRun run = Fetch(c.ViaHttp);
    EXPECT_EQ(run.State, QueryState::Failed);
    EXPECT_FALSE(run.Failure.empty());
    EXPECT_LT(run.Seconds, c.MostSeconds);
    // A failed fetch must leave every key of the servers section exactly as SetUp left it.
    EXPECT_EQ(Settings.ReadSectionValues(ServersSection), Before);
}
// The cases cover cut-short answers, refusing status lines at each CDDBP step, an HTTP 500,
// answers whose only line is unusable, and silence at each wait.
INSTANTIATE_TEST_SUITE_P(
    Faults, SitesFailureTest,
    testing::Values(
        TFailureCase{"CddbpCutShort", false, TCddbFault::CutSites},
        TFailureCase{"HttpCutShort", true, TCddbFault::CutSites},
        TFailureCase{"CddbpNoSites", false, TCddbFault::Garbage, "sites",
                     "401 No site information available."},
        TFailureCase{"HttpNoSites", true, TCddbFault::Garbage, "sites",
                     "401 No site information available."},
        TFailureCase{"ProtoRefused", false, TCddbFault::Garbage, "proto",
                     "501 Illegal protocol level."},
        TFailureCase{"GreetingRefused", false, TCddbFault::Garbage, "greeting",
                     "432 No connections allowed: X users allowed, Y currently active."},
        TFailureCase{"HttpStatus500", true, TCddbFault::Http500},
        TFailureCase{"CddbpNoUsableServer",
                     false,
                     TCddbFault::None,
                     "",
                     "",
                     {"x.example ftp 21 - N1 W1 Not ours."}},
        TFailureCase{"HttpNoUsableServer",
                     true,
                     TCddbFault::None,
                     "",
                     "",
                     {"x.example cddbp port - N1 W1 Bad port."}},
        // Every wait is bounded by "Timeout" (2 seconds).
        TFailureCase{
            "CddbpSilentGreeting", false, TCddbFault::SilentAfterGreeting, "", "", {}, 4.5},
        TFailureCase{"CddbpSilentSites", false, TCddbFault::SilentAtSites, "", "", {}, 4.5},
        TFailureCase{"HttpSilentSites", true, TCddbFault::SilentAtSites, "", "", {}, 4.5}),
    [](const auto& info) { return info.param.Name; });

// Scripted servers: an HTTP answer whose length is given ends there though the connection
// stays open; a CDDBP answer over the bound fails however it is split; a reset is named.
TEST_F(SitesFetchTest, AnswersEndWhereTheyShouldAndFailuresSayWhy) {
    // A complete one-server answer sent by the scripted peers.
    const std::string sites = "210 OK, site information follows (until terminating `.')\r\n"
                              "127.0.0.1 cddbp 8880 - N000.00 W000.00 Scripted\r\n.\r\n";
    // Scripted CDDBP opening: the banner, then replies to hello and proto, each after reading one
    // client line. The last RecvLine takes the sites command.
    const std::string greet = Send("201 ready\r\n") + ", " + RecvLine() + ", " +
                              Send("200 hello\r\n") + ", " + RecvLine() + ", " +
                              Send("201 OK, protocol version now: 3\r\n") + ", " + RecvLine();
    // pad grows to just over 1030000 bytes. Its first block stays under the 1048576-byte bound,
    // and the 40000 bytes sent after the pause push the answer past it. This shows the bound
    // counts the whole answer, not one read.
    std::string pad;
    while (pad.size() < 1030000)
        pad += "x.example cddbp 8880 - N000.00 W000.00 Padding line of the sites answer\r\n";
    // Each case pairs a peer script with the state and the exact failure text expected.
    struct Case {
        const char* Name;
        bool ViaHttp;
        std::string Steps;
        QueryState State;
        std::string Failure;
    } cases[] = {
        {"HttpKeptOpen", true,
         "[" +
             Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(sites.size()) +
                  "\r\n\r\n" + sites) +
             ", " + Hold() + "]",
         QueryState::Succeeded, ""},
        {"CddbpResetInTheList", false,
         "[" + greet + ", " + Send(sites.substr(0, 60)) + ", " + Sleep(0.2) +
             ", {\"reset\": true}]",
         QueryState::Failed,
         "the connection failed while waiting for answer to the sites command: the connection "
         "was lost: Connection reset by peer"},
        {"CddbpOverlongInBlocks", false,
         "[" + greet + ", " + Send(sites.substr(0, 60) + pad) + ", " + Sleep(0.5) + ", " +
             Send(pad.substr(0, 40000) + ".\r\n") + ", " + Hold() + "]",
         QueryState::Failed,
         "the connection failed while waiting for answer to the sites command: the answer is "
         "longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An "http" peer takes its steps as the default route's answer, while a "script" peer runs
        // them as a plain script.
        TScriptPeer peer(c.ViaHttp ? "http" : "script",
                         c.ViaHttp ? "\"routes\": {\"default\": " + c.Steps + "}"
                                   : "\"script\": " + c.Steps);
        ASSERT_NE(peer.Port(), 0);
        // Points only the setting for this case's protocol at the peer.
        Settings.WriteString(SettingsSection, c.ViaHttp ? SitesHTTPServerValue : SitesServerValue,
                             "127.0.0.1 " + std::string(c.ViaHttp ? "http " : "cddbp ") +
                                 std::to_string(peer.Port()) +
                                 (c.ViaHttp ? " /~cddb/cddb.cgi" : " -"));
        // The snapshot is taken per case because the succeeding HTTP case rewrites the stored
        // list.
        const auto stored = Settings.ReadSectionValues(ServersSection);
        const TRun run = Fetch(c.ViaHttp);
        EXPECT_EQ(run.State, c.State);
        EXPECT_EQ(run.Failure, c.Failure);
        // Each case must end before the 2-second timeout. The HTTP answer ends at its
        // Content-Length although the peer holds the connection, and the reset and the overflow
        // are seen as they happen.
        EXPECT_LT(run.Seconds, 1.8) << "before the time-out";
        if (c.State == QueryState::Succeeded) {
            const TStringList list = ReadServerList(Settings);
            ASSERT_EQ(list.size(), 1u);
            // rfind with position 0 checks that the stored entry starts with the scripted server's
            // fields.
            EXPECT_EQ(list[0].rfind("127.0.0.1 cddbp 8880 -", 0), 0u) << list[0];
        } else {
            EXPECT_EQ(Settings.ReadSectionValues(ServersSection), stored);
        }
    }
}

TEST_F(SitesFetchTest, ClosedPortFailsAndAbortCancels) {
    int closedPort = 0;
    {
        // Closing this server at the end of the scope leaves a port that was just in use and now
        // has no listener.
        TCddbTestServer gone;
        closedPort = gone.CddbpPort();
    }
    ASSERT_NE(closedPort, 0);
    Settings.WriteString(SettingsSection, SitesServerValue,
                         "127.0.0.1 cddbp " + std::to_string(closedPort) + " -");
    // A refused connection fails the fetch and leaves the stored list untouched.
    EXPECT_EQ(Fetch(false).State, QueryState::Failed);
    EXPECT_EQ(Settings.ReadSectionValues(ServersSection), Before);

    // "&Abort" on a silent server ends the fetch at once, long before the time-out.
    Settings.WriteInteger(SettingsSection, "Timeout", 30);
    Settings.WriteString(SettingsSection, SitesServerValue,
                         "127.0.0.1 cddbp " + std::to_string(Server.CddbpPort()) + " -");
    TCddbServerOptions options;
    // The server stays silent after the sites command for 10 seconds. With the timeout at 30, only
    // the cancel can end the fetch early.
    options.Fault = TCddbFault::SilentAtSites;
    options.SilentSeconds = 10;
    Server.SetOptions(options);
    for (const bool viaHttp : {false, true}) {
        SCOPED_TRACE(viaHttp ? "HTTP" : "CDDBP");
        // Waits until the server has logged the sites request, so the cancel hits the silent wait,
        // then calls Terminate on the query.
        const TRun run = Fetch(viaHttp, [this, viaHttp](TSitesQuery& thread) {
            // The CDDBP socket's events run on this thread: pump them while waiting.
            const std::string request = viaHttp ? "http: sites" : "cddbp: sites";
            EXPECT_TRUE(
                PumpUntil([&] { return Server.Log().find(request) != std::string::npos; }, 5000));
            thread.Terminate();
        });
        // A terminated query ends as Canceled, not Failed, and stores nothing.
        EXPECT_EQ(run.State, QueryState::Canceled);
        EXPECT_LT(run.Seconds, 6);
        EXPECT_EQ(Settings.ReadSectionValues(ServersSection), Before);
    }
}

// With an empty settings file, the CDDBP fetch uses the installed default CDDBP entry and the HTTP
// fetch uses the default HTTPS entry.
TEST(SitesConfigTest, AsksTheInstalledDefaultServerUnlessTheSettingsNameAnother) {
    TTempDir dir;
    TRegSettings settings(ProgramKey, dir.File("settings.reg"));
    // The CDDBP fetch goes to the port of the default CDDBP entry, not to a fixed one.
    EXPECT_EQ(ReadSitesConfig(settings, false).ServerEntry, DefaultCDDBPEntry);
    EXPECT_EQ(ParseServerEntry(ReadSitesConfig(settings, false).ServerEntry).Port, "8880");
    EXPECT_EQ(ReadSitesConfig(settings, true).ServerEntry, DefaultHTTPSEntry);
    // RequestURL builds the URL from the entry's protocol, host and path. The sites command, the
    // hello words joined by '+' and proto=3 form the query.
    THTTPSitesQuery http(ReadSitesConfig(settings, true));
    EXPECT_EQ(http.RequestURL(), std::string("https://") + DefaultCDDBHost +
                                     "/~cddb/cddb.cgi?cmd=sites&hello=User+unknown.invalid+"
                                     "Tunora+v1.02&proto=3");
    TSitesQueryConfig config = ReadSitesConfig(settings, true);
    config.ServerEntry = "127.0.0.1 http 8080 /cgi-bin/cddb.cgi";
    config.Identity = {"jo", "example.org", "Player", "2.0"};
    EXPECT_EQ(THTTPSitesQuery(config).RequestURL(),
              "http://127.0.0.1:8080/cgi-bin/cddb.cgi?cmd=sites&hello=jo+example.org+Player+v2.0"
              "&proto=3");
    // The CDDBP commands are sent with CRLF line ends.
    EXPECT_EQ(TCDDBSitesQuery(config).BuildHello(), "cddb hello jo example.org Player v2.0\r\n");
    EXPECT_EQ(TCDDBSitesQuery(config).SitesCommand(), "sites\r\n");
}

} // namespace

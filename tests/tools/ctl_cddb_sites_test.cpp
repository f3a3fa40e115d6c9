// tunoractl cddb sites and cddb test end to end against the CDDB test server: the list fetched
// over both protocols and stored, a cut-short or silent answer that changes nothing, and the
// server test's verdicts and exit statuses.
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Each test gets a fresh folder, a running CDDB test server with HTTP started, and settings
// pointing sites lookups at it over both protocols with a 2 s time-out.
class CtlCddbSitesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running());
        ASSERT_TRUE(server.StartHttp());
        Set("Settings", "Timeout", "2");
        // Entries are written as host, protocol, port, a path field (- for CDDBP) and a
        // description.
        Set("Settings", "CDDBSitesServer", CddbpEntry(server.CddbpPort()));
        Set("Settings", "CDDBSitesHTTPServer",
            "127.0.0.1 http " + std::to_string(server.HttpPort()) + " /~cddb/cddb.cgi  test");
    }

    void Set(const std::string& section, const std::string& name, const std::string& value) {
        Ctl.Set(section, name, value);
    }
    std::string Get(const std::string& name) {
        // The doubled backslash is a C++ escape, so tunoractl receives the section name
        // CDDB\Servers.
        return Ctl({"settings", "get", "CDDB\\Servers", name}).Out;
    }
    static std::string CddbpEntry(int port) {
        return "127.0.0.1 cddbp " + std::to_string(port) + " -  test";
    }
    // The list the command must print after fetching from this server, numbered, with the server's
    // own ports.
    std::string Listed() const {
        return "1 localhost cddbp " + std::to_string(server.CddbpPort()) +
               " -  Tunora test server, cddbp.\n2 localhost http " +
               std::to_string(server.HttpPort()) + " /~cddb/cddb.cgi  Tunora test server, http.\n";
    }

    // Members are built in declaration order, so the folder exists when Ctl takes its path, and
    // server is running before SetUp checks it.
    TTempDir home;
    TCtl Ctl{home.Path()};
    TCddbTestServer server;
};

TEST_F(CtlCddbSitesTest, SitesStoresAndListsTheServersOverBothProtocols) {
    // Each pass sets DefaultServer to 2 first, so reading 1 afterwards shows the fetch reset it.
    for (const bool viaHttp : {false, true}) {
        SCOPED_TRACE(viaHttp ? "HTTP" : "CDDBP");
        Set("CDDB\\Servers", "DefaultServer", "2");
        std::vector<std::string> args = {"cddb", "sites"};
        if (viaHttp)
            args.push_back("--http");
        const auto result = Ctl(args);
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(result.Out, Listed());
        EXPECT_EQ(Get("NumServers"), "2\n");
        EXPECT_EQ(Get("DefaultServer"), "1\n");
    }
    // The server log must show a sites request over each protocol.
    EXPECT_NE(server.Log().find("cddbp: sites\n"), std::string::npos);
    EXPECT_NE(server.Log().find("http: sites\n"), std::string::npos);
    // --server asks another server for this run only.
    TCddbServerOptions options;
    // The N1 W1 fields of this line do not appear in the printed entry below.
    options.Sites = {"only.example cddbp 8880 - N1 W1 The only one."};
    TCddbTestServer other(options);
    ASSERT_TRUE(other.Running());
    const auto result = Ctl({"cddb", "sites", "--server", CddbpEntry(other.CddbpPort())});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, "1 only.example cddbp 8880 -  The only one.\n");
}

TEST_F(CtlCddbSitesTest, AFailedFetchLeavesTheListAndEndsWithinTheTimeOut) {
    // A first successful fetch leaves a stored list; checking it is not empty keeps the later
    // comparisons from passing trivially.
    ASSERT_EQ(Ctl({"cddb", "sites"}).ExitCode, 0);
    const std::string before = Ctl({"settings", "list", "CDDB\\Servers"}).Out;
    ASSERT_FALSE(before.empty());
    const struct {
        std::string Name;
        TCddbFault Fault;
        bool ViaHttp;
    } cases[] = {{"cut short over CDDBP", TCddbFault::CutSites, false},
                 {"cut short over HTTP", TCddbFault::CutSites, true},
                 {"silent over CDDBP", TCddbFault::SilentAtSites, false},
                 {"silent over HTTP", TCddbFault::SilentAtSites, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCddbServerOptions options;
        options.Fault = c.Fault;
        // With SilentSeconds at 10 and Timeout at 2, a run under 6 s shows the command gave up on
        // its own time-out.
        options.SilentSeconds = 10;
        server.SetOptions(options);
        std::vector<std::string> args = {"cddb", "sites"};
        if (c.ViaHttp)
            args.push_back("--http");
        const auto start = Clock::now();
        const auto result = Ctl(args);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 6);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Out, "");
        // rfind at position 0 checks that the message begins the error output.
        EXPECT_EQ(result.Err.rfind("Getting servers list failed. (", 0), 0u) << result.Err;
        // The stored servers list must be unchanged after every failed fetch.
        EXPECT_EQ(Ctl({"settings", "list", "CDDB\\Servers"}).Out, before);
    }
}

TEST_F(CtlCddbSitesTest, TestGivesTheVerdictOfAListeningOrClosedPort) {
    ASSERT_EQ(Ctl({"cddb", "sites"}).ExitCode, 0);
    int closed = 0;
    {
        // A server built and destroyed in this block leaves a port that was just in use and is
        // closed now.
        TCddbTestServer gone;
        closed = gone.CddbpPort();
    }
    const struct {
        std::string Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Out;
        double MostSeconds;
    } cases[] = {
        {"the default server", {}, 0, "Testing...\nTest passed OK\n", 3},
        {"server 2 of the list", {"2"}, 0, "Testing...\nTest passed OK\n", 3},
        {"an entry", {CddbpEntry(server.CddbpPort())}, 0, "Testing...\nTest passed OK\n", 3},
        // the verdict comes when the time-out has passed
        {"a closed port",
         {CddbpEntry(closed), "--timeout", "1"},
         1,
         "Testing...\nTest failed\n",
         4},
        {"time-out 0", {CddbpEntry(closed), "--timeout", "0"}, 1, "Testing...\nTest failed\n", 3},
    };
    // Each case appends its arguments after cddb test and checks the status, the exact output and
    // the time taken.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = {"cddb", "test"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const auto start = Clock::now();
        const auto result = Ctl(args);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_LT(seconds, c.MostSeconds);
    }
    // A name that does not resolve, a number beyond the list, a wrong time-out.
    const auto unresolved = Ctl({"cddb", "test", "no-such-host.invalid cddbp 8880 -"});
    EXPECT_EQ(unresolved.ExitCode, 1);
    EXPECT_NE(unresolved.Err.find("Error testing server. Cannot resolve host!"), std::string::npos);
    // The first sites fetch stored two servers, so number 3 lies beyond the list.
    EXPECT_EQ(Ctl({"cddb", "test", "3"}).ExitCode, 1);
    // A time-out of 61 is a usage error with status 2, unlike the status 1 of a failed test.
    const auto usage = Ctl({"cddb", "test", "--timeout", "61"});
    EXPECT_EQ(usage.ExitCode, 2);
    EXPECT_NE(usage.Err.find("usage: tunoractl cddb test [N | \"ENTRY\"] [--timeout S]"),
              std::string::npos)
        << usage.Err;
    // The help lists both subcommands.
    const std::string help = Ctl({"--help"}).Out;
    EXPECT_NE(help.find("cddb sites [--http]"), std::string::npos);
    EXPECT_NE(help.find("cddb test [N | \"ENTRY\"] [--timeout S]"), std::string::npos);
}

} // namespace

// A CDDB server list of 10,000 sites (about 600 KB of settings) fetched with tunoractl cddb
// sites: it is stored whole, and the commands after it read the settings as they did before.
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(CtlServerListSizeTest, TenThousandSitesAreStoredAndRead) {
    constexpr int Count = 10000;
    TCddbServerOptions options;
    for (int i = 0; i < Count; ++i)
        options.Sites.push_back("site" + std::to_string(i) + ".example.org " +
                                (i % 2 ? "http 80 /~cddb/cddb.cgi" : "cddbp 8880 -") +
                                " N52.30 E013.25 Mirror " + std::to_string(i) + ".");
    TCddbTestServer server(options);
    ASSERT_TRUE(server.Running());
    TTempDir home;
    const TCtl ctl(home.Path());
    ASSERT_EQ(ctl({"settings", "set", "Settings", "Timeout", "30"}).ExitCode, 0);
    const std::string entry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -  test";

    // Twice: the second run replaces the long list with a list as long.
    for (int round = 0; round < 2; ++round) {
        const auto sites = ctl({"cddb", "sites", "--server", entry});
        ASSERT_EQ(sites.ExitCode, 0) << sites.Err;
        EXPECT_EQ(std::count(sites.Out.begin(), sites.Out.end(), '\n'), Count);
        EXPECT_NE(
            sites.Out.find("\n10000 site9999.example.org http 80 /~cddb/cddb.cgi  Mirror 9999.\n"),
            std::string::npos);
    }
    const auto get = [&ctl](const std::string& section, const std::string& name) {
        const auto result = ctl({"settings", "get", section, name});
        EXPECT_EQ(result.ExitCode, 0) << section << "\\" << name << ": " << result.Err;
        return result.Out;
    };
    EXPECT_EQ(get("CDDB\\Servers", "NumServers"), "10000\n");
    EXPECT_EQ(get("cddb\\servers", "SERVER4321"),
              "site4321.example.org http 80 /~cddb/cddb.cgi  Mirror 4321.\n");
    EXPECT_EQ(get("Settings", "TimeOut"), "30\n");
    // The order of the list survives in the file: Server0 to Server9999, then the counts.
    const auto listed = ctl({"settings", "list", "CDDB\\Servers"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_EQ(listed.Out.rfind("CDDB\\Servers\\Server0=site0.example.org cddbp 8880 -  ", 0), 0u);
    EXPECT_NE(listed.Out.find("\\Server9999=site9999.example.org http 80 /~cddb/cddb.cgi  "
                              "Mirror 9999.\n"
                              "CDDB\\Servers\\NumServers=10000\n"
                              "CDDB\\Servers\\DefaultServer=1\n"),
              std::string::npos);
}

} // namespace

// tunoractl on a data folder of its own with the demo disc image and the CDDB test server:
// the fixture of the tests that look the demo disc up from the command line.
#pragma once

#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include "foundation/TunoraUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const std::string DemoCue =
    std::string(TUNORA_BINARY_DIR) + "/resources/demo/TunoraDemo.cue";

// An xmcd record of the demo disc (three tracks) with the keyword lines given.
inline std::string DemoRecord(const std::string& discId, const std::vector<std::string>& body) {
    std::string text = "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 62 seconds\n"
                       "#\n# Revision: 2\n#\nDISCID=" +
                       discId + "\n";
    for (const auto& line : body)
        text += line + "\n";
    return text + "PLAYORDER=\n";
}

class TDemoDiscCtlTest : public testing::Test {
protected:
    TTempDir home;
    TCtl Ctl{home.Path()};
    TCddbTestServer server;
    std::string discId;  // as the server knows the disc
    std::string albumId; // as the library files it

    // The disc's identifiers as tunoractl reads them; timeoutSeconds: the server's time-out.
    void Prepare(const std::string& timeoutSeconds) {
        ASSERT_TRUE(server.Running());
        discId = Trim(Ctl({"--cd", DemoCue, "cd", "discid"}).Out);
        albumId = Trim(Ctl({"--cd", DemoCue, "cd", "identity"}).Out);
        ASSERT_EQ(discId.size(), 8u);
        ASSERT_FALSE(albumId.empty());
        Set("Timeout", timeoutSeconds);
    }
    void Set(const std::string& name, const std::string& value) {
        Ctl.Set("Settings", name, value);
    }
    std::string CddbpEntry() const {
        return "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -  test";
    }
    std::string HttpEntry() const {
        return "127.0.0.1 http " + std::to_string(server.HttpPort()) + " " +
               TCddbTestServer::HttpPath() + "  test";
    }
    // tunoractl cddb query of the demo disc on the server of entry, more options after.
    TProcessResult Query(const std::string& entry, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--cd", DemoCue, "cddb", "query", "--server", entry};
        args.insert(args.end(), more.begin(), more.end());
        return Ctl(args);
    }
};

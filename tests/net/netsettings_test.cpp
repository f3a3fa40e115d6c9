// The network settings as the clients read them: stored values nobody could mean fall back
// to the defaults instead of reaching the sockets.
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "net/HttpProt.h"
#include "net/NetSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(NetSettings, StoredValuesAreBoundedWhereTheyAreRead) {
    const struct {
        const char* timeout;
        int seconds;
        const char* port;
        const char* proxyPort;
    } cases[] = {
        {"30", 30, "8080", "8080"},
        {"1", 1, "1", "1"},
        {"999", 999, "65535", "65535"},
        {"0", 30, "0", "0"},
        {"1000", 30, "65536", "0"},
        {"-5", 30, "-1", "0"},
        {"99999999999", 30, "0x1F90", "8080"},
        {"soon", 30, "far", "0"},
    };
    TTempDir dir;
    for (const auto& c : cases) {
        TRegSettings settings(ProgramKey, dir.File("settings.reg"));
        settings.WriteString(SettingsSection, "Timeout", c.timeout);
        settings.WriteInteger(SettingsSection, "ProxySettings", 1);
        settings.WriteString(SettingsSection, "ProxyServerAddress", "proxy.example");
        settings.WriteString(SettingsSection, "ProxyPort", c.port);
        EXPECT_EQ(NetworkTimeout(settings), c.seconds) << c.timeout;
        THttpCli http;
        ApplyProxySettings(http, settings);
        EXPECT_EQ(http.Proxy, "proxy.example");
        EXPECT_EQ(http.ProxyPort, c.proxyPort) << c.port;
    }
}

#include "net/NetSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "net/HttpProt.h"

void ApplyProxySettings(THttpCli& http, TRegSettings& settings) {
    const int flags = settings.ReadInteger(SettingsSection, "ProxySettings", 0);
    if ((flags & 1) == 0)
        return;
    http.Proxy = settings.ReadString(SettingsSection, "ProxyServerAddress", "");
    // A port no socket can have is taken as none: the proxy's own port or the default.
    int port = settings.ReadInteger(SettingsSection, "ProxyPort", 0);
    if (port < 0 || port > 65535)
        port = 0;
    http.ProxyPort = std::to_string(port);
    if ((flags & 2) == 0)
        return;
    const std::string user = settings.ReadString(SettingsSection, "ProxyUsername", "");
    const std::string password =
        UnscrambleText(settings.ReadString(SettingsSection, "ProxyUsernamePassword", ""));
    http.Username = user;
    http.ProxyUsername = user;
    http.Password = password;
    http.ProxyPassword = password;
}

int NetworkTimeout(TRegSettings& settings) {
    // Seconds; a value a user cannot mean (none, or beyond ten minutes) gives the default.
    const int seconds = settings.ReadInteger(SettingsSection, "Timeout", 30);
    return seconds >= 1 && seconds <= 600 ? seconds : 30;
}

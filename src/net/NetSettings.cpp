#include "net/NetSettings.h"

#include "app/RegSettings.h"
#include "app/TunoraSettings.h"
#include "app/TunoraUtils.h"
#include "net/HttpProt.h"

void ApplyProxySettings(THttpCli& http, TRegSettings& settings) {
    const int flags = settings.ReadInteger(SettingsSection, "ProxySettings", 0);
    if ((flags & 1) == 0)
        return;
    http.Proxy = settings.ReadString(SettingsSection, "ProxyServerAddress", "");
    http.ProxyPort = std::to_string(settings.ReadInteger(SettingsSection, "ProxyPort", 0));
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
    return settings.ReadInteger(SettingsSection, "Timeout", 30);
}

#include "net/NetSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "net/HttpProt.h"

TProxyConfig ReadProxySettings(TRegSettings& settings) {
    TProxyConfig proxy;
    const int flags = settings.ReadInteger(SettingsSection, "ProxySettings", 0);
    if ((flags & 1) == 0)
        return proxy;
    proxy.UseProxy = true;
    proxy.Server = settings.ReadString(SettingsSection, "ProxyServerAddress", "");
    // A port no socket can have is taken as none: the proxy's own port or the default.
    int port = settings.ReadInteger(SettingsSection, "ProxyPort", 0);
    if (port < 0 || port > 65535)
        port = 0;
    proxy.Port = std::to_string(port);
    if ((flags & 2) == 0)
        return proxy;
    proxy.Authenticate = true;
    proxy.Username = settings.ReadString(SettingsSection, "ProxyUsername", "");
    proxy.Password =
        UnscrambleText(settings.ReadString(SettingsSection, "ProxyUsernamePassword", ""));
    return proxy;
}

void ApplyProxyConfig(THttpCli& http, const TProxyConfig& proxy) {
    if (!proxy.UseProxy)
        return;
    http.Proxy = proxy.Server;
    http.ProxyPort = proxy.Port;
    if (!proxy.Authenticate)
        return;
    http.Username = proxy.Username;
    http.ProxyUsername = proxy.Username;
    http.Password = proxy.Password;
    http.ProxyPassword = proxy.Password;
}

void ApplyProxySettings(THttpCli& http, TRegSettings& settings) {
    ApplyProxyConfig(http, ReadProxySettings(settings));
}

int NetworkTimeout(TRegSettings& settings) {
    // Seconds; a value a user cannot mean (none, or beyond the dialog's 999) gives the default.
    const int seconds = settings.ReadInteger(SettingsSection, "Timeout", 30);
    return seconds >= 1 && seconds <= 999 ? seconds : 30;
}

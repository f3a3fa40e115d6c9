#include "net/NetSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "net/HttpProt.h"

TProxyConfig ReadProxySettings(TRegSettings& settings) {
    TProxyConfig proxy;
    const int flags = settings.Read(Setting::ProxySettings);
    if ((flags & 1) == 0)
        return proxy;
    proxy.UseProxy = true;
    proxy.Server = settings.Read(Setting::ProxyServerAddress);
    // A port no socket can have is taken as none: the proxy's own port or the default.
    proxy.Port = std::to_string(settings.ReadWithin(Setting::ProxyPort));
    if ((flags & 2) == 0)
        return proxy;
    proxy.Authenticate = true;
    proxy.Username = settings.Read(Setting::ProxyUsername);
    proxy.Password = UnscrambleText(settings.Read(Setting::ProxyUsernamePassword));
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
    return settings.ReadWithin(Setting::TimeOut);
}

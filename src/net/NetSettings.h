// The network settings of the "Settings" section as the CDDB client applies them: the proxy of
// HTTP requests, the mail server and sender, and the network time-out.
#pragma once

#include <string>

class THttpCli;
class TRegSettings;

// The proxy of "ProxySettings" as read: bit 1 use "ProxyServerAddress":"ProxyPort"; bit 2 (with
// bit 1) the proxy wants "ProxyUsername" and the unscrambled "ProxyUsernamePassword".
struct TProxyConfig {
    bool UseProxy = false;
    bool Authenticate = false;
    std::string Server;
    std::string Port;
    std::string Username;
    std::string Password; // unscrambled
};
TProxyConfig ReadProxySettings(TRegSettings& settings);
// Sets the proxy, and the credentials as both the server and the proxy credentials.
void ApplyProxyConfig(THttpCli& http, const TProxyConfig& proxy);
// Both at once, for a client on the thread that owns the settings.
void ApplyProxySettings(THttpCli& http, TRegSettings& settings);

// "Timeout" in seconds; its default when unset or outside its range (the options dialog's).
int NetworkTimeout(TRegSettings& settings);

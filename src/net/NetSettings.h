// The network settings of the "Settings" section as the CDDB client applies them: the proxy of
// HTTP requests, the mail server and sender, and the network time-out.
#pragma once

#include <string>

class THttpCli;
class TRegSettings;

// Bit 1 of "ProxySettings": use "ProxyServerAddress":"ProxyPort"; bit 2 (with bit 1): the
// proxy wants "ProxyUsername" and the unscrambled "ProxyUsernamePassword", which are set as
// both the server and the proxy credentials.
void ApplyProxySettings(THttpCli& http, TRegSettings& settings);

// "Timeout" in seconds: 30 when unset or outside 1 to 600.
int NetworkTimeout(TRegSettings& settings);

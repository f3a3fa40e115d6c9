/*
 * Storage for the shared services; LogMessage drops text unless logging is on and a logger exists.
 */
#include "foundation/SharedServices.h"

std::unique_ptr<TKYTLogger> Logger;
bool LogEnabled = false;
std::unique_ptr<TRegSettings> RegSettings;
std::function<TPlayerFlags()> PlayerFlagsProvider;

void LogMessage(const std::string& text) {
    if (LogEnabled && Logger)
        Logger->Log(text);
}

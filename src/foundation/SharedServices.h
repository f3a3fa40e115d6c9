// The services every layer may use while the program runs: the settings store and the log.
// They are created by the application's top (InitializeGlobals) before anything else and
// ended last; a layer only uses them, never creates or frees them.
#pragma once

#include "foundation/KYTLoggerUnit.h"
#include "foundation/RegSettings.h"

#include <functional>
#include <memory>
#include <string>

extern std::unique_ptr<TKYTLogger> Logger;
extern bool LogEnabled;
extern std::unique_ptr<TRegSettings> RegSettings;

// Logs text when logging is on.
void LogMessage(const std::string& text);

// The playback flags that error reports print; the player installs its own provider.
struct TPlayerFlags {
    bool IsPlaying = false;
    bool IsStopped = true;
    bool IsPaused = false;
    const void* CurrentAlbum = nullptr;
};
extern std::function<TPlayerFlags()> PlayerFlagsProvider;

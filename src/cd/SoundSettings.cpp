/*
 * Reads the digital playback, retry and speed settings into a copy of the platform's current
 * playback options and sets it, leaving other fields as they were.
 */
#include "cd/SoundSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/CdStreamPlayer.h"

void ApplySoundSettings(TRegSettings& settings) {
    TDigitalPlaybackOptions options = DigitalPlaybackOptions();
    options.Digital = settings.Read(Setting::DigitalPlayback);
    options.ReadRetries = settings.ReadWithin(Setting::ReadRetries);
    options.ReadSpeed = settings.ReadWithin(Setting::ReadSpeed);
    SetDigitalPlaybackOptions(options);
}

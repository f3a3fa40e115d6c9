#include "cd/SoundSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/CdStreamPlayer.h"

void ApplySoundSettings(TRegSettings& settings) {
    using namespace SoundSettings;
    TDigitalPlaybackOptions options = DigitalPlaybackOptions();
    options.Digital = settings.ReadBool(SettingsSection, DigitalPlayback, DefaultDigital);
    options.ReadRetries = settings.ReadInteger(SettingsSection, ReadRetries, DefaultRetries);
    if (options.ReadRetries < 0 || options.ReadRetries > MaxRetries)
        options.ReadRetries = DefaultRetries;
    options.ReadSpeed = settings.ReadInteger(SettingsSection, ReadSpeed, DefaultSpeed);
    if (options.ReadSpeed < 0 || options.ReadSpeed > MaxSpeed)
        options.ReadSpeed = DefaultSpeed;
    SetDigitalPlaybackOptions(options);
}

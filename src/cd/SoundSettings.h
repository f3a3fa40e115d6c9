// The settings of the digital playback: digital or the drive's own output, read retries and
// read speed. Read into the platform's playback options at start and after the options
// dialog.
#pragma once

class TRegSettings;

namespace SoundSettings {
inline constexpr const char* DigitalPlayback = "DigitalPlayback"; // 1 digital, 0 analog
inline constexpr const char* ReadRetries = "ReadRetries";         // attempts after a failure
inline constexpr const char* ReadSpeed = "ReadSpeed";             // times 1x, 0 the drive's own
inline constexpr bool DefaultDigital = true;
inline constexpr int DefaultRetries = 5, MaxRetries = 50;
inline constexpr int DefaultSpeed = 0, MaxSpeed = 52;
} // namespace SoundSettings

// Reads the settings (out-of-range values become the defaults) and applies them to the plays
// that start from now on.
void ApplySoundSettings(TRegSettings& settings);

// The settings of the digital playback: digital or the drive's own output, read retries and
// read speed. Read into the platform's playback options at start and after the options
// dialog.
// ("DigitalPlayback", "ReadRetries", "ReadSpeed": foundation/SettingsTable.h)
#pragma once

class TRegSettings;

// Reads the settings (out-of-range values become the defaults) and applies them to the plays
// that start from now on.
void ApplySoundSettings(TRegSettings& settings);

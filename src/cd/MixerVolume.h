// The volume mixer: the volume and mute of one playback line of one mixer device, chosen by
// the user from a menu of every device and its lines and kept in "MixerNum"/"MixerLineNum".
// The window draws the menu from Menu() and refreshes its sound controls on OnLineChange.
#pragma once

#include "platform/Mixer.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TRegSettings;

class EMixerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The volume-source menu: one entry per device whose name can be read, its lines below.
struct TMixerMenuLine {
    std::string Name;    // "Line_" + index
    std::string Caption; // the line's name
    int Index = 0;       // the line within its device
    bool Checked = false;
};
struct TMixerMenuDevice {
    std::string Name;    // "Mixer_" + device number
    std::string Caption; // the device's name
    int Device = 0;
    std::vector<TMixerMenuLine> Lines;
};

class TKYTMixer {
public:
    // Builds the menu and opens the device and line of the settings (with their fall-backs).
    // Throws EMixerException "No devices found", "Cannot open mixing device" or "Cannot get
    // mixing line controls".
    explicit TKYTMixer(TRegSettings& settings,
                       std::shared_ptr<TMixerSystem> system = CurrentMixerSystem());
    ~TKYTMixer();
    TKYTMixer(const TKYTMixer&) = delete;
    TKYTMixer& operator=(const TKYTMixer&) = delete;

    // 0 when set, -1 without a volume control, 1 when the mixer refused.
    int SetVolume(unsigned value);
    unsigned GetVolume(); // 0..65535; 0 without a control or on failure
    bool HasVolume() const { return m_line.HasVolume && m_device; }
    void SetMute(bool on);
    bool GetMute();
    bool HasMute() const { return m_line.HasMute && m_device; }
    // The line (of the open device) is the chosen one.
    bool IsLineControl(int line) const { return m_device && line == m_lineIndex; }

    // A line item was chosen. False when the device could not be opened: the error was shown
    // through ShowError ("Cannot switching mixing device"), no device is in use, and the item
    // is unchecked.
    bool SelectMixerLine(int device, int line);

    const std::vector<TMixerMenuDevice>& Menu() const { return m_menu; }
    const std::string& SourceCaption() const { return m_line.Name; }
    int DeviceNum() const { return m_deviceNum; }
    int LineNum() const { return m_lineIndex; }

    // The chosen line changed its volume or mute (another program, or this one).
    std::function<void()> OnLineChange;
    // The checks of the menu or the source caption changed.
    std::function<void()> OnMenuChange;
    std::function<void(const std::string& text)> ShowError;

private:
    bool OpenDevice(int device);
    void TakeLine(int line); // fills the control state of the line; throws when it has none
    void CheckOnly(int device, int line);
    void WriteSettings();

    TRegSettings& m_settings;
    std::shared_ptr<TMixerSystem> m_system;
    std::unique_ptr<TMixerDevice> m_device;
    int m_deviceNum = -1;
    int m_lineIndex = 0;
    TMixerLine m_line;
    std::vector<TMixerMenuDevice> m_menu;
    bool m_muted = false;
};

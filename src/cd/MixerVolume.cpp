/*
 * Keeps one mixer device open with one of its lines chosen, and reads and writes that line's
 * volume and mute through TMixerSystem and TMixerDevice. The constructor builds the menu once and
 * then opens the stored device and line. SelectMixerLine switches between them later, and
 * WriteSettings stores the choice. m_deviceNum and m_lineIndex name the open device and the chosen
 * line, m_line holds that line's capabilities and m_muted caches the last mute state read or set.
 * The window learns of changes through OnMenuChange and OnLineChange.
 */
#include "cd/MixerVolume.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"

TKYTMixer::TKYTMixer(TRegSettings& settings, std::shared_ptr<TMixerSystem> system)
    : m_settings(settings), m_system(std::move(system)) {
    const int count = m_system->DeviceCount();
    if (count <= 0)
        throw EMixerException("No devices found");
    for (int device = 0; device < count; ++device) {
        TMixerMenuDevice entry;
        // A device whose name cannot be read gets no entry, but numbering still counts it, so menu
        // device numbers can have gaps.
        if (!m_system->DeviceName(device, entry.Caption))
            continue;
        entry.Name = "Mixer_" + std::to_string(device);
        entry.Device = device;
        const auto lines = m_system->DeviceLines(device);
        for (std::size_t i = 0; i < lines.size(); ++i)
            entry.Lines.push_back(
                TMixerMenuLine{"Line_" + std::to_string(i), lines[i].Name, int(i)});
        m_menu.push_back(std::move(entry));
    }

    // An out-of-range stored device falls back to the setting's default, and the number in use is
    // written back.
    int device = m_settings.Read(Setting::MixerNum);
    if (device < 0 || device > count - 1)
        device = Setting::MixerNum.Default;
    if (!OpenDevice(device))
        throw EMixerException("Cannot open mixing device");
    m_settings.Write(Setting::MixerNum, device);

    int line = m_settings.Read(Setting::MixerLineNum);
    const int lines = int(m_device->Lines().size());
    if (line < 0 || line > lines - 1)
        line = Setting::MixerLineNum.Default;
    m_settings.Write(Setting::MixerLineNum, line);
    CheckOnly(device, line);
    // TakeLine throws for a line index outside the device's lines, and the exception leaves the
    // constructor.
    TakeLine(line);
}

TKYTMixer::~TKYTMixer() = default;

bool TKYTMixer::OpenDevice(int device) {
    // The old device is released first, so after a failed open no device is held and m_deviceNum
    // is -1.
    m_device.reset();
    m_deviceNum = -1;
    auto open = m_system->Open(device);
    if (!open)
        return false;
    // Device notices pass on only for the chosen line. The device is owned through m_device, so
    // the captured this outlives it.
    open->OnLineChange = [this](int line) {
        if (IsLineControl(line) && OnLineChange)
            OnLineChange();
    };
    m_device = std::move(open);
    m_deviceNum = device;
    return true;
}

void TKYTMixer::TakeLine(int line) {
    const auto lines = m_device ? m_device->Lines() : std::vector<TMixerLine>();
    if (line < 0 || line >= int(lines.size())) {
        m_line = TMixerLine();
        throw EMixerException("Cannot get mixing line controls");
    }
    m_lineIndex = line;
    m_line = lines[std::size_t(line)];
    // The mute cache changes only when the line has a mute control and the read succeeds.
    bool muted = false;
    if (m_line.HasMute && m_device->GetMute(line, muted))
        m_muted = muted;
    if (OnMenuChange)
        OnMenuChange();
}

void TKYTMixer::CheckOnly(int device, int line) {
    for (auto& entry : m_menu)
        for (auto& item : entry.Lines)
            item.Checked = entry.Device == device && item.Index == line;
}

void TKYTMixer::WriteSettings() {
    m_settings.Write(Setting::MixerNum, m_deviceNum);
    m_settings.Write(Setting::MixerLineNum, m_lineIndex);
}

bool TKYTMixer::SelectMixerLine(int device, int line) {
    // The checks move to the chosen item first, even when the switch below then fails.
    CheckOnly(device, line);
    if (device == m_deviceNum) {
        if (line != m_lineIndex) {
            try {
                TakeLine(line);
            } catch (const EMixerException&) {
                return false; // the line went away with its device
            }
            WriteSettings();
        }
        if (OnMenuChange)
            OnMenuChange();
        return true;
    }
    // OpenDevice has already closed the current device, so a failure leaves no device in use and
    // every item unchecked.
    if (!OpenDevice(device)) {
        CheckOnly(-1, -1);
        m_line = TMixerLine();
        if (OnMenuChange)
            OnMenuChange();
        if (ShowError)
            ShowError("Cannot switching mixing device");
        return false;
    }
    try {
        TakeLine(line);
    } catch (const EMixerException&) {
        return false;
    }
    WriteSettings();
    return true;
}

int TKYTMixer::SetVolume(unsigned value) {
    if (!HasVolume())
        return -1;
    // Values above 65535 are clamped; e.g. 70000 is sent as 65535.
    return m_device->SetVolume(m_lineIndex, std::min(value, 65535u)) ? 0 : 1;
}

unsigned TKYTMixer::GetVolume() {
    unsigned value = 0;
    if (!HasVolume() || !m_device->GetVolume(m_lineIndex, value))
        return 0;
    return value;
}

void TKYTMixer::SetMute(bool on) {
    // Nothing is sent when the cached state already matches; m_muted follows only a change the
    // device accepts.
    if (on == m_muted || !HasMute())
        return;
    if (m_device->SetMute(m_lineIndex, on))
        m_muted = on;
}

bool TKYTMixer::GetMute() {
    bool muted = false;
    if (HasMute() && m_device->GetMute(m_lineIndex, muted))
        m_muted = muted;
    return m_muted;
}

// Sound mixers: the devices of the machine, the playback lines of each device (a line has a
// volume, a mute switch or both), and notices when another program changes a line. The ALSA
// mixer serves the player; the virtual mixer serves tests and machines without sound.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TMixerLine {
    std::string Name;
    bool HasVolume = false;
    bool HasMute = false;
};

// One open mixer device. Change notices arrive on the thread that opened it, from its event
// loop. Volumes are 0..65535 whatever the hardware's own range is.
class TMixerDevice {
public:
    virtual ~TMixerDevice() = default;
    virtual std::vector<TMixerLine> Lines() = 0;
    virtual bool GetVolume(int line, unsigned& value) = 0;
    virtual bool SetVolume(int line, unsigned value) = 0;
    virtual bool GetMute(int line, bool& muted) = 0;
    virtual bool SetMute(int line, bool muted) = 0;
    // Called with the index of a line whose volume or mute changed (also by our own changes).
    std::function<void(int line)> OnLineChange;
};

class TMixerSystem {
public:
    virtual ~TMixerSystem() = default;
    virtual int DeviceCount() = 0;
    // The device's name; false when its capabilities cannot be read.
    virtual bool DeviceName(int device, std::string& name) = 0;
    // The lines of a device without opening it for notices; empty when it cannot be read.
    virtual std::vector<TMixerLine> DeviceLines(int device) = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<TMixerDevice> Open(int device) = 0;
};

// ALSA: device 0 is "default" (on a desktop, the sound server's own control), then one device
// per sound card ("hw:N"). Lines are the simple mixer elements with a playback volume or a
// playback switch; a switch that is off is a muted line.
std::shared_ptr<TMixerSystem> MakeAlsaMixerSystem();

class TVirtualMixerDevice;

// A mixer held in memory: devices and lines as given, changed only through its calls (or by
// ChangeFromOutside, which plays another program changing a line).
class TVirtualMixerSystem : public TMixerSystem {
public:
    struct TLineState {
        TMixerLine Line;
        unsigned Volume = 0;
        bool Muted = false;
    };
    struct TDeviceState {
        std::string Name;
        bool Readable = true; // capabilities can be read
        bool Openable = true;
        std::vector<TLineState> Lines;
    };
    std::vector<TDeviceState> Devices;
    int Writes = 0; // volume and mute changes made through open devices

    int DeviceCount() override { return int(Devices.size()); }
    bool DeviceName(int device, std::string& name) override;
    std::vector<TMixerLine> DeviceLines(int device) override;
    std::unique_ptr<TMixerDevice> Open(int device) override;
    void ChangeFromOutside(int device, int line, unsigned volume, bool muted);

private:
    friend class TVirtualMixerDevice;
    std::vector<TVirtualMixerDevice*> m_open;
};

// The mixer system the player uses; by default the ALSA one.
void SetMixerSystem(std::shared_ptr<TMixerSystem> system);
std::shared_ptr<TMixerSystem> CurrentMixerSystem();

// Drive letters for the CD devices of this machine. Every CD device gets a letter in order,
// "D" upward; the drive layer behind it (real or virtual drives) is replaceable.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct TDriveInfo {
    char Letter = ' ';
    bool IsCDROM = true;
    bool HasMedia = false;   // volume information can be read
    std::string VolumeLabel; // "Audio CD" for an audio disc
    std::string Device;      // /dev/sr0, or the cue sheet of a virtual drive
};

class TDriveProvider {
public:
    virtual ~TDriveProvider() = default;
    virtual std::vector<TDriveInfo> Drives() = 0;
};

// The provider used by the drive functions; by default the machine's /dev/sr* devices.
void SetDriveProvider(std::shared_ptr<TDriveProvider> provider);
std::shared_ptr<TDriveProvider> CurrentDriveProvider();

// The machine's CD devices (/dev/sr0, /dev/sr1, ...) in letter order.
std::vector<std::string> SystemCDDevices();

// Drive letters for the CD devices of this machine. Every CD device gets a letter in order,
// "D" upward: the real drives (/dev/sr0 is D) first, then the virtual drives. The drive layer
// behind the letters is replaceable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TCdDrive;
class TCdClock;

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
    // The drive behind a letter, for the CD audio device; null when there is none.
    virtual std::shared_ptr<TCdDrive> CdDrive(char letter);
};

// Who reads the drives: the thread that asks (the tools, tests on a manual clock) or, for a
// window that must never wait for a drive, a thread of each drive's own.
enum class TDriveAccess { Direct, Background };

// The machine's real drives followed by virtual ones.
class TStandardDriveProvider : public TDriveProvider {
public:
    // realDevices lists the real drives' device paths in letter order (SystemCDDevices by
    // default; tests pass a function listing none).
    // With background access the list of real devices is looked up on a thread of the
    // provider's own, at most once a second, and every call answers from the last list: a
    // window asking for the drives never waits for the look through /dev.
    explicit TStandardDriveProvider(std::function<std::vector<std::string>()> realDevices = nullptr,
                                    TDriveAccess access = TDriveAccess::Direct);
    ~TStandardDriveProvider() override;

    std::vector<TDriveInfo> Drives() override;
    std::shared_ptr<TCdDrive> CdDrive(char letter) override;

    void AddVirtualDrive(std::shared_ptr<TCdDrive> drive);
    const std::vector<std::shared_ptr<TCdDrive>>& VirtualDrives() const { return m_virtual; }
    std::size_t RealDriveCount();

private:
    // The drives in letter order; real drive objects are kept while their device exists.
    std::vector<std::shared_ptr<TCdDrive>> AllDrives();
    // The real devices: looked up now, or with background access the last list looked up.
    std::vector<std::string> RealDevices();
    void LookUpDevices(); // the looking-up thread

    std::function<std::vector<std::string>()> m_realDevices;
    std::mutex m_lookMutex; // guards what follows, shared with the looking-up thread
    std::condition_variable m_lookWanted;
    std::optional<std::vector<std::string>> m_devices;
    std::chrono::steady_clock::time_point m_devicesTime;
    bool m_looking = false, m_stopping = false;
    std::thread m_looker;
    TDriveAccess m_access;
    std::vector<std::pair<std::string, std::shared_ptr<TCdDrive>>> m_real;
    std::vector<std::shared_ptr<TCdDrive>> m_virtual;
};

// The provider used by the drive functions; by default a TStandardDriveProvider.
void SetDriveProvider(std::shared_ptr<TDriveProvider> provider);
std::shared_ptr<TDriveProvider> CurrentDriveProvider();

// A real drive: the drive's device, played digitally (or through its own output when the
// digital playback is off).
std::shared_ptr<TCdDrive> MakeRealCdDrive(const std::string& device,
                                          TDriveAccess access = TDriveAccess::Direct);

// The machine's CD devices (/dev/sr0, /dev/sr1, ...) in letter order.
std::vector<std::string> SystemCDDevices();

// True when the letter names a CD-ROM drive (the drive type of its root).
bool IsCDROMDrive(char letter);

// The information of one drive, read from its backend.
TDriveInfo DriveInfoOf(char letter, TCdDrive& drive);

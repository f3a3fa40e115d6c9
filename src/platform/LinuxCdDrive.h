// A real CD-ROM drive (/dev/sr*) driven through the Linux CD-ROM ioctls. Audio plays through
// the drive's own output; the end of a play is noticed by polling the drive.
#pragma once

#include "platform/CdDrive.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QTimer;

class TLinuxCdDrive : public TCdDrive {
public:
    explicit TLinuxCdDrive(std::string device);
    ~TLinuxCdDrive() override;

    std::string Device() const override { return m_device; }
    void Acquire() override;
    void Release() override;
    TCdStatus Status() override;
    bool ReadToc(TCdToc& toc) override;
    std::string VolumeLabel() override;
    bool CanEject() override;
    bool Play(std::int32_t from, std::int32_t to) override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Seek(std::int32_t frame) override;
    bool OpenDoor() override;
    bool CloseDoor() override;

    // The message for a device that cannot be opened: names the device, the cause and the
    // remedy (the group that owns the drive, for a missing permission).
    static std::string OpenFailureText(const std::string& device, int error);

private:
    class TFd;
    int Handle(TFd& temporary); // the acquired descriptor, or a temporary one
    void Forget();              // the disc changed: drop the cached table and label

    std::string m_device;
    int m_fd = -1;
    std::optional<TCdToc> m_toc;
    std::optional<std::string> m_label;
    std::int32_t m_head = 0;
    std::int32_t m_playTo = 0;
    bool m_playing = false;
    std::chrono::steady_clock::time_point m_playStarted;
    std::unique_ptr<QTimer> m_poll;
};

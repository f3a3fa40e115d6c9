/*
 * Maps drive letters, D upward, onto the machine's CD device paths and then any virtual drives,
 * through a global provider that can be replaced. The standard provider gets the device paths on
 * each call or, with background access, from a cached list that its own thread refreshes.
 * AllDrives keeps existing drive objects whose path is still listed and builds new ones through
 * MakeRealCdDrive. Drives, CdDrive and RealDriveCount each go through AllDrives, so every one of
 * them refreshes the list.
 */
#include "platform/Drives.h"

#include "platform/BackgroundCdDrive.h"
#include "platform/CdDrive.h"
#include "platform/DigitalCdDrive.h"
#include "platform/LinuxCdDrive.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {

// Recursive: guards the global provider and also every standard provider's m_real and m_virtual
// lists.
std::recursive_mutex providerMutex;
std::shared_ptr<TDriveProvider> provider;

// ASCII only, so letters compare case-insensitively: 'e' and 'E' name the same drive.
char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

} // namespace

std::shared_ptr<TCdDrive> MakeRealCdDrive(const std::string& device, TDriveAccess access) {
    if (access == TDriveAccess::Background) {
        // Opening the device node answers at once (it does not wait for the disc).
        const auto checkAccess = [device] {
            // On failure the open error is thrown as an ECdDriveError carrying the drive's failure
            // text.
            const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                throw ECdDriveError(TLinuxCdDrive::OpenFailureText(device, errno));
            ::close(fd);
        };
        // The factory builds the direct chain (digital playback over the Linux drive) for the
        // background drive.
        return std::make_shared<TBackgroundCdDrive>(
            device, [device] { return MakeRealCdDrive(device); }, checkAccess);
    }
    return std::make_shared<TDigitalCdDrive>(
        std::make_shared<TLinuxCdDrive>(device),
        TDigitalCdDrive::CdioReader(device, TCdReadMode::Paranoia));
}

std::shared_ptr<TCdDrive> TDriveProvider::CdDrive(char) {
    return nullptr;
}

TStandardDriveProvider::TStandardDriveProvider(
    std::function<std::vector<std::string>()> realDevices, TDriveAccess access)
    : m_realDevices(realDevices ? std::move(realDevices) : SystemCDDevices), m_access(access) {}

TStandardDriveProvider::~TStandardDriveProvider() {
    {
        std::lock_guard lock(m_lookMutex);
        // Set under the lock so the looking thread cannot miss it between its check and its wait.
        m_stopping = true;
    }
    m_lookWanted.notify_all();
    // The join waits for a lookup already running, because the thread only sees m_stopping after
    // storing its list.
    if (m_looker.joinable())
        m_looker.join();
}

std::vector<std::string> TStandardDriveProvider::RealDevices() {
    if (m_access == TDriveAccess::Direct)
        return m_realDevices();
    std::unique_lock lock(m_lookMutex);
    if (!m_devices) {
        // The first list is needed at once (the window's drive menu is built from it).
        lock.unlock();
        auto devices = m_realDevices();
        lock.lock();
        if (!m_devices) {
            m_devices = std::move(devices);
            m_devicesTime = std::chrono::steady_clock::now();
        }
    } else if (!m_looking &&
               std::chrono::steady_clock::now() - m_devicesTime >= std::chrono::seconds(1)) {
        // A list taken at t=0 and asked for at t=1.5s is returned as it stands, while the thread
        // is woken to replace it.
        m_looking = true;
        // The thread is started once and then reused for every later lookup.
        if (!m_looker.joinable())
            m_looker = std::thread([this] { LookUpDevices(); });
        m_lookWanted.notify_all();
    }
    return *m_devices;
}

void TStandardDriveProvider::LookUpDevices() {
    std::unique_lock lock(m_lookMutex);
    while (true) {
        m_lookWanted.wait(lock, [this] { return m_looking || m_stopping; });
        if (m_stopping)
            return;
        lock.unlock();
        auto devices = m_realDevices();
        lock.lock();
        // The lock is held only while storing, so callers never wait for the look through /dev.
        m_devices = std::move(devices);
        m_devicesTime = std::chrono::steady_clock::now();
        m_looking = false;
    }
}

std::vector<std::shared_ptr<TCdDrive>> TStandardDriveProvider::AllDrives() {
    const auto devices = RealDevices();
    std::lock_guard lock(providerMutex);
    std::vector<std::pair<std::string, std::shared_ptr<TCdDrive>>> real;
    for (const auto& device : devices) {
        auto known = std::find_if(m_real.begin(), m_real.end(),
                                  [&](const auto& entry) { return entry.first == device; });
        // A path that is still listed keeps its drive object, so drive state survives a refresh;
        // paths gone from the list lose theirs.
        real.emplace_back(device, known != m_real.end() ? known->second
                                                        : MakeRealCdDrive(device, m_access));
    }
    m_real = std::move(real);
    std::vector<std::shared_ptr<TCdDrive>> all;
    for (const auto& entry : m_real)
        all.push_back(entry.second);
    all.insert(all.end(), m_virtual.begin(), m_virtual.end());
    // With 2 real and 22 virtual drives (24), the last virtual drive loses its letter; real drives
    // come first, so they are cut last.
    if (all.size() > 23) // D to Z
        all.resize(23);
    return all;
}

std::size_t TStandardDriveProvider::RealDriveCount() {
    AllDrives();
    std::lock_guard lock(providerMutex);
    // m_real is not cut to 23, so this counts every listed real device.
    return m_real.size();
}

std::vector<TDriveInfo> TStandardDriveProvider::Drives() {
    std::vector<TDriveInfo> result;
    char letter = 'D';
    for (const auto& drive : AllDrives())
        result.push_back(DriveInfoOf(letter++, *drive));
    return result;
}

std::shared_ptr<TCdDrive> TStandardDriveProvider::CdDrive(char letter) {
    // 'e' gives index 1, the second drive; letters below D give a negative index and null.
    const int index = UpperLetter(letter) - 'D';
    const auto all = AllDrives();
    if (index < 0 || index >= int(all.size()))
        return nullptr;
    return all[std::size_t(index)];
}

void TStandardDriveProvider::AddVirtualDrive(std::shared_ptr<TCdDrive> drive) {
    std::lock_guard lock(providerMutex);
    m_virtual.push_back(std::move(drive));
}

TDriveInfo DriveInfoOf(char letter, TCdDrive& drive) {
    TDriveInfo info;
    info.Letter = letter;
    info.Device = drive.Device();
    const TCdState state = drive.Status().State;
    // A NoDisc or DoorOpen state means no media, and the label is then never read.
    info.HasMedia =
        state == TCdState::Stopped || state == TCdState::Playing || state == TCdState::Paused;
    if (info.HasMedia)
        info.VolumeLabel = drive.VolumeLabel();
    return info;
}

void SetDriveProvider(std::shared_ptr<TDriveProvider> newProvider) {
    std::lock_guard lock(providerMutex);
    provider = std::move(newProvider);
}

std::shared_ptr<TDriveProvider> CurrentDriveProvider() {
    std::lock_guard lock(providerMutex);
    // The default is created lazily: direct access over SystemCDDevices.
    if (!provider)
        provider = std::make_shared<TStandardDriveProvider>();
    return provider;
}

std::vector<std::string> SystemCDDevices() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    // If /dev cannot be opened, ec is set and the loop runs zero times, giving an empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        // Only "sr" followed by one to three digits, so stoi cannot overflow.
        if (name.size() > 2 && name.compare(0, 2, "sr") == 0 && name.size() < 6 &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            found.emplace_back(std::stoi(name.substr(2)), entry.path().string());
    }
    // The pairs sort by number first, so sr2 comes before sr10, unlike a string sort.
    std::sort(found.begin(), found.end());
    std::vector<std::string> result;
    for (auto& [number, path] : found)
        result.push_back(path);
    return result;
}

bool IsCDROMDrive(char letter) {
    for (const auto& drive : CurrentDriveProvider()->Drives())
        if (UpperLetter(drive.Letter) == UpperLetter(letter))
            return drive.IsCDROM;
    // A letter with no drive behind it is not a CD-ROM drive.
    return false;
}

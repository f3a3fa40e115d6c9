#include "platform/FileLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// The record: an 8-byte little-endian counter, then the holder's text, up to 120 bytes.
constexpr std::size_t kCounterSize = 8;
constexpr std::size_t kHolderMax = 120;
// A process waiting for the lock holds a shared record lock on this byte (past the record),
// so that a holder that takes the lock again and again can tell and let it in first.
constexpr off_t kWaitingByte = 4096;
// A process that took the lock again this soon after releasing it lets waiting ones go
// first, for at most kYieldMax.
constexpr auto kRecentRelease = std::chrono::milliseconds(20);
constexpr auto kYieldMax = std::chrono::milliseconds(200);

bool SetWaitingMark(int fd, bool on) {
    struct flock mark {};
    mark.l_type = on ? F_RDLCK : F_UNLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kWaitingByte;
    mark.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

bool OthersWaiting(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kWaitingByte;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::string ProcessDescription() {
    std::string name;
    char buffer[256];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        name.assign(buffer, std::size_t(n));
        const std::size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
    }
    if (name.empty())
        name = "a process";
    return name + " (process " + std::to_string(::getpid()) + ")";
}

} // namespace

TFileLock::TFileLock(std::string path) : m_path(std::move(path)) {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
}

TFileLock::~TFileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // also drops the lock
}

void TFileLock::Lock(TMode mode, std::chrono::milliseconds wait) {
    if (m_fd < 0 || m_locked)
        return;
    const int operation = (mode == TMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait;
    // Taken again right after releasing it (a long import storing album after album): the
    // programs that wait meanwhile go first, or they would never find it free.
    if (m_released && start - *m_released < kRecentRelease) {
        const auto until = std::min(deadline, start + kYieldMax);
        while (OthersWaiting(m_fd) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto pause = std::chrono::milliseconds(1);
    bool marked = false;
    const auto unmark = [&] {
        if (marked)
            SetWaitingMark(m_fd, false);
        marked = false;
    };
    while (::flock(m_fd, operation) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            unmark();
            throw std::runtime_error("Cannot lock \"" + m_path + "\": " + std::strerror(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            unmark();
            const std::string holder = ReadHolder();
            throw ELockTimeout("The library is busy: " +
                               (holder.empty() ? std::string("another program") : holder) +
                               " is changing it; try again when it has finished");
        }
        if (!marked)
            marked = SetWaitingMark(m_fd, true);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    unmark();
    m_locked = true;
}

void TFileLock::Unlock() {
    if (m_fd < 0 || !m_locked)
        return;
    ::flock(m_fd, LOCK_UN);
    m_locked = false;
    m_released = std::chrono::steady_clock::now();
}

std::uint64_t TFileLock::ReadCounter() const {
    unsigned char bytes[kCounterSize] = {};
    if (m_fd < 0 || ::pread(m_fd, bytes, kCounterSize, 0) != ssize_t(kCounterSize))
        return 0;
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < kCounterSize; ++i)
        counter |= std::uint64_t(bytes[i]) << (8 * i);
    return counter;
}

std::string TFileLock::ReadHolder() const {
    char buffer[kHolderMax];
    if (m_fd < 0)
        return {};
    const ssize_t n = ::pread(m_fd, buffer, sizeof buffer, kCounterSize);
    if (n <= 0)
        return {};
    std::string holder(buffer, std::size_t(n));
    holder.erase(std::find(holder.begin(), holder.end(), '\0'), holder.end());
    return holder;
}

void TFileLock::WriteRecord(std::uint64_t counter) {
    if (m_fd < 0)
        return;
    std::string record(kCounterSize + kHolderMax, '\0');
    for (std::size_t i = 0; i < kCounterSize; ++i)
        record[i] = char(counter >> (8 * i));
    const std::string holder = ProcessDescription().substr(0, kHolderMax);
    std::memcpy(record.data() + kCounterSize, holder.data(), holder.size());
    // One small write at the start of the file: it is never seen torn by a reader, and a
    // stale record only makes others reload what had not changed.
    if (::pwrite(m_fd, record.data(), record.size(), 0) != ssize_t(record.size()))
        throw std::runtime_error("Cannot write \"" + m_path + "\": " + std::strerror(errno));
}

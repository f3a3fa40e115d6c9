// Advisory locks between processes on a small lock file (flock). The kernel drops a lock when
// its holder ends in any way, so a killed process never leaves the lock held. The file also
// carries a short record that its exclusive holder writes: who holds it, and a counter that
// tells other processes whether the files the lock guards have changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The lock stayed held by another process for longer than the wait allowed.
class ELockTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFileLock {
public:
    enum class TMode { Shared, Exclusive };

    // Opens (creating when missing, mode 0600) the lock file; nothing is locked yet. A lock
    // file that cannot be opened or created leaves the object unusable (Usable() is false)
    // and every Lock succeeds without locking: a folder nobody may write to cannot change.
    explicit TFileLock(std::string path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Usable() const { return m_fd >= 0; }
    bool Locked() const { return m_locked; }

    // Waits up to wait for the lock; throws ELockTimeout naming the holder when it does not
    // come. Interrupted waits are resumed. A process that takes the lock again right after
    // releasing it lets those that were waiting for it go first.
    void Lock(TMode mode, std::chrono::milliseconds wait);
    void Unlock();

    // The counter and the holder's description stored in the file (0 and "" when none).
    std::uint64_t ReadCounter() const;
    std::string ReadHolder() const;
    // Stores the counter and a description of this process; only under the exclusive lock.
    void WriteRecord(std::uint64_t counter);

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_locked = false;
    std::optional<std::chrono::steady_clock::time_point> m_released;
};

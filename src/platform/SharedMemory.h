// A small named block shared by the processes of one user, and the single-instance handshake
// built on it. The block lives as long as a process holds it: each holder keeps a shared lock
// on the backing file, so a crashed or killed owner never leaves it behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QSocketNotifier;

class ESharedMemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSharedMemory {
public:
    // Creates or opens the block name in the per-user run-time folder.
    TSharedMemory(const std::string& name, std::uint32_t size);
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    int Handle() const { return m_handle; }
    void* Memory() const { return m_memory; }
    std::uint32_t Size() const { return m_size; }
    bool AlreadyExists() const { return m_alreadyExists; }

private:
    int m_handle = -1;
    void* m_memory = nullptr;
    std::uint32_t m_size = 0;
    bool m_alreadyExists = false;
};

// The activation endpoint of a running instance: a per-user local socket named after the
// instance's identifier (its process id, which is what the block's first 32 bits hold).
class TInstanceActivator {
public:
    // Listens for activation requests; onActivate runs on the creating thread's event loop with
    // the arguments the request handed over.
    explicit TInstanceActivator(std::function<void(const std::vector<std::string>&)> onActivate);
    ~TInstanceActivator();
    TInstanceActivator(const TInstanceActivator&) = delete;
    TInstanceActivator& operator=(const TInstanceActivator&) = delete;

    std::uint32_t Identifier() const { return m_identifier; }
    bool Listening() const { return m_fd >= 0; }

    // Asks the instance with this identifier to restore or raise its window, handing over
    // args (a second start's disc images and switches); false when no such instance answers.
    static bool Activate(std::uint32_t identifier, const std::vector<std::string>& args = {});
    static std::string SocketPath(std::uint32_t identifier);

private:
    void Accept();
    std::function<void(const std::vector<std::string>&)> m_onActivate;
    std::uint32_t m_identifier = 0;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

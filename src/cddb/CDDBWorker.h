// What every CDDB worker thread shares: the flags its transport writes from the main thread,
// and the sleep until one of them changes, the deadline passes or the thread is cancelled.
#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class TCDDBWorker : public TThread {
public:
    enum class WaitResult { Done, Failed, TimedOut, Canceled };

    // Created suspended; every wait lasts at most timeoutSeconds.
    explicit TCDDBWorker(int timeoutSeconds);

protected:
    // The transports of a worker write its flags.
    friend class TCDDBPConnection;
    friend class THTTPRequest;

    // The shared flags the transport writes and the worker waits on; every change notifies.
    void SetOk(bool value);
    void SetSent(bool value);
    bool Ok() const { return m_ok.load(); }
    bool Sent() const { return m_sent.load(); }
    void Notify();
    // Sleeps until done() holds (checked under the lock), ok is false, the deadline passes or
    // the thread is asked to terminate, in the order the checks of a wait are made.
    WaitResult WaitUntil(const std::function<bool()>& done,
                         std::chrono::steady_clock::time_point deadline);
    // Now plus the time-out.
    std::chrono::steady_clock::time_point Deadline() const;

    // Guards what the transport hands the worker.
    std::mutex m_mutex;

private:
    std::condition_variable m_changed;
    std::atomic<bool> m_ok{true};
    std::atomic<bool> m_sent{false};
    int m_timeoutSeconds;
};

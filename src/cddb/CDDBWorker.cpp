#include "cddb/CDDBWorker.h"

#include <algorithm>

TCDDBWorker::TCDDBWorker(int timeoutSeconds) : TThread(true), m_timeoutSeconds(timeoutSeconds) {}

void TCDDBWorker::SetOk(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ok = value;
    }
    m_changed.notify_all();
}

void TCDDBWorker::SetSent(bool value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent = value;
    }
    m_changed.notify_all();
}

void TCDDBWorker::Notify() {
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_changed.notify_all();
}

std::chrono::steady_clock::time_point TCDDBWorker::Deadline() const {
    return std::chrono::steady_clock::now() + std::chrono::seconds(m_timeoutSeconds);
}

TCDDBWorker::WaitResult TCDDBWorker::WaitUntil(const std::function<bool()>& done,
                                               std::chrono::steady_clock::time_point deadline) {
    // The terminated flag has no notification of its own: the sleep is cut into short slices.
    constexpr auto slice = std::chrono::milliseconds(50);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_ok)
            return WaitResult::Failed;
        if (Terminated())
            return WaitResult::Canceled;
        if (done())
            return WaitResult::Done;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WaitResult::TimedOut;
        m_changed.wait_until(lock, std::min(deadline, now + slice));
    }
}

/*
 * Implements the worker's wait: flags are written under m_mutex and each change wakes m_changed,
 * and WaitUntil rechecks everything after each wake. TCDDBDiscWorker keeps the last status text
 * under its own mutex and passes status texts and close-match choices to the main thread through
 * Synchronize.
 */
#include "cddb/CDDBWorker.h"

#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"

#include <algorithm>

TCDDBWorker::TCDDBWorker(int timeoutSeconds) : TThread(true), m_timeoutSeconds(timeoutSeconds) {}

// The flag is written under the lock and notified after the lock is released. A waiter is then
// either before its check and sees the new value, or already asleep and is woken.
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
    // Every change of what is checked here notifies: the flags, the transport's data and the
    // terminate request (TerminateRequested). The sleep lasts until one of them or the deadline.
    std::unique_lock<std::mutex> lock(m_mutex);
    // The checks run in a fixed order: a failed transport wins over a cancel, and a cancel wins
    // over done. The deadline matters only when none of these holds.
    for (;;) {
        if (!m_ok)
            return WaitResult::Failed;
        if (Terminated())
            return WaitResult::Canceled;
        if (done())
            return WaitResult::Done;
        if (std::chrono::steady_clock::now() >= deadline)
            return WaitResult::TimedOut;
        m_changed.wait_until(lock, deadline);
        ++m_wakeups;
    }
}

std::string TCDDBDiscWorker::StatusText() const {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_statusText;
}

void TCDDBDiscWorker::ShowThreadMessage(const std::string& text) {
    if (text.empty())
        return;
    if (OnShowMessage)
        OnShowMessage(text);
    LogMessage("Message from thread : " + text);
}

void TCDDBDiscWorker::ShowText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_statusText = text;
    }
    Synchronize([this, text] { ShowThreadMessage(text); });
}

int TCDDBDiscWorker::ChooseCloseMatch(const TStringList& matches) {
    int chosen = -1;
    Synchronize([this, &matches, &chosen] {
        CloseMatchIndex = OnChooseCloseMatch && !matches.empty() ? OnChooseCloseMatch(matches) : -1;
        chosen = CloseMatchIndex;
    });
    return chosen;
}

// What every CDDB worker thread shares: the flags its transport writes from the main thread,
// and the sleep until one of them changes, the deadline passes or the thread is cancelled.
#pragma once

#include "foundation/TunoraUtils.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class TCDDBWorker : public TThread {
public:
    enum class WaitResult { Done, Failed, TimedOut, Canceled };

    // Created suspended; every wait lasts at most timeoutSeconds.
    explicit TCDDBWorker(int timeoutSeconds);

    // How many times the waits of this worker woke up: once for each thing it waits for that
    // happened, never for the clock alone.
    int Wakeups() const { return m_wakeups.load(); }
    // How long each wait lasts at most.
    int TimeoutSeconds() const { return m_timeoutSeconds; }

protected:
    // The transports of a worker write its flags.
    friend class TCDDBPConnection;
    friend class THTTPRequest;
    friend class THTTPTransport;
    friend class TMusicBrainzLookup;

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
    // A wait in progress ends at once.
    void TerminateRequested() override { Notify(); }

    // Guards what the transport hands the worker.
    std::mutex m_mutex;

private:
    std::condition_variable m_changed;
    std::atomic<bool> m_ok{true};
    std::atomic<bool> m_sent{false};
    std::atomic<int> m_wakeups{0};
    int m_timeoutSeconds;
};

// A worker that queries discs: its status texts and the close-match choice run on the main
// thread (Synchronize) through the callbacks the starter sets before the thread starts.
class TCDDBDiscWorker : public TCDDBWorker {
public:
    using TCDDBWorker::TCDDBWorker;

    // ShowThreadMessage gets every status text (also logged); ChooseCloseMatch gets the close
    // matches and returns the chosen index, -1 for none (without it, no match is chosen).
    std::function<void(const std::string& text)> OnShowMessage;
    std::function<int(const TStringList& matches)> OnChooseCloseMatch;

    // The text last shown.
    std::string StatusText() const;

protected:
    // Records text as the status and shows it on the main thread.
    void ShowText(const std::string& text);
    // The index the user chose among matches (also left in CloseMatchIndex), -1 for none.
    int ChooseCloseMatch(const TStringList& matches);

private:
    void ShowThreadMessage(const std::string& text);

    mutable std::mutex m_statusMutex;
    std::string m_statusText;
};

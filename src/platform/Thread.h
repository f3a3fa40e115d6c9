// The worker-thread class the CDDB jobs run on, over QThread: created suspended or running,
// a terminated flag the worker polls, free-on-terminate, a terminate handler run on the main
// thread, and Synchronize to run a call on the main thread while the worker waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class QThread;

class TThread {
public:
    explicit TThread(bool createSuspended);
    // Asks a running thread to terminate and waits for it. A subclass whose Execute uses the
    // subclass's own members calls TerminateAndWait in its own destructor, before they go.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // How many thread objects exist: a thread that frees itself is gone only once this drops.
    static int Instances();

    // Starts a thread created suspended; does nothing once it runs.
    void Resume();
    void Start() { Resume(); }
    // Sets the terminated flag and wakes the worker's event loop; Execute is expected to check
    // the flag and return. A thread that sleeps on a condition wakes itself in
    // TerminateRequested.
    void Terminate();
    bool Terminated() const { return m_terminated; }
    // True once Execute has returned and the terminate handler has run.
    bool Finished() const { return m_finished; }
    bool Suspended() const { return !m_started; }
    // Waits until the thread has finished. On the main thread, synchronised calls and the
    // terminate handler keep running meanwhile. Returns ReturnValue. Not for a thread that
    // frees itself.
    int WaitFor();
    void TerminateAndWait() {
        Terminate();
        WaitFor();
    }

    // Deleted on the main thread after the terminate handler has run.
    bool FreeOnTerminate = false;
    // Runs on the main thread after Execute returned.
    std::function<void(TThread* sender)> OnTerminate;
    int ReturnValue = 0;

    // The running QThread (nullptr before Resume); the worker's own event loop lives there.
    QThread* Handle() const;

protected:
    virtual void Execute() = 0;
    // Runs on the thread that called Terminate, after the flag is set.
    virtual void TerminateRequested() {}
    // Runs method on the main thread and waits for it; called on the main thread it runs at
    // once. The main thread must be pumping its events.
    void Synchronize(const std::function<void()>& method);

private:
    class TWorker;
    void Run();
    void Finish();

    std::unique_ptr<TWorker> m_worker;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    bool m_started = false;
};

// Runs a call on the main (application) thread and waits for it; at once when called there.
void SynchronizeWithMain(const std::function<void()>& method);

// Dispatches every event waiting in the calling thread's queue (timers, socket readiness,
// deferred calls) and returns when the queue is empty. Worker threads pump their own queue
// with it while they wait.
void MessageLoop();

// Pumps the calling thread's events until done() holds or timeoutMs passes (0 or less: no
// limit). Between looks at done() the thread sleeps until something happens: an event of its
// own (socket readiness, a timer, a posted call), the time-out, Terminate of the TThread it
// runs on, the end of any TThread (on the main thread), a termination signal (on the main
// thread, once DeferTerminationSignals ran) or WakePumps. A condition that changes in another
// way (another process's file, say) is looked at every pollMs when pollMs is above 0; the
// player's own waits leave it at 0 and are not woken for nothing. True when done() held.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int pollMs = 0);

// Makes every thread waiting in PumpUntil look at its condition again: for a condition that
// another thread changes without posting an event to the waiting one.
void WakePumps();

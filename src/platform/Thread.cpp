#include "platform/Thread.h"

#include "platform/Termination.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>

namespace {

// The threads asleep in PumpUntil, for WakePumps. A thread without an event dispatcher sleeps
// on the condition variable and looks for a new generation.
struct TPumps {
    std::mutex mutex;
    std::multiset<QAbstractEventDispatcher*> waiting;
    std::condition_variable changed;
    std::uint64_t generation = 0;
};

TPumps& Pumps() {
    static TPumps* pumps = new TPumps; // used by threads that may outlive static destruction
    return *pumps;
}

// Lists the calling thread's dispatcher while it pumps.
class TPumpRegistration {
public:
    explicit TPumpRegistration(QAbstractEventDispatcher* dispatcher) {
        std::lock_guard lock(Pumps().mutex);
        m_entry = Pumps().waiting.insert(dispatcher);
    }
    ~TPumpRegistration() {
        std::lock_guard lock(Pumps().mutex);
        Pumps().waiting.erase(m_entry);
    }
    TPumpRegistration(const TPumpRegistration&) = delete;
    TPumpRegistration& operator=(const TPumpRegistration&) = delete;

private:
    std::multiset<QAbstractEventDispatcher*>::iterator m_entry;
};

// Wakes the main thread's event loop and every PumpUntil. A thread waiting for a worker to end
// (WaitFor, or PumpUntil on Finished) has nothing else to wake it.
void WakeOnWorkerEnd() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher =
                QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
    }
    WakePumps();
}

std::atomic<int> threadObjects{0};

} // namespace

class TThread::TWorker : public QThread {
public:
    explicit TWorker(TThread* owner) : m_owner(owner) {
        // Emitted on the worker once isFinished() holds and after Finish set the finished flag.
        connect(this, &QThread::finished, this, &WakeOnWorkerEnd, Qt::DirectConnection);
    }

    // Wakes the worker's event loop (a worker pumping its events sees the terminated flag).
    void Wake() {
        std::lock_guard lock(m_wakeMutex);
        if (m_wake)
            QMetaObject::invokeMethod(
                m_wake, [] {}, Qt::QueuedConnection);
    }

protected:
    void run() override {
        QObject wake; // lives on this thread: a call posted to it wakes the thread's loop
        {
            std::lock_guard lock(m_wakeMutex);
            m_wake = &wake;
        }
        m_owner->Run();
        std::lock_guard lock(m_wakeMutex);
        m_wake = nullptr;
    }

private:
    TThread* m_owner;
    std::mutex m_wakeMutex;
    QObject* m_wake = nullptr;
};

namespace {

bool OnMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void SynchronizeWithMain(const std::function<void()>& method) {
    if (OnMainThread()) {
        method();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                method();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void MessageLoop() {
    if (QAbstractEventDispatcher::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WakePumps() {
    TPumps& pumps = Pumps();
    {
        std::lock_guard lock(pumps.mutex);
        ++pumps.generation;
        for (QAbstractEventDispatcher* dispatcher : pumps.waiting)
            dispatcher->wakeUp();
    }
    pumps.changed.notify_all();
}

namespace {

using Clock = std::chrono::steady_clock;

// PumpUntil on a thread that has no event loop: only WakePumps, the time-out and pollMs wake it.
bool WaitWithoutEvents(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TPumps& pumps = Pumps();
    std::unique_lock lock(pumps.mutex);
    for (;;) {
        const std::uint64_t seen = pumps.generation;
        lock.unlock();
        if (done())
            return true;
        const auto now = Clock::now();
        if (timeoutMs > 0 && now >= end)
            return false;
        const auto woken = [&] { return pumps.generation != seen; };
        lock.lock();
        if (timeoutMs <= 0 && pollMs <= 0) {
            pumps.changed.wait(lock, woken);
            continue;
        }
        auto until = timeoutMs > 0 ? end : now + std::chrono::milliseconds(pollMs);
        if (pollMs > 0)
            until = std::min(until, now + std::chrono::milliseconds(pollMs));
        pumps.changed.wait_until(lock, until, woken);
    }
}

} // namespace

bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return WaitWithoutEvents(done, timeoutMs, pollMs);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time-out is a single-shot timer, set again with what is left should it fire early.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QTimer poll;
    if (pollMs > 0)
        poll.start(pollMs);
    // A termination signal makes the descriptor readable; the tools' waits look at the signal.
    std::unique_ptr<QSocketNotifier> signalled;
    if (OnMainThread() && TerminationWakeFd() >= 0) {
        signalled = std::make_unique<QSocketNotifier>(TerminationWakeFd(), QSocketNotifier::Read);
        QObject::connect(signalled.get(), &QSocketNotifier::activated, signalled.get(),
                         &ClearTerminationWake);
    }
    TPumpRegistration registration(dispatcher);
    for (;;) {
        if (done())
            return true;
        if (timeoutMs > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return false;
            if (!deadline.isActive())
                deadline.start(int(left.count()));
        }
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

TThread::TThread(bool createSuspended) : m_worker(std::make_unique<TWorker>(this)) {
    ++threadObjects;
    if (!createSuspended)
        Resume();
}

TThread::~TThread() {
    if (m_started && !m_worker->isFinished()) {
        Terminate();
        if (OnMainThread())
            PumpUntil([this] { return m_worker->isFinished(); }, 0);
        m_worker->wait();
    }
    --threadObjects;
}

int TThread::Instances() {
    return threadObjects.load();
}

void TThread::Terminate() {
    m_terminated = true;
    m_worker->Wake();
    TerminateRequested();
}

QThread* TThread::Handle() const {
    return m_started ? m_worker.get() : nullptr;
}

void TThread::Resume() {
    if (m_started)
        return;
    m_started = true;
    m_worker->start();
}

int TThread::WaitFor() {
    if (!m_started)
        return ReturnValue;
    if (OnMainThread())
        PumpUntil([this] { return m_worker->isFinished(); }, 0);
    m_worker->wait();
    return ReturnValue;
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // A worker reports failures through its own end states; nothing escapes the thread.
    }
    Finish();
}

void TThread::Finish() {
    if (OnTerminate) {
        try {
            SynchronizeWithMain([this] { OnTerminate(this); });
        } catch (...) {
        }
    }
    m_finished = true;
    if (FreeOnTerminate && QCoreApplication::instance()) {
        // Deleted on the main thread once the QThread has really ended.
        QMetaObject::invokeMethod(
            m_worker.get(),
            [this] {
                m_worker->wait();
                delete this;
            },
            Qt::QueuedConnection);
    }
}

void TThread::Synchronize(const std::function<void()>& method) {
    SynchronizeWithMain(method);
}

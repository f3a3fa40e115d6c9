#include "platform/Thread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

namespace {

// Wakes the main thread's event loop. A main thread waiting for a worker to end (WaitFor, or
// PumpUntil on Finished) has nothing else to wake it: without this it would notice the end
// only on its next periodic round.
void WakeMainThread() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher =
                QAbstractEventDispatcher::instance(app->thread()))
            dispatcher->wakeUp();
    }
}

std::atomic<int> threadObjects{0};

} // namespace

class TThread::TWorker : public QThread {
public:
    explicit TWorker(TThread* owner) : m_owner(owner) {
        // Emitted on the worker once isFinished() holds and after Finish set the finished flag.
        connect(this, &QThread::finished, this, &WakeMainThread, Qt::DirectConnection);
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

bool PumpUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The timer wakes the blocking wait below so that conditions set by other threads and the
    // time-out are noticed; socket readiness and posted calls wake it at once.
    QTimer wake;
    if (dispatcher) {
        wake.setInterval(std::max(pollMs, 1));
        wake.start();
    }
    for (;;) {
        if (done())
            return true;
        if (timeoutMs > 0 && Clock::now() >= end)
            return false;
        if (dispatcher)
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(5);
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

#include "platform/Thread.h"

#include "support/NetTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TProbeThread : public TThread {
public:
    explicit TProbeThread(bool* destroyed = nullptr) : TThread(true), m_destroyed(destroyed) {}
    ~TProbeThread() override {
        TerminateAndWait();
        if (m_destroyed)
            *m_destroyed = true;
    }
    bool SyncOnMain = false;
    bool SawTerminate = false;
    bool WaitForTerminate = false;

protected:
    void Execute() override {
        Synchronize([this] {
            SyncOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        while (WaitForTerminate && !Terminated())
            QThread::msleep(1);
        SawTerminate = Terminated();
        ReturnValue = 7;
    }

private:
    bool* m_destroyed;
};

// Ends when told to, posting nothing to the main thread on the way.
class TQuietThread : public TThread {
public:
    TQuietThread() : TThread(true) {}
    ~TQuietThread() override { TerminateAndWait(); }

protected:
    void Execute() override {
        while (!Terminated())
            QThread::msleep(1);
    }
};

} // namespace

// A main thread asleep in its event loop while a worker ends learns of the end at once, not
// from some later event: waits on a worker (WaitFor, a tool's query) need no periodic poll.
TEST(TThreadTest, TheEndOfAWorkerWakesTheMainThread) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    TQuietThread thread;
    thread.Resume();
    MessageLoop();
    // The only other thing that wakes the loop below: it firing means nothing else did.
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { guardFired = true; });
    guard.start(10000);
    thread.Terminate();
    while (!thread.Finished() && !guardFired)
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(guardFired) << "the main thread slept on after the worker ended";
    thread.WaitFor();
}

TEST(TThreadTest, SynchronizeAndTerminateHandlerRunOnTheMainThread) {
    TProbeThread thread;
    bool handlerOnMain = false;
    thread.OnTerminate = [&](TThread* sender) {
        EXPECT_EQ(sender, &thread);
        handlerOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    EXPECT_TRUE(thread.Suspended());
    PumpFor([] { return false; }, 20);
    EXPECT_FALSE(thread.Finished()) << "a suspended thread ran";
    thread.Resume();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.SyncOnMain);
    EXPECT_TRUE(handlerOnMain);
}

TEST(TThreadTest, TerminateSetsTheFlagTheWorkerPolls) {
    TProbeThread thread;
    thread.WaitForTerminate = true;
    thread.Resume();
    PumpFor([] { return false; }, 30);
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.SawTerminate);
}

TEST(TThreadTest, FreeOnTerminateDeletesAfterTheHandler) {
    bool destroyed = false;
    bool handlerRan = false;
    auto* thread = new TProbeThread(&destroyed);
    thread->FreeOnTerminate = true;
    thread->OnTerminate = [&](TThread*) {
        handlerRan = true;
        EXPECT_FALSE(destroyed);
    };
    thread->Resume();
    ASSERT_TRUE(PumpFor([&] { return destroyed; }, 5000));
    EXPECT_TRUE(handlerRan);
}

TEST(TThreadTest, DestroyingARunningThreadTerminatesIt) {
    auto thread = std::make_unique<TProbeThread>();
    thread->WaitForTerminate = true;
    thread->Resume();
    PumpFor([] { return false; }, 20);
    thread.reset(); // must not hang
    SUCCEED();
}

TEST(MessageLoopTest, RunsWhatIsWaitingAndReturns) {
    int calls = 0;
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&] { ++calls; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &context, [&] { ++calls; }, Qt::QueuedConnection);
    MessageLoop();
    EXPECT_EQ(calls, 2);
    MessageLoop(); // an empty queue returns at once
    EXPECT_EQ(calls, 2);
}

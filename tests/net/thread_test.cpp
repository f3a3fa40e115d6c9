#include "platform/Thread.h"

#include "net/HttpProt.h"
#include "net/SmtpProt.h"
#include "net/WSocket.h"
#include "platform/Termination.h"
#include "support/NetTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

namespace {

// A server on 127.0.0.1 that takes connections (the kernel completes them) and never says a word.
class TSilentServer {
public:
    TSilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~TSilentServer() { ::close(m_fd); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Runs a blocking client call on a worker and counts how often the worker's event loop woke
// meanwhile, and its voluntary context switches (every sleep that ended).
class TWakeCounter : public TThread {
public:
    explicit TWakeCounter(std::function<bool(TThread&)> call) : TThread(true), m_call(call) {}
    ~TWakeCounter() override { TerminateAndWait(); }
    bool Result = false;
    int Wakes = 0;
    long Switches = 0;

protected:
    void Execute() override {
        const long before = VoluntarySwitches();
        int wakes = 0;
        const auto counting = QObject::connect(QAbstractEventDispatcher::instance(),
                                               &QAbstractEventDispatcher::awake, [&] { ++wakes; });
        Result = m_call(*this);
        QObject::disconnect(counting);
        Switches = VoluntarySwitches() - before;
        Wakes = wakes;
    }

private:
    static long VoluntarySwitches() {
        const std::string status = ReadFileText("/proc/thread-self/status");
        const std::string key = "\nvoluntary_ctxt_switches:";
        const std::size_t at = status.find(key);
        return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
    }
    std::function<bool(TThread&)> m_call;
};

} // namespace

// A worker waiting for a server that does not answer sleeps until the time-out or a terminate
// request; nothing wakes it in between (a periodic wake would cost a hundred in a second).
TEST(PumpUntilTest, AWorkerWaitingOnASilentServerSleepsUntilSomethingHappens) {
    TSilentServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    struct TCase {
        const char* name;
        bool terminated; // ended by Terminate after a moment instead of its one-second time-out
        std::function<bool(TThread&)> call;
    };
    const TCase cases[] = {
        {"socket line", false,
         [&](TThread&) {
             TWSocket socket;
             socket.MultiThreaded = true;
             socket.SetAddr("127.0.0.1");
             socket.SetPort(port);
             socket.SetProto("tcp");
             socket.Connect();
             std::string line;
             return socket.Wait(5, wsConnected) && !socket.ReadLine(1, line);
         }},
        {"HTTP get", false,
         [&](TThread&) {
             THttpCli http;
             http.MultiThreaded = true;
             http.Timeout = 1;
             http.URL = "http://127.0.0.1:" + port + "/";
             return !http.Get() && http.ReasonPhrase().rfind("Timeout", 0) == 0;
         }},
        {"SMTP greeting", false,
         [&](TThread&) {
             TSyncSmtpCli smtp;
             smtp.MultiThreaded = true;
             smtp.Timeout = 1;
             smtp.Host = "127.0.0.1";
             smtp.Port = port;
             return !smtp.ConnectSync() && smtp.ErrorMessage() == "426 Timeout";
         }},
        {"SMTP greeting, canceled", true,
         [&](TThread& thread) {
             TSyncSmtpCli smtp;
             smtp.MultiThreaded = true;
             smtp.Timeout = 60;
             smtp.Host = "127.0.0.1";
             smtp.Port = port;
             auto& counter = static_cast<TWakeCounter&>(thread);
             smtp.Canceled = [&counter] { return counter.Terminated(); };
             return !smtp.ConnectSync() && smtp.RequestResult() != 0;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TWakeCounter worker(c.call);
        worker.Resume();
        if (c.terminated) {
            PumpFor([] { return false; }, 500);
            worker.Terminate();
        }
        ASSERT_TRUE(PumpFor([&] { return worker.Finished(); }, 20000));
        EXPECT_TRUE(worker.Result);
        // The connection, the time-out or the terminate request, and the odd deferred call.
        EXPECT_LE(worker.Wakes, 10);
        EXPECT_LE(worker.Switches, 20);
    }
}

// What a wait on the main thread waits for wakes it at once, without a periodic look: a flag
// another thread sets (and wakes the waits for), and a termination signal in a tool's guarded
// work.
TEST(PumpUntilTest, WhatAWaitWaitsForWakesIt) {
    struct TCase {
        const char* name;
        std::function<void()> trigger; // runs on another thread
        std::function<bool()> happened;
    };
    std::atomic<bool> flag{false};
    DeferTerminationSignals();
    const TCase cases[] = {
        {"flag and WakePumps",
         [&] {
             flag = true;
             WakePumps();
         },
         [&] { return flag.load(); }},
        {"termination signal", [] { ::kill(::getpid(), SIGTERM); },
         [] { return TakeTerminationSignal() == SIGTERM; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTerminationGuard guard; // the signal waits for the wait instead of ending the process
        // The only other thing that ends the wait: it firing means nothing else did.
        bool guardFired = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] { guardFired = true; });
        limit.start(10000);
        std::thread trigger([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.trigger();
        });
        bool seen = false;
        EXPECT_TRUE(PumpUntil(
            [&] {
                seen = seen || c.happened();
                return seen || guardFired;
            },
            0));
        trigger.join();
        TakeTerminationSignal(); // one not seen must not end the test with the guard
        EXPECT_TRUE(seen);
        EXPECT_FALSE(guardFired) << "the wait slept on after what it waited for happened";
    }
}

// A termination signal that arrives during a guarded stretch of work ends the process only
// after the work; outside such a stretch it ends the process at once.
#include "platform/Termination.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a child process; returns the signal that ended it (0 when it exited).
int SignalEndingChild(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

TEST(Termination, ASignalWaitsForTheGuardedWork) {
    TTempDir dir;
    const std::string marker = dir.File("done");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::unlink(marker.c_str());
        const int ended = SignalEndingChild([&] {
            DeferTerminationSignals();
            {
                TTerminationGuard outer;
                {
                    TTerminationGuard inner;
                    ::raise(signal);
                }
                WriteFileText(marker, "finished"); // still running: the outer guard holds
            }
            WriteFileText(marker, "too far");
        });
        EXPECT_EQ(ended, signal);
        EXPECT_EQ(ReadFileText(marker), "finished") << signal;
    }
    // Unguarded, the signal ends the process where it arrives.
    ::unlink(marker.c_str());
    EXPECT_EQ(SignalEndingChild([&] {
                  DeferTerminationSignals();
                  ::raise(SIGTERM);
                  WriteFileText(marker, "too far");
              }),
              SIGTERM);
    EXPECT_EQ(ReadFileText(marker), "");
}

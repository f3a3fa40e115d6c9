/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that ends the process at once with the
 * signal's default while no TTerminationGuard is alive. Inside a guard, the handler records the
 * signal and writes to an eventfd so that an event loop wakes. The last guard to end then
 * re-raises the recorded signal, unless TakeTerminationSignal took it first.
 */
#include "platform/Termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_guards{0};
std::atomic<int> g_pending{0};
std::atomic<bool> g_installed{false};
std::atomic<int> g_wakeFd{-1};

[[noreturn]] void EndAsSignalled(int signal) {
    std::signal(signal, SIG_DFL);
    // Inside the handler the signal is blocked; let the raised one through.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void OnSignal(int signal) {
    if (g_guards.load() == 0)
        EndAsSignalled(signal);
    // Only the latest signal is kept: a second one inside a guard replaces the first.
    g_pending.store(signal);
    if (const int fd = g_wakeFd.load(); fd >= 0) {
        // errno is saved because write may change it under the code the signal interrupted.
        const int saved = errno;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        errno = saved;
    }
}

} // namespace

void DeferTerminationSignals() {
    if (g_wakeFd.load() < 0)
        g_wakeFd.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    g_installed.store(true);
}

int TakeTerminationSignal() {
    return g_pending.exchange(0);
}

int TerminationWakeFd() {
    return g_wakeFd.load();
}

void ClearTerminationWake() {
    const int fd = g_wakeFd.load();
    if (fd < 0)
        return;
    std::uint64_t count = 0;
    // Fails with EAGAIN when nothing was waiting, which leaves it as wanted.
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
}

TTerminationGuard::TTerminationGuard() {
    g_guards.fetch_add(1);
}

TTerminationGuard::~TTerminationGuard() {
    // fetch_sub returns the count before the decrement, so 1 means this was the outermost guard.
    if (g_guards.fetch_sub(1) == 1 && g_installed.load()) {
        const int signal = g_pending.exchange(0);
        if (signal != 0)
            EndAsSignalled(signal);
    }
}

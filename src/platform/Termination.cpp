#include "platform/Termination.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_guards{0};
std::atomic<int> g_pending{0};
std::atomic<bool> g_installed{false};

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
    g_pending.store(signal);
}

} // namespace

void DeferTerminationSignals() {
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

TTerminationGuard::TTerminationGuard() {
    g_guards.fetch_add(1);
}

TTerminationGuard::~TTerminationGuard() {
    if (g_guards.fetch_sub(1) == 1 && g_installed.load()) {
        const int signal = g_pending.exchange(0);
        if (signal != 0)
            EndAsSignalled(signal);
    }
}

// What happens when the user or the system asks the process to end (SIGINT, SIGTERM, SIGHUP).
// A tool defers the signal while it changes files that must stay whole, then ends as the
// signal asks. (The player turns these signals into its normal shutdown instead.)
#pragma once

// Handles SIGINT, SIGTERM and SIGHUP from now on: outside a TTerminationGuard the process ends
// at once as the signal's default would; inside one, it ends when the outermost guard ends.
void DeferTerminationSignals();

// The signal that arrived inside a guard and is still waiting (0: none), taken so that the
// guard's end no longer ends the process: for work that a signal cancels in order instead.
int TakeTerminationSignal();

// A descriptor that turns readable when a signal arrives inside a guard, for an event loop to
// wake on (-1 before DeferTerminationSignals); ClearTerminationWake makes it unreadable again
// (the signal itself stays for TakeTerminationSignal).
int TerminationWakeFd();
void ClearTerminationWake();

// Marks a stretch of work that a termination signal must not cut short. Nestable; costs two
// atomic operations when no handler is installed.
class TTerminationGuard {
public:
    TTerminationGuard();
    ~TTerminationGuard();
    TTerminationGuard(const TTerminationGuard&) = delete;
    TTerminationGuard& operator=(const TTerminationGuard&) = delete;
};

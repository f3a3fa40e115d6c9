/*
 * Holds the shared CDDB job state and starts a job thread whose end handler runs the caller's
 * callback and then empties the slot, the owner and the busy flag.
 */
#include "cddb/TunoraDataModule.h"

#include "platform/Thread.h"

TTunoraDataModule TunoraDataModule;
int CloseMatchIndex = -1;
std::atomic<bool> QuerySucceeded{false};

void StartCDDBJob(TThread& thread, TThread*& slot, void* owner, bool freeOnTerminate,
                  std::function<void(TThread& thread)> finished) {
    slot = &thread;
    TunoraDataModule.JobOwner = owner;
    TunoraDataModule.Busy = true;
    thread.FreeOnTerminate = freeOnTerminate;
    // slot is captured by reference, so it must outlive the thread.
    thread.OnTerminate = [&slot, finished = std::move(finished)](TThread* sender) {
        const auto clear = [&slot] {
            TunoraDataModule.Busy = false;
            slot = nullptr;
            TunoraDataModule.JobOwner = nullptr;
        };
        try {
            if (finished)
                finished(*sender);
        } catch (...) {
            clear();
            throw;
        }
        clear();
    };
    thread.Start();
}

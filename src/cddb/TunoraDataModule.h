// The CDDB job slots shared by the windows: at most one query or submission runs at a time.
#pragma once

#include <atomic>
#include <functional>

class TThread;

struct TTunoraDataModule {
    TThread* QueryThread = nullptr;
    TThread* SubmitThread = nullptr;
    TThread* BatchQueryThread = nullptr;
    TThread* BatchSubmitThread = nullptr;
    bool Busy = false;
    void* JobOwner = nullptr;       // the window that started the job
    TThread* SitesThread = nullptr; // the running fetch of the server list, apart from the jobs
};
extern TTunoraDataModule TunoraDataModule;

// The close match the user chose in the last query, -1 when none.
extern int CloseMatchIndex;

// Set by every finishing CDDB thread: true on success only. Written by the worker before it
// ends, read by its terminate handler on the main thread.
extern std::atomic<bool> QuerySucceeded;

// Starts thread as the running CDDB job in slot (one of the job slots above), with owner as
// its starter and the busy flag set. When it has ended, finished runs on the main thread and
// then the slot, the owner and the flag are cleared, also when finished throws.
void StartCDDBJob(TThread& thread, TThread*& slot, void* owner, bool freeOnTerminate,
                  std::function<void(TThread& thread)> finished);

// The CDDB job slots shared by the windows: at most one query or submission runs at a time.
#pragma once

#include <atomic>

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

// The CDDB job slots shared by the windows: at most one query or submission runs at a time.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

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

// How a window (or tunoractl) starts a CDDB job of kind TJob and learns its end.
template <class TJob> struct TJobStarter {
    // Main thread: every status text.
    std::function<void(const std::string& text)> ShowMessage;
    // Main thread: the user's choice among close matches, -1 for none (queries only).
    std::function<int(const std::vector<std::string>& matches)> ChooseCloseMatch;
    // Main thread, when the thread has ended, with QuerySucceeded.
    std::function<void(TJob& thread, bool succeeded)> Finished;
    void* Owner = nullptr; // recorded as the job's starter
    // The player lets the thread free itself; a caller that waits for it keeps it.
    bool FreeOnTerminate = true;
};

// Starts thread as the running job in slot with the starter's callbacks (StartCDDBJob).
template <class TJob>
TJob* StartJob(TJob* thread, TThread*& slot, const TJobStarter<TJob>& starter) {
    thread->OnShowMessage = starter.ShowMessage;
    thread->OnChooseCloseMatch = starter.ChooseCloseMatch;
    StartCDDBJob(*thread, slot, starter.Owner, starter.FreeOnTerminate,
                 [finished = starter.Finished](TThread& sender) {
                     if (finished)
                         finished(static_cast<TJob&>(sender), QuerySucceeded.load());
                 });
    return thread;
}

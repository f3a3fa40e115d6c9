// The library's maintenance as the CD manager window offers it: fixing references, removing
// pictures, the full integrity check, and backing up or restoring the database files as one
// archive. The window is a thin view (TCDManagerView); tests drive this class without one.
//
// Backup and restore run the archive on a worker thread while the calling thread runs its
// event loop, so that a window stays responsive and the player keeps playing; the view hears
// of the progress on the calling thread.
#pragma once

#include "albumdb/AlbumCheck.h"
#include "albumdb/AlbumDB.h"
#include "backup/Backup.h"
#include "foundation/TunoraUtils.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the manager shows. The base class keeps the values so that tests can read them back.
class TCDManagerView {
public:
    virtual ~TCDManagerView() = default;
    virtual void SetStatus(const std::string& text) { Status = text; }
    virtual void SetGauge(int minimum, int maximum, int position) {
        GaugeMin = minimum;
        GaugeMax = maximum;
        GaugePosition = position;
    }
    virtual void SetBusyCursor(bool busy) { BusyCursor = busy; }
    // A Yes/No question with a question icon and No as default; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) {
        Questions.push_back(caption + ": " + text);
        return Answer;
    }
    // An error box titled "Error" with an error icon.
    virtual void ShowError(const std::string& text) { Errors.push_back(text); }
    virtual void ShowProblems(const std::vector<TIntegrityProblem>& problems) {
        Problems = problems;
    }

    std::string Status;
    int GaugeMin = 0, GaugeMax = 100, GaugePosition = 0;
    bool BusyCursor = false;
    bool Answer = false;
    std::vector<std::string> Questions;
    std::vector<std::string> Errors;
    std::vector<TIntegrityProblem> Problems;
};

class TCDManager {
public:
    // Works on db, whose shared lists are the program's genres and artists.
    TCDManager(TAlbumDB& db, TCDManagerView& view);
    ~TCDManager();
    TCDManager(const TCDManager&) = delete;
    TCDManager& operator=(const TCDManager&) = delete;

    // The database files by the names they have in the data folder: the artists and genres
    // files, the index, the data file and the albums' MusicBrainz identifiers, in that order.
    TStringList DatabaseFiles() const;
    // The archive: "TUNORA.FBK" in the data folder.
    std::string ArchiveName() const;
    std::string DataFolder() const;

    // "&References": resets references to artists and genres that no longer exist and
    // maintains when any was found; returns the count.
    int FixReferences();
    // "Remove &pictures": after the user agreed, drops every picture and maintains; -1 when
    // the user said No.
    int RemovePictures();
    // "&Integrity": the full check of the library; the problems go to the view as well.
    std::vector<TIntegrityProblem> CheckIntegrity();
    // "&Backup": every database file into the archive. A new archive replaces the old one
    // only when it is complete.
    bool Backup();
    // "&Restore": the database files from the archive into the data folder, then the lists
    // and the library are opened again. A restore that fails or is cancelled puts the
    // previous files back. True when the archive's files are in place.
    bool Restore();
    // The question that names what a restore would bring back: the archive, when it was
    // made and how many albums it holds. Empty when the archive cannot be read (the restore
    // then says why).
    std::string RestoreQuestion();

    // While Backup or Restore runs (the caller's event loop turns meanwhile).
    bool Busy() const { return m_busy; }
    // Asks the running backup or restore to stop in order.
    void Cancel() { m_cancel = true; }

    // Set by fix, remove pictures and restore: albums may have changed.
    bool LibraryChanged() const { return m_libraryChanged; }
    // Whether a restore ran, and whether the library was open again after it.
    bool RestoreRan() const { return m_restoreRan; }
    bool ReopenedAfterRestore() const { return m_reopened; }
    // The archive's error of the last backup or restore ("" when none), for the log and tests.
    const std::string& LastError() const { return m_lastError; }

    TBackupFile& TunoraBackupFile() { return m_archive; }

private:
    class TBusyCursor;
    // Runs job on a worker while the calling thread's event loop turns; the archive's events
    // reach the view on this thread.
    bool RunArchiveJob(const std::function<bool(TBackupFile&)>& job);
    void ShowPassProgress(int position, int total);
    // Runs a pass over the albums with its progress shown, then maintains the database when
    // the pass changed anything.
    int RunPass(const char* working, TAlbumDB::TProgressEvent& progress,
                const std::function<int()>& pass, const char* doneFormat);
    void ShowArchiveProgress(int percent);
    void ErrorDisplay();
    // Loads the lists and opens the library; with report a failure is logged and shown.
    bool ReopenLibrary(bool report);

    TAlbumDB& m_db;
    TCDManagerView& m_view;
    TBackupFile m_archive;
    std::unique_ptr<QObject> m_context; // receives the worker's notices on this thread
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_lastPercent{-1};
    std::mutex m_errorLock;
    std::string m_lastError;
    int m_shownPercent = -1;
    bool m_libraryChanged = false;
    bool m_restoreRan = false;
    bool m_reopened = true;
};

#include "library/CDManager.h"

#include "albumdb/AlbumDB.h"
#include "cddb/MusicBrainzLookup.h"
#include "foundation/SharedServices.h"
#include "library/LibraryEvents.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Printf(const char* format, int a, int b = 0, int c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// How much lower the archive job's threads run than the window's thread.
constexpr int JobNiceness = 10;

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

class TCDManager::TBusyCursor {
public:
    explicit TBusyCursor(TCDManagerView& view) : m_view(view) { m_view.SetBusyCursor(true); }
    ~TBusyCursor() { m_view.SetBusyCursor(false); }

private:
    TCDManagerView& m_view;
};

TCDManager::TCDManager(TAlbumDB& db, TCDManagerView& view)
    : m_db(db), m_view(view), m_context(std::make_unique<QObject>()) {
    m_archive.BackupTitle = "Tunora Database";
    m_archive.SetBackupMode(bmAll);
    m_archive.CompressionLevel = clMax;
    m_archive.RestoreMode = rmAll;
    m_archive.MaxSize = 0;
    m_archive.SetArchiveFlag = false;
    m_archive.RestoreFullPath = false;
    m_archive.SaveFileID = true;
}

TCDManager::~TCDManager() {
    m_db.OnFixProgress = nullptr;
    m_db.OnRemovePicturesProgress = nullptr;
}

std::string TCDManager::DataFolder() const {
    std::string folder = m_db.Directory.empty() ? ProgramDirectory() : m_db.Directory;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

TStringList TCDManager::DatabaseFiles() const {
    const std::string folder = DataFolder();
    return {m_db.SharedBandsFileName.empty() ? folder + "BANDS.BND" : m_db.SharedBandsFileName,
            m_db.SharedGenresFileName.empty() ? folder + "MCAT.MCF" : m_db.SharedGenresFileName,
            folder + m_db.BaseName() + ".IDX", folder + m_db.BaseName() + ".FDB",
            MusicBrainzIDsFile(folder.substr(0, folder.size() - 1))};
}

std::string TCDManager::ArchiveName() const {
    return DataFolder() + "TUNORA.FBK";
}

void TCDManager::ShowPassProgress(int position, int total) {
    const int percent = PercentRatio(position, total);
    // One album is quick: the view hears of every new percent and of the last album.
    if (percent == m_shownPercent && position != total)
        return;
    m_shownPercent = percent;
    m_view.SetStatus(Printf("%d album of %d, %d%% done", position, total, percent));
    m_view.SetGauge(0, total, position);
}

int TCDManager::RunPass(const char* working, TAlbumDB::TProgressEvent& progress,
                        const std::function<int()>& pass, const char* doneFormat) {
    TBusyCursor busy(m_view);
    m_view.SetStatus(working);
    m_shownPercent = -1;
    progress = [this](TAlbumDB&, int position, int total) { ShowPassProgress(position, total); };
    int count = 0;
    try {
        count = pass();
    } catch (...) {
        progress = nullptr;
        throw;
    }
    m_libraryChanged = true;
    progress = nullptr;
    const std::string status = Printf(doneFormat, count);
    m_view.SetStatus(status);
    if (count > 0) {
        m_view.SetStatus(status + " : Maintaining");
        m_db.Maintain();
    }
    return count;
}

int TCDManager::FixReferences() {
    return RunPass(
        "Fixing albums", m_db.OnFixProgress, [this] { return m_db.FixDatabase(3); },
        "%d errors found and fixed");
}

int TCDManager::RemovePictures() {
    if (!m_view.AskYesNo("You chose to remove some database elements.\r\nAre you sure?",
                         "Compact database"))
        return -1;
    return RunPass(
        "Compacting albums", m_db.OnRemovePicturesProgress,
        [this] { return m_db.RemovePictures(1); }, "%d items removed");
}

std::vector<TIntegrityProblem> TCDManager::CheckIntegrity() {
    TBusyCursor busy(m_view);
    m_view.SetStatus("Checking albums");
    m_shownPercent = -1;
    const auto problems = ::CheckIntegrity(
        m_db, [this](int position, int total) { ShowPassProgress(position, total); });
    m_view.SetStatus(Printf("%d problems found", int(problems.size())));
    m_view.ShowProblems(problems);
    return problems;
}

void TCDManager::ShowArchiveProgress(int percent) {
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    m_view.SetGauge(0, 100, percent);
    m_view.SetStatus(Printf("Performing Backup/Restore : %d%% done", percent));
}

void TCDManager::ErrorDisplay() {
    m_view.SetStatus("Error during backup/restore");
    m_view.SetBusyCursor(false);
}

bool TCDManager::RunArchiveJob(const std::function<bool(TBackupFile&)>& job) {
    m_cancel = false;
    m_lastPercent = -1;
    m_shownPercent = -1;
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_lastError.clear();
    }
    QObject* context = m_context.get();
    m_archive.OnProgress = [this, context](TBackupFile*, const std::string&, int percent,
                                           bool& continueJob) {
        if (m_cancel)
            continueJob = false;
        if (m_lastPercent.exchange(percent) != percent)
            QMetaObject::invokeMethod(
                context, [this, percent] { ShowArchiveProgress(percent); }, Qt::QueuedConnection);
    };
    m_archive.OnError = [this](TBackupFile*, int, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_lastError = text;
    };
    m_busy = true;
    bool result = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != context->thread()) {
        result = job(m_archive);
    } else {
        QEventLoop loop;
        std::thread worker([&] {
            // The job and the compressing threads it starts yield to the window's thread, so
            // that the window stays responsive on a busy machine.
            ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)),
                          std::min(19, ::getpriority(PRIO_PROCESS, 0) + JobNiceness));
            try {
                result = job(m_archive);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(m_errorLock);
                m_lastError = e.what();
                result = false;
            }
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
    }
    // The notices still on their way are shown before the job counts as ended.
    QCoreApplication::sendPostedEvents(context);
    m_busy = false;
    if (!result && m_lastError.empty())
        m_lastError = m_cancel ? "cancelled" : "stopped";
    return result;
}

bool TCDManager::Backup() {
    if (m_busy)
        return false;
    TBusyCursor busy(m_view);
    m_view.SetStatus("Performing backup");
    m_view.SetGauge(0, 100, 0);
    // Pending changes go into the files first: an archive of a data file whose records still
    // wait in the update file would not open after a restore.
    if (m_db.Opened()) {
        bool ready = false;
        try {
            m_db.SaveSharedLists();
            ready = m_db.Maintain();
        } catch (const std::exception& e) {
            LogMessage(std::string("Backup: ") + e.what());
        }
        if (!ready) {
            m_lastError = "Couldn't maintain database";
            ErrorDisplay();
            return false;
        }
    }
    // Written beside the archive and put in its place only when complete, so that a failed
    // backup neither leaves a half archive nor destroys the last good one.
    const std::string archiveName = ArchiveName();
    const std::string partial = archiveName + ".new";
    std::remove(partial.c_str());
    // The identifiers' file exists only once a disc was looked up on MusicBrainz.
    TStringList files = DatabaseFiles();
    files.erase(std::remove_if(files.begin() + 4, files.end(),
                               [](const std::string& file) { return !FileExists(file); }),
                files.end());
    // Replacing the last archive frees its space, which takes a while for a large one: that
    // happens on the job's thread too, not on the window's.
    bool archived = false, renamed = false;
    bool ok = RunArchiveJob([&](TBackupFile& archive) {
        archived = archive.Backup(partial, files);
        renamed = archived && std::rename(partial.c_str(), archiveName.c_str()) == 0;
        return renamed;
    });
    if (archived && !renamed) {
        m_lastError = BackupErrorText(beCannotWriteArchive);
        ok = false;
    }
    if (!ok) {
        std::remove(partial.c_str());
        LogMessage("Backup couldn't be performed: " + m_lastError);
        ErrorDisplay();
    }
    return ok;
}

bool TCDManager::ReopenLibrary(bool report) {
    try {
        m_db.LoadSharedLists();
        m_db.Open();
        return true;
    } catch (const std::exception& e) {
        m_db.Release();
        LogMessage(std::string("Opening the database after a restore: ") + e.what());
        if (report) {
            LogMessage("Couldn't reopen database");
            m_view.ShowError("Error reopening database");
        }
        return false;
    }
}

std::string TCDManager::RestoreQuestion() {
    std::vector<TArchiveEntry> entries;
    if (m_busy || !m_archive.ArchiveList(ArchiveName(), entries))
        return std::string();
    std::int32_t made = 0;
    std::uint64_t albums = 0;
    for (const auto& entry : entries) {
        if (SameText(LeafOf(entry.Name), m_db.BaseName() + ".FDB"))
            made = entry.FileDate;
        // The archived index holds one 12-byte entry per album after its 40-byte header.
        if (SameText(LeafOf(entry.Name), m_db.BaseName() + ".IDX") && entry.Size >= 40)
            albums = (entry.Size - 40) / 12;
    }
    std::string when;
    if (made != 0) {
        const std::time_t time = std::time_t(FileDateToDateTime(made));
        std::tm local{};
        char text[32];
        if (localtime_r(&time, &local) &&
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local))
            when = std::string(", made ") + text;
    }
    return "Restore the library from the archive " + ArchiveName() + when + ", holding " +
           std::to_string(albums) + (albums == 1 ? " album" : " albums") +
           "?\r\nThe albums, genres and artists of the library now are replaced by the "
           "archive's.";
}

bool TCDManager::Restore() {
    if (m_busy)
        return false;
    m_libraryChanged = true;
    m_restoreRan = true;
    m_reopened = true;
    m_view.SetStatus("Restoring albums");
    TBusyCursor busy(m_view);
    m_view.SetGauge(0, 100, 0);
    const TStringList files = DatabaseFiles();

    if (m_db.Opened()) {
        try {
            m_db.SaveSharedLists();
            m_db.Close(true);
        } catch (const std::exception& e) {
            // The files stay as they are; the restore replaces them anyway.
            LogMessage(std::string("Closing the database before a restore: ") + e.what());
            m_db.Release();
        }
    }
    std::vector<bool> existed;
    for (const auto& file : files)
        existed.push_back(FileExists(file));
    RenameToBackup(files);

    // Whatever folders the archive recorded, its database files go to the data folder under
    // the names the library uses (an archive from a system without case in file names holds
    // "tunora.fdb"); anything else it holds is left out.
    std::vector<char> restored(files.size(), 0);
    m_archive.OnRestoreFile = [&](TBackupFile*, std::string& target, std::int32_t,
                                  bool& doRestore) {
        const std::string leaf = LeafOf(target);
        bool known = false;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (SameText(leaf, LeafOf(files[i]))) {
                target = files[i];
                restored[i] = 1;
                known = true;
            }
        doRestore = doRestore && known;
    };
    const std::string folder = DataFolder();
    bool ok =
        RunArchiveJob([&](TBackupFile& archive) { return archive.Restore(ArchiveName(), folder); });
    m_archive.OnRestoreFile = nullptr;
    if (ok && !(restored[2] && restored[3])) {
        m_lastError = "the archive holds no library";
        ok = false;
    }
    if (ok) {
        // A list the archive did not hold stays as it was.
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!restored[i])
                RestoreFromBackup({files[i]});
        // Files that do not open as a library count as a failed restore: the previous ones
        // are still beside them.
        if (!ReopenLibrary(false)) {
            m_lastError = "the restored library does not open";
            ok = false;
        }
    }
    if (ok) {
        // Removing the previous files frees their space, which takes a while for a large
        // library: not on the window's thread.
        TStringList previous;
        for (std::size_t i = 0; i < files.size(); ++i)
            if (restored[i])
                previous.push_back(BackupName(files[i]));
        RunArchiveJob([&previous](TBackupFile&) {
            for (const auto& name : previous)
                std::remove(name.c_str());
            return true;
        });
        m_reopened = true;
    } else {
        LogMessage("Restore couldn't be performed: " + m_lastError);
        ErrorDisplay();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (existed[i])
                RestoreFromBackup({files[i]});
            else if (restored[i])
                std::remove(files[i].c_str());
        }
        m_reopened = ReopenLibrary(true);
    }
    emit TLibraryEvents::Instance().LibraryReloaded(m_reopened);
    return ok;
}

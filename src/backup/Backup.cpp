// What the backup and restore jobs share on the component: the job's state and counters,
// progress, volume prompts, error reports, volume names and the incremental-mode state file.
#include "backup/Backup.h"

#include "backup/ArchiveFlags.h"
#include "backup/ArchiveVolumes.h"
#include "backup/BackupFormat.h"
#include "backup/BackupPlatform.h"

#include <algorithm>
#include <sys/stat.h>

using namespace BackupInternal;

// A function-local static, created on first call and shared by every TBackupFile, so prompts
// installed once serve all jobs.
TBackupPrompts& BackupPrompts() {
    static TBackupPrompts prompts;
    return prompts;
}

TBackupFile::TBackupFile() = default;
TBackupFile::~TBackupFile() = default;

// Returning to bmAll leaves SetArchiveFlag as it was; only incremental mode forces it on.
void TBackupFile::SetBackupMode(TBackupMode mode) {
    m_BackupMode = mode;
    if (mode == bmIncremental)
        SetArchiveFlag = true;
}

// A dot counts only if it follows the last slash. Example: "/d/a.b/arc.bak" with volume 2 gives
// "/d/a.b/arc.002". For "/d/a.b/arc" the dot at index 4 comes before the slash at 6, so the whole
// name is kept and ".002" is appended.
std::string TBackupFile::VolumeFileName(const std::string& archiveName, int volume) {
    // The archive name with its extension (from the last dot of the last part) replaced.
    const std::size_t slash = archiveName.rfind('/');
    const std::size_t dot = archiveName.rfind('.');
    const std::string base =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            ? archiveName.substr(0, dot)
            : archiveName;
    return base + "." + ThreeDigits(volume);
}

std::string TBackupFile::FlagsFile() const {
    return ArchiveFlagsFile.empty() ? DefaultArchiveFlagsFile() : ArchiveFlagsFile;
}

void TBackupFile::StartJob() {
    m_Busy = true;
    m_Continue = true;
    m_Error = beNone;
    m_ErrorFile.clear();
    m_ErrorReason.clear();
    m_TotalBytes = 0;
    m_BytesDone = 0;
    m_FileCount = 0;
    m_FilesDone = 0;
    m_CurrentFile.clear();
    m_Volume = 0;
}

// Only the first error of a job is kept; later calls are ignored, so the report names what failed
// first. StartJob clears it for the next job.
void TBackupFile::RecordError(int error, const std::string& fileName, const std::string& reason) {
    if (m_Error == beNone) {
        m_Error = error;
        m_ErrorFile = fileName;
        m_ErrorReason = reason;
    }
}

// The stream name has no files to recover, so it succeeds at once.
bool TBackupFile::RecoverArchive(const std::string& archiveName) {
    if (archiveName == BackupStreamName)
        return true;
    std::string error;
    if (RecoverVolumes(archiveName, &error))
        return true;
    BackupLog("Backup: " + error);
    return false;
}

// Reports 100% before clearing Busy. An error goes to OnError if set, otherwise to the installed
// ShowError prompt, and otherwise to the log with its file and reason.
void TBackupFile::EndJob() {
    Progress("", 100);
    m_Busy = false;
    if (m_Error == beNone)
        return;
    const std::string text = BackupErrorText(m_Error);
    if (OnError) {
        OnError(this, m_Error, text);
    } else if (BackupPrompts().ShowError) {
        BackupPrompts().ShowError(text);
    } else {
        BackupLog("Backup: " + text + (m_ErrorFile.empty() ? "" : " (" + m_ErrorFile + ")") +
                  (m_ErrorReason.empty() ? "" : ": " + m_ErrorReason));
    }
}

// A handler that clears cont stops the job. m_Continue stays false until the next StartJob, even
// if a later call leaves cont set.
bool TBackupFile::Progress(const std::string& fileName, int percent) {
    if (OnProgress) {
        bool cont = true;
        OnProgress(this, fileName, std::clamp(percent, 0, 100), cont);
        if (!cont)
            m_Continue = false;
    }
    return m_Continue;
}

// The volume number is narrowed to 16 bits for the handler; a refusal stops the job like a cancel.
bool TBackupFile::NeedDisk(int volume) {
    bool cont = true;
    if (OnNeedDisk)
        OnNeedDisk(this, std::uint16_t(volume), cont);
    else if (BackupPrompts().AskOkCancel)
        cont = BackupPrompts().AskOkCancel(DiskPrompt(volume));
    else
        cont = false; // nobody to ask: the job stops in order
    if (!cont)
        m_Continue = false;
    return cont;
}

// A file that cannot be stat'ed, is absent from the state file, or whose recorded state differs
// from its current one counts as changed.
bool TBackupFile::HasArchiveFlag(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return true;
    const auto flags = LoadFlags(FlagsFile());
    const auto it = flags.find(fileName);
    return it == flags.end() || !(it->second == RecordOf(st));
}

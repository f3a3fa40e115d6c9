// TBackupFile: writes sets of files into a compressed archive that may span several volumes,
// and restores such archives.
//
// Archive layout (integers 32-bit little-endian):
//   header (first volume only): title length, title, total bytes, number of files
//   entries: name length (0 ends the archive), name, then for files a packed file date and a
//   data section. A data section is "EC2\0" followed by chunk records (n > 0: one zlib stream
//   inflating to at most 16384 bytes; n < 0: -n stored bytes; 0 ends the section), or
//   "ECS\0", a byte count and LZRW1-KH blocks. The entry "NEXT:DISK" + three digits ends a
//   volume; the next volume (the archive name with the digits as its extension) starts with a
//   data section that continues the interrupted file.
//
// Where the component lives (src/backup):
//   Backup.h, Backup.cpp        this interface; job state, progress, prompts, error reports,
//                               volume names
//   BackupFormat.h/.cpp         what writer and reader share: signatures, entry names, bounds,
//                               integers, error texts, packed file dates
//   ArchiveWriter.h             archive output: a volume file or the caller's stream
//   ArchiveVolumes.h/.cpp       volumes written aside and put in place together; what a
//                               killed backup left is finished or removed by the next job
//   ArchiveReader.h             archive input: a volume file or the caller's stream
//   ChunkCompressor.h/.cpp      the parallel compressor: chunks deflated, LZRW1-KH compressed
//                               or inflated on worker threads, taken back in order
//   ArchiveFlags.h/.cpp         incremental mode's state file (our archive attribute)
//   BackupPatterns.cpp          patterns (wildcards, " /s") expanded to files
//   BackupJob.cpp               the backup job: read ahead, compress, write, switch volumes
//   RestoreJob.cpp              the restore job and archive listing
//   BackupPlatform.h/.cpp       event loop, default state-file place and log of the program
//   Lzrw1kh.h/.cpp              the LZRW1-KH block compressor of old archives
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

enum TBackupMode { bmAll, bmIncremental };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };

class TBackupFile;

using TProgressEvent = std::function<void(TBackupFile* sender, const std::string& fileName,
                                          int percent, bool& continueJob)>;
using TNeedDiskEvent =
    std::function<void(TBackupFile* sender, std::uint16_t diskID, bool& continueJob)>;
using TRestoreFileEvent = std::function<void(TBackupFile* sender, std::string& fileName,
                                             std::int32_t fileDate, bool& doRestore)>;
using TBackupErrorEvent =
    std::function<void(TBackupFile* sender, int error, const std::string& errString)>;

// Error numbers reported through OnError.
enum : int {
    beNone = 0,
    beCannotReadFile = 1,
    beOverwriteFailed = 2,
    beCannotReadArchive = 3,
    beCannotWriteArchive = 4,
    beInvalidArchiveType = 5,
    beCompressionError = 6,
    beCannotCreateFileIDs = 7,
};
// The fixed text of an error number ("" for 0 and unknown numbers).
std::string BackupErrorText(int error);

// The archive name that makes Backup write to OutputStream and Restore read InputStream.
inline const std::string BackupStreamName = ":STREAM";
constexpr int BackupChunkSize = 16384;

// Packed DOS date and time (local time, 2-second steps), the file date form of archives.
std::int32_t DateTimeToFileDate(std::int64_t unixTime);
std::int64_t FileDateToDateTime(std::int32_t fileDate);

// One entry of an archive as ArchiveList reports it.
struct TArchiveEntry {
    std::string Name;
    std::int32_t FileDate = 0;
    std::uint64_t Size = 0; // unpacked bytes, all volumes together
};

// Process-wide prompts used when a job has no OnNeedDisk or OnError handler. The window layer
// installs message boxes; without them a volume prompt is cancelled and an error is logged.
struct TBackupPrompts {
    std::function<bool(const std::string& text)> AskOkCancel;
    std::function<void(const std::string& text)> ShowError;
};
TBackupPrompts& BackupPrompts();

class TBackupFile {
public:
    TBackupFile();
    ~TBackupFile();
    TBackupFile(const TBackupFile&) = delete;
    TBackupFile& operator=(const TBackupFile&) = delete;

    // Published properties.
    std::string Version() const { return "3.00"; }
    std::string BackupTitle;
    TBackupMode BackupMode() const { return m_BackupMode; }
    // bmIncremental also turns SetArchiveFlag on.
    void SetBackupMode(TBackupMode mode);
    TCompressionLevel CompressionLevel = clFastest;
    TRestoreMode RestoreMode = rmAll;
    std::int32_t MaxSize = 0; // bytes per volume; 0 = one volume of any size
    bool SetArchiveFlag = false;
    bool RestoreFullPath = false;
    bool SaveFileID = false;
    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    TBackupErrorEvent OnError;

    // Streams used with the archive name ":STREAM" (no volume switching with streams).
    std::istream* InputStream = nullptr;
    std::ostream* OutputStream = nullptr;

    // Writes data sections as LZRW1-KH blocks ("ECS") instead of zlib chunks.
    bool WriteLzrw1kh = false;
    // Where incremental mode keeps what a backup last saw of each file (our stand-in for the
    // archive attribute); empty = "ArchiveFlags.lst" in the data folder.
    std::string ArchiveFlagsFile;
    // Worker threads compressing chunks; 0 = one per processor.
    unsigned Threads = 0;

    // Patterns are paths with wildcards (* and ?) in the last part, optionally followed by
    // " /s" to search subfolders too. True when the archive was completed.
    bool Backup(const std::string& archiveName, const std::vector<std::string>& patterns);
    // An empty destination restores every file to its archived full path.
    bool Restore(const std::string& archiveName, const std::string& destination);
    // The entries of an archive (file-list entry included), following its volumes.
    bool ArchiveList(const std::string& archiveName, std::vector<TArchiveEntry>& entries);

    // The files Backup would take for these patterns, in order.
    std::vector<std::string> ExpandPatterns(const std::vector<std::string>& patterns);
    // Whether the file counts as changed since a backup last cleared its flag.
    bool HasArchiveFlag(const std::string& fileName);

    // Run-time state.
    bool Busy() const { return m_Busy; }
    int ErrorCode() const { return m_Error; }
    std::string ErrorString() const { return BackupErrorText(m_Error); }
    // The file the last error concerns ("" when none).
    const std::string& ErrorFileName() const { return m_ErrorFile; }
    // Why, when the error number says too little: a volume limit too small for the archive,
    // a volume chain that loops ("" otherwise).
    const std::string& ErrorReason() const { return m_ErrorReason; }
    std::uint64_t TotalBytes() const { return m_TotalBytes; }
    std::uint64_t BytesDone() const { return m_BytesDone; }
    int FileCount() const { return m_FileCount; }
    int FilesDone() const { return m_FilesDone; }
    const std::string& CurrentFile() const { return m_CurrentFile; }
    int VolumeNumber() const { return m_Volume; }
    // The name of volume number (1, 2, ...): the archive name with the three digits as its
    // extension.
    static std::string VolumeFileName(const std::string& archiveName, int volume);
    // A backup writes its volumes aside and puts them in place once all are complete. This
    // finishes the sets of backups of the archive killed after completing them and removes
    // what those killed before left (Backup, Restore and ArchiveList do it themselves).
    // False when that failed.
    static bool RecoverArchive(const std::string& archiveName);

private:
    friend class TBackupJob;
    friend class TRestoreJob;

    void StartJob();
    void EndJob();
    void RecordError(int error, const std::string& fileName, const std::string& reason = "");
    bool Progress(const std::string& fileName, int percent);
    bool NeedDisk(int volume);
    std::string FlagsFile() const;

    TBackupMode m_BackupMode = bmAll;
    bool m_Busy = false;
    bool m_Continue = true;
    int m_Error = 0;
    std::string m_ErrorFile;
    std::string m_ErrorReason;
    std::uint64_t m_TotalBytes = 0;
    std::uint64_t m_BytesDone = 0;
    int m_FileCount = 0;
    int m_FilesDone = 0;
    std::string m_CurrentFile;
    int m_Volume = 0;
};

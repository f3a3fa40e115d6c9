// The restore job and archive listing: reads entries and data sections across volumes,
// expands zlib chunks on the workers (LZRW1-KH blocks in place) and writes each restored
// file under a temporary name, renaming it over its target only once it is whole. The
// temporary names carry the restoring process's id, so that the next restore into a folder
// removes those a killed one left.
//
// Sections:
//   sinks         where a data section goes: counted only (listing) or into a file written aside
//                 and renamed over its target when whole
//   names         the temporary names of restored files, drive names and path pieces
//   the job       TRestoreJob: Run reads the entries across volumes; volumes and their header;
//                 where an entry goes and whether it is restored; stale temporaries; data sections
//                 and their chunks
//   entry points  TBackupFile::Restore and ArchiveList
#include "backup/Backup.h"

#include "backup/ArchiveReader.h"
#include "backup/ArchiveVolumes.h"
#include "backup/BackupFormat.h"
#include "backup/BackupPlatform.h"
#include "backup/ChunkCompressor.h"
#include "backup/Lzrw1kh.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace BackupInternal;
namespace fs = std::filesystem;

namespace {

// ---- sinks

// Where expanded bytes go: a restored file, or nowhere (skipped files, listings).
class TDataSink {
public:
    virtual ~TDataSink() = default;
    // Returns false when the bytes could not be stored; Emit turns that into a job error naming
    // the file.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Sums sizes without keeping data, so a listing learns each entry's expanded size.
class TCountingSink : public TDataSink {
public:
    bool Write(const std::uint8_t*, std::size_t size) override {
        Count += size;
        return true;
    }
    std::uint64_t Count = 0;
};

// A file being restored: written under a temporary name beside its target and renamed over
// it only when all its data (on every volume) arrived, so that a damaged archive or a
// cancelled job never leaves a truncated file under the real name.
class TPendingFile : public TDataSink {
public:
    // Takes ownership of dirFd, which Discard closes. leaf is the name inside that folder; target
    // is the full path used in messages.
    TPendingFile(int dirFd, std::string leaf, std::string target, std::int32_t date)
        : m_DirFd(dirFd), m_Leaf(std::move(leaf)), Target(std::move(target)), m_Date(date) {}
    // Dropping a file that was never committed removes its temporary.
    ~TPendingFile() override { Discard(); }

    // ".<name>.<process id>.<8 hex digits>.part" beside the target.
    bool Create() {
        std::random_device random;
        // O_EXCL makes a name clash fail with EEXIST, and only then is another random name tried,
        // up to 100 times; any other error gives up at once.
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[48];
            std::snprintf(suffix, sizeof suffix, ".%ld.%08x.part", long(::getpid()),
                          unsigned(random()));
            std::string name(1, '.');
            // At most 200 characters of the leaf are used, which bounds the length of the
            // temporary name.
            name.append(m_Leaf, 0, 200);
            name.append(suffix);
            const int fd =
                ::openat(m_DirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                m_Fd = fd;
                m_Temp = std::move(name);
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        // Buffers up to 1 << 18 bytes before writing. A larger single write is still appended
        // whole after the flush.
        if (m_Buffer.size() + size > BufferSize && !Flush())
            return false;
        m_Buffer.insert(m_Buffer.end(), data, data + size);
        return true;
    }

    // Flushes, dates and renames the file over its target.
    bool Commit() {
        // Gives false once the descriptor is closed or when the last buffered bytes cannot be
        // written.
        if (m_Fd < 0 || !Flush())
            return false;
        // Both access and modification times take the archived date; a failure here is not
        // reported.
        const struct timespec times[2] = {{time_t(FileDateToDateTime(m_Date)), 0},
                                          {time_t(FileDateToDateTime(m_Date)), 0}};
        ::futimens(m_Fd, times);
        const int rc = ::close(m_Fd);
        m_Fd = -1;
        // Renaming within one folder replaces the target in a single step. On failure the
        // temporary is removed and the existing target is left as it was.
        if (rc != 0 || ::renameat(m_DirFd, m_Temp.c_str(), m_DirFd, m_Leaf.c_str()) != 0) {
            ::unlinkat(m_DirFd, m_Temp.c_str(), 0);
            m_Temp.clear();
            return false;
        }
        m_Temp.clear();
        return true;
    }

    // Can be called more than once: each handle is set to -1 and the name is cleared. After
    // Commit, it only closes the folder descriptor.
    void Discard() {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
        if (!m_Temp.empty())
            ::unlinkat(m_DirFd, m_Temp.c_str(), 0);
        m_Temp.clear();
        if (m_DirFd >= 0)
            ::close(m_DirFd);
        m_DirFd = -1;
    }

private:
    static constexpr std::size_t BufferSize = 1 << 18;
    bool Flush() {
        if (m_Buffer.empty())
            return true;
        // On failure the buffer is kept, and Commit reports false.
        if (!WriteFully(m_Fd, m_Buffer.data(), m_Buffer.size()))
            return false;
        m_Buffer.clear();
        return true;
    }

    int m_DirFd;
    std::string m_Leaf;

public:
    // The job reads this for messages and to continue the file on the next volume.
    std::string Target;

private:
    std::int32_t m_Date;
    int m_Fd = -1;
    std::string m_Temp;
    std::vector<std::uint8_t> m_Buffer;
};

// ---- names

// The process id in the name of a file being restored (see TPendingFile::Create); false for
// other names.
bool PartFileWriter(const std::string& name, long& pid) {
    const std::string suffix = ".part";
    // The name must start with a dot and end in ".part" after 8 hex digits. For
    // ".a.txt.1234.0000abcd.part", hex points at "0000abcd", the digits "1234" sit between two
    // dots, and pid becomes 1234.
    if (name.size() < 1 + 1 + 2 + 9 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::size_t hex = name.size() - suffix.size() - 8;
    for (std::size_t i = hex; i < hex + 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    if (name[hex - 1] != '.')
        return false;
    const std::size_t end = hex - 1;
    std::size_t start = end;
    // Reads at most 10 digits backwards, and start > 2 leaves at least a dot and one name
    // character in front.
    while (start > 2 && end - start < 10 &&
           std::isdigit(static_cast<unsigned char>(name[start - 1])))
        --start;
    if (start == end || name[start - 1] != '.' || start < 3)
        return false;
    pid = std::stol(name.substr(start, end - start));
    return true;
}

// Accepts "C:\..." and "C:/..." forms.
bool IsDriveName(const std::string& name) {
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
           name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

// Empty pieces are dropped, so "a//b/" gives {"a", "b"}; backslashes separate only when asked.
std::vector<std::string> SplitPath(const std::string& path, bool backslashes) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || (backslashes && c == '\\')) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

} // namespace

// ---- the job

class TRestoreJob {
public:
    // A Threads value of 0 means the hardware thread count, or 1 when that count reports 0.
    TRestoreJob(TBackupFile& owner, const std::string& archiveName, bool listOnly)
        : m_Owner(owner), m_ArchiveName(archiveName), m_Stream(archiveName == BackupStreamName),
          m_ListOnly(listOnly),
          m_Threads(owner.Threads ? owner.Threads
                                  : std::max(1u, std::thread::hardware_concurrency())),
          m_Inflater(0, cwInflate, m_Threads) {}
    ~TRestoreJob() {
        if (m_DestFd >= 0)
            ::close(m_DestFd);
    }

    // Filled only when listing.
    std::vector<TArchiveEntry> Entries;

    // True when the end of the archive was reached.
    bool Run(const std::string& destination) {
        m_Destination = destination;
        // Trailing slashes are stripped, but a lone "/" is kept.
        while (m_Destination.size() > 1 && m_Destination.back() == '/')
            m_Destination.pop_back();
        // Listing never creates folders. m_DestFd lets OpenParent walk below the destination
        // without following links.
        if (!m_Destination.empty() && !m_ListOnly) {
            std::error_code ec;
            fs::create_directories(m_Destination, ec);
            m_DestFd = ::open(m_Destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_DestFd < 0)
                throw EBackupJob{beCannotReadFile, m_Destination};
        }
        OpenVolume(0);
        ReadHeader();
        while (m_Owner.m_Continue) {
            // The file before a damaged entry ended with its section's end record: it is
            // whole, and kept.
            std::uint8_t bytes[4];
            // Each entry starts with a 4-byte name length; a length of 0 ends the archive.
            if (!m_Source->ReadExact(bytes, 4)) {
                CommitPending();
                throw EBackupJob{beCannotReadArchive, m_ArchiveName};
            }
            const std::int32_t length = GetInt(bytes);
            if (length == 0) {
                CommitPending();
                return true;
            }
            if (length < 0 || length > MaxNameLength) {
                CommitPending();
                throw EBackupJob{beCannotReadArchive, m_ArchiveName};
            }
            std::string name(std::size_t(length), '\0');
            if (!m_Source->ReadExact(name.data(), name.size())) {
                CommitPending();
                throw EBackupJob{beCannotReadArchive, m_ArchiveName};
            }
            // A name starting with NextDiskName marks a volume change, and the rest of the name is
            // the next volume's number.
            if (name.rfind(NextDiskName, 0) == 0) {
                NextVolume(name.substr(NextDiskName.size()));
                continue;
            }
            // A new entry means the previous file's data, on every volume, has all arrived.
            CommitPending();
            const std::int32_t date = ReadEntryInt();
            StartEntry(name, date);
        }
        return false;
    }

    // Resetting the pointer runs TPendingFile's destructor, which removes an unfinished temporary.
    void DiscardPending() { m_Pending.reset(); }

private:
    void OpenVolume(int volume) {
        // A stream holds only volume 0.
        if (m_Stream) {
            if (!m_Owner.InputStream || volume != 0)
                throw EBackupJob{beCannotReadArchive, m_ArchiveName};
            m_Source = std::make_unique<TStreamSource>(*m_Owner.InputStream);
            return;
        }
        const std::string name =
            volume == 0 ? m_ArchiveName : TBackupFile::VolumeFileName(m_ArchiveName, volume);
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw EBackupJob{beCannotReadArchive, name};
        m_Source = std::make_unique<TFileSource>(fd);
    }

    std::int32_t ReadEntryInt() {
        std::uint8_t bytes[4];
        if (!m_Source->ReadExact(bytes, 4))
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        return GetInt(bytes);
    }

    void ReadHeader() {
        // The header holds the title length, the title, the total bytes and the file count;
        // negative totals or counts are taken as 0.
        const std::int32_t length = ReadEntryInt();
        if (length < 0 || length > MaxTitleLength)
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        std::string title(std::size_t(length), '\0');
        if (!m_Source->ReadExact(title.data(), title.size()))
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        const std::int32_t total = ReadEntryInt();
        const std::int32_t count = ReadEntryInt();
        m_Owner.m_TotalBytes = total > 0 ? std::uint64_t(total) : 0;
        m_Owner.m_FileCount = count > 0 ? count : 0;
    }

    void NextVolume(const std::string& digits) {
        const std::string current =
            m_Owner.m_Volume == 0 ? m_ArchiveName
                                  : TBackupFile::VolumeFileName(m_ArchiveName, m_Owner.m_Volume);
        // One to five decimal digits, so stoi below always succeeds.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw EBackupJob{beCannotReadArchive, current,
                             "invalid next volume \"" + NextDiskName + digits + "\""};
        const int number = std::stoi(digits);
        if (m_Stream)
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        // Volumes follow one another upwards: a chain that turns back would never end.
        if (number <= m_Owner.m_Volume)
            throw EBackupJob{beCannotReadArchive, current,
                             "volume " + std::to_string(m_Owner.m_Volume) + " names volume " +
                                 std::to_string(number) + " as the next one (a loop)"};
        if (number > MaxVolumeNumber)
            throw EBackupJob{beCannotReadArchive, current,
                             "volume number " + std::to_string(number) + " is beyond " +
                                 std::to_string(MaxVolumeNumber)};
        // The old volume's source is released before waiting for or opening the next one.
        m_Source.reset();
        m_Owner.m_Volume = number;
        const std::string volumeName = TBackupFile::VolumeFileName(m_ArchiveName, number);
        // Listing never prompts, so a missing volume is an error. A restore asks through NeedDisk
        // until the file exists, and a false answer cancels the job.
        if (m_ListOnly) {
            if (::access(volumeName.c_str(), F_OK) != 0)
                throw EBackupJob{beCannotReadArchive, volumeName};
        } else {
            do {
                if (!m_Owner.NeedDisk(number))
                    throw EJobCancelled{};
            } while (::access(volumeName.c_str(), F_OK) != 0);
        }
        OpenVolume(number);
        // The continuation of the interrupted file.
        if (m_ListOnly && !Entries.empty()) {
            TCountingSink counter;
            ReadSection(&counter, true, Entries.back().Name);
            Entries.back().Size += counter.Count;
        } else if (m_Pending) {
            ReadSection(m_Pending.get(), true, m_Pending->Target);
        } else {
            ReadSection(nullptr, false, m_CurrentName);
        }
    }

    void CommitPending() {
        if (!m_Pending)
            return;
        const std::string target = m_Pending->Target;
        const bool ok = m_Pending->Commit();
        // The object is dropped before any throw, so a failed file is gone, and only committed
        // files are counted.
        m_Pending.reset();
        if (!ok)
            throw EBackupJob{beCannotReadFile, target};
        ++m_Owner.m_FilesDone;
    }

    // The target of an archived name, or "" when the name may not be restored here: a name
    // with ".." parts, one that would leave the destination folder, or (without destination)
    // one that is not an absolute path of this system.
    std::string TargetOf(const std::string& name, std::string& relative) const {
        // With destination "/r" and name "C:\Docs\a.txt", the parts are {Docs, a.txt}. The
        // relative path is "Docs/a.txt" with RestoreFullPath, or just "a.txt" without it.
        relative.clear();
        // A name with an embedded NUL would be cut short by c_str, so it is refused.
        if (name.empty() || name.find('\0') != std::string::npos)
            return "";
        const bool drive = IsDriveName(name);
        const std::vector<std::string> parts = SplitPath(drive ? name.substr(3) : name, drive);
        if (parts.empty())
            return "";
        for (const std::string& part : parts)
            if (part == "..")
                return "";
        if (m_Destination.empty())
            return (!drive && name[0] == '/') ? name : "";
        if (m_Owner.RestoreFullPath) {
            for (const std::string& part : parts) {
                if (part == ".")
                    continue;
                relative += relative.empty() ? part : "/" + part;
            }
        } else {
            relative = parts.back();
        }
        if (relative.empty() || relative == ".")
            return "";
        return JoinPath(m_Destination, relative);
    }

    bool Decide(const std::string& target, std::int32_t date) const {
        struct stat st {};
        const bool exists = ::stat(target.c_str(), &st) == 0;
        // Compares the existing file's modification time, in the archive's date form, as unsigned
        // 32-bit values; older means strictly older.
        const bool older =
            exists && std::uint32_t(DateTimeToFileDate(st.st_mtim.tv_sec)) < std::uint32_t(date);
        switch (m_Owner.RestoreMode) {
        case rmAll:
            return true;
        case rmNoOverwrite:
            return !exists;
        case rmNewer:
            return !exists || older;
        case rmExisting:
            return exists;
        case rmExistingNewer:
            return exists && older;
        }
        // Reached only for a mode value outside the listed ones, which restores nothing.
        return false;
    }

    // Opens the folder that will hold the target, creating missing folders. Below the
    // destination every part is opened without following symbolic links, so that a link
    // planted in the destination cannot lead the restore elsewhere. -1 when it cannot be made;
    // -2 when a part is not a real folder.
    int OpenParent(const std::string& target, const std::string& relative, std::string& leaf) {
        // The walk is used only when the target came from TargetOf and a destination is open;
        // otherwise plain path operations are used, and those follow links.
        if (!relative.empty() && m_DestFd >= 0) {
            std::vector<std::string> parts = SplitPath(relative, false);
            leaf = parts.back();
            parts.pop_back();
            // Works on a duplicate, so closing dir inside the loop never closes m_DestFd.
            int dir = ::dup(m_DestFd);
            for (const std::string& part : parts) {
                int next =
                    ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0 && errno == ENOENT) {
                    // EEXIST is tolerated because the folder may have appeared between openat and
                    // mkdirat.
                    if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) {
                        ::close(dir);
                        return -1;
                    }
                    next = ::openat(dir, part.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }
                ::close(dir);
                if (next < 0)
                    return (errno == ELOOP || errno == ENOTDIR) ? -2 : -1;
                dir = next;
            }
            return dir;
        }
        const fs::path path(target);
        leaf = path.filename().string();
        const fs::path parent = path.parent_path();
        std::error_code ec;
        // Errors here are ignored; if the folder is missing, open fails and returns -1.
        fs::create_directories(parent, ec);
        return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    void StartEntry(const std::string& name, std::int32_t date) {
        m_CurrentName = name;
        m_Owner.m_CurrentFile = name;
        if (m_ListOnly) {
            TCountingSink counter;
            Entries.push_back({name, date, 0});
            ReadSection(&counter, true, name);
            Entries.back().Size = counter.Count;
            return;
        }
        // This entry is never written out.
        if (name == FileListName) {
            ReadSection(nullptr, false, name);
            return;
        }
        std::string relative;
        const std::string safeTarget = TargetOf(name, relative);
        if (safeTarget.empty()) {
            // Not restorable here: noted, skipped, and the rest of the archive goes on.
            m_Owner.RecordError(beCannotReadFile, name);
            ReadSection(nullptr, false, name);
            return;
        }
        std::string target = safeTarget;
        bool restore = Decide(target, date);
        // The handler may change the target or the restore flag; an empty target skips the entry.
        if (m_Owner.OnRestoreFile)
            m_Owner.OnRestoreFile(&m_Owner, target, date, restore);
        if (!restore || target.empty()) {
            ReadSection(nullptr, false, name);
            return;
        }
        if (target != safeTarget)
            relative.clear(); // the handler chose another place: plain path operations
        std::string leaf;
        const int dir = OpenParent(target, relative, leaf);
        // Only -2 is recorded as an error; both results skip the entry's data.
        if (dir == -2)
            m_Owner.RecordError(beCannotReadFile, name);
        if (dir < 0) {
            ReadSection(nullptr, false, name);
            return;
        }
        // Runs before this job's own temporary is created.
        RemoveStaleParts(dir);
        auto pending = std::make_unique<TPendingFile>(dir, leaf, target, date);
        if (!pending->Create())
            throw EBackupJob{beCannotReadFile, target};
        m_Pending = std::move(pending);
        // m_Pending is set before reading, so a volume change inside the section writes on into
        // it.
        ReadSection(m_Pending.get(), true, target);
    }

    // Removes, once per folder, the temporary files of restores whose process ended.
    void RemoveStaleParts(int dirFd) {
        struct stat st {};
        // Folders are keyed by device and inode, so one folder reached by two paths is scanned
        // only once.
        if (::fstat(dirFd, &st) != 0 || !m_CleanedFolders.insert({st.st_dev, st.st_ino}).second)
            return;
        // fdopendir takes ownership of its descriptor and closedir closes it, so a separate
        // descriptor is opened and dirFd stays usable for TPendingFile.
        const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0)
                ::close(copy);
            return;
        }
        // Names are collected first and unlinked after closedir, so the folder is not changed
        // while it is being read.
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(dir)) {
            long pid = 0;
            // This process's own temporaries carry a running pid and so are kept.
            if (PartFileWriter(entry->d_name, pid) && !ProcessIsRunning(pid))
                stale.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : stale)
            ::unlinkat(dirFd, name.c_str(), 0);
    }

    void ReadData(void* data, std::size_t size, const std::string& file) {
        // A short read is reported against the entry, not the archive.
        if (!m_Source->ReadExact(data, size))
            throw EBackupJob{beCannotReadFile, file};
    }
    std::int32_t ReadDataInt(const std::string& file) {
        std::uint8_t bytes[4];
        ReadData(bytes, 4, file);
        return GetInt(bytes);
    }

    void Emit(TDataSink* sink, const std::uint8_t* data, std::size_t size,
              const std::string& file) {
        if (sink && !sink->Write(data, size))
            throw EBackupJob{beCannotReadFile, file};
        // Bytes count toward progress even without a sink, as for skipped entries.
        m_Owner.m_BytesDone += size;
    }

    void AfterChunk(const std::string& file) {
        BackupProcessMessages();
        // With 50 of 200 bytes done, percent is 25; a header total of 0 always shows 0.
        const int percent =
            m_Owner.m_TotalBytes
                ? int(double(m_Owner.m_BytesDone) * 100.0 / double(m_Owner.m_TotalBytes))
                : 0;
        // A false answer ends the job through EJobCancelled.
        if (!m_Owner.Progress(file, percent))
            throw EJobCancelled{};
    }

    // Reads one data section; expands it into sink when expand is set, reads past it otherwise.
    void ReadSection(TDataSink* sink, bool expand, const std::string& file) {
        char signature[4];
        ReadData(signature, 4, file);
        if (std::memcmp(signature, SigZlib, 4) == 0) {
            // Chunks are expanded on the workers while the next ones are read, and written
            // in order; a chunk's failure is reported before any damage found after it.
            std::deque<std::shared_ptr<TChunk>> pending;
            // With 4 threads, up to 18 chunks are in flight; the oldest is written once the window
            // is exceeded, which bounds memory.
            const std::size_t window = std::size_t(m_Threads) * 4 + 2;
            auto writeFirst = [&] {
                const std::shared_ptr<TChunk> chunk = std::move(pending.front());
                pending.pop_front();
                m_Inflater.Wait(chunk);
                if (chunk->Failed)
                    throw EBackupJob{beCompressionError, file};
                // A negative Record marks a stored chunk, whose input is emitted as it is;
                // otherwise Record is the expanded length in Output.
                if (chunk->Record < 0)
                    Emit(sink, chunk->Input.data(), chunk->Input.size(), file);
                else
                    Emit(sink, chunk->Output.data(), std::size_t(chunk->Record), file);
                AfterChunk(file);
            };
            try {
                while (true) {
                    // A positive length is a compressed chunk, a negative one a stored chunk of -n
                    // bytes, and 0 ends the section.
                    const std::int32_t n = ReadDataInt(file);
                    if (n == 0)
                        break;
                    if (n < -BackupChunkSize || n > BackupChunkSize)
                        throw EBackupJob{beCannotReadFile, file};
                    const std::size_t size = std::size_t(n < 0 ? -n : n);
                    if (!expand) {
                        // The chunk's bytes are read into m_In and dropped.
                        ReadData(m_In, size, file);
                        continue;
                    }
                    auto chunk = std::make_shared<TChunk>();
                    chunk->Input.resize(size);
                    ReadData(chunk->Input.data(), size, file);
                    if (n < 0) {
                        // Stored chunks are marked ready and never go to the workers.
                        chunk->Record = n;
                        chunk->Ready = true;
                    } else {
                        m_Inflater.Submit(chunk);
                    }
                    pending.push_back(std::move(chunk));
                    while (pending.size() > window)
                        writeFirst();
                }
            } catch (const EBackupJob&) {
                // Chunks read before the damage are written first. If one of them fails, its error
                // replaces the one caught here.
                while (!pending.empty())
                    writeFirst();
                throw;
            }
            while (!pending.empty())
                writeFirst();
            return;
        }
        if (std::memcmp(signature, SigLzrw, 4) == 0) {
            // The section total covers every 4-byte block length and every block; consumed is
            // 64-bit, so consumed + n cannot overflow.
            const std::int32_t total = ReadDataInt(file);
            if (total < 0)
                throw EBackupJob{beCannotReadFile, file};
            std::int64_t consumed = 0;
            while (consumed < total) {
                const std::int32_t n = ReadDataInt(file);
                consumed += 4;
                // A block longer than Lzrw1khMaxOutput, or one reaching past the section total, is
                // damage.
                if (n < 0 || n > std::int32_t(Lzrw1khMaxOutput) || consumed + n > total)
                    throw EBackupJob{beCannotReadFile, file};
                ReadData(m_In, std::size_t(n), file);
                consumed += n;
                if (!expand)
                    continue;
                std::size_t size = 0;
                try {
                    // Decompression clamps the output to Lzrw1khMaxOutput, one byte less than
                    // m_Out.
                    size = Lzrw1khDecompress(m_In, std::size_t(n), m_Out, sizeof m_Out);
                } catch (const ELzrw1KHCompressor&) {
                    throw EBackupJob{beCannotReadFile, file};
                }
                Emit(sink, m_Out, size, file);
                AfterChunk(file);
            }
            return;
        }
        // "Invalid archive type": an unknown section form.
        throw EBackupJob{beCannotReadFile, file};
    }

    TBackupFile& m_Owner;
    std::string m_ArchiveName;
    // True when the archive is read from the owner's InputStream rather than from volume files.
    bool m_Stream;
    bool m_ListOnly;
    std::string m_Destination;
    int m_DestFd = -1;
    std::unique_ptr<TArchiveSource> m_Source;
    // Declared before m_Inflater, so it is already set when the constructor passes it on.
    unsigned m_Threads;
    TChunkCompressor m_Inflater;
    std::unique_ptr<TPendingFile> m_Pending;
    std::string m_CurrentName;
    // Folders whose stale temporaries were already removed during this job.
    std::set<std::pair<dev_t, ino_t>> m_CleanedFolders;
    // These two buffers put about 128 KiB inside the object, which the entry points create with
    // make_unique.
    std::uint8_t m_In[Lzrw1khMaxOutput + 1];
    std::uint8_t m_Out[Lzrw1khMaxOutput + 1];
};

// ---- entry points

bool TBackupFile::Restore(const std::string& archiveName, const std::string& destination) {
    // Refuses to start while another job runs.
    if (m_Busy)
        return false;
    RecoverArchive(archiveName);
    // The stream name names no file, so it is not checked on disk.
    if (archiveName != BackupStreamName && ::access(archiveName.c_str(), F_OK) != 0)
        return false;
    StartJob();
    bool result = false;
    auto job = std::make_unique<TRestoreJob>(*this, archiveName, false);
    try {
        result = job->Run(destination);
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File, e.Reason);
        m_Continue = false;
    } catch (const EJobCancelled&) {
        m_Continue = false;
    }
    // After an error or a cancel, this removes the unfinished file's temporary; on success Run has
    // already committed it.
    job->DiscardPending();
    job.reset();
    // Any recorded error, including entries skipped as not restorable, makes the result false.
    if (m_Error != beNone)
        result = false;
    EndJob();
    return result;
}

bool TBackupFile::ArchiveList(const std::string& archiveName, std::vector<TArchiveEntry>& entries) {
    entries.clear();
    if (m_Busy)
        return false;
    RecoverArchive(archiveName);
    if (archiveName != BackupStreamName && ::access(archiveName.c_str(), F_OK) != 0)
        return false;
    // Listing is quiet: no progress, prompts or error events, only the result and ErrorCode.
    TProgressEvent progress = std::move(OnProgress);
    OnProgress = nullptr;
    StartJob();
    bool result = false;
    auto job = std::make_unique<TRestoreJob>(*this, archiveName, true);
    try {
        result = job->Run("");
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File, e.Reason);
    } catch (const EJobCancelled&) {
    }
    // Entries read before an error are still returned.
    entries = std::move(job->Entries);
    job.reset();
    m_Busy = false;
    OnProgress = std::move(progress);
    return result && m_Error == beNone;
}

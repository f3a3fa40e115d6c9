// The backup job: expands the patterns, reads the files ahead of the writer, has their
// chunks compressed on the workers and writes entries and data sections in order, starting a
// new volume whenever the next record would not fit. The volumes are written aside and put
// in place of the previous archive only when the archive is complete.
//
// Sections:
//   files          TJobFile and TReadItem: a file of the job and a chunk of it read ahead
//   reading ahead  TChunkReader: reads the files ahead of the writer and has their chunks
//                  compressed on the workers
//   the job        TBackupJob: Run expands the patterns and writes the entries; Finish puts the
//                  volumes in place; volumes and their header; the volume limits (EntryBytes,
//                  RecordBytes, CheckVolumeLimit); data sections and chunk records
//   entry point    TBackupFile::Backup
#include "backup/Backup.h"

#include "backup/ArchiveFlags.h"
#include "backup/ArchiveVolumes.h"
#include "backup/ArchiveWriter.h"
#include "backup/BackupFormat.h"
#include "backup/BackupPlatform.h"
#include "backup/ChunkCompressor.h"
#include "backup/Lzrw1kh.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace BackupInternal;
namespace fs = std::filesystem;

namespace {

// ---- files

// One file of a backup job: a file on disk, or the file-list text.
struct TJobFile {
    std::string Path;      // file on disk ("" for the file list)
    std::string EntryName; // name written into the archive
    std::string Text;      // the file-list text
    bool IsList = false;
};

// What the reader hands the writer, in archive order.
struct TReadItem {
    enum TKind { FileStart, Chunk, ReadError } Kind = FileStart;
    std::size_t FileIndex = 0;
    bool OpenFailed = false;
    std::uint64_t Size = 0;
    std::int32_t Date = 0;
    TFlagRecord Flag;
    std::shared_ptr<TChunk> Data;
};

// ---- reading ahead

// Reads the job's files chunk by chunk ahead of the writer, keeping a bounded number of chunks
// in flight, and hands them to the compressor.
class TChunkReader {
public:
    TChunkReader(const std::vector<TJobFile>& files, TChunkCompressor& compressor,
                 std::size_t window)
        : m_Files(files), m_Compressor(compressor), m_Window(window) {}
    ~TChunkReader() { CloseCurrent(); }

    // The next item in archive order; false when every file was read.
    bool Next(TReadItem& item) {
        while (m_Items.empty())
            if (!Produce())
                return false;
        while (m_InFlight < m_Window && Produce()) {
        }
        item = std::move(m_Items.front());
        m_Items.pop_front();
        if (item.Kind == TReadItem::Chunk) {
            m_Compressor.Wait(item.Data);
            --m_InFlight;
        }
        return true;
    }

private:
    bool Produce() {
        if (!m_Open) {
            while (m_NextFile < m_Files.size()) {
                const std::size_t index = m_NextFile++;
                const TJobFile& file = m_Files[index];
                TReadItem item;
                item.FileIndex = index;
                if (file.IsList) {
                    item.Size = file.Text.size();
                    item.Date = DateTimeToFileDate(std::time(nullptr));
                    m_Open = true;
                    m_Fd = -1;
                    m_ListText = &file.Text;
                    m_ListPos = 0;
                    m_Remaining = item.Size;
                    m_Items.push_back(std::move(item));
                    return true;
                }
                // Non-blocking open: a file replaced by a pipe must not hang the job.
                const int fd = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0 && errno == ENOENT)
                    continue; // vanished since the list was made: not part of the job any more
                struct stat st {};
                if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                    if (fd >= 0)
                        ::close(fd);
                    item.OpenFailed = true;
                    m_Items.push_back(std::move(item));
                    m_NextFile = m_Files.size(); // the writer stops there
                    return true;
                }
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                item.Size = std::uint64_t(st.st_size);
                item.Date = DateTimeToFileDate(st.st_mtim.tv_sec);
                item.Flag = RecordOf(st);
                m_Open = true;
                m_Fd = fd;
                m_ListText = nullptr;
                m_Remaining = item.Size;
                m_Items.push_back(std::move(item));
                return true;
            }
            return false;
        }
        if (m_Remaining == 0) {
            CloseCurrent();
            return true;
        }
        const std::size_t size = std::size_t(std::min<std::uint64_t>(m_Remaining, BackupChunkSize));
        auto chunk = std::make_shared<TChunk>();
        chunk->Input.resize(size);
        bool ok = true;
        if (m_ListText) {
            std::memcpy(chunk->Input.data(), m_ListText->data() + m_ListPos, size);
            m_ListPos += size;
        } else {
            // Only the bytes the file held when it was opened: a file that grows while it is
            // read (the archive itself, a log) cannot keep the job going.
            ok = ReadFully(m_Fd, chunk->Input.data(), size) == ssize_t(size);
        }
        m_Remaining -= size;
        TReadItem item;
        if (!ok) {
            item.Kind = TReadItem::ReadError;
            CloseCurrent();
            m_NextFile = m_Files.size();
        } else {
            item.Kind = TReadItem::Chunk;
            item.Data = chunk;
            m_Compressor.Submit(chunk);
            ++m_InFlight;
        }
        m_Items.push_back(std::move(item));
        return true;
    }

    void CloseCurrent() {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
        m_Open = false;
    }

    const std::vector<TJobFile>& m_Files;
    TChunkCompressor& m_Compressor;
    std::size_t m_Window;
    std::deque<TReadItem> m_Items;
    std::size_t m_InFlight = 0;
    std::size_t m_NextFile = 0;
    bool m_Open = false;
    int m_Fd = -1;
    const std::string* m_ListText = nullptr;
    std::size_t m_ListPos = 0;
    std::uint64_t m_Remaining = 0;
};

// ---- the job

int ZlibLevel(TCompressionLevel level) {
    switch (level) {
    case clFastest:
        return 1;
    case clNone:
        return 0;
    case clDefault:
        return Z_DEFAULT_COMPRESSION;
    case clMax:
        return 9;
    }
    return Z_DEFAULT_COMPRESSION;
}

} // namespace

class TBackupJob {
public:
    TBackupJob(TBackupFile& owner, const std::string& archiveName)
        : m_Owner(owner), m_ArchiveName(archiveName), m_Stream(archiveName == BackupStreamName),
          m_Tag(NewVolumeSetTag()) {}

    bool Run(const std::vector<std::string>& patterns) {
        if (!m_Stream) {
            // What killed backups of this archive left goes first: finished sets are put in
            // place, unfinished ones removed, so that neither is taken into this backup.
            TBackupFile::RecoverArchive(m_ArchiveName);
            // A device or pipe named as the archive is written as it is: there is nothing to
            // replace.
            struct stat st {};
            const bool exists = ::stat(m_ArchiveName.c_str(), &st) == 0;
            if (exists && S_ISDIR(st.st_mode))
                throw EBackupJob{beCannotWriteArchive, m_ArchiveName, "it is a folder"};
            m_Direct = exists && !S_ISREG(st.st_mode);
        }
        std::vector<TJobFile> files;
        for (const std::string& path : m_Owner.ExpandPatterns(patterns))
            if (!IsOwnVolume(path))
                files.push_back({path, path, "", false});

        m_Owner.Progress("", 0);
        // Sizes and dates of the files that exist; the file list describes them.
        std::vector<TJobFile> present;
        std::string listText;
        for (const TJobFile& file : files) {
            struct stat st {};
            if (::stat(file.Path.c_str(), &st) != 0)
                continue;
            m_Owner.m_TotalBytes += std::uint64_t(st.st_size);
            listText += file.Path + "\t" + std::to_string(DateTimeToFileDate(st.st_mtim.tv_sec)) +
                        "=" + std::to_string(std::uint64_t(st.st_size)) + "\r\n";
            present.push_back(file);
        }
        m_Owner.m_FileCount = int(present.size());
        if (m_Owner.SaveFileID) {
            // Kept in memory rather than in a temporary file: nothing is left behind.
            m_Owner.m_TotalBytes += listText.size();
            TJobFile list;
            list.EntryName = FileListName;
            list.Text = std::move(listText);
            list.IsList = true;
            present.insert(present.begin(), std::move(list));
        }
        CheckVolumeLimit(present);

        OpenVolume(0);
        WriteHeader();

        const unsigned threads =
            m_Owner.Threads ? m_Owner.Threads : std::max(1u, std::thread::hardware_concurrency());
        TChunkCompressor compressor(ZlibLevel(m_Owner.CompressionLevel),
                                    m_Owner.WriteLzrw1kh ? cwLzrw : cwDeflate, threads);
        TChunkReader reader(present, compressor, std::size_t(threads) * 4 + 2);

        TReadItem item;
        bool pendingStart = reader.Next(item);
        while (pendingStart && m_Owner.m_Continue) {
            const TJobFile& file = present[item.FileIndex];
            m_Owner.m_CurrentFile = file.EntryName;
            WriteName(file.EntryName, beCannotReadFile);
            if (item.OpenFailed)
                throw EBackupJob{beCannotReadFile, file.Path};
            WriteInt(item.Date, beCannotReadFile);
            const TFlagRecord flag = item.Flag;
            const bool complete = WriteSection(reader, file, item.Size);
            if (!complete)
                break;
            ++m_Owner.m_FilesDone;
            if (!file.IsList && m_Owner.SetArchiveFlag)
                m_Cleared[file.Path] = flag;
            // The reader hands over the next file's start (or nothing at the end).
            pendingStart = reader.Next(item);
            if (pendingStart && item.Kind != TReadItem::FileStart)
                throw EBackupJob{beCannotReadFile, file.Path};
        }
        if (!m_Owner.m_Continue)
            return false;
        WriteInt(0, beCannotWriteArchive);
        return true;
    }

    // Closes the volume; when the archive was completed, puts its volumes in place of the
    // previous archive and stores the cleared flags (a failed archive clears none, so the next
    // incremental backup takes its files again). An archive not completed is removed, the
    // previous one left as it was. False when closing or replacing failed.
    bool Finish(bool completed) {
        bool ok = true;
        if (m_Sink && !m_Sink->Close())
            ok = false;
        m_Sink.reset();
        if (!m_Stream && !m_Direct && m_LastOpened >= 0) {
            if (completed && ok) {
                std::string error;
                if (!CommitVolumes(m_ArchiveName, m_Tag, m_LastOpened, &error)) {
                    m_Owner.RecordError(beCannotWriteArchive, m_ArchiveName, error);
                    ok = false;
                }
            } else {
                DiscardVolumes(m_ArchiveName, m_Tag, m_LastOpened);
            }
        }
        if (completed && ok)
            SaveClearedFlags();
        return ok;
    }

    void SaveClearedFlags() {
        if (m_Cleared.empty())
            return;
        const std::string flagsFile = m_Owner.FlagsFile();
        auto flags = LoadFlags(flagsFile);
        for (const auto& [path, record] : m_Cleared)
            flags[path] = record;
        if (!SaveFlags(flagsFile, flags))
            BackupLog("Backup: cannot save " + flagsFile);
        m_Cleared.clear();
    }

private:
    // The archive being written, its volumes and the temporary volumes of backups of it are
    // never read into it.
    bool IsOwnVolume(const std::string& path) const {
        if (m_Stream)
            return false;
        std::error_code ec;
        const std::string archive = fs::absolute(m_ArchiveName, ec).lexically_normal().string();
        if (path == archive || IsTemporaryVolume(archive, path))
            return true;
        const std::string base = TBackupFile::VolumeFileName(archive, 0);
        return path.size() == base.size() &&
               path.compare(0, base.size() - 3, base, 0, base.size() - 3) == 0 &&
               std::all_of(path.end() - 3, path.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    void OpenVolume(int volume) {
        if (m_Stream) {
            if (!m_Owner.OutputStream)
                throw EBackupJob{beCannotWriteArchive, m_ArchiveName};
            m_Sink = std::make_unique<TStreamSink>(*m_Owner.OutputStream);
            return;
        }
        const std::string final =
            volume == 0 ? m_ArchiveName : TBackupFile::VolumeFileName(m_ArchiveName, volume);
        const std::string name =
            m_Direct ? final : TemporaryVolumeName(m_ArchiveName, volume, m_Tag);
        const int fd = ::open(name.c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | (m_Direct ? O_TRUNC : O_EXCL), 0666);
        if (fd < 0)
            throw EBackupJob{beCannotWriteArchive, final};
        m_LastOpened = volume;
        ArchiveCrashPoint();
        m_Sink = std::make_unique<TFileSink>(fd, !m_Direct);
        m_ChunksInVolume = 0;
    }

    void Write(const void* data, std::size_t size, int error) {
        if (!m_Sink->Write(data, size))
            throw EBackupJob{error, m_ArchiveName};
    }
    void WriteInt(std::int32_t value, int error) {
        std::uint8_t bytes[4];
        PutInt(bytes, value);
        Write(bytes, 4, error);
    }
    void WriteName(const std::string& name, int error) {
        WriteInt(std::int32_t(name.size()), error);
        Write(name.data(), name.size(), error);
    }

    void WriteHeader() {
        WriteName(m_Owner.BackupTitle, beCannotWriteArchive);
        // The header's field is 32-bit; past 2 GB it says "at least this much".
        WriteInt(std::int32_t(std::min<std::uint64_t>(m_Owner.m_TotalBytes, INT32_MAX)),
                 beCannotWriteArchive);
        WriteInt(m_Owner.m_FileCount, beCannotWriteArchive);
    }

    // Volume limits. Every volume keeps room for ending the data section and naming the next
    // volume (SwitchReserve); an entry is begun only where its name, date and section start fit
    // with that room; a chunk record that does not fit goes to the next volume, except into a
    // volume without chunks yet, which takes what fits of the chunk's data as it is.
    bool Limited() const { return !m_Stream && m_Owner.MaxSize != 0; }
    std::int64_t Limit() const { return m_Owner.MaxSize; }
    std::int64_t Position() const { return m_Sink->Position(); }
    std::int64_t SectionStartBytes() const { return m_Owner.WriteLzrw1kh ? 8 : 4; }
    std::int64_t SectionEndBytes() const { return m_Owner.WriteLzrw1kh ? 0 : 4; }
    std::int64_t PieceOverhead() const { return m_Owner.WriteLzrw1kh ? 5 : 4; }
    std::int64_t EntryBytes(const std::string& name) const {
        return 4 + std::int64_t(name.size()) + 4 + SectionStartBytes();
    }
    std::int64_t RecordBytes(const TChunk& chunk) const {
        if (m_Owner.WriteLzrw1kh || chunk.Record > 0)
            return 4 + std::int64_t(chunk.Record);
        return 4 + std::int64_t(chunk.Input.size());
    }
    // The end record and "NEXT:DISK" with up to five digits.
    static constexpr std::int64_t SwitchReserve = 4 + 4 + 9 + 5;

    // Refuses a limit that cannot hold the header with the longest entry, or a continued
    // section with it: such an archive could not be written within the limit.
    void CheckVolumeLimit(const std::vector<TJobFile>& files) {
        m_LongestEntry = 0;
        for (const TJobFile& file : files)
            m_LongestEntry = std::max(m_LongestEntry, EntryBytes(file.EntryName));
        if (!Limited())
            return;
        const std::int64_t header = 12 + std::int64_t(m_Owner.BackupTitle.size());
        const std::int64_t smallest =
            files.empty() ? header + 4
                          : std::max(header, SectionStartBytes() + SectionEndBytes()) +
                                m_LongestEntry + SwitchReserve;
        if (Limit() < smallest)
            throw EBackupJob{beCannotWriteArchive, m_ArchiveName,
                             "a volume of " + std::to_string(Limit()) +
                                 " bytes cannot hold the archive's header and entries; the "
                                 "smallest volume size for these files is " +
                                 std::to_string(smallest) + " bytes"};
    }

    void BeginSection() {
        Write(m_Owner.WriteLzrw1kh ? SigLzrw : SigZlib, 4, beCannotWriteArchive);
        if (m_Owner.WriteLzrw1kh) {
            m_SectionCountPos = m_Sink->Position();
            m_SectionBytes = 0;
            WriteInt(0, beCannotWriteArchive);
        }
    }

    void EndSection() {
        if (!m_Owner.WriteLzrw1kh) {
            WriteInt(0, beCannotWriteArchive);
            return;
        }
        std::uint8_t bytes[4];
        PutInt(bytes, std::int32_t(m_SectionBytes));
        if (!m_Sink->Patch(m_SectionCountPos, bytes, 4))
            throw EBackupJob{beCannotWriteArchive, m_ArchiveName};
    }

    // Writes the file's data, across volumes when needed; false when the job stopped in order.
    bool WriteSection(TChunkReader& reader, const TJobFile& file, std::uint64_t size) {
        std::uint64_t remaining = size;
        std::shared_ptr<TChunk> chunk; // read, not yet written whole
        std::size_t written = 0;       // of the chunk's data, when it was split
        BeginSection();
        while (true) {
            bool full = false;
            while (m_Owner.m_Continue) {
                if (!chunk) {
                    if (remaining == 0)
                        break;
                    // Past the limit less one chunk record, a volume that holds chunks is full.
                    if (Limited() && m_ChunksInVolume > 0 && Position() >= Limit() - VolumeMargin) {
                        full = true;
                        break;
                    }
                    TReadItem item;
                    if (!reader.Next(item) || item.Kind == TReadItem::FileStart ||
                        item.Kind == TReadItem::ReadError)
                        throw EBackupJob{beCannotReadFile, file.Path};
                    chunk = std::move(item.Data);
                    if (chunk->Failed)
                        throw EBackupJob{beCompressionError, file.Path};
                    written = 0;
                }
                std::size_t done = 0;
                if (written == 0 &&
                    (!Limited() || Position() + RecordBytes(*chunk) + SwitchReserve <= Limit())) {
                    WriteChunk(*chunk);
                    done = chunk->Input.size();
                } else {
                    const std::int64_t room =
                        Limited() ? Limit() - Position() - SwitchReserve - PieceOverhead() : 0;
                    if (m_ChunksInVolume > 0 || room <= 0) {
                        full = true;
                        break;
                    }
                    done = std::min(std::size_t(room), chunk->Input.size() - written);
                    WritePiece(chunk->Input.data() + written, done);
                    written += done;
                }
                remaining -= done;
                m_Owner.m_BytesDone += done;
                if (written == 0 || written == chunk->Input.size()) {
                    chunk.reset();
                    written = 0;
                }
                BackupProcessMessages();
                const int percent =
                    m_Owner.m_TotalBytes
                        ? int(double(m_Owner.m_BytesDone) * 100.0 / double(m_Owner.m_TotalBytes))
                        : 0;
                m_Owner.Progress(file.EntryName, percent);
            }
            // A file cut short by a cancel gets no end record, so that no reader takes the
            // part written for the whole file.
            if (remaining > 0 && !full)
                return false;
            // Behind this section comes the next entry (or the end of the archive): when the
            // longest entry would not fit there, the section ends on the next volume.
            if (!full && m_Owner.m_Continue && Limited() &&
                Position() + SectionEndBytes() + m_LongestEntry + SwitchReserve > Limit())
                full = true;
            EndSection();
            if (!full || !m_Owner.m_Continue)
                return remaining == 0 && m_Owner.m_Continue;
            // Volume full: name the next volume, close this one and ask for the next.
            if (m_Owner.m_Volume >= MaxVolumeNumber)
                throw EBackupJob{beCannotWriteArchive, m_ArchiveName,
                                 "more than " + std::to_string(MaxVolumeNumber) + " volumes"};
            ++m_Owner.m_Volume;
            WriteName(NextDiskName + ThreeDigits(m_Owner.m_Volume), beCannotWriteArchive);
            const bool closed = m_Sink->Close();
            m_Sink.reset();
            if (!closed)
                throw EBackupJob{beCannotWriteArchive, m_ArchiveName};
            if (!m_Owner.NeedDisk(m_Owner.m_Volume))
                return false;
            OpenVolume(m_Owner.m_Volume);
            BeginSection();
        }
    }

    // Part of a chunk's data, stored as it is.
    void WritePiece(const std::uint8_t* data, std::size_t size) {
        if (m_Owner.WriteLzrw1kh) {
            WriteInt(std::int32_t(size + 1), beCannotWriteArchive);
            const std::uint8_t flag = Lzrw1khStoredFlag;
            Write(&flag, 1, beCannotWriteArchive);
            Write(data, size, beCannotWriteArchive);
            m_SectionBytes += 4 + 1 + std::int64_t(size);
        } else {
            WriteInt(-std::int32_t(size), beCannotWriteArchive);
            Write(data, size, beCannotWriteArchive);
        }
        ++m_ChunksInVolume;
    }

    void WriteChunk(const TChunk& chunk) {
        if (m_Owner.WriteLzrw1kh) {
            WriteInt(chunk.Record, beCannotWriteArchive);
            Write(chunk.Output.data(), std::size_t(chunk.Record), beCannotWriteArchive);
            m_SectionBytes += 4 + std::int64_t(chunk.Record);
        } else if (chunk.Record > 0) {
            WriteInt(chunk.Record, beCannotWriteArchive);
            Write(chunk.Output.data(), std::size_t(chunk.Record), beCannotWriteArchive);
        } else {
            WriteInt(chunk.Record, beCannotWriteArchive);
            Write(chunk.Input.data(), chunk.Input.size(), beCannotWriteArchive);
        }
        ++m_ChunksInVolume;
    }

    TBackupFile& m_Owner;
    std::string m_ArchiveName;
    bool m_Stream;
    bool m_Direct = false; // writing into an existing device or pipe
    std::string m_Tag;     // names this backup's temporary volumes
    int m_LastOpened = -1; // the last volume opened
    std::unique_ptr<TArchiveSink> m_Sink;
    int m_ChunksInVolume = 0;
    std::int64_t m_LongestEntry = 0;
    std::int64_t m_SectionCountPos = 0;
    std::int64_t m_SectionBytes = 0;
    std::map<std::string, TFlagRecord> m_Cleared;
};

// ---- entry point

bool TBackupFile::Backup(const std::string& archiveName, const std::vector<std::string>& patterns) {
    if (m_Busy)
        return false;
    StartJob();
    bool result = false;
    TBackupJob job(*this, archiveName);
    try {
        result = job.Run(patterns);
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File, e.Reason);
        m_Continue = false;
    } catch (const std::bad_alloc&) {
        RecordError(beCompressionError, m_CurrentFile);
        m_Continue = false;
    }
    try {
        if (!job.Finish(result && m_Error == beNone) && result) {
            RecordError(beCannotWriteArchive, archiveName);
            result = false;
        }
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File, e.Reason);
        result = false;
    }
    if (m_Error != beNone)
        result = false;
    EndJob();
    return result;
}

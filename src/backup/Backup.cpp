#include "backup/Backup.h"

#include "backup/BackupPlatform.h"
#include "backup/Lzrw1kh.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

constexpr char SigZlib[4] = {'E', 'C', '2', '\0'};
constexpr char SigLzrw[4] = {'E', 'C', 'S', '\0'};
const std::string FileListName = "FILE:LIST";
const std::string NextDiskName = "NEXT:DISK";
// Room kept free at the end of a volume for one whole chunk record and its length.
constexpr std::int64_t VolumeMargin = BackupChunkSize + 100;
// Bounds on what an archive can make us allocate.
constexpr std::int32_t MaxNameLength = 65536;
constexpr std::int32_t MaxTitleLength = 1 << 20;

// A failure inside a job: the error number and the file it concerns.
struct EBackupJob {
    int Code;
    std::string File;
};

// A job that stopped in order (cancelled by a handler or at a volume prompt).
struct EJobCancelled {};

void PutInt(std::uint8_t* p, std::int32_t value) {
    const auto v = std::uint32_t(value);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

std::int32_t GetInt(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                        (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}

int WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= std::size_t(n);
    }
    return 0;
}

// Reads exactly size bytes unless the file ends first; returns the count read or -1.
ssize_t ReadFull(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// ---------------------------------------------------------------------------------------------
// Archive output: a volume file or the caller's stream. Failures throw with the error number
// the caller chooses for the current write.

class TArchiveSink {
public:
    virtual ~TArchiveSink() = default;
    virtual bool Write(const void* data, std::size_t size) = 0;
    virtual std::int64_t Position() const = 0;
    // Overwrites bytes written earlier (the byte count of an LZRW1-KH section).
    virtual bool Patch(std::int64_t position, const void* data, std::size_t size) = 0;
    virtual bool Close() = 0;
};

class TFileSink : public TArchiveSink {
public:
    explicit TFileSink(int fd) : m_Fd(fd) { m_Buffer.reserve(BufferSize); }
    ~TFileSink() override {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    bool Write(const void* data, std::size_t size) override {
        if (m_Fd < 0)
            return false;
        if (m_Buffer.size() + size > BufferSize && !Flush())
            return false;
        if (size >= BufferSize) {
            if (WriteAll(m_Fd, data, size) != 0)
                return false;
            m_Flushed += std::int64_t(size);
            return true;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_Buffer.insert(m_Buffer.end(), p, p + size);
        return true;
    }
    std::int64_t Position() const override { return m_Flushed + std::int64_t(m_Buffer.size()); }
    bool Patch(std::int64_t position, const void* data, std::size_t size) override {
        if (position >= m_Flushed) {
            std::memcpy(m_Buffer.data() + (position - m_Flushed), data, size);
            return true;
        }
        if (!Flush())
            return false;
        return ::pwrite(m_Fd, data, size, position) == ssize_t(size);
    }
    bool Close() override {
        bool ok = Flush();
        if (m_Fd >= 0 && ::close(m_Fd) != 0)
            ok = false;
        m_Fd = -1;
        return ok;
    }

private:
    static constexpr std::size_t BufferSize = 1 << 20;
    bool Flush() {
        if (m_Buffer.empty())
            return true;
        if (WriteAll(m_Fd, m_Buffer.data(), m_Buffer.size()) != 0)
            return false;
        m_Flushed += std::int64_t(m_Buffer.size());
        m_Buffer.clear();
        return true;
    }
    int m_Fd;
    std::int64_t m_Flushed = 0;
    std::vector<std::uint8_t> m_Buffer;
};

class TStreamSink : public TArchiveSink {
public:
    explicit TStreamSink(std::ostream& out) : m_Out(out), m_Start(out.tellp()) {}
    bool Write(const void* data, std::size_t size) override {
        m_Out.write(static_cast<const char*>(data), std::streamsize(size));
        m_Written += std::int64_t(size);
        return bool(m_Out);
    }
    std::int64_t Position() const override { return m_Written; }
    bool Patch(std::int64_t position, const void* data, std::size_t size) override {
        if (m_Start < 0)
            return false;
        const auto end = m_Out.tellp();
        m_Out.seekp(m_Start + std::streamoff(position));
        m_Out.write(static_cast<const char*>(data), std::streamsize(size));
        m_Out.seekp(end);
        return bool(m_Out);
    }
    bool Close() override {
        m_Out.flush();
        return bool(m_Out);
    }

private:
    std::ostream& m_Out;
    std::streamoff m_Start;
    std::int64_t m_Written = 0;
};

// ---------------------------------------------------------------------------------------------
// Archive input: a volume file or the caller's stream.

class TArchiveSource {
public:
    virtual ~TArchiveSource() = default;
    // Reads up to size bytes; fewer only at the end of the input. -1 on a read error.
    virtual std::int64_t Read(void* data, std::size_t size) = 0;
    bool ReadExact(void* data, std::size_t size) { return Read(data, size) == std::int64_t(size); }
};

class TFileSource : public TArchiveSource {
public:
    explicit TFileSource(int fd) : m_Fd(fd) {}
    ~TFileSource() override { ::close(m_Fd); }
    std::int64_t Read(void* data, std::size_t size) override {
        auto* out = static_cast<std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            if (m_Pos == m_Len) {
                if (size - done >= sizeof m_Buffer) {
                    const ssize_t n = ReadFull(m_Fd, out + done, size - done);
                    if (n < 0)
                        return -1;
                    return std::int64_t(done) + n;
                }
                const ssize_t n = ReadFull(m_Fd, m_Buffer, sizeof m_Buffer);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                m_Pos = 0;
                m_Len = std::size_t(n);
            }
            const std::size_t take = std::min(size - done, m_Len - m_Pos);
            std::memcpy(out + done, m_Buffer + m_Pos, take);
            m_Pos += take;
            done += take;
        }
        return std::int64_t(done);
    }

private:
    int m_Fd;
    std::uint8_t m_Buffer[1 << 16];
    std::size_t m_Pos = 0;
    std::size_t m_Len = 0;
};

class TStreamSource : public TArchiveSource {
public:
    explicit TStreamSource(std::istream& in) : m_In(in) {}
    std::int64_t Read(void* data, std::size_t size) override {
        m_In.read(static_cast<char*>(data), std::streamsize(size));
        if (m_In.bad())
            return -1;
        return std::int64_t(m_In.gcount());
    }

private:
    std::istream& m_In;
};

// ---------------------------------------------------------------------------------------------
// Incremental mode. Linux files have no archive attribute; a file counts as changed (its flag
// set) unless the state file holds its inode and status-change time as a backup last saw them.
// Every write, rename or date change updates the status-change time, as every change sets the
// archive attribute, and nothing can set it back.

struct TFlagRecord {
    std::uint64_t Inode = 0;
    std::int64_t Seconds = 0;
    std::int64_t Nanoseconds = 0;
    bool operator==(const TFlagRecord&) const = default;
};

TFlagRecord RecordOf(const struct stat& st) {
    return {std::uint64_t(st.st_ino), std::int64_t(st.st_ctim.tv_sec),
            std::int64_t(st.st_ctim.tv_nsec)};
}

std::string EscapePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string UnescapePath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, TFlagRecord> LoadFlags(const std::string& file) {
    std::map<std::string, TFlagRecord> flags;
    std::string text;
    if (!ReadWholeFile(file, text))
        return flags;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long long inode = 0;
        long long seconds = 0, nanoseconds = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llu %lld %lld %n", &inode, &seconds, &nanoseconds,
                        &consumed) == 3 &&
            consumed > 0 && std::size_t(consumed) < line.size())
            flags[UnescapePath(line.substr(std::size_t(consumed)))] = {inode, seconds, nanoseconds};
    }
    return flags;
}

bool SaveFlags(const std::string& file, const std::map<std::string, TFlagRecord>& flags) {
    std::string text;
    for (const auto& [path, record] : flags)
        text += std::to_string(record.Inode) + ' ' + std::to_string(record.Seconds) + ' ' +
                std::to_string(record.Nanoseconds) + ' ' + EscapePath(path) + '\n';
    return WriteFileAtomically(file, text, 0600);
}

// ---------------------------------------------------------------------------------------------
// File specifications.

// Wildcards as the original platform knows them: * any run of characters, ? one character.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern == *name && *pattern != '*')) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// ---------------------------------------------------------------------------------------------
// Chunk compression and expansion, spread over worker threads. Results are taken in order,
// so the archive (or the restored file) holds the same bytes whatever the number of workers.

struct TChunk {
    std::vector<std::uint8_t> Input;
    std::vector<std::uint8_t> Output;
    // Compressing: the zlib stream length, or minus the stored length; the LZRW1-KH block
    // length. Expanding: the expanded length.
    std::int32_t Record = 0;
    bool Failed = false;
    bool Ready = false;
};

enum TChunkWork { cwDeflate, cwLzrw, cwInflate };

class TChunkCompressor {
public:
    TChunkCompressor(int level, TChunkWork work, unsigned threads) : m_Level(level), m_Work(work) {
        if (threads <= 1) {
            m_Inline = std::make_unique<TWorkerState>(level, work);
            return;
        }
        for (unsigned i = 0; i < threads; ++i)
            m_Threads.emplace_back([this] { Work(); });
    }
    ~TChunkCompressor() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_WorkCv.notify_all();
        for (auto& t : m_Threads)
            t.join();
    }
    void Submit(const std::shared_ptr<TChunk>& chunk) {
        if (m_Inline) {
            m_Inline->Compress(*chunk);
            chunk->Ready = true;
            return;
        }
        {
            std::lock_guard lock(m_Mutex);
            m_Queue.push_back(chunk);
        }
        m_WorkCv.notify_one();
    }
    void Wait(const std::shared_ptr<TChunk>& chunk) {
        if (m_Inline)
            return;
        std::unique_lock lock(m_Mutex);
        m_DoneCv.wait(lock, [&] { return chunk->Ready; });
    }

private:
    struct TWorkerState {
        TWorkerState(int level, TChunkWork work) : Work(work) {
            if (work == cwDeflate)
                Ok = deflateInit(&Stream, level) == Z_OK;
            else if (work == cwInflate)
                Ok = inflateInit(&Stream) == Z_OK;
        }
        ~TWorkerState() {
            if (work() == cwDeflate && Ok)
                deflateEnd(&Stream);
            else if (work() == cwInflate && Ok)
                inflateEnd(&Stream);
        }
        TChunkWork work() const { return Work; }
        void Compress(TChunk& chunk) {
            if (Work == cwInflate) {
                Expand(chunk);
                return;
            }
            if (Work == cwLzrw) {
                chunk.Output.resize(chunk.Input.size() + 1);
                try {
                    chunk.Record = std::int32_t(Lzrw1khCompress(
                        chunk.Input.data(), chunk.Input.size(), chunk.Output.data()));
                } catch (const ELzrw1KHCompressor&) {
                    chunk.Failed = true;
                }
                return;
            }
            // A fresh stream per chunk; a reset stream writes the same bytes as a new one.
            chunk.Output.resize(BackupChunkSize);
            if (!Ok || deflateReset(&Stream) != Z_OK) {
                chunk.Failed = true;
                return;
            }
            Stream.next_in = chunk.Input.data();
            Stream.avail_in = uInt(chunk.Input.size());
            Stream.next_out = chunk.Output.data();
            Stream.avail_out = uInt(chunk.Output.size());
            const int rc = deflate(&Stream, Z_FINISH);
            if (rc == Z_STREAM_END)
                chunk.Record = std::int32_t(Stream.total_out);
            else if (rc == Z_OK || rc == Z_BUF_ERROR)
                chunk.Record = -std::int32_t(chunk.Input.size());
            else
                chunk.Failed = true;
        }
        // One chunk's zlib stream, which must end within 16384 bytes of output.
        void Expand(TChunk& chunk) {
            chunk.Output.resize(BackupChunkSize);
            if (!Ok || inflateReset(&Stream) != Z_OK) {
                chunk.Failed = true;
                return;
            }
            Stream.next_in = chunk.Input.data();
            Stream.avail_in = uInt(chunk.Input.size());
            Stream.next_out = chunk.Output.data();
            Stream.avail_out = uInt(chunk.Output.size());
            if (inflate(&Stream, Z_FINISH) != Z_STREAM_END)
                chunk.Failed = true;
            else
                chunk.Record = std::int32_t(BackupChunkSize - Stream.avail_out);
        }
        TChunkWork Work;
        bool Ok = true;
        z_stream Stream{};
    };

    void Work() {
        TWorkerState state(m_Level, m_Work);
        while (true) {
            std::shared_ptr<TChunk> chunk;
            {
                std::unique_lock lock(m_Mutex);
                m_WorkCv.wait(lock, [&] { return m_Stop || !m_Queue.empty(); });
                if (m_Queue.empty())
                    return;
                chunk = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
            state.Compress(*chunk);
            {
                std::lock_guard lock(m_Mutex);
                chunk->Ready = true;
            }
            m_DoneCv.notify_all();
        }
    }

    int m_Level;
    TChunkWork m_Work;
    std::unique_ptr<TWorkerState> m_Inline;
    std::vector<std::thread> m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_WorkCv;
    std::condition_variable m_DoneCv;
    std::deque<std::shared_ptr<TChunk>> m_Queue;
    bool m_Stop = false;
};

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
            ok = ReadFull(m_Fd, chunk->Input.data(), size) == ssize_t(size);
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

std::string ThreeDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

std::string DiskPrompt(int number) {
    return "Please insert disk " + std::to_string(number) + " and click OK to continue.";
}

} // namespace

// =============================================================================================

std::string BackupErrorText(int error) {
    switch (error) {
    case beCannotReadFile:
        return "Cannot read file";
    case beOverwriteFailed:
        return "Overwriting file failed";
    case beCannotReadArchive:
        return "Cannot read archive";
    case beCannotWriteArchive:
        return "Cannot write to archive";
    case beInvalidArchiveType:
        return "Invalid archive type";
    case beCompressionError:
        return "Compression error";
    case beCannotCreateFileIDs:
        return "Cannot create temporary file to save the file IDs";
    default:
        return "";
    }
}

std::int32_t DateTimeToFileDate(std::int64_t unixTime) {
    const time_t t = time_t(unixTime);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_year < 80)
        return (1 << 16) | (1 << 21); // 1980-01-01 00:00:00, the earliest packed date
    if (local.tm_year > 80 + 127)
        return std::int32_t((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) |
                            29u);
    const std::uint32_t packed =
        (std::uint32_t(local.tm_year - 80) << 25) | (std::uint32_t(local.tm_mon + 1) << 21) |
        (std::uint32_t(local.tm_mday) << 16) | (std::uint32_t(local.tm_hour) << 11) |
        (std::uint32_t(local.tm_min) << 5) | std::uint32_t(local.tm_sec / 2);
    return std::int32_t(packed);
}

std::int64_t FileDateToDateTime(std::int32_t fileDate) {
    const auto d = std::uint32_t(fileDate);
    struct tm local {};
    local.tm_year = int(d >> 25) + 80;
    local.tm_mon = int((d >> 21) & 15) - 1;
    local.tm_mday = int((d >> 16) & 31);
    local.tm_hour = int((d >> 11) & 31);
    local.tm_min = int((d >> 5) & 63);
    local.tm_sec = int(d & 31) * 2;
    local.tm_isdst = -1;
    return std::int64_t(mktime(&local));
}

TBackupPrompts& BackupPrompts() {
    static TBackupPrompts prompts;
    return prompts;
}

TBackupFile::TBackupFile() = default;
TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode mode) {
    m_BackupMode = mode;
    if (mode == bmIncremental)
        SetArchiveFlag = true;
}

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
    m_TotalBytes = 0;
    m_BytesDone = 0;
    m_FileCount = 0;
    m_FilesDone = 0;
    m_CurrentFile.clear();
    m_Volume = 0;
}

void TBackupFile::RecordError(int error, const std::string& fileName) {
    if (m_Error == beNone) {
        m_Error = error;
        m_ErrorFile = fileName;
    }
}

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
        BackupLog("Backup: " + text + (m_ErrorFile.empty() ? "" : " (" + m_ErrorFile + ")"));
    }
}

bool TBackupFile::Progress(const std::string& fileName, int percent) {
    if (OnProgress) {
        bool cont = true;
        OnProgress(this, fileName, std::clamp(percent, 0, 100), cont);
        if (!cont)
            m_Continue = false;
    }
    return m_Continue;
}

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

bool TBackupFile::HasArchiveFlag(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return true;
    const auto flags = LoadFlags(FlagsFile());
    const auto it = flags.find(fileName);
    return it == flags.end() || !(it->second == RecordOf(st));
}

std::vector<std::string> TBackupFile::ExpandFileSpecs(const std::vector<std::string>& fileSpecs) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    const bool incremental = m_BackupMode == bmIncremental;
    const auto flags = incremental ? LoadFlags(FlagsFile()) : std::map<std::string, TFlagRecord>{};

    auto changed = [&](const std::string& path, const struct stat& st) {
        const auto it = flags.find(path);
        return it == flags.end() || !(it->second == RecordOf(st));
    };
    std::function<void(const std::string&, const std::string&, bool)> search =
        [&](const std::string& folder, const std::string& pattern, bool recursive) {
            const std::vector<std::string> names = SortedNames(folder);
            for (const std::string& name : names) {
                if (!WildcardMatch(pattern.c_str(), name.c_str()))
                    continue;
                const std::string path = JoinPath(folder, name);
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                if (incremental && !changed(path, st))
                    continue;
                if (seen.insert(path).second)
                    files.push_back(path);
            }
            if (!recursive)
                return;
            for (const std::string& name : names) {
                const std::string path = JoinPath(folder, name);
                struct stat st {};
                // Symbolic links to folders are not followed, so a loop cannot trap the search.
                if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    search(path, pattern, true);
            }
        };

    for (std::string entry : fileSpecs) {
        bool recursive = false;
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        if (entry.size() >= 3 && entry[entry.size() - 3] == ' ' && entry[entry.size() - 2] == '/' &&
            (entry.back() == 's' || entry.back() == 'S')) {
            recursive = true;
            entry.resize(entry.size() - 3);
            while (!entry.empty() && entry.back() == ' ')
                entry.pop_back();
        }
        if (entry.empty())
            continue;
        std::error_code ec;
        fs::path full = fs::absolute(fs::path(entry), ec);
        if (ec)
            continue;
        const bool folderOnly = entry.back() == '/';
        full = full.lexically_normal();
        std::string folder, pattern;
        if (folderOnly) {
            folder = full.string();
            pattern = "*";
        } else {
            folder = full.parent_path().string();
            pattern = full.filename().string();
        }
        if (pattern == "*.*")
            pattern = "*";
        if (folder.empty())
            folder = "/";
        search(folder, pattern, recursive);
    }
    return files;
}

// =============================================================================================
// Backup

class TBackupJob {
public:
    TBackupJob(TBackupFile& owner, const std::string& archiveName)
        : m_Owner(owner), m_ArchiveName(archiveName), m_Stream(archiveName == BackupStreamName) {}

    bool Run(const std::vector<std::string>& fileSpecs) {
        std::vector<TJobFile> files;
        for (const std::string& path : m_Owner.ExpandFileSpecs(fileSpecs))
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

    // Closes the volume; when the archive was completed, stores the cleared flags (a failed
    // archive clears none, so the next incremental backup takes its files again). False when
    // closing failed.
    bool Finish(bool completed) {
        bool ok = true;
        if (m_Sink && !m_Sink->Close())
            ok = false;
        m_Sink.reset();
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
    // The archive being written and its volumes are never read into it.
    bool IsOwnVolume(const std::string& path) const {
        if (m_Stream)
            return false;
        std::error_code ec;
        const std::string archive = fs::absolute(m_ArchiveName, ec).lexically_normal().string();
        if (path == archive)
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
        const std::string name =
            volume == 0 ? m_ArchiveName : TBackupFile::VolumeFileName(m_ArchiveName, volume);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw EBackupJob{beCannotWriteArchive, name};
        m_Sink = std::make_unique<TFileSink>(fd);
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

    bool VolumeFull() const {
        // A volume always takes at least one chunk, so that a limit smaller than a chunk
        // record still makes progress instead of creating volumes forever.
        return !m_Stream && m_Owner.MaxSize != 0 && m_ChunksInVolume > 0 &&
               m_Sink->Position() >= std::int64_t(m_Owner.MaxSize) - VolumeMargin;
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
        BeginSection();
        while (true) {
            bool full = false;
            while (remaining > 0 && m_Owner.m_Continue) {
                if (VolumeFull()) {
                    full = true;
                    break;
                }
                TReadItem item;
                if (!reader.Next(item) || item.Kind == TReadItem::FileStart ||
                    item.Kind == TReadItem::ReadError)
                    throw EBackupJob{beCannotReadFile, file.Path};
                TChunk& chunk = *item.Data;
                if (chunk.Failed)
                    throw EBackupJob{beCompressionError, file.Path};
                WriteChunk(chunk);
                remaining -= chunk.Input.size();
                m_Owner.m_BytesDone += chunk.Input.size();
                item.Data.reset();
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
            EndSection();
            if (!full || !m_Owner.m_Continue)
                return remaining == 0 && m_Owner.m_Continue;
            // Volume full: name the next volume, close this one and ask for the next.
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
    std::unique_ptr<TArchiveSink> m_Sink;
    int m_ChunksInVolume = 0;
    std::int64_t m_SectionCountPos = 0;
    std::int64_t m_SectionBytes = 0;
    std::map<std::string, TFlagRecord> m_Cleared;
};

bool TBackupFile::Backup(const std::string& archiveName,
                         const std::vector<std::string>& fileSpecs) {
    if (m_Busy)
        return false;
    StartJob();
    bool result = false;
    TBackupJob job(*this, archiveName);
    try {
        result = job.Run(fileSpecs);
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File);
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
        RecordError(e.Code, e.File);
        result = false;
    }
    if (m_Error != beNone)
        result = false;
    EndJob();
    return result;
}

// =============================================================================================
// Restore and listing

namespace {

// Where expanded bytes go: a restored file, or nowhere (skipped files, listings).
class TDataSink {
public:
    virtual ~TDataSink() = default;
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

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
    TPendingFile(int dirFd, std::string leaf, std::string target, std::int32_t date)
        : m_DirFd(dirFd), m_Leaf(std::move(leaf)), Target(std::move(target)), m_Date(date) {}
    ~TPendingFile() override { Discard(); }

    bool Create() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%08x.part", unsigned(random()));
            std::string name(1, '.');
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
        if (m_Buffer.size() + size > BufferSize && !Flush())
            return false;
        m_Buffer.insert(m_Buffer.end(), data, data + size);
        return true;
    }

    // Flushes, dates and renames the file over its target.
    bool Commit() {
        if (m_Fd < 0 || !Flush())
            return false;
        const struct timespec times[2] = {{time_t(FileDateToDateTime(m_Date)), 0},
                                          {time_t(FileDateToDateTime(m_Date)), 0}};
        ::futimens(m_Fd, times);
        const int rc = ::close(m_Fd);
        m_Fd = -1;
        if (rc != 0 || ::renameat(m_DirFd, m_Temp.c_str(), m_DirFd, m_Leaf.c_str()) != 0) {
            ::unlinkat(m_DirFd, m_Temp.c_str(), 0);
            m_Temp.clear();
            return false;
        }
        m_Temp.clear();
        return true;
    }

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
        if (WriteAll(m_Fd, m_Buffer.data(), m_Buffer.size()) != 0)
            return false;
        m_Buffer.clear();
        return true;
    }

    int m_DirFd;
    std::string m_Leaf;

public:
    std::string Target;

private:
    std::int32_t m_Date;
    int m_Fd = -1;
    std::string m_Temp;
    std::vector<std::uint8_t> m_Buffer;
};

bool IsDriveName(const std::string& name) {
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
           name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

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

class TRestoreJob {
public:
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

    std::vector<TArchiveEntry> Entries;

    // True when the end of the archive was reached.
    bool Run(const std::string& destination) {
        m_Destination = destination;
        while (m_Destination.size() > 1 && m_Destination.back() == '/')
            m_Destination.pop_back();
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
            if (name.rfind(NextDiskName, 0) == 0) {
                NextVolume(name.substr(NextDiskName.size()));
                continue;
            }
            CommitPending();
            const std::int32_t date = ReadEntryInt();
            StartEntry(name, date);
        }
        return false;
    }

    void DiscardPending() { m_Pending.reset(); }

private:
    void OpenVolume(int volume) {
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
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        const int number = std::stoi(digits);
        if (m_Stream)
            throw EBackupJob{beCannotReadArchive, m_ArchiveName};
        m_Source.reset();
        m_Owner.m_Volume = number;
        const std::string volumeName = TBackupFile::VolumeFileName(m_ArchiveName, number);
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
        m_Pending.reset();
        if (!ok)
            throw EBackupJob{beCannotReadFile, target};
        ++m_Owner.m_FilesDone;
    }

    // The target of an archived name, or "" when the name may not be restored here: a name
    // with ".." parts, one that would leave the destination folder, or (without destination)
    // one that is not an absolute path of this system.
    std::string TargetOf(const std::string& name, std::string& relative) const {
        relative.clear();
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
        return false;
    }

    // Opens the folder that will hold the target, creating missing folders. Below the
    // destination every part is opened without following symbolic links, so that a link
    // planted in the destination cannot lead the restore elsewhere. -1 when it cannot be made;
    // -2 when a part is not a real folder.
    int OpenParent(const std::string& target, const std::string& relative, std::string& leaf) {
        if (!relative.empty() && m_DestFd >= 0) {
            std::vector<std::string> parts = SplitPath(relative, false);
            leaf = parts.back();
            parts.pop_back();
            int dir = ::dup(m_DestFd);
            for (const std::string& part : parts) {
                int next =
                    ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next < 0 && errno == ENOENT) {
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
        if (dir == -2)
            m_Owner.RecordError(beCannotReadFile, name);
        if (dir < 0) {
            ReadSection(nullptr, false, name);
            return;
        }
        auto pending = std::make_unique<TPendingFile>(dir, leaf, target, date);
        if (!pending->Create())
            throw EBackupJob{beCannotReadFile, target};
        m_Pending = std::move(pending);
        ReadSection(m_Pending.get(), true, target);
    }

    void ReadData(void* data, std::size_t size, const std::string& file) {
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
        m_Owner.m_BytesDone += size;
    }

    void AfterChunk(const std::string& file) {
        BackupProcessMessages();
        const int percent =
            m_Owner.m_TotalBytes
                ? int(double(m_Owner.m_BytesDone) * 100.0 / double(m_Owner.m_TotalBytes))
                : 0;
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
            const std::size_t window = std::size_t(m_Threads) * 4 + 2;
            auto writeFirst = [&] {
                const std::shared_ptr<TChunk> chunk = std::move(pending.front());
                pending.pop_front();
                m_Inflater.Wait(chunk);
                if (chunk->Failed)
                    throw EBackupJob{beCompressionError, file};
                if (chunk->Record < 0)
                    Emit(sink, chunk->Input.data(), chunk->Input.size(), file);
                else
                    Emit(sink, chunk->Output.data(), std::size_t(chunk->Record), file);
                AfterChunk(file);
            };
            try {
                while (true) {
                    const std::int32_t n = ReadDataInt(file);
                    if (n == 0)
                        break;
                    if (n < -BackupChunkSize || n > BackupChunkSize)
                        throw EBackupJob{beCannotReadFile, file};
                    const std::size_t size = std::size_t(n < 0 ? -n : n);
                    if (!expand) {
                        ReadData(m_In, size, file);
                        continue;
                    }
                    auto chunk = std::make_shared<TChunk>();
                    chunk->Input.resize(size);
                    ReadData(chunk->Input.data(), size, file);
                    if (n < 0) {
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
                while (!pending.empty())
                    writeFirst();
                throw;
            }
            while (!pending.empty())
                writeFirst();
            return;
        }
        if (std::memcmp(signature, SigLzrw, 4) == 0) {
            const std::int32_t total = ReadDataInt(file);
            if (total < 0)
                throw EBackupJob{beCannotReadFile, file};
            std::int64_t consumed = 0;
            while (consumed < total) {
                const std::int32_t n = ReadDataInt(file);
                consumed += 4;
                if (n < 0 || n > std::int32_t(Lzrw1khMaxOutput) || consumed + n > total)
                    throw EBackupJob{beCannotReadFile, file};
                ReadData(m_In, std::size_t(n), file);
                consumed += n;
                if (!expand)
                    continue;
                std::size_t size = 0;
                try {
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
    bool m_Stream;
    bool m_ListOnly;
    std::string m_Destination;
    int m_DestFd = -1;
    std::unique_ptr<TArchiveSource> m_Source;
    unsigned m_Threads;
    TChunkCompressor m_Inflater;
    std::unique_ptr<TPendingFile> m_Pending;
    std::string m_CurrentName;
    std::uint8_t m_In[Lzrw1khMaxOutput + 1];
    std::uint8_t m_Out[Lzrw1khMaxOutput + 1];
};

bool TBackupFile::Restore(const std::string& archiveName, const std::string& destination) {
    if (m_Busy)
        return false;
    if (archiveName != BackupStreamName && ::access(archiveName.c_str(), F_OK) != 0)
        return false;
    StartJob();
    bool result = false;
    auto job = std::make_unique<TRestoreJob>(*this, archiveName, false);
    try {
        result = job->Run(destination);
    } catch (const EBackupJob& e) {
        RecordError(e.Code, e.File);
        m_Continue = false;
    } catch (const EJobCancelled&) {
        m_Continue = false;
    }
    job->DiscardPending();
    job.reset();
    if (m_Error != beNone)
        result = false;
    EndJob();
    return result;
}

bool TBackupFile::ArchiveList(const std::string& archiveName, std::vector<TArchiveEntry>& entries) {
    entries.clear();
    if (m_Busy)
        return false;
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
        RecordError(e.Code, e.File);
    } catch (const EJobCancelled&) {
    }
    entries = std::move(job->Entries);
    job.reset();
    m_Busy = false;
    OnProgress = std::move(progress);
    return result && m_Error == beNone;
}

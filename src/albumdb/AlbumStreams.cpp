/*
 * Implements little-endian field reading and writing on an abstract stream, a growable in-memory
 * stream, a file stream with one read-ahead buffer and one write buffer, and file-system
 * operations for the database files. Within TFileStream, Read, Peek, Mapped, Sync, DataSync and
 * Truncate all flush pending writes first, so every read through the file descriptor sees them.
 * Write drops the read-ahead buffer before it buffers new bytes. Each file-changing step passes
 * through FileOperationPoint, which counts operations in process-wide state and can kill the
 * process at a chosen one for crash tests.
 */
#include "albumdb/AlbumStreams.h"

#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read refills its buffer in blocks of this size; a request for at least this many bytes skips the
// buffer and reads straight into the caller's memory.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Refills for Peek are smaller: records are looked at in place, and bytes read past the
// searchable part of a record (its picture) would be read in vain.
constexpr std::size_t kPeekSize = 16 * 1024;
// Write flushes the pending block once it reaches this size, so a long sequential write reaches
// the file in blocks of about 256 KB.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

// g_faultAt names the counted operation that kills the process (0 or less is off); g_operations
// counts operations since the last SetFileOperationFault.
int g_faultAt = 0;
int g_operations = 0;

// Must run straight after the failing system call while errno still holds its code;
// SystemError("Cannot open file", "a.db") gives: Cannot open file "a.db": followed by the system's
// text for errno.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

// Counting comes before the write, so the fault hook can tear exactly this write by handing it the
// same bytes and offset.
void WriteAll(int fd, const char* data, std::size_t n, std::int64_t offset,
              const std::string& path) {
    FileOperationPoint(fd, data, n, offset);
    if (!WriteFully(fd, data, n, offset))
        throw EFileError(SystemError("Cannot write", path));
}

} // namespace

// Resetting the count makes k relative to this call: with k = 3, the third counted operation from
// now on kills the process.
void SetFileOperationFault(int k) {
    g_faultAt = k;
    g_operations = 0;
}

int FileOperationCount() {
    return g_operations;
}

// Callers invoke this before they act, so a kill at operation k leaves operations 1 to k-1 done
// and the k-th not done, or half written for a write.
void FileOperationPoint(int fd, const void* data, std::size_t n, std::int64_t offset) {
    ++g_operations;
    // The hook fires only on the exact count, and a count of 0 or less never fires.
    if (g_faultAt <= 0 || g_operations != g_faultAt)
        return;
    // A torn write needs a descriptor and at least 2 bytes: with n = 10, 5 bytes land at offset.
    // SIGKILL cannot be caught, so no destructor flushes anything afterwards.
    if (fd >= 0 && n > 1) // a torn write: half of the bytes reach the file
        [[maybe_unused]]
        ssize_t ignored = ::pwrite(fd, data, n / 2, offset);
    ::raise(SIGKILL);
}

// ---- TStream

std::int64_t TStream::Remaining() const {
    // Clamped because Seek may put the position past the end: with size 10 and position 14 the
    // result is 0, not -4.
    return std::max<std::int64_t>(0, Size() - Position());
}

// A short read becomes an exception, so callers of the field readers never see partial values.
void TStream::ReadBuffer(void* buffer, std::size_t n) {
    if (Read(buffer, n) != n)
        throw EReadError("Stream read error: unexpected end of data");
}

void TStream::Skip(std::int64_t n) {
    // Only forward moves are allowed, and skipping to exactly the end is allowed (n ==
    // Remaining()).
    if (n < 0 || n > Remaining())
        throw EReadError("Stream read error: unexpected end of data");
    Seek(Position() + n);
}

std::int32_t TStream::ReadInt32() {
    return std::int32_t(ReadUInt32());
}

// Lowest byte first: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t TStream::ReadUInt32() {
    unsigned char b[4];
    ReadBuffer(b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

std::uint16_t TStream::ReadWord() {
    unsigned char b[2];
    ReadBuffer(b, 2);
    // Bytes 0x34 0x12 give 0x1234; the bytes are promoted to int before the shift.
    return std::uint16_t(b[0] | b[1] << 8);
}

std::uint8_t TStream::ReadByte() {
    unsigned char b;
    ReadBuffer(&b, 1);
    return b;
}

// The length is checked before anything is allocated: a damaged field of 0xFFFFFFFF in a stream
// with 100 bytes left throws here instead of asking for a 4 GB string. The what argument names the
// field in the message.
std::uint32_t TStream::ReadLength(const char* what) {
    const std::uint32_t length = ReadUInt32();
    if (std::int64_t(length) > Remaining())
        throw EReadError(std::string("Stream read error: ") + what + " length " +
                         std::to_string(length) + " passes the end of the data");
    return length;
}

std::string TStream::ReadText() {
    const std::uint32_t length = ReadLength("text");
    // ReadLength has already bounded length by the bytes left, so this allocation is never larger
    // than the rest of the stream.
    std::string text(length, '\0');
    ReadBuffer(text.data(), length);
    return text;
}

void TStream::WriteInt32(std::int32_t value) {
    WriteUInt32(std::uint32_t(value));
}

void TStream::WriteUInt32(std::uint32_t value) {
    const unsigned char b[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    Write(b, 4);
}

void TStream::WriteWord(std::uint16_t value) {
    const unsigned char b[2] = {std::uint8_t(value), std::uint8_t(value >> 8)};
    Write(b, 2);
}

void TStream::WriteByte(std::uint8_t value) {
    Write(&value, 1);
}

void TStream::WriteText(const std::string& text) {
    // The size is cut to 32 bits for the prefix that ReadText reads back.
    WriteUInt32(std::uint32_t(text.size()));
    Write(text.data(), text.size());
}

// ---- TMemoryStream

std::size_t TMemoryStream::Read(void* buffer, std::size_t n) {
    // After a Seek past the end, the position may exceed the data; reading there returns 0 rather
    // than touching memory.
    if (m_pos >= m_data.size())
        return 0;
    n = std::min(n, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t n) {
    // At the end the bytes are appended. Otherwise they overwrite in place, and the data grows
    // only by the part past the end: with size 10, position 8 and a 4-byte write, the data grows
    // to 12 and bytes 8 to 11 are replaced.
    if (m_pos == m_data.size()) {
        m_data.append(static_cast<const char*>(buffer), n);
    } else {
        if (m_pos + n > m_data.size())
            m_data.resize(m_pos + n);
        std::memcpy(m_data.data() + m_pos, buffer, n);
    }
    m_pos += n;
}

// resize pads with zero bytes, so after Seek the position never exceeds the data and a later Write
// there appends.
void TMemoryStream::Seek(std::int64_t position) {
    if (position < 0)
        throw EReadError("Stream seek error");
    m_pos = std::size_t(position);
    if (m_pos > m_data.size())
        m_data.resize(m_pos);
}

std::string TMemoryStream::TakeData() {
    // After the move the data is emptied and rewound, leaving an empty stream at position 0.
    std::string data = std::move(m_data);
    Clear();
    return data;
}

void TMemoryStream::Clear() {
    m_data.clear();
    m_pos = 0;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& path, TMode mode) : m_path(path) {
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    int flags = O_CLOEXEC;
    if (mode == fmOpenRead)
        flags |= O_RDONLY;
    else if (mode == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    // Only creation is counted, because it changes the file system (it creates or empties a file);
    // opening an existing file does not.
    if (mode == fmCreate)
        FileOperationPoint();
    m_fd = ::open(path.c_str(), flags, 0644);
    if (m_fd < 0)
        throw EFileError(
            SystemError(mode == fmCreate ? "Cannot create file" : "Cannot open file", path));
    // The size is taken once here. Afterwards only Write and Truncate update m_size, so changes
    // made by other programs show only in Mapped's size check.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        throw EFileError(SystemError("Cannot open file", path));
    }
    m_size = st.st_size;
}

// A destructor must not throw, so a failed last flush is silently dropped; callers that must know
// about write errors call Flush or Sync first.
TFileStream::~TFileStream() {
    try {
        Flush();
    } catch (const std::exception&) {
    }
    Unmap();
    ::close(m_fd);
}

// The fields are reset so that later calls, such as the one in the destructor after a Truncate, do
// nothing.
void TFileStream::Unmap() {
    if (m_map)
        ::munmap(m_map, m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
}

std::string_view TFileStream::Mapped() {
    // The mapping shows the file through the system, so pending writes are issued first to appear
    // in it.
    Flush();
    // A file cut short by another program is not mapped: reading a page past its end would
    // kill the program rather than fail.
    struct stat st {};
    // An empty file is not mapped either, because the system does not map zero bytes.
    if (::fstat(m_fd, &st) != 0 || st.st_size < m_size || m_size == 0)
        return {};
    // An existing mapping is reused while it covers the known size. If the file has grown, for
    // example from 1 MB to 1.5 MB, the file is unmapped and mapped again at 1.5 MB.
    if (m_size > std::int64_t(m_mapSize)) {
        Unmap();
        void* map = ::mmap(nullptr, std::size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED)
            return {};
        m_map = map;
        m_mapSize = std::size_t(m_size);
    }
    return std::string_view(static_cast<const char*>(m_map), std::size_t(m_size));
}

void TFileStream::DropReadBuffer() {
    m_readLength = 0;
}

// Pending writes are flushed so that bytes read from the file include them. The loop copies from
// the buffer while the position is inside it, reads large remainders directly, and otherwise
// refills at the position and loops to copy. For example, with a buffer holding 1000 to 66535, a
// 100-byte read at 66500 copies 36 bytes, refills from 66536 and copies 64 more.
std::size_t TFileStream::Read(void* buffer, std::size_t n) {
    Flush();
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // Reads stop at the known size, even when the file on disk is longer.
    while (done < n && m_pos < m_size) {
        if (m_readLength > 0 && m_pos >= m_readStart &&
            m_pos < m_readStart + std::int64_t(m_readLength)) {
            const std::size_t at = std::size_t(m_pos - m_readStart);
            const std::size_t take = std::min(n - done, m_readLength - at);
            std::memcpy(out + done, m_readBuffer.data() + at, take);
            done += take;
            m_pos += std::int64_t(take);
            continue;
        }
        if (n - done >= kReadBufferSize) { // large reads bypass the buffer
            const ssize_t got = ReadFully(m_fd, out + done, n - done, m_pos);
            if (got <= 0)
                break;
            done += std::size_t(got);
            m_pos += got;
            continue;
        }
        // Peek may have grown the buffer past 64 KB; a refill then reads the buffer's whole size.
        if (m_readBuffer.size() < kReadBufferSize)
            m_readBuffer.resize(kReadBufferSize);
        const ssize_t got = ReadFully(m_fd, m_readBuffer.data(), m_readBuffer.size(), m_pos);
        // At the end of the file, or on failure, the buffer is marked empty and the short count is
        // returned; ReadBuffer turns that count into EReadError.
        if (got <= 0) {
            m_readLength = 0;
            break;
        }
        m_readStart = m_pos;
        m_readLength = std::size_t(got);
    }
    return done;
}

void TFileStream::Write(const void* buffer, std::size_t n) {
    if (n == 0)
        return;
    // The buffered read-ahead may hold old bytes of the range being written, so it is dropped.
    DropReadBuffer();
    // The pending block always covers one contiguous range starting at m_writeStart; a write that
    // does not continue it flushes the block first.
    if (!m_writeBuffer.empty() && m_writeStart + std::int64_t(m_writeBuffer.size()) != m_pos)
        Flush();
    if (m_writeBuffer.empty())
        m_writeStart = m_pos;
    m_writeBuffer.append(static_cast<const char*>(buffer), n);
    m_pos += std::int64_t(n);
    // Writing past the end grows the size: with size 100, position 90 and a 20-byte write, the
    // size becomes 110.
    m_size = std::max(m_size, m_pos);
    if (m_writeBuffer.size() >= kWriteBufferSize)
        Flush();
}

void TFileStream::Seek(std::int64_t position) {
    if (position < 0)
        throw EReadError("Stream seek error");
    // Seek only moves the position; the next Write flushes the pending block if the write does not
    // continue it.
    m_pos = position;
}

std::int64_t TFileStream::Size() const {
    return m_size;
}

std::string_view TFileStream::Buffered(std::int64_t position) const {
    // The result is empty while writes are pending, or when position lies outside the buffered
    // range. Otherwise the view runs to the end of the buffered bytes.
    if (!m_writeBuffer.empty() || m_readLength == 0 || position < m_readStart ||
        position >= m_readStart + std::int64_t(m_readLength))
        return {};
    const std::size_t at = std::size_t(position - m_readStart);
    return std::string_view(m_readBuffer.data() + at, m_readLength - at);
}

// The position does not move. wanted is cut to the bytes left in the file, and the buffer is
// refilled only when that range is not wholly inside it. A refill reads max(readSize, or 16 KB
// when readSize is 0, wanted) bytes at position. For example, wanted 40 KB at 1000 with no
// readSize reads 40 KB at 1000.
std::string_view TFileStream::Peek(std::int64_t position, std::size_t wanted,
                                   std::size_t readSize) {
    Flush();
    if (position < 0 || position >= m_size)
        return {};
    wanted = std::size_t(std::min<std::int64_t>(std::int64_t(wanted), m_size - position));
    if (m_readLength == 0 || position < m_readStart ||
        position + std::int64_t(wanted) > m_readStart + std::int64_t(m_readLength)) {
        const std::size_t size = std::max(readSize > 0 ? readSize : kPeekSize, wanted);
        if (m_readBuffer.size() < size)
            m_readBuffer.resize(size);
        // A short or failed read leaves fewer bytes, or none, and the view below is cut to what
        // was read.
        const ssize_t got = ReadFully(m_fd, m_readBuffer.data(), size, position);
        m_readStart = position;
        m_readLength = got > 0 ? std::size_t(got) : 0;
    }
    const std::size_t at = std::size_t(position - m_readStart);
    return std::string_view(m_readBuffer.data() + at, std::min(wanted, m_readLength - at));
}

// The TEmpty guard clears the buffer in its destructor, so pending bytes are dropped even when
// WriteAll throws; a later Flush, such as the destructor's, never retries them. clear keeps the
// buffer's room.
void TFileStream::Flush() {
    if (m_writeBuffer.empty())
        return;
    // The pending bytes are gone once handed over, written or not; the buffer keeps its room
    // for the next ones.
    struct TEmpty {
        std::string& Buffer;
        ~TEmpty() { Buffer.clear(); }
    } empty{m_writeBuffer};
    WriteAll(m_fd, m_writeBuffer.data(), m_writeBuffer.size(), m_writeStart, m_path);
}

void TFileStream::StartWriteBack() {
    Flush();
    // m_writtenBack moves forward after each hint, so each call covers only the new bytes: after
    // hints at 10 MB and then 12 MB, the second covers 10 MB to 12 MB.
    if (m_size <= m_writtenBack)
        return;
    // Only a hint: a failure shows at the Sync that follows.
    ::sync_file_range(m_fd, off_t(m_writtenBack), off_t(m_size - m_writtenBack),
                      SYNC_FILE_RANGE_WRITE);
    m_writtenBack = m_size;
}

void TFileStream::Sync() {
    Flush();
    // Counted before fsync, so a crash test can die with the data handed to the system but not yet
    // waited for.
    FileOperationPoint();
    if (::fsync(m_fd) != 0)
        throw EFileError(SystemError("Cannot flush", m_path));
}

void TFileStream::DataSync() {
    Flush();
    FileOperationPoint();
    if (::fdatasync(m_fd) != 0)
        throw EFileError(SystemError("Cannot flush", m_path));
}

void TFileStream::Truncate(std::int64_t size) {
    // Pending writes are issued first so they cannot land past the new end after the cut. The read
    // buffer may hold bytes past that end, so it is dropped.
    Flush();
    DropReadBuffer();
    FileOperationPoint();
    Unmap(); // its pages past the new end could not be read
    if (::ftruncate(m_fd, off_t(size)) != 0)
        throw EFileError(SystemError("Cannot shorten", m_path));
    m_size = size;
    // The position is clamped to the new end: position 500 with Truncate(200) becomes 200.
    m_pos = std::min(m_pos, size);
}

// ---- file-system operations

bool FileExists(const std::string& path) {
    struct stat st {};
    // Only regular files count; a folder at path gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    // Any failure of stat gives -1, not only a missing file.
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_size;
}

void RemoveFile(const std::string& path) {
    // A missing file returns before the fault point, so no operation is counted for it. ENOENT is
    // still tolerated when the file vanishes between the check and the unlink.
    if (!FileExists(path))
        return;
    FileOperationPoint();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EFileError(SystemError("Cannot delete file", path));
}

void RenameFile(const std::string& from, const std::string& to) {
    FileOperationPoint();
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw EFileError(SystemError("Cannot rename file", from));
}

// A hard link is tried first. A copy follows only for errors where the file system will not link
// here (not permitted, another device, unsupported, too many links); any other error throws. The
// copy goes through SaveFileAtomically, so to appears whole or not at all.
void LinkOrCopyFile(const std::string& from, const std::string& to) {
    FileOperationPoint();
    if (::link(from.c_str(), to.c_str()) == 0)
        return;
    const int linkError = errno;
    if (linkError != EPERM && linkError != EXDEV && linkError != ENOTSUP && linkError != EMLINK)
        throw EFileError(SystemError("Cannot link file", from));
    std::string bytes;
    if (!ReadWholeFile(from, bytes))
        throw EFileError(SystemError("Cannot read file", from));
    SaveFileAtomically(to, bytes);
}

void SyncDirectoryOf(const std::string& path) {
    FileOperationPoint();
    // Syncing the parent folder makes a rename, creation or removal in it last across a crash.
    SyncParentDirectory(path);
}

void CreateDirectoryOnce(const std::string& path) {
    FileOperationPoint();
    // An existing entry is not an error, so calling this twice is allowed.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw EFileError(SystemError("Cannot create folder", path));
}

void SaveFileAtomically(const std::string& path, const std::string& contents) {
    // The contents are written through the stream form below.
    SaveFileAtomically(path, [&](TStream& file) { file.Write(contents.data(), contents.size()); });
}

// The steps run in order: create the temporary file, write it, fsync it, close it as the scope
// ends, rename it over path, then sync the folder. Because the data is on disk before the rename,
// a crash leaves path with either the old or the new complete contents. On failure the temporary
// file is removed, the exception is rethrown, and path is untouched.
void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write) {
    const std::string temp = TemporaryNameFor(path);
    try {
        TFileStream file(temp, TFileStream::fmCreate);
        write(file);
        file.Sync();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    RenameFile(temp, path);
    SyncDirectoryOf(path);
}

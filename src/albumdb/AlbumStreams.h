// Byte streams for the album database files: a memory stream, a buffered file stream and the
// little-endian field helpers shared by every record and list format. Every read that would
// pass the end of the stream fails with EReadError instead of returning short data, so that a
// damaged length field can never make a reader allocate or skip beyond what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

// A read past the end of a stream, or a length field that the stream cannot hold.
class EReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be opened, created, written, renamed or removed.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to n bytes at the position; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t n) = 0;
    // Writes n bytes at the position; throws on failure.
    virtual void Write(const void* buffer, std::size_t n) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void Seek(std::int64_t position) = 0;
    virtual std::int64_t Size() const = 0;

    std::int64_t Remaining() const;
    // Reads exactly n bytes or throws EReadError.
    void ReadBuffer(void* buffer, std::size_t n);
    // Moves forward by n bytes, which must lie within the stream.
    void Skip(std::int64_t n);

    std::int32_t ReadInt32();
    std::uint32_t ReadUInt32();
    std::uint16_t ReadWord();
    std::uint8_t ReadByte();
    // A 32-bit length followed by that many bytes.
    std::string ReadText();
    // A 32-bit length that must not exceed the bytes left in the stream.
    std::uint32_t ReadLength(const char* what);

    void WriteInt32(std::int32_t value);
    void WriteUInt32(std::uint32_t value);
    void WriteWord(std::uint16_t value);
    void WriteByte(std::uint8_t value);
    void WriteText(const std::string& text);
    void WriteBytes(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string data) : m_data(std::move(data)) {}
    std::size_t Read(void* buffer, std::size_t n) override;
    void Write(const void* buffer, std::size_t n) override;
    std::int64_t Position() const override { return std::int64_t(m_pos); }
    void Seek(std::int64_t position) override;
    std::int64_t Size() const override { return std::int64_t(m_data.size()); }

    const std::string& Data() const { return m_data; }
    std::string TakeData();
    void Clear();

private:
    std::string m_data;
    std::size_t m_pos = 0;
};

// A file opened for one job. Reads are served from a read-ahead buffer, so that walking the
// records of a file in order costs about one system call per 64 KB; writes are collected and
// issued in large blocks. Flush hands pending writes to the system; Sync also waits until they
// are on disk.
class TFileStream : public TStream {
public:
    enum TMode { fmOpenRead, fmOpenReadWrite, fmCreate };
    TFileStream(const std::string& path, TMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t n) override;
    void Write(const void* buffer, std::size_t n) override;
    std::int64_t Position() const override { return m_pos; }
    void Seek(std::int64_t position) override;
    std::int64_t Size() const override;

    // Up to wanted bytes from position, served from the read-ahead buffer (refilled and grown
    // as needed); fewer only at the end of the file. Valid until the next call on the stream.
    // A refill reads readSize bytes when given (at least wanted), else a default amount.
    std::string_view Peek(std::int64_t position, std::size_t wanted, std::size_t readSize = 0);
    // What the read-ahead buffer holds from position on, without reading (may be empty).
    std::string_view Buffered(std::int64_t position) const;
    // The whole file mapped into memory rather than read: a scan of the file copies nothing.
    // Valid until the next call on the stream. Empty when the system cannot map the file or it
    // is shorter now than the stream knows it to be (cut short by another program). For files
    // that programs do not shorten while a scan runs: a page cut off meanwhile would kill the
    // program when read.
    std::string_view Mapped();
    void Flush();
    // Flush, and the system starts writing what the file holds so far to the disk without
    // being waited for: a Sync at the end of a long file then waits for its last part only.
    void StartWriteBack();
    void Sync();
    // Sync for a file whose contents and size are all that matter (an appended journal):
    // the data and the size reach the disk, times of access need not.
    void DataSync();
    // Cuts the file to size bytes (pending writes are issued first).
    void Truncate(std::int64_t size);
    const std::string& Path() const { return m_path; }

private:
    void DropReadBuffer();
    void Unmap();
    std::string m_path;
    int m_fd = -1;
    std::int64_t m_pos = 0;
    std::int64_t m_size = 0;
    std::string m_readBuffer;
    std::int64_t m_readStart = 0;
    std::size_t m_readLength = 0;
    std::string m_writeBuffer;
    std::int64_t m_writeStart = 0;
    std::int64_t m_writtenBack = 0; // StartWriteBack covered the file up to here
    void* m_map = nullptr;          // Mapped's view of the file's first m_mapSize bytes
    std::size_t m_mapSize = 0;
};

// File-system changes of the database, each a counted operation (see SetFileOperationFault).
bool FileExists(const std::string& path);
std::int64_t FileSizeOf(const std::string& path); // -1 when missing
void RemoveFile(const std::string& path);         // missing is not an error
void RenameFile(const std::string& from, const std::string& to);
// Gives the file at from a second name to (which must not exist): a hard link, or a copy where
// the file system has none.
void LinkOrCopyFile(const std::string& from, const std::string& to);
void SyncDirectoryOf(const std::string& path);
void CreateDirectoryOnce(const std::string& path);
// Replaces path with contents through a flushed temporary file and an atomic rename.
void SaveFileAtomically(const std::string& path, const std::string& contents);
// The same with the contents written by write into the temporary file.
void SaveFileAtomically(const std::string& path, const std::function<void(TStream&)>& write);

// Test hook for crash tests: the process kills itself with SIGKILL at the k-th file-changing
// operation from now on (k >= 1); a write hit this way first writes half of its bytes. 0 turns
// the hook off. FileOperationCount tells how many such operations ran since the last call.
void SetFileOperationFault(int k);
int FileOperationCount();
// Counts one file-changing operation; kills the process when the hook says so.
void FileOperationPoint(int fd = -1, const void* data = nullptr, std::size_t n = 0,
                        std::int64_t offset = 0);

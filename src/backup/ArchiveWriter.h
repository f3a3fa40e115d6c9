// Archive output: a volume file or the caller's stream. A volume file is written through a
// large buffer and flushed to disk when closed; the byte count of an LZRW1-KH section is
// patched in after its blocks.
#pragma once

#include "backup/ArchiveVolumes.h"
#include "backup/BackupFormat.h"

#include <cstring>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace BackupInternal {

// Write appends bytes and Position counts every byte written through the sink, so a position taken
// before a write can later be handed to Patch to overwrite those bytes in place.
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
    // sync: flush to disk on closing (a temporary volume that is renamed into place).
    TFileSink(int fd, bool sync) : m_Fd(fd), m_Sync(sync) { m_Buffer.reserve(BufferSize); }
    ~TFileSink() override {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // Keeps the buffer at or under BufferSize: a write that would overflow it first flushes what
    // is buffered, so bytes reach the file in order. A write of BufferSize or more then goes
    // straight to the descriptor. Example: 900 KiB buffered plus 200 KiB exceeds 1 MiB, so the 900
    // KiB are flushed and the 200 KiB buffered.
    bool Write(const void* data, std::size_t size) override {
        if (m_Fd < 0)
            return false;
        if (m_Buffer.size() + size > BufferSize && !Flush())
            return false;
        if (size >= BufferSize) {
            ArchiveCrashPoint();
            if (!WriteFully(m_Fd, data, size))
                return false;
            m_Flushed += std::int64_t(size);
            return true;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_Buffer.insert(m_Buffer.end(), p, p + size);
        return true;
    }
    // Bytes already on disk plus bytes still buffered, so positions keep counting across flushes.
    std::int64_t Position() const override { return m_Flushed + std::int64_t(m_Buffer.size()); }
    // A range starting at or after m_Flushed is still in the buffer and is patched there.
    // Otherwise the buffer is flushed first, so a range straddling the flushed boundary is wholly
    // on disk, and pwrite writes at the position taken as a file offset.
    bool Patch(std::int64_t position, const void* data, std::size_t size) override {
        if (position >= m_Flushed) {
            std::memcpy(m_Buffer.data() + (position - m_Flushed), data, size);
            return true;
        }
        if (!Flush())
            return false;
        ArchiveCrashPoint();
        return ::pwrite(m_Fd, data, size, position) == ssize_t(size);
    }
    // Every step is attempted even after an earlier one fails, and the result is false if any
    // failed. Setting m_Fd to -1 keeps the destructor from closing twice and makes later writes
    // fail.
    bool Close() override {
        bool ok = Flush();
        if (m_Fd >= 0 && m_Sync) {
            ArchiveCrashPoint();
            if (::fsync(m_Fd) != 0)
                ok = false;
        }
        if (m_Fd >= 0 && ::close(m_Fd) != 0)
            ok = false;
        m_Fd = -1;
        return ok;
    }

private:
    // 1 MiB: the buffer's capacity and the size from which writes bypass it.
    static constexpr std::size_t BufferSize = 1 << 20;
    bool Flush() {
        if (m_Buffer.empty())
            return true;
        ArchiveCrashPoint();
        if (!WriteFully(m_Fd, m_Buffer.data(), m_Buffer.size()))
            return false;
        m_Flushed += std::int64_t(m_Buffer.size());
        m_Buffer.clear();
        return true;
    }
    int m_Fd;
    bool m_Sync;
    std::int64_t m_Flushed = 0;
    std::vector<std::uint8_t> m_Buffer;
};

class TStreamSink : public TArchiveSink {
public:
    // m_Start is the stream's put position at construction. Position counts from zero, so Patch
    // adds m_Start to seek. If tellp reported -1, as for an unseekable stream, Patch fails.
    explicit TStreamSink(std::ostream& out) : m_Out(out), m_Start(out.tellp()) {}
    bool Write(const void* data, std::size_t size) override {
        m_Out.write(static_cast<const char*>(data), std::streamsize(size));
        m_Written += std::int64_t(size);
        return bool(m_Out);
    }
    std::int64_t Position() const override { return m_Written; }
    // Seeks back, writes, then returns to the saved end, so later writes continue after the last
    // byte.
    bool Patch(std::int64_t position, const void* data, std::size_t size) override {
        if (m_Start < 0)
            return false;
        const auto end = m_Out.tellp();
        m_Out.seekp(m_Start + std::streamoff(position));
        m_Out.write(static_cast<const char*>(data), std::streamsize(size));
        m_Out.seekp(end);
        return bool(m_Out);
    }
    // Only flushes: the stream belongs to the caller and stays open.
    bool Close() override {
        m_Out.flush();
        return bool(m_Out);
    }

private:
    std::ostream& m_Out;
    std::streamoff m_Start;
    std::int64_t m_Written = 0;
};

} // namespace BackupInternal

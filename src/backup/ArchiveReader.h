// Archive input: a volume file read through a buffer, or the caller's stream.
#pragma once

#include "backup/BackupFormat.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <unistd.h>

namespace BackupInternal {

// Input the archive reader pulls bytes from.
class TArchiveSource {
public:
    virtual ~TArchiveSource() = default;
    // Reads up to size bytes; fewer only at the end of the input. -1 on a read error.
    virtual std::int64_t Read(void* data, std::size_t size) = 0;
    // True only for exactly size bytes, so a short read at the end of the input and -1 both count
    // as failure.
    bool ReadExact(void* data, std::size_t size) { return Read(data, size) == std::int64_t(size); }
};

class TFileSource : public TArchiveSource {
public:
    // Takes ownership of fd and closes it on destruction.
    explicit TFileSource(int fd) : m_Fd(fd) {}
    ~TFileSource() override { ::close(m_Fd); }
    std::int64_t Read(void* data, std::size_t size) override {
        auto* out = static_cast<std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            if (m_Pos == m_Len) {
                // With the buffer empty and at least a buffer's worth still wanted, the rest is
                // read straight into the caller's memory. The result counts the bytes already
                // copied plus those read.
                if (size - done >= sizeof m_Buffer) {
                    const ssize_t n = ReadFully(m_Fd, out + done, size - done);
                    if (n < 0)
                        return -1;
                    return std::int64_t(done) + n;
                }
                const ssize_t n = ReadFully(m_Fd, m_Buffer, sizeof m_Buffer);
                if (n < 0)
                    return -1;
                if (n == 0)
                    break;
                m_Pos = 0;
                m_Len = std::size_t(n);
            }
            // Wanting 10 with 4 buffered takes 4, and the loop refills for the remaining 6.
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
    // m_Pos to m_Len bound the buffered bytes not yet handed out.
    std::size_t m_Pos = 0;
    std::size_t m_Len = 0;
};

class TStreamSource : public TArchiveSource {
public:
    explicit TStreamSource(std::istream& in) : m_In(in) {}
    std::int64_t Read(void* data, std::size_t size) override {
        m_In.read(static_cast<char*>(data), std::streamsize(size));
        // A short read at the end sets eofbit and failbit but not badbit, so it returns gcount as
        // a short count rather than -1.
        if (m_In.bad())
            return -1;
        return std::int64_t(m_In.gcount());
    }

private:
    std::istream& m_In;
};

} // namespace BackupInternal

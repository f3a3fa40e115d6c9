#include "library/ExportFile.h"

#include "platform/PosixFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Large enough that the writes cost little more than the copying into the page cache.
constexpr std::size_t BufferSize = 1 << 18;

// The buffer of the thread's last closed file, kept for its next one: exports that write many
// small files (one per album) then neither allocate nor fault in a buffer for each.
thread_local std::unique_ptr<char[]> SpareBuffer;
} // namespace

TExportFile::TExportFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw EFileWriteError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    m_data =
        SpareBuffer ? std::move(SpareBuffer) : std::make_unique_for_overwrite<char[]>(BufferSize);
    m_capacity = BufferSize;
}

TExportFile::~TExportFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_capacity == BufferSize)
        SpareBuffer = std::move(m_data);
}

void TExportFile::Fail(const char* what, int error) {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    throw EFileWriteError(std::string(what) + " \"" + m_path + "\". " + std::strerror(error));
}

void TExportFile::Flush() {
    if (m_fd < 0)
        Fail("Cannot write file", EBADF);
    if (!WriteFully(m_fd, m_data.get(), m_size))
        Fail("Cannot write file", errno);
    m_size = 0;
}

void TExportFile::MakeRoom(std::size_t size) {
    if (m_size > 0)
        Flush();
    if (size > m_capacity) {
        m_data = std::make_unique_for_overwrite<char[]>(size);
        m_capacity = size;
    }
}

void TExportFile::WriteLine(std::string_view line) {
    char* out = Reserve(line.size() + 2);
    if (!line.empty())
        std::memcpy(out, line.data(), line.size());
    out += line.size();
    *out++ = '\r';
    *out++ = '\n';
    Commit(out);
}

void TExportFile::WriteLines(const TStringList& lines) {
    for (const auto& line : lines)
        WriteLine(line);
}

void TExportFile::Close() {
    if (m_fd < 0)
        return;
    Flush();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        throw EFileWriteError("Cannot write file \"" + m_path + "\". " + std::strerror(errno));
}

void SaveLinesToFile(const TStringList& lines, const std::string& path) {
    TExportFile file(path);
    file.WriteLines(lines);
    file.Close();
}

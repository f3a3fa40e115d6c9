#include "library/ExportFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr std::size_t FlushSize = 1 << 18;
}

TExportFile::TExportFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw EFileWriteError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    m_buffer.reserve(8192);
}

TExportFile::~TExportFile() {
    if (m_fd >= 0)
        ::close(m_fd);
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
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("Cannot write file", n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    m_buffer.clear();
}

void TExportFile::EndLine() {
    m_buffer += "\r\n";
    if (m_buffer.size() >= FlushSize)
        Flush();
}

void TExportFile::WriteLine(std::string_view line) {
    m_buffer += line;
    EndLine();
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

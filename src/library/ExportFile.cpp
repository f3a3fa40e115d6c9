#include "library/ExportFile.h"

#include <cerrno>
#include <cstring>

TExportFile::TExportFile(const std::string& path) : m_path(path) {
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        throw EFileWriteError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
}

TExportFile::~TExportFile() {
    if (m_file)
        std::fclose(m_file);
}

void TExportFile::Fail(const char* what) {
    const int error = errno;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    throw EFileWriteError(std::string(what) + " \"" + m_path + "\". " + std::strerror(error));
}

void TExportFile::WriteLine(const std::string& line) {
    if (!m_file)
        Fail("Cannot write file");
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fwrite("\r\n", 1, 2, m_file) != 2)
        Fail("Cannot write file");
}

void TExportFile::WriteLines(const TStringList& lines) {
    for (const auto& line : lines)
        WriteLine(line);
}

void TExportFile::Close() {
    if (!m_file)
        return;
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const int error = errno;
    if (std::fclose(file) != 0 || !flushed) {
        errno = flushed ? errno : error;
        throw EFileWriteError("Cannot write file \"" + m_path + "\". " + std::strerror(errno));
    }
}

void SaveLinesToFile(const TStringList& lines, const std::string& path) {
    TExportFile file(path);
    file.WriteLines(lines);
    file.Close();
}

// Writing export files: text lines, each ended by CR LF as the Windows program wrote them.
#pragma once

#include "foundation/TunoraUtils.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

// A file that cannot be created or written. The message names the file and the reason.
class EFileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A buffered output file (created, or truncated when it exists); Close (or the destructor,
// which swallows errors) ends it. Every failure raises EFileWriteError.
class TExportFile {
public:
    explicit TExportFile(const std::string& path);
    ~TExportFile();
    TExportFile(const TExportFile&) = delete;
    TExportFile& operator=(const TExportFile&) = delete;

    void WriteLine(std::string_view line);
    void WriteLines(const TStringList& lines);
    // For writers that build text in place: Reserve gives room for up to size bytes at the
    // end of the buffer (writing out what it holds first when it is full); the writer puts its
    // bytes there and hands the end of what it put to Commit.
    char* Reserve(std::size_t size) {
        if (size > m_capacity - m_size)
            MakeRoom(size);
        return m_data.get() + m_size;
    }
    void Commit(const char* end) { m_size = std::size_t(end - m_data.get()); }
    void Close();

private:
    void MakeRoom(std::size_t size);
    void Flush();
    [[noreturn]] void Fail(const char* what, int error);
    std::string m_path;
    int m_fd = -1;
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Writes lines to a new file (replacing one of that name), CR LF after every line.
void SaveLinesToFile(const TStringList& lines, const std::string& path);

// Writing export files: text lines, each ended by CR LF as the Windows program wrote them.
#pragma once

#include "app/TunoraUtils.h"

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
    // Direct access for writers that build a line in place: append to Buffer(), then EndLine.
    std::string& Buffer() { return m_buffer; }
    void EndLine();
    void Close();

private:
    void Flush();
    [[noreturn]] void Fail(const char* what, int error);
    std::string m_path;
    int m_fd = -1;
    std::string m_buffer;
};

// Writes lines to a new file (replacing one of that name), CR LF after every line.
void SaveLinesToFile(const TStringList& lines, const std::string& path);

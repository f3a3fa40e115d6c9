// Writing export files: text lines, each ended by CR LF as the Windows program wrote them.
#pragma once

#include "app/TunoraUtils.h"

#include <cstdio>
#include <stdexcept>
#include <string>

// A file that cannot be created or written. The message names the file and the reason.
class EFileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A buffered output file; Close (or the destructor, which swallows errors) ends it. Every
// failure raises EFileWriteError.
class TExportFile {
public:
    explicit TExportFile(const std::string& path);
    ~TExportFile();
    TExportFile(const TExportFile&) = delete;
    TExportFile& operator=(const TExportFile&) = delete;

    void WriteLine(const std::string& line);
    void WriteLines(const TStringList& lines);
    void Close();

private:
    [[noreturn]] void Fail(const char* what);
    std::string m_path;
    std::FILE* m_file = nullptr;
};

// Writes lines to a new file (replacing one of that name), CR LF after every line.
void SaveLinesToFile(const TStringList& lines, const std::string& path);

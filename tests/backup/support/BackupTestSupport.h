// Shared helpers of the archive tests: a scratch folder, whole-file reads and writes, and a
// writer of hand-made archive bytes for damaged and foreign archives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
std::string RandomBytes(std::size_t size, unsigned seed);
// Sets the file's modification time.
void SetFileTime(const std::string& path, std::int64_t unixTime);
std::int64_t FileTime(const std::string& path);
// Names of the entries of a folder, sorted (no "." or "..").
std::vector<std::string> FolderNames(const std::string& path);
// The files of a folder (not its subfolders) by name, with their contents.
std::map<std::string, std::string> FolderFiles(const std::string& path);
// The archive and the volumes that follow it (001, 002, ... while they exist).
std::vector<std::string> VolumeSet(const std::string& archive);

// Builds archive bytes piece by piece.
class TArchiveBytes {
public:
    TArchiveBytes& Int(std::int32_t value);
    TArchiveBytes& Text(const std::string& text); // length, then the bytes
    TArchiveBytes& Raw(const std::string& bytes);
    TArchiveBytes& Header(const std::string& title, std::int32_t total, std::int32_t files);
    // An entry with an "EC2" section holding data as zlib chunks of 16384 bytes.
    TArchiveBytes& ZlibEntry(const std::string& name, std::int32_t date, const std::string& data);
    const std::string& Bytes() const { return m_Bytes; }

private:
    std::string m_Bytes;
};

std::string ZlibCompress(const std::string& data, int level = 9);
std::int32_t ReadInt(const std::string& bytes, std::size_t offset);

// Runs a shell command line; returns its exit status and its standard output in output.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

/*
 * Test helpers built on POSIX calls and std::filesystem. They provide a scratch folder made by
 * mkdtemp and removed recursively when destroyed, whole-file reads and writes that throw
 * std::runtime_error on failure, file times in whole seconds, and folder listings. TArchiveBytes
 * appends little-endian 32-bit integers, length-prefixed texts and zlib-chunked entries to one
 * byte string, and ReadInt reads such integers back. RunCommand and ShellQuote run shell command
 * lines and capture their standard output.
 */
#include "backup/support/BackupTestSupport.h"

#include "backup/Backup.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

namespace fs = std::filesystem;

TScratchDir::TScratchDir() {
    // mkdtemp replaces the six X characters in place, so the string's writable buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "tunora-backup-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_Path = pattern;
}

TScratchDir::~TScratchDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(m_Path, ec);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream state also records a failure to open, so this one check covers both.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

void SetFileTime(const std::string& path, std::int64_t unixTime) {
    // Access and modification times are both set, with zero nanoseconds.
    const struct timespec times[2] = {{time_t(unixTime), 0}, {time_t(unixTime), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("utimensat failed");
}

std::int64_t FileTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("stat failed");
    return st.st_mtim.tv_sec;
}

std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> FolderFiles(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(path))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadBytes(entry.path().string());
    return files;
}

std::vector<std::string> VolumeSet(const std::string& archive) {
    std::vector<std::string> names;
    if (!PathExists(archive))
        return names;
    names.push_back(archive);
    // Numbering starts at 1 and stops at the first missing volume, so a gap hides any later
    // volumes.
    for (int volume = 1; PathExists(TBackupFile::VolumeFileName(archive, volume)); ++volume)
        names.push_back(TBackupFile::VolumeFileName(archive, volume));
    return names;
}

TArchiveBytes& TArchiveBytes::Int(std::int32_t value) {
    // Bytes go lowest first through an unsigned copy, so 1 becomes 01 00 00 00 and -1 becomes FF
    // FF FF FF.
    const auto v = std::uint32_t(value);
    for (int i = 0; i < 4; ++i)
        m_Bytes += char((v >> (8 * i)) & 0xFF);
    return *this;
}

TArchiveBytes& TArchiveBytes::Text(const std::string& text) {
    Int(std::int32_t(text.size()));
    m_Bytes += text;
    return *this;
}

TArchiveBytes& TArchiveBytes::Raw(const std::string& bytes) {
    m_Bytes += bytes;
    return *this;
}

TArchiveBytes& TArchiveBytes::Header(const std::string& title, std::int32_t total,
                                     std::int32_t files) {
    return Text(title).Int(total).Int(files);
}

TArchiveBytes& TArchiveBytes::ZlibEntry(const std::string& name, std::int32_t date,
                                        const std::string& data) {
    Text(name).Int(date).Raw(std::string("EC2\0", 4));
    // Each chunk is compressed on its own and preceded by its packed size. For example, 40000
    // bytes give chunks of 16384, 16384 and 7232, and a zero size closes the section.
    for (std::size_t pos = 0; pos < data.size(); pos += 16384) {
        const std::string packed = ZlibCompress(data.substr(pos, 16384));
        Int(std::int32_t(packed.size())).Raw(packed);
    }
    return Int(0);
}

std::string ZlibCompress(const std::string& data, int level) {
    // compressBound gives the worst-case size, and compress2 lowers size to the bytes it wrote.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::int32_t ReadInt(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(bytes.at(offset + std::size_t(i)));
    return std::int32_t(v);
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string text;
    char buffer[4096];
    // Only standard output is captured; standard error goes wherever the test's own goes.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output)
        *output = text;
    // A command ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

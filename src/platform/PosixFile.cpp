/*
 * Low-level POSIX file helpers shared by the program's readers and writers. ReadFully and
 * WriteFully loop over short transfers and EINTR, either at an explicit offset through
 * pread/pwrite or at the file position. The atomic replacement runs in this order: temporary name,
 * write callback, fsync, close, rename, then a flush of the parent folder. Any failure before the
 * rename removes the temporary file. ProcessIsRunning lets callers tell whether the process id
 * inside a temporary name still belongs to a live process.
 */
#include "platform/PosixFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ssize_t ReadFully(int fd, void* data, std::size_t n, std::int64_t offset) {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got =
            offset < 0 ? ::read(fd, out + done, n - done)
                       : ::pread(fd, out + done, n - done, off_t(offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        // Zero means end of file, so a short count is returned, not an error.
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return ssize_t(done);
}

bool WriteFully(int fd, const void* data, std::size_t n, std::int64_t offset) {
    const auto* in = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = offset < 0 ? ::write(fd, in, n) : ::pwrite(fd, in, n, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of zero bytes would otherwise loop forever; it is reported as EIO.
            if (done == 0)
                errno = EIO;
            return false;
        }
        in += done;
        n -= std::size_t(done);
        if (offset >= 0)
            offset += done;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    contents.clear();
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ReadFully(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, std::size_t(n));
    ::close(fd);
    // The loop stops at 0 (end of file) or -1 (error); only the first counts as success, and on
    // error contents keeps what was read so far.
    return n == 0;
}

std::string TemporaryNameFor(const std::string& path) {
    // The atomic counter keeps names distinct between threads of one process, e.g.
    // "s.reg.tmp-1234-0" and then "s.reg.tmp-1234-1".
    static std::atomic<unsigned> serial{0};
    return path + TemporaryFileMark + std::to_string(::getpid()) + "-" +
           std::to_string(serial.fetch_add(1));
}

bool ProcessIsRunning(long pid) {
    // Ids that do not fit pid_t are refused rather than truncated.
    if (pid <= 0 || pid != long(pid_t(pid)))
        return false;
    // Signal 0 only checks existence; EPERM means the process exists but belongs to another user.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A killed process stays a zombie until its parent collects it; it writes nothing more.
    std::string stat;
    // When the stat file cannot be read, the process is taken as running.
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return true;
    const std::size_t paren = stat.rfind(')');
    // The command name in parentheses may itself contain ")", so the last one is used, and the
    // state letter sits two characters after it; a line that cannot be parsed counts as running.
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

bool SyncParentDirectory(const std::string& path) {
    const int dir = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

bool ReplaceFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                           mode_t mode, std::string* error) {
    const std::string temp = TemporaryNameFor(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // errno is saved first because close and unlink may change it.
    const auto fail = [&](int fdToClose) {
        const int saved = errno;
        if (fdToClose >= 0)
            ::close(fdToClose);
        ::unlink(temp.c_str());
        if (error)
            *error = std::strerror(saved);
        errno = saved;
        return false;
    };
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    // The mode asked for, whatever the process's umask.
    if (::fchmod(fd, mode) != 0 || !write(fd) || ::fsync(fd) != 0)
        return fail(fd);
    // A failing close can report a delayed write error, so the temporary file is dropped in that
    // case too.
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(-1);
    // A failure to flush the folder does not change the result, because the rename has already
    // taken place.
    SyncParentDirectory(path);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode,
                         std::string* error) {
    return ReplaceFileAtomically(
        path, [&](int fd) { return WriteFully(fd, contents.data(), contents.size()); }, mode,
        error);
}

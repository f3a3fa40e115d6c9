/*
 * Reads a file whole and replaces a file so that a crash leaves either its old or its new
 * contents. WriteFileAtomically writes to a mkstemp file beside the target, sets its mode, fsyncs
 * and closes it, renames it over the target, then flushes the parent folder through
 * SyncParentDirectory, which finds that folder with ParentOf.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Example: "a/b/c" gives "a/b", "/x" gives "/" and "c" gives ".", so open always receives a folder
// name.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

bool ReadWholeFile(const std::string& path, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    contents.clear();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        contents.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return true;
}

bool SyncParentDirectory(const std::string& path) {
    const int dir = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0;
    ::close(dir);
    return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode,
                         std::string* error) {
    // mkstemp replaces the six X's in place, so temp holds the real name afterwards; sitting
    // beside path, it is renamed within the same folder.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    // errno is saved before close and unlink can change it; fdToClose is -1 once the descriptor is
    // already closed.
    const auto fail = [&](int fdToClose) {
        const int saved = errno;
        if (fdToClose >= 0)
            ::close(fdToClose);
        ::unlink(temp.c_str());
        if (error)
            *error = std::strerror(saved);
        return false;
    };
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    // mkstemp creates the file as 0600, so the requested mode must be set here.
    if (::fchmod(fd, mode) != 0)
        return fail(fd);
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write is counted as a failure too, since looping on it would never finish.
        if (n <= 0)
            return fail(fd);
        written += std::size_t(n);
    }
    if (::fsync(fd) != 0)
        return fail(fd);
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(-1);
    // The rename has already taken effect, so a failed folder flush is not reported.
    SyncParentDirectory(path);
    return true;
}

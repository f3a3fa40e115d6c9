/*
 * Works out where the program's files live and creates those folders on demand. Home() decides
 * everything: an override set by SetHomeOverride, guarded by homeMutex, wins over the TUNORA_HOME
 * variable. When either gives a folder, the data and config folders are that folder and run-time
 * files go to its run subfolder. Without one, the folders follow the XDG variables, with defaults
 * under $HOME (or /tmp when HOME is unset or empty). Ensure creates a missing folder with
 * owner-only permissions and returns it with a trailing slash, so callers append file names
 * directly.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex homeMutex;
std::string homeOverride;

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

// A variable that is set but empty counts as unset: with HOME="" the user home becomes /tmp.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

std::string UserHome() {
    return EnvOr("HOME", "/tmp");
}

std::string Home() {
    std::lock_guard lock(homeMutex);
    if (!homeOverride.empty())
        return homeOverride;
    return EnvOr("TUNORA_HOME", "");
}

// Creation and chmod errors are ignored, and the mode is applied only to a folder it just made;
// the path comes back with its slash whether or not the folder now exists.
std::string Ensure(const std::string& dir, mode_t mode = 0700) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), mode);
    }
    return WithSlash(dir);
}

} // namespace

std::string XdgConfigHome() {
    return EnvOr("XDG_CONFIG_HOME", UserHome() + "/.config");
}

std::string XdgDataHome() {
    return EnvOr("XDG_DATA_HOME", UserHome() + "/.local/share");
}

void SetHomeOverride(const std::string& dir) {
    std::lock_guard lock(homeMutex);
    // Made absolute against the current directory at the time of the call, so a later chdir does
    // not move the home.
    homeOverride = dir.empty() ? std::string() : std::filesystem::absolute(dir).string();
}

std::string ProgramDirectory() {
    const std::string home = Home();
    if (!home.empty())
        return Ensure(home);
    return Ensure(XdgDataHome() + "/Tunora");
}

std::string DataFolderPath() {
    std::string dir = Home();
    if (dir.empty())
        dir = XdgDataHome() + "/Tunora";
    // Trailing slashes are dropped but a lone "/" is kept: "/data//" gives "/data".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string WriteProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return std::strerror(errno);
        ::close(fd);
        return {};
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        std::filesystem::create_directories(path, ec);
        if (ec)
            return ec.message();
        if (!std::filesystem::is_directory(path, ec))
            return "it is not a folder";
        ::chmod(path.c_str(), 0700);
    }
    // Permissions alone do not tell (an administrator passes them, a read-only file system
    // or an immutable folder stops everyone): a new file must be made.
    const std::string probe = path + "/.tunora-write-test-" + std::to_string(::getpid());
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string ConfigDirectory() {
    const std::string home = Home();
    if (!home.empty())
        return Ensure(home);
    return Ensure(XdgConfigHome() + "/KYTSoft/Tunora");
}

std::string RegistryFileName() {
    return ConfigDirectory() + "settings.reg";
}

std::string RuntimeDirectory() {
    // A portable home keeps its own instance, apart from the user's other Tunora.
    const std::string home = Home();
    if (!home.empty())
        return Ensure(home + "/run");
    const std::string runtime = EnvOr("XDG_RUNTIME_DIR", "");
    if (!runtime.empty() && std::filesystem::is_directory(runtime))
        return Ensure(runtime + "/tunora");
    // The shared /tmp folder is used only when it is ours and private.
    const std::string dir = Ensure("/tmp/tunora-" + std::to_string(::getuid()));
    struct stat st {};
    // Accepted only as a real folder owned by this user with no group or other permission bits;
    // otherwise run-time files go under the config folder.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0)
        return dir;
    // ConfigDirectory already ends in "/", so this gives "<config>/run".
    return Ensure(ConfigDirectory() + "run");
}

std::string ProgramPath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tunora") : path.string();
}

std::string ProgramBaseName() {
    return ProgramDirectory() + "Tunora";
}

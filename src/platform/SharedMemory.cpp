/*
 * Creates a per-user block backed by a file in the run-time folder and mapped shared, with its
 * lifetime tracked by flock: a start that wins the exclusive lock clears and sizes the file, then
 * drops to a shared lock, while later starts take a shared lock and only grow the file. A guard
 * lock file keeps starts from overlapping. The activator listens on a Unix socket named after the
 * process id. Activate connects, sends "activate\n" and NUL-ended arguments, closes its writing
 * side and waits for "ok\n"; Accept checks the request with ReadRequest, answers it and then calls
 * the callback.
 */
#include "platform/SharedMemory.h"

#include "platform/Paths.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A request is the line "activate", then the arguments handed over, each ended by a NUL byte,
// then the end of the sender's writing.
const char ActivateRequest[] = "activate\n";
const char ActivateAnswer[] = "ok\n";
// Activate refuses to send a larger request and ReadRequest rejects one, so both ends agree on the
// limit.
constexpr std::size_t RequestMax = 64 * 1024;

// Reads the whole request within a second; false for anything that is not one.
bool ReadRequest(int client, std::vector<std::string>& args) {
    std::string request;
    char buffer[4096];
    // Reading goes on while the request fits; one read past the limit makes it larger than
    // RequestMax, and the check below rejects it. The one-second wait is per read, not for the
    // whole request.
    while (request.size() <= RequestMax) {
        pollfd pfd{client, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) != 1)
            return false;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n < 0)
            return false;
        // A read of 0 means the sender has shut down its writing side, as Activate does after
        // sending, which ends the request.
        if (n == 0)
            break;
        request.append(buffer, std::size_t(n));
    }
    const std::size_t head = sizeof ActivateRequest - 1;
    if (request.size() > RequestMax || request.compare(0, head, ActivateRequest) != 0)
        return false;
    // For example, "activate\nA\0B\0" gives the arguments A and B, and a request that is only the
    // head gives none. A last piece without its NUL rejects the whole request.
    for (std::size_t at = head; at < request.size();) {
        const std::size_t end = request.find('\0', at);
        if (end == std::string::npos)
            return false;
        args.push_back(request.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as sun_path is refused rather
    // than cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The failure's text with the file and the system's reason (errno as the failing call left it).
std::string Failure(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

} // namespace

TSharedMemory::TSharedMemory(const std::string& name, std::uint32_t size) : m_size(size) {
    const std::string path = RuntimeDirectory() + name;
    // Starts are serialised by a guard lock, so that the test for an existing block and the
    // switch from the exclusive to the shared lock cannot interleave with another start.
    const int guard =
        ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // If the guard file cannot be opened, the start goes on without being serialised.
    if (guard >= 0)
        while (::flock(guard, LOCK_EX) != 0 && errno == EINTR) {
        }
    // Closing the guard at every exit, throws included, releases its lock for the next start.
    struct GuardRelease {
        int fd;
        ~GuardRelease() {
            if (fd >= 0)
                ::close(fd);
        }
    } release{guard};
    m_handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_handle < 0)
        throw ESharedMemoryError(Failure("TSharedMemory cannot create file mapping", path));
    // Nobody else holds the block when an exclusive lock can be had: it is then new, and its
    // contents (left by a process that ended) are cleared.
    if (::flock(m_handle, LOCK_EX | LOCK_NB) == 0) {
        m_alreadyExists = false;
        // Truncating to 0 first throws away the old contents, so the re-extended file reads as
        // zeros.
        if (::ftruncate(m_handle, 0) != 0 || ::ftruncate(m_handle, off_t(size)) != 0) {
            // The message is built before close, because Failure reads errno and close could
            // change it.
            const std::string failure = Failure("TSharedMemory cannot create file mapping", path);
            ::close(m_handle);
            throw ESharedMemoryError(failure);
        }
        ::flock(m_handle, LOCK_SH);
    } else {
        m_alreadyExists = true;
        // This blocks while another holder has the exclusive lock (a first start still clearing
        // the file) and retries after a signal.
        while (::flock(m_handle, LOCK_SH) != 0 && errno == EINTR) {
        }
        struct stat st {};
        // A block smaller than requested is grown and never shrunk, so that mapping size bytes
        // does not reach past the end of the file.
        if (::fstat(m_handle, &st) != 0 || st.st_size < off_t(size)) {
            if (::ftruncate(m_handle, off_t(size)) != 0) {
                const std::string failure =
                    Failure("TSharedMemory cannot create file mapping", path);
                ::close(m_handle);
                throw ESharedMemoryError(failure);
            }
        }
    }
    m_memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_handle, 0);
    if (m_memory == MAP_FAILED) {
        m_memory = nullptr;
        const std::string failure = Failure("TSharedMemory cannot map file", path);
        ::close(m_handle);
        throw ESharedMemoryError(failure);
    }
}

// Closing the handle drops this process's shared lock; once the last holder closes, the next start
// finds the block new.
TSharedMemory::~TSharedMemory() {
    if (m_memory)
        ::munmap(m_memory, m_size);
    if (m_handle >= 0)
        ::close(m_handle);
}

std::string TInstanceActivator::SocketPath(std::uint32_t identifier) {
    return RuntimeDirectory() + "instance-" + std::to_string(identifier) + ".sock";
}

TInstanceActivator::TInstanceActivator(
    std::function<void(const std::vector<std::string>&)> onActivate)
    : m_onActivate(std::move(onActivate)), m_identifier(std::uint32_t(::getpid())) {
    const std::string path = SocketPath(m_identifier);
    sockaddr_un address{};
    if (!FillAddress(path, address))
        return;
    ::unlink(path.c_str()); // left by an earlier process with our id
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return;
    // On failure m_fd is -1, so Listening() is false and no notifier is made.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd, 8) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    ::chmod(path.c_str(), 0600);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    // The notifier fires on the creating thread's event loop, and Accept then takes every waiting
    // connection.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Accept(); });
}

TInstanceActivator::~TInstanceActivator() {
    // The notifier goes first so that it never watches a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(SocketPath(m_identifier).c_str());
    }
}

void TInstanceActivator::Accept() {
    // The socket is non-blocking, so accept4 fails once the queue is empty, and that ends the
    // loop.
    while (true) {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // Only the same user may ask (the folder is private; this checks the peer too).
        ucred peer{};
        socklen_t length = sizeof peer;
        bool sameUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                        peer.uid == ::getuid();
        std::vector<std::string> args;
        const bool requested = sameUser && ReadRequest(client, args);
        // The answer is sent only for a valid request from the same user; any other caller gets
        // the connection closed without a reply.
        if (requested)
            (void)!::write(client, ActivateAnswer, sizeof ActivateAnswer - 1);
        ::close(client);
        // The callback runs after the client is closed, so a slow handler does not keep the sender
        // waiting.
        if (requested && m_onActivate)
            m_onActivate(args);
    }
}

bool TInstanceActivator::Activate(std::uint32_t identifier, const std::vector<std::string>& args) {
    if (identifier == 0)
        return false;
    sockaddr_un address{};
    if (!FillAddress(SocketPath(identifier), address))
        return false;
    std::string request = ActivateRequest;
    for (const auto& arg : args)
        request.append(arg.c_str(), arg.size()).push_back('\0');
    if (request.size() > RequestMax)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        // Shutting down the writing side is what lets ReadRequest see the end of the request.
        if (sent == request.size() && ::shutdown(fd, SHUT_WR) == 0) {
            pollfd pfd{fd, POLLIN, 0};
            char buffer[8] = {};
            // This waits up to three seconds. Any byte read counts as an answer, and its text is
            // not checked.
            answered = ::poll(&pfd, 1, 3000) == 1 && ::read(fd, buffer, sizeof buffer) > 0;
        }
    }
    ::close(fd);
    return answered;
}

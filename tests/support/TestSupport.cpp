/*
 * Test helpers over POSIX calls: temporary folders made with mkdtemp and removed recursively,
 * child processes started with fork and execve under the test's own environment plus changes, and
 * tunoractl runs. RunProcess feeds input from a writer thread while polling stdout and stderr
 * until both close, then reaps the child. TChildProcess keeps a background child and reaps it
 * through Running, Wait or its destructor, with Wait built on the WaitUntil polling loop. TCtl
 * adds --home and drops an inherited TUNORA_HOME, so every run uses the fixture's folder.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

TTempDir::TTempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and then
    // holds the created path.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tunora-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

// The error code catches removal failures, so the destructor never throws.
TTempDir::~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

namespace {

// Entries without '=' are dropped, changes override inherited values and the UnsetVariable marker
// removes a name. Example: changes {TUNORA_HOME: marker, LC_ALL: C.UTF-8} drop TUNORA_HOME and set
// LC_ALL. The map sorts the result by name.
std::vector<std::string> BuildEnvironment(const TEnvironment& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value == UnsetVariable)
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env)
        result.push_back(name + "=" + value);
    return result;
}

// Both arrays are built before fork, so the child only calls dup2, execve and _exit. execve does
// no PATH search, so argv[0] must be a path; a failed exec ends the child with 127, and a negative
// descriptor leaves that stream inherited.
pid_t Spawn(const std::vector<std::string>& argv, const TEnvironment& env, int in, int out,
            int err) {
    const auto envStrings = BuildEnvironment(env);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0)
            ::dup2(out, 1);
        if (err >= 0)
            ::dup2(err, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const TEnvironment& env,
                          const std::string& input) {
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC on every end means the child keeps only the copies dup2 puts on 0, 1 and 2;
    // otherwise it would also hold the write end of its own stdin and never see end of input.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const pid_t pid = Spawn(argv, env, inPipe[0], outPipe[1], errPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Writing on its own thread keeps a child that fills its output pipe before reading all its
    // input from blocking against this loop; closing fd gives the child end of input, and a failed
    // write stops early.
    std::thread writer([fd = inPipe[1], input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fd);
    });
    TProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // An interrupted poll simply repeats the loop.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error closes that stream and sets its fd to -1, which poll
            // ignores; the loop ends once both streams are closed.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.Out : result.Err).append(buffer, std::size_t(n));
            }
        }
    }
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // ExitCode stays -1 when a signal ended the child, and Signal stays 0 after a normal exit.
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    return result;
}

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const TEnvironment& env) {
    // The child reads /dev/null, so any read of stdin ends at once; its stdout and stderr are the
    // test's own.
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    m_pid = Spawn(argv, env, devNull, -1, -1);
    ::close(devNull);
}

TChildProcess::~TChildProcess() {
    // A child not yet reaped is killed and reaped, so it cannot outlive the test.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
    }
}

bool TChildProcess::Running() {
    if (m_reaped)
        return false;
    // WNOHANG checks without blocking; once waitpid returns the pid, the status is kept and later
    // calls answer from m_reaped, since a pid is reaped only once.
    const pid_t r = ::waitpid(m_pid, &m_status, WNOHANG);
    if (r == m_pid)
        m_reaped = true;
    return !m_reaped;
}

void TChildProcess::Signal(int signal) {
    // A reaped child gets no signal, as its pid may belong to another process by then.
    if (!m_reaped)
        ::kill(m_pid, signal);
}

bool TChildProcess::Wait(std::chrono::milliseconds timeout, int* exitCode) {
    const bool ended = WaitUntil([this] { return !Running(); }, timeout);
    if (exitCode)
        *exitCode = (ended && WIFEXITED(m_status)) ? WEXITSTATUS(m_status) : -1;
    return ended;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The condition is checked before the first sleep, so a zero timeout still tests it once;
        // the default 20 s allows about 400 checks.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ReadFileText(const std::string& path) {
    // A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    // trunc discards earlier content; binary keeps line ends such as \r\n unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Example: {"a","b"} with the default end gives "a\r\nb\r\n"; an empty list gives "".
std::string LinesText(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const auto& line : lines)
        text += line + end;
    return text;
}

namespace {
// tunoractl writes the locale's encoding: the tests read UTF-8 unless they choose a locale.
TEnvironment WithUtf8Locale(TEnvironment env) {
    // LC_ALL is added only when the caller sets neither LANG nor LC_CTYPE, and emplace keeps an
    // LC_ALL the caller set.
    if (!env.count("LANG") && !env.count("LC_CTYPE"))
        env.emplace("LC_ALL", "C.UTF-8");
    return env;
}
} // namespace

TProcessResult RunCtl(std::vector<std::string> args, const TEnvironment& env) {
    args.insert(args.begin(), TUNORACTL_EXE);
    return RunProcess(args, WithUtf8Locale(env));
}

// Example: Argv({"db","list"}) gives the program, --home, the folder, db and list.
std::vector<std::string> TCtl::Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{TUNORACTL_EXE, "--home", m_home};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEnvironment TCtl::Environment(TEnvironment env) {
    // emplace leaves a TUNORA_HOME the caller gave; otherwise the variable is marked for removal.
    env.emplace("TUNORA_HOME", UnsetVariable);
    return WithUtf8Locale(std::move(env));
}

TProcessResult TCtl::operator()(const std::vector<std::string>& args,
                                const TEnvironment& env) const {
    return RunProcess(Argv(args), Environment(env));
}

void TCtl::Set(const std::string& section, const std::string& name,
               const std::string& value) const {
    const TProcessResult result = (*this)({"settings", "set", section, name, value});
    // ASSERT_EQ returns from Set only, so a caller goes on after a failed setting unless it checks
    // for a fatal failure.
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
}

// Helpers shared by every test program: temporary folders, child processes and tunoractl.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct TProcessResult {
    int ExitCode = -1; // -1 when killed by a signal
    int Signal = 0;
    std::string Out;
    std::string Err;
};

// Environment changes for a child: a value sets the variable, an empty optional-like marker
// "\x01unset" removes it.
using TEnvironment = std::map<std::string, std::string>;
inline const std::string UnsetVariable = "\x01unset";

// Runs a program to its end, capturing its output.
TProcessResult RunProcess(const std::vector<std::string>& argv, const TEnvironment& env = {},
                          const std::string& input = {});

// A program started in the background; killed (SIGKILL) when still running at destruction.
class TChildProcess {
public:
    TChildProcess(const std::vector<std::string>& argv, const TEnvironment& env = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();
    void Signal(int signal);
    // Waits for the end; false when it did not end in time. The exit code is then -1.
    bool Wait(std::chrono::milliseconds timeout, int* exitCode = nullptr);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

// Polls condition every 50 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

// The lines, each followed by end, as a file or a server's answer holds them.
std::string LinesText(const std::vector<std::string>& lines, const std::string& end = "\r\n");

// Runs tunoractl with args, env added to the test's environment (TUNORA_HOME, when it names
// the data folder, among them).
TProcessResult RunCtl(std::vector<std::string> args, const TEnvironment& env = {});

// tunoractl on one data folder, named with --home; a TUNORA_HOME of the test's own environment
// is removed, so that --home alone names the folder. A fixture holds one as its Ctl.
class TCtl {
public:
    explicit TCtl(std::string home) : m_home(std::move(home)) {}
    // The command line: the program, --home and args.
    std::vector<std::string> Argv(const std::vector<std::string>& args) const;
    // The environment of a run: env, TUNORA_HOME removed unless env sets it.
    static TEnvironment Environment(TEnvironment env = {});
    TProcessResult operator()(const std::vector<std::string>& args,
                              const TEnvironment& env = {}) const;
    // tunoractl settings set; a fatal failure of the test when it fails.
    void Set(const std::string& section, const std::string& name, const std::string& value) const;

private:
    std::string m_home;
};

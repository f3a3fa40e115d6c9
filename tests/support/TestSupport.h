// Helpers shared by every test program: temporary folders and child processes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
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

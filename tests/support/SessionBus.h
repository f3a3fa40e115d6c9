// A private session bus (Debian's dbus-daemon) for tests of programs that talk on the bus.
#pragma once

#include "foundation/TunoraUtils.h"
#include "support/TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

// A session bus of its own, ended with the test.
class TSessionBus {
public:
    TSessionBus() {
        const auto started = RunProcess(
            {"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        const auto lines = SplitLines(started.Out);
        if (started.ExitCode == 0 && lines.size() >= 2) {
            Address = Trim(lines[0]);
            m_pid = std::atoi(lines[1].c_str());
        } else {
            Error = started.Err + started.Out;
        }
    }
    ~TSessionBus() {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    std::string Address, Error;

private:
    static std::vector<std::string> SplitLines(const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }
    int m_pid = -1;
};

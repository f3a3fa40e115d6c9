// The desktop's opener replaced for a test: an "xdg-open" script put first on PATH that
// records every address it is asked to open, one a line, and answers with the exit code given.
// PATH comes back at destruction.
#pragma once

#include "support/TestSupport.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

class TFakeBrowser {
public:
    // exitCode 3 is xdg-open's answer when the desktop has no program for the address.
    explicit TFakeBrowser(int exitCode = 0) {
        const std::string script = m_dir.File("xdg-open");
        WriteFileText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Log() + "'\nexit " +
                                  std::to_string(exitCode) + "\n");
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        m_path = path ? path : "";
        ::setenv("PATH", (m_dir.Path() + ":" + m_path).c_str(), 1);
    }
    ~TFakeBrowser() { ::setenv("PATH", m_path.c_str(), 1); }
    TFakeBrowser(const TFakeBrowser&) = delete;
    TFakeBrowser& operator=(const TFakeBrowser&) = delete;

    // The addresses opened so far, once there are count of them (or a few seconds passed).
    std::vector<std::string> Opened(std::size_t count = 1) {
        std::vector<std::string> lines;
        WaitUntil(
            [&] {
                lines = Lines();
                return lines.size() >= count;
            },
            std::chrono::seconds(10));
        return lines;
    }

private:
    std::string Log() const { return m_dir.File("opened.txt"); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string line;
        for (char c : ReadFileText(Log())) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }

    TTempDir m_dir;
    std::string m_path;
};

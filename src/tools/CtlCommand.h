// The command table of tunoractl. Each ctl_*.cpp file registers its commands with
// TUNORACTL_COMMAND; tunoractl.cpp dispatches on the first word after the global options.
#pragma once

#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

// A wrong command line: tunoractl prints the message and the command's usage, exit status 2.
struct ECtlUsage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure: tunoractl prints "tunoractl: <message>", exit status 1.
struct ECtlFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TCtlCommand {
    std::string Name;  // first word, e.g. "settings" or "export-html"
    std::string Usage; // e.g. "settings get SECTION NAME"; one line per form
    std::string Help;  // one line
    // Gets the arguments after the command's name; returns the exit status.
    std::function<int(const std::vector<std::string>& args)> Run;
    // Whether the command with these arguments changes the library; a command that does not
    // opens it for reading only and never writes any of its files. None: it only reads.
    std::function<bool(const std::vector<std::string>& args)> Changes = nullptr;
};

std::vector<TCtlCommand>& CtlCommands();

struct TCtlRegistrar {
    explicit TCtlRegistrar(TCtlCommand command) { CtlCommands().push_back(std::move(command)); }
};

#define TUNORACTL_CONCAT2(a, b) a##b
#define TUNORACTL_CONCAT(a, b) TUNORACTL_CONCAT2(a, b)
#define TUNORACTL_COMMAND(...)                                                                     \
    static const TCtlRegistrar TUNORACTL_CONCAT(ctlRegistrar, __LINE__)(TCtlCommand{__VA_ARGS__})

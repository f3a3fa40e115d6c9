// tunoractl: the command-line face of Tunora's engines.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"
#include "tools/CtlText.h"

#include "app/TunoraGlobals.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "platform/Paths.h"
#include "platform/Termination.h"

#include "albumdb/AlbumDB.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

std::vector<TCtlCommand>& CtlCommands() {
    static std::vector<TCtlCommand> commands;
    return commands;
}

namespace {

void PrintHelp(std::ostream& out) {
    auto commands = CtlCommands();
    std::sort(commands.begin(), commands.end(),
              [](const TCtlCommand& a, const TCtlCommand& b) { return a.Name < b.Name; });
    out << "Usage: tunoractl [--home DIR] [--cd FILE.cue]... COMMAND [ARGS...]\n"
           "\n"
           "The command-line tool of Tunora, the audio-CD player with an album library.\n"
           "\n"
           "Global options:\n"
           "  --home DIR     use DIR as the data and settings folder (as TUNORA_HOME does)\n"
           "  --cd FILE.cue  add a virtual drive holding a disc image (repeatable)\n"
           "  --help         show this help\n"
           "\n"
           "Commands:\n";
    for (const auto& command : commands) {
        std::size_t start = 0;
        const std::string& usage = command.Usage;
        while (start <= usage.size()) {
            std::size_t end = usage.find('\n', start);
            if (end == std::string::npos)
                end = usage.size();
            out << "  " << usage.substr(start, end - start) << "\n";
            start = end + 1;
        }
        out << "      " << command.Help << "\n";
    }
}

const TCtlCommand* FindCommand(const std::string& name) {
    for (const auto& command : CtlCommands())
        if (command.Name == name)
            return &command;
    return nullptr;
}

} // namespace

// Global options that later layers (virtual drives) consume; each gets its value.
std::vector<std::pair<std::string, std::string>>& CtlGlobalOptions() {
    static std::vector<std::pair<std::string, std::string>> options;
    return options;
}

int main(int argc, char** argv) {
    // Everything printed from here on reaches the terminal in the locale's encoding.
    SetUpCtlText();
    SetCommandLine(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::size_t i = 0;
    try {
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--help" || arg == "-h") {
                PrintHelp(std::cout);
                return 0;
            }
            if (arg == "--home" || arg == "--cd") {
                const std::string& value = OptionValue(args, i);
                if (arg == "--home")
                    SetHomeOverride(value);
                CtlGlobalOptions().emplace_back(arg, value);
                continue;
            }
            if (arg.rfind("--", 0) == 0)
                throw ECtlUsage("unknown option " + arg);
            break;
        }
        if (i >= args.size())
            throw ECtlUsage("no command given");
        const TCtlCommand* command = FindCommand(args[i]);
        if (!command)
            throw ECtlUsage("unknown command " + args[i]);
        const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
        const TLibraryAccess access = command->Changes && command->Changes(rest)
                                          ? TLibraryAccess::ReadWrite
                                          : TLibraryAccess::ReadOnly;
        // Said once, naming the folder, instead of a failure deep in the first change; a
        // reader only hears that the folder is missing (it then sees an empty library).
        if (access == TLibraryAccess::ReadWrite) {
            const std::string problem = WriteProblem(DataFolderPath());
            if (!problem.empty()) {
                std::cerr << "tunoractl: the data folder " << DataFolderPath()
                          << " cannot be written: " << problem << "\n";
                return 1;
            }
        } else {
            std::error_code error;
            if (!std::filesystem::is_directory(DataFolderPath(), error) &&
                !std::filesystem::create_directories(DataFolderPath(), error) && error)
                std::cerr << "tunoractl: the data folder " << DataFolderPath()
                          << " cannot be used: " << error.message() << "\n";
        }
        InstallDefaultsOnFirstRun();
        // A signal never cuts a change of the library short: it ends the program after it.
        DeferTerminationSignals();
        TGlobalsOwner globals(false, access);
        if (const char* wait = std::getenv("TUNORA_LOCK_WAIT_MS"))
            AlbumDB->LockWait = std::chrono::milliseconds(std::atol(wait));
        // A failed command leaves the library as the failure found it: no maintaining on
        // the way out, and its message comes first.
        try {
            const int status = command->Run(rest);
            // Every change is committed by now: the library is merged only when that is due
            // (the player merges it on closing, `db maintain` on request).
            if (AlbumDB->Opened() && !AlbumDB->ReadOnly) {
                AlbumDB->MaintainIfDue();
                AlbumDB->Close(false);
            }
            return status;
        } catch (const ECtlUsage& e) {
            std::cerr << "tunoractl: " << e.what() << "\nusage: tunoractl " << command->Usage
                      << "\n";
            AlbumDB->Release();
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "tunoractl: " << e.what() << "\n";
            AlbumDB->Release();
            return 1;
        }
    } catch (const ECtlUsage& e) {
        std::cerr << "tunoractl: " << e.what() << "\n(tunoractl --help lists the commands)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tunoractl: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "tunoractl: unexpected failure\n";
        return 1;
    }
}

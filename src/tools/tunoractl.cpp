// tunoractl: the command-line face of Tunora's engines.
#include "tools/CtlCommand.h"

#include "app/TunoraGlobals.h"
#include "app/TunoraSettings.h"
#include "app/TunoraUtils.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstring>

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
                if (i + 1 >= args.size())
                    throw ECtlUsage(arg + " needs a value");
                if (arg == "--home")
                    SetHomeOverride(args[i + 1]);
                CtlGlobalOptions().emplace_back(arg, args[i + 1]);
                ++i;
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
        InstallDefaultsOnFirstRun();
        InitializeGlobals(false);
        const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
        int status = 0;
        try {
            status = command->Run(rest);
        } catch (const ECtlUsage& e) {
            std::cerr << "tunoractl: " << e.what() << "\nusage: tunoractl " << command->Usage
                      << "\n";
            FinalizeGlobals();
            return 2;
        }
        FinalizeGlobals();
        return status;
    } catch (const ECtlUsage& e) {
        std::cerr << "tunoractl: " << e.what() << "\n(tunoractl --help lists the commands)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "tunoractl: " << e.what() << "\n";
        return 1;
    }
}

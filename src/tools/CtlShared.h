// Pieces that several tunoractl command groups share.
#pragma once

#include "tools/CtlCommand.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TAlbumDB;
class TAlbumEntry;
class TCDPlayer;

// The library of the data folder, opened as the command declared (ECtlFailure when it fails).
TAlbumDB& OpenCtlDatabase();
// Closes the library without maintaining it (after a failed command).
void ReleaseCtlDatabase();
// Merges the update file as the CD manager does after a change (ECtlFailure when it fails).
void MaintainOrFail(TAlbumDB& db);
// Prints an album as "db show" does.
void PrintAlbum(const TAlbumEntry& album);
// Adds the virtual drives of the global "--cd FILE.cue" options.
void SetUpCtlDrives();
// Opens player on the drive of letter, shared and never stopped by this tool; ECtlFailure
// when it cannot be opened or holds no disc.
void OpenCtlPlayer(TCDPlayer& player, char letter);
// The drive letter of "--drive L" at args[index] (index advanced past its value), checked
// against the CD drives; the first CD drive when letter is ' '.
char CheckedDrive(char letter);
char DriveOption(const std::vector<std::string>& args, std::size_t& index);

// Subcommands of "cddb" kept in their own files: each registers with
// TUNORACTL_CDDB_SUBCOMMAND({"NAME", "cddb NAME ...", "help", run, changes}); "cddb" passes
// them its arguments (args[0] is NAME) when NAME is none of its own. The help lists each as
// "cddb NAME".
inline std::vector<TCtlCommand>& CddbSubcommands() {
    static std::vector<TCtlCommand> subcommands;
    return subcommands;
}
inline const TCtlCommand* FindCddbSubcommand(const std::vector<std::string>& args) {
    for (const auto& sub : CddbSubcommands())
        if (!args.empty() && args[0] == sub.Name)
            return &sub;
    return nullptr;
}
// Runs a subcommand; a wrong command line shows the subcommand's own usage (exit status 2).
inline int RunCddbSubcommand(const TCtlCommand& sub, const std::vector<std::string>& args) {
    try {
        return sub.Run(args);
    } catch (const ECtlUsage& e) {
        std::cerr << "tunoractl: " << e.what() << "\nusage: tunoractl " << sub.Usage << "\n";
        ReleaseCtlDatabase(); // left as it was found, as after any failed command
        return 2;
    }
}
inline bool CddbSubcommandChanges(const std::vector<std::string>& args) {
    const TCtlCommand* sub = FindCddbSubcommand(args);
    return sub && sub->Changes && sub->Changes(args);
}
struct TCddbSubcommandRegistrar {
    explicit TCddbSubcommandRegistrar(TCtlCommand sub) {
        // Listed in the help under its own line; the name "cddb NAME" is never typed as one word.
        TCtlCommand help{"cddb " + sub.Name, sub.Usage, sub.Help,
                         [name = sub.Name, run = sub.Run](const std::vector<std::string>& args) {
                             std::vector<std::string> all{name};
                             all.insert(all.end(), args.begin(), args.end());
                             return run(all);
                         }};
        CtlCommands().push_back(std::move(help));
        CddbSubcommands().push_back(std::move(sub));
    }
};
#define TUNORACTL_CDDB_SUBCOMMAND(...)                                                             \
    static const TCddbSubcommandRegistrar TUNORACTL_CONCAT(ctlCddbRegistrar,                       \
                                                           __LINE__)(TCtlCommand{__VA_ARGS__})

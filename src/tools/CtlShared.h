// Pieces that several tunoractl command groups share.
#pragma once

#include "tools/CtlCommand.h"
#include "tools/CtlText.h"

#include "foundation/TextConversion.h"
#include "platform/Termination.h"
#include "platform/Thread.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

class TAlbumDB;
class TAlbumEntry;
class TCDPlayer;
struct TCDDBQueryConfig;

// The value of the option at args[i] ("--name VALUE"), i advanced to it; ECtlUsage naming the
// option when the value is missing.
inline const std::string& OptionValue(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size())
        throw ECtlUsage(args[i] + " needs a value");
    return args[++i];
}

// The Qt application that a command's sockets, threads and posted events need, for as long
// as the object lives; where one exists already, that one serves.
class TCtlApplication {
public:
    TCtlApplication() {
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
    }
    TCtlApplication(const TCtlApplication&) = delete;
    TCtlApplication& operator=(const TCtlApplication&) = delete;

private:
    int m_argc = 1;
    char m_name[10] = "tunoractl";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
};

// Runs a started thread to its end; Ctrl+C or SIGTERM (under a TTerminationGuard) cancels it
// in order. The thread's events and the signal wake the loop; nothing else does.
inline void RunToEnd(TThread& thread) {
    PumpUntil(
        [&thread] {
            if (TakeTerminationSignal() != 0)
                thread.Terminate();
            return thread.Finished();
        },
        0);
    thread.WaitFor();
}

// The library of the data folder, opened as the command declared (ECtlFailure when it fails).
TAlbumDB& OpenCtlDatabase();
// Closes the library without maintaining it (after a failed command).
void ReleaseCtlDatabase();
// Merges the update file as the CD manager does after a change (ECtlFailure when it fails).
void MaintainOrFail(TAlbumDB& db);
// After a single change: merges only when the library says it is due (see
// TAlbumDB::MaintainIfDue); the change itself is committed already.
void MaintainIfDueOrFail(TAlbumDB& db);
// Prints an album as "db show" does.
void PrintAlbum(const TAlbumEntry& album);
// The CDDB query settings with the server entry and quiet mode the command line gives.
TCDDBQueryConfig CtlQueryConfig(const std::optional<std::string>& server, bool quiet);
// Adds the virtual drives of the global "--cd FILE.cue" options.
void SetUpCtlDrives();
// Opens player on the drive of letter, shared and never stopped by this tool; ECtlFailure
// when it cannot be opened or holds no disc.
void OpenCtlPlayer(TCDPlayer& player, char letter);
// The drive letter of "--drive L" at args[index] (index advanced past its value), checked
// against the CD drives; the first CD drive when letter is ' '.
char CheckedDrive(char letter);
char DriveOption(const std::vector<std::string>& args, std::size_t& index);

// Progress of long work as one line on standard error that updates in place, only when
// standard error is a terminal; otherwise it shows nothing, so that scripts see the same
// output either way. Done (or the destructor) wipes the line, so that what the command
// prints next starts at the beginning of it and one line serves every step.
class TCtlProgress {
public:
    explicit TCtlProgress(std::string label = {})
        : m_Enabled(::isatty(STDERR_FILENO) == 1), m_Label(std::move(label)) {}
    ~TCtlProgress() { Done(); }
    TCtlProgress(const TCtlProgress&) = delete;
    TCtlProgress& operator=(const TCtlProgress&) = delete;

    bool Enabled() const { return m_Enabled; }
    // percent 0..100 with an optional text after it (a file name).
    void Show(int percent, const std::string& text = {}) {
        if (!m_Enabled || (percent == m_Percent && text == m_Text))
            return;
        m_Percent = percent;
        m_Text = text;
        constexpr int Width = 30;
        const int filled = std::max(0, std::min(percent, 100)) * Width / 100;
        std::string shown =
            m_Label.empty() ? text : (text.empty() ? m_Label : m_Label + " " + text);
        // The end of a long text (a file name), cut between characters.
        if (const std::size_t length = Utf8Length(shown); length > 40) {
            std::size_t at = 0;
            for (std::size_t skipped = 0; skipped < length - 37; ++skipped)
                NextCodePoint(shown, at);
            shown = "..." + shown.substr(at);
        }
        std::fprintf(stderr, "\r[%s%s] %3d%% %-40s", std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(Width - filled), ' ').c_str(), percent,
                     CtlLocaleText(shown).c_str());
        std::fflush(stderr);
        m_Shown = true;
    }
    // position of total (1-based), as the library's passes report it.
    void Step(int position, int total) {
        Show(total > 0 ? int(std::int64_t(position) * 100 / total) : 100);
    }
    void Done() {
        if (m_Shown) {
            std::fprintf(stderr, "\r%*s\r", LineWidth, "");
            std::fflush(stderr);
        }
        m_Shown = false;
        m_Percent = -1;
    }

private:
    static constexpr int LineWidth = 80; // "[" 30 "] " 4 "% " 40
    bool m_Enabled;
    std::string m_Label;
    bool m_Shown = false;
    int m_Percent = -1;
    std::string m_Text;
};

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

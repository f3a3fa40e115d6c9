// tunoractl cddb sites and cddb test: refreshes the stored CDDB server list from the CDDB
// service, and tests whether a server accepts connections, with the player's engines.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"

#include "cddb/CDDBQueryThread.h"
#include "cddb/ServerTest.h"
#include "cddb/SitesQuery.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "platform/Termination.h"
#include "platform/Thread.h"

#include <optional>

namespace {

// Numbers the stored entries from 1, the same numbering "cddb test N" uses to pick an entry.
void PrintServerList() {
    const TStringList entries = ReadServerList(*RegSettings);
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::cout << i + 1 << " " << entries[i] << '\n';
    std::cout.flush();
}

// --http selects which stored sites configuration is read and how StartSitesQuery fetches.
// --server replaces that configuration's server entry.
int Sites(const std::vector<std::string>& args) {
    bool viaHttp = false;
    std::optional<std::string> server;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--http") {
            viaHttp = true;
        } else if (args[i] == "--server") {
            server = OptionValue(args, i);
        } else {
            throw ECtlUsage("unexpected argument " + args[i]);
        }
    }
    TCtlApplication application;
    TSitesQueryConfig config = ReadSitesConfig(*RegSettings, viaHttp);
    if (server)
        config.ServerEntry = *server;
    TSitesStarter starter;
    starter.FreeOnTerminate = false;
    // Ctrl+C or SIGTERM cancels the fetch; the stored list then stays as it was.
    TTerminationGuard guard;
    TSitesQuery* thread = StartSitesQuery(viaHttp, config, starter);
    // A null thread means a server-list fetch is already under way.
    if (!thread)
        throw ECtlFailure("the server list is being fetched already");
    RunToEnd(*thread);
    const QueryState state = thread->State();
    const std::string failure = thread->FailureText();
    delete thread;
    // The failure line ends with "(canceled)", with the thread's failure text in brackets, or with
    // nothing when that text is empty.
    if (state != QueryState::Succeeded) {
        std::cerr << "Getting servers list failed."
                  << (state == QueryState::Canceled ? std::string(" (canceled)")
                      : failure.empty()             ? std::string()
                                                    : " (" + failure + ")")
                  << std::endl;
        return 1;
    }
    // On success the list is printed as read back from the settings, not as the fetch returned it.
    PrintServerList();
    return 0;
}

int Test(const std::vector<std::string>& args) {
    std::optional<std::string> chosen;
    std::optional<int> timeOut;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long long number = 0;
        if (arg == "--timeout") {
            // The timeout is limited to the range MinTestingTimeOut to MaxTestingTimeOut, and the
            // message names both bounds.
            if (!TryStrToInt(OptionValue(args, i), number) || number < MinTestingTimeOut ||
                number > MaxTestingTimeOut)
                throw ECtlUsage("--timeout takes seconds from " +
                                std::to_string(MinTestingTimeOut) + " to " +
                                std::to_string(MaxTestingTimeOut));
            timeOut = int(number);
        } else if (!chosen && (arg.rfind("--", 0) != 0 || arg.find(' ') != std::string::npos)) {
            chosen = arg;
        } else {
            throw ECtlUsage("unexpected argument " + arg);
        }
    }
    std::string entry;
    long long number = 0;
    // No argument tests the default server. An integer picks a stored entry counted from 1: "2"
    // with 5 stored reads entry index 1. Anything else is used as a literal entry.
    if (!chosen) {
        entry = DefaultServerEntry(*RegSettings);
    } else if (TryStrToInt(*chosen, number)) {
        const int count = RegSettings->Read(Setting::NumServers);
        if (number < 1 || number > count)
            throw ECtlFailure("there is no server " + *chosen + " (" + std::to_string(count) +
                              " stored; tunoractl cddb sites lists them)");
        entry = RegSettings->Read(Setting::ServerEntries, number - 1);
    } else {
        entry = *chosen;
    }
    // An entry of blanks is refused before any connection is tried.
    if (Trim(entry).empty())
        throw ECtlFailure("the server entry is empty");

    TCtlApplication application;
    TServerTest test(*RegSettings);
    // The test is driven like its dialog: Show loads the entry, MainButtonClick starts it, and the
    // button stays at Abort while it runs.
    test.Show(entry);
    if (timeOut)
        test.SetTimeOut(*timeOut);
    bool resolveError = false;
    std::string shown;
    // Prints the state text only when it is not empty and differs from the last line printed, so
    // repeated notifications add no duplicate lines.
    test.OnChanged = [&test, &shown] {
        if (test.StateText() != shown && !test.StateText().empty()) {
            shown = test.StateText();
            std::cout << shown << std::endl;
        }
    };
    // A resolve error ends the wait loop below even if the button is still at Abort.
    test.OnResolveError = [&resolveError] {
        resolveError = true;
        std::cerr << ResolveErrorText << std::endl;
    };
    TTerminationGuard guard;
    test.MainButtonClick();
    // Runs until the test leaves its running state or the name fails to resolve. A termination
    // signal clicks Abort once, and the loop then waits for the test to stop.
    PumpUntil(
        [&] {
            // Ctrl+C acts as "&Abort".
            if (TakeTerminationSignal() != 0 && test.Button() == TServerTest::TButton::Abort)
                test.MainButtonClick();
            return resolveError || test.Button() != TServerTest::TButton::Abort;
        },
        0);
    // Success requires no resolve error and a final state text exactly equal to TestPassedText.
    return !resolveError && test.StateText() == TestPassedText ? 0 : 1;
}

} // namespace

TUNORACTL_CDDB_SUBCOMMAND("sites", "cddb sites [--http] [--server \"ENTRY\"]",
                          "fetch the CDDB server list from the CDDB service, store it and "
                          "print the stored entries",
                          Sites);

TUNORACTL_CDDB_SUBCOMMAND("test", "cddb test [N | \"ENTRY\"] [--timeout S]",
                          "test whether server N of the list (or ENTRY, or the default server) "
                          "accepts a connection within S seconds",
                          Test);

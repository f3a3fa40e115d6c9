/*
 * Runs tunoractl on a fresh temporary data folder and checks its settings verbs by exit code and
 * printed text. Each test drives the fixture's TCtl with argument lists and compares ExitCode, Out
 * or Err against a table. The tables run in order on one settings file, so later rows see what
 * earlier rows set or deleted. Exit code 0 marks success, 1 a failed operation on the settings and
 * 2 a usage error. The last test points tunoractl at another folder whose settings.reg is a FIFO
 * or a directory.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Each test gets its own temporary folder, so the settings file starts out absent and the first
// command installs the defaults.
class TunoractlTest : public ::testing::Test {
protected:
    TTempDir home;
    // Ctl is initialised from home, which works only because home is declared first and members
    // are built in declaration order.
    TCtl Ctl{home.Path()};
};

} // namespace

TEST_F(TunoractlTest, VersionAndHelp) {
    const auto version = Ctl({"version"});
    EXPECT_EQ(version.ExitCode, 0);
    // Compared exactly, trailing newline included.
    EXPECT_EQ(version.Out, "Tunora 1.02 (build 1.02.0br)\n");
    // Help goes through RunCtl rather than the fixture's Ctl, and is checked only for containing
    // each command name.
    const auto help = RunCtl({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* command : {"version", "settings list", "settings get-real"})
        EXPECT_NE(help.Out.find(command), std::string::npos) << command;
}

TEST_F(TunoractlTest, SettingsCommands) {
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    // Order matters: the delete in the third row is what makes the fourth row fall back to its
    // DEFAULT of 1 instead of the installed 0. "0x1F90" is kept as text by get but read as 8080 by
    // get-int, with section and name matched in any letter case; "big" is no real, so get-real
    // prints its default 1.0 as "1".
    const Step steps[] = {
        // The first command installs the defaults.
        {{"settings", "get", "Settings", "TimeShow"}, 0, "0\n"},
        {{"settings", "get-int", "Settings", "TimeShow", "1"}, 0, "0\n"},
        {{"settings", "delete", "Settings", "TimeShow"}, 0, ""},
        // A profile lacking only "TimeShow" reads the readers' default.
        {{"settings", "get-int", "Settings", "TimeShow", "1"}, 0, "1\n"},
        {{"settings", "set", "settings", "ProxyPort", "0x1F90"}, 0, ""},
        {{"settings", "get-int", "SETTINGS", "proxyport", "0"}, 0, "8080\n"},
        {{"settings", "get", "Settings", "ProxyPort"}, 0, "0x1F90\n"},
        {{"settings", "set", "Settings", "StretchFactor", "big"}, 0, ""},
        {{"settings", "get-real", "Settings", "StretchFactor", "1.0"}, 0, "1\n"},
        {{"settings", "set", "Settings", "StretchFactor", "0.75"}, 0, ""},
        {{"settings", "get-real", "Settings", "StretchFactor", "1.0"}, 0, "0.75\n"},
        {{"settings", "get-bool", "Settings", "QuietMode", "true"}, 0, "false\n"},
        {{"settings", "get-bool", "Settings", "NoSuchValue", "true"}, 0, "true\n"},
        {{"settings", "list", "CDDB\\Servers"},
         0,
         "CDDB\\Servers\\NumServers=3\nCDDB\\Servers\\DefaultServer=1\n"
         "CDDB\\Servers\\Server0=gnudb.gnudb.org https 443 /~cddb/cddb.cgi  GnuDB, worldwide\n"
         "CDDB\\Servers\\Server1=gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide\n"
         "CDDB\\Servers\\Server2=gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide\n"},
    };
    for (const auto& step : steps) {
        const auto result = Ctl(step.args);
        // The verb and last argument identify the failing row in the table.
        EXPECT_EQ(result.ExitCode, step.exitCode) << step.args[1] << " " << step.args.back();
        EXPECT_EQ(result.Out, step.out) << step.args[1] << " " << step.args.back();
    }
    // OnLoadingCD still holds its installed 15, while TimeShow, deleted above, must not be listed
    // at all.
    const auto list = Ctl({"settings", "list"});
    EXPECT_NE(list.Out.find("Settings\\OnLoadingCD=15\n"), std::string::npos);
    EXPECT_EQ(list.Out.find("Settings\\TimeShow="), std::string::npos);
}

// Without DEFAULT, a declared setting reads with its own default (names in any letter case);
// a setting that is not declared, or of another type than the verb, needs one.
TEST_F(TunoractlTest, DeclaredSettingsReadWithTheirOwnDefaults) {
    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    // Rows run in order: after the delete, TimeShow reads its declared default 1, not the
    // installed 0. An undeclared name, a text setting read as integer, an integer read as boolean
    // and a missing name all end with exit code 2 and no output.
    const Step steps[] = {
        {{"settings", "get-int", "Settings", "TimeShow"}, 0, "0\n"}, // installed
        {{"settings", "delete", "Settings", "TimeShow"}, 0, ""},
        {{"settings", "get-int", "Settings", "TimeShow"}, 0, "1\n"},
        {{"settings", "get-int", "settings", "TIMEOUT"}, 0, "30\n"},
        {{"settings", "get-int", "Settings", "OnLoadingCD"}, 0, "15\n"},
        {{"settings", "get-int", "cddb\\servers", "numservers"}, 0, "3\n"},
        {{"settings", "get-bool", "Settings", "DigitalPlayback"}, 0, "true\n"},
        {{"settings", "get-real", "Settings", "StretchFactor"}, 0, "1\n"},
        {{"settings", "get-int", "Settings", "NoSuchValue"}, 2, ""},
        {{"settings", "get-int", "Settings", "MailAddress"}, 2, ""},
        {{"settings", "get-bool", "Settings", "TimeShow"}, 2, ""},
        {{"settings", "get-real", "Settings"}, 2, ""},
    };
    for (const auto& step : steps) {
        const auto result = Ctl(step.args);
        EXPECT_EQ(result.ExitCode, step.exitCode) << step.args[1] << " " << step.args.back();
        EXPECT_EQ(result.Out, step.out) << step.args[1] << " " << step.args.back();
    }

    // Each line gives the type, the declared default, the installed value and a range or bit mask.
    // Version is matched after a newline, so it is found only as a whole line without a section.
    const auto declared = Ctl({"settings", "declared"});
    EXPECT_EQ(declared.ExitCode, 0);
    for (const char* line : {
             "Settings\\TimeShow integer default=1 installed=0 range=0..3\n",
             "Settings\\StretchFactor real default=1 installed=1 range=0.5..1.5\n",
             "Settings\\OnLoadingCD bit set default=15 installed=15 bits=63\n",
             "Settings\\ProxyPort integer default=0 installed=0 range=0..65535\n",
             "Settings\\DigitalPlayback boolean default=1\n",
             "CDDB\\Servers\\Server2 text default= installed=gnudb.gnudb.org http 80 "
             "/~cddb/cddb.cgi  GnuDB, worldwide\n",
             "\nVersion text default= installed=1.02\n",
         })
        EXPECT_NE(declared.Out.find(line), std::string::npos) << line;
    // With a section argument, matched in any letter case, only that section is listed; NumServers
    // declares 0 but the installed profile holds 3.
    const auto servers = Ctl({"settings", "declared", "cddb\\servers"});
    EXPECT_EQ(servers.Out.find("Settings\\"), std::string::npos);
    EXPECT_NE(servers.Out.find("CDDB\\Servers\\NumServers integer default=0 installed=3"),
              std::string::npos);
}

TEST_F(TunoractlTest, FailuresAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit code 1 for a value that is not there; 2 for too few arguments, a DEFAULT that is not a
    // number, an unknown verb, an unknown command and no arguments.
    const Case cases[] = {
        {{"settings", "get", "Settings", "Missing"}, 1},
        {{"settings", "delete", "Settings", "Missing"}, 1},
        {{"settings", "get"}, 2},
        {{"settings", "get-int", "Settings", "TimeShow", "one"}, 2},
        {{"settings", "frobnicate"}, 2},
        {{"no-such-command"}, 2},
        {{}, 2},
    };
    for (const auto& c : cases) {
        const auto result = Ctl(c.args);
        EXPECT_EQ(result.ExitCode, c.exitCode) << (c.args.empty() ? "" : c.args.back());
        // Every failure, of either kind, starts its message on standard error with the program
        // name.
        EXPECT_TRUE(result.Err.starts_with("tunoractl: ")) << result.Err;
        if (c.exitCode == 1) {
            // A failed operation is reported in exactly one line.
            EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
        }
    }
}

// A settings file that cannot be read fails every settings command at once, without waiting
// on a FIFO and without replacing what is there.
TEST_F(TunoractlTest, AnUnreadableSettingsFileFailsTheCommandAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {"fifo", {"settings", "list"}, "not a regular file"},
        {"fifo", {"settings", "get", "Settings", "TimeShow"}, "not a regular file"},
        {"fifo", {"settings", "get-int", "Settings", "TimeShow", "1"}, "not a regular file"},
        {"folder", {"settings", "set", "Settings", "TimeShow", "2"}, "it is a folder"},
        {"folder", {"settings", "delete", "Settings", "TimeShow"}, "it is a folder"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a FIFO and a folder never share one path.
        TTempDir other;
        const std::string file = other.File("settings.reg");
        // A FIFO opened for reading blocks until a writer appears, so a tunoractl that opened it
        // would wait forever.
        if (std::string(c.name) == "fifo")
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(file);
        // timeout 20 is put in front of tunoractl's own command line, so a run that blocks on the
        // FIFO is killed and exits 124 instead of the expected 1, rather than hanging the test.
        std::vector<std::string> args = TCtl(other.Path()).Argv(c.args);
        args.insert(args.begin(), {"/usr/bin/timeout", "20"});
        const auto result = RunProcess(args, TCtl::Environment());
        EXPECT_EQ(result.ExitCode, 1) << c.args[1] << " " << c.name << ": " << result.Err;
        EXPECT_NE(result.Err.find("tunoractl: settings "), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find(c.reason), std::string::npos) << result.Err;
        EXPECT_EQ(result.Out, "") << c.args[1];
        // symlink_status looks at the path itself; it must still be a FIFO or folder, and no
        // ".bad" file may have been left beside it.
        const auto st = std::filesystem::symlink_status(file);
        EXPECT_TRUE(std::string(c.name) == "fifo" ? std::filesystem::is_fifo(st)
                                                  : std::filesystem::is_directory(st))
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    }
}

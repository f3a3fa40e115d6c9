// The player started for real: single instance, switches and the log, on the offscreen
// platform with a private data folder.
#include "foundation/Startup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Each test gets a fresh temporary home; home is declared before env so its path exists when env
// is built, and env points the player there on the offscreen platform.
class StartupTest : public ::testing::Test {
protected:
    TTempDir home;
    TEnvironment env{{"TUNORA_HOME", home.Path()}, {"QT_QPA_PLATFORM", "offscreen"}};

    std::string Log() { return ReadFileText(home.File("Tunora.LOG")); }
    // Counts every occurrence in the current log; searching again from pos + 1 lets overlapping
    // matches count too.
    std::size_t Count(const std::string& text) {
        const std::string log = Log();
        std::size_t count = 0;
        for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
            ++count;
        return count;
    }
    // The identifier in the single-instance block: the owning process.
    std::uint32_t Owner() {
        // The block's first four bytes hold the owner's process number, copied in host byte order.
        const std::string block = ReadFileText(home.File("run/TunoraSharedMemoryBlock"));
        std::uint32_t owner = 0;
        // Fewer than four bytes, such as before the block is written, leaves owner at 0, which
        // matches no real process.
        if (block.size() >= 4)
            std::memcpy(&owner, block.data(), 4);
        return owner;
    }
    std::unique_ptr<TChildProcess> Start(std::vector<std::string> args) {
        // args is taken by value, so the executable path is added as argv[0] without touching the
        // caller's list.
        args.insert(args.begin(), TUNORA_EXE);
        return std::make_unique<TChildProcess>(args, env);
    }
    // The exact log line expected when a later start hands over to the instance with this process
    // number.
    std::string Activated(pid_t pid) {
        return "Activated by another instance (process " + std::to_string(pid) + ")";
    }
};

} // namespace

TEST_F(StartupTest, SecondStartActivatesTheOwnerAndTakeOverFollowsTheSwitch) {
    auto first = Start({"/log"});
    ASSERT_TRUE(WaitUntil([&] { return Owner() == std::uint32_t(first->Pid()); }));
    // The end of the parameter dump marks a full start; this is the baseline the second start must
    // not raise.
    ASSERT_TRUE(WaitUntil([&] { return Count("Dumping parameters - end") == 1; }));

    // A plain second start hands over to the first and ends.
    auto second = Start({"--log"});
    int exitCode = -1;
    ASSERT_TRUE(second->Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    // Exactly one activation line naming the first instance shows the hand-over reached it.
    EXPECT_TRUE(WaitUntil([&] { return Count(Activated(first->Pid())) == 1; }));
    EXPECT_EQ(Count("Dumping parameters - end"), 1u) << "the second start created no window";

    // The switch in capitals runs a full instance, which becomes the one to activate.
    auto third = Start({"/MULTIPLEINSTANCE", "/log"});
    ASSERT_TRUE(WaitUntil([&] { return Owner() == std::uint32_t(third->Pid()); }));
    ASSERT_TRUE(WaitUntil([&] { return Count("Dumping parameters - end") == 2; }));
    EXPECT_TRUE(third->Running());
    auto fourth = Start({"/log"});
    ASSERT_TRUE(fourth->Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return Count(Activated(third->Pid())) == 1; }));
    // The first instance's count stays at one, so the fourth start went only to the current owner.
    EXPECT_EQ(Count(Activated(first->Pid())), 1u);

    // A killed owner blocks nobody: the next start finds no one answering and runs fully.
    third->Signal(SIGKILL);
    third->Wait(std::chrono::seconds(10));
    auto fifth = Start({"/log"});
    ASSERT_TRUE(WaitUntil([&] { return Owner() == std::uint32_t(fifth->Pid()); }));
    EXPECT_TRUE(WaitUntil([&] { return Count("Dumping parameters - end") == 3; }));
    EXPECT_TRUE(fifth->Running());

    // Once every holder is gone, a plain start owns a fresh block.
    first->Signal(SIGKILL);
    fifth->Signal(SIGKILL);
    // Both waits reap the killed children before the sixth start, so no holder of the block is
    // left.
    first->Wait(std::chrono::seconds(10));
    fifth->Wait(std::chrono::seconds(10));
    auto sixth = Start({"/log"});
    EXPECT_TRUE(WaitUntil([&] { return Owner() == std::uint32_t(sixth->Pid()); }));
    EXPECT_TRUE(sixth->Running());
}

TEST_F(StartupTest, LogHoldsTheParameterDumpAndTheClosingBlockAfterTermination) {
    // A switch in capitals and a plain argument are both logged verbatim, numbered from 1.
    auto player = Start({"/log", "/NOVOLUME", "extra argument"});
    ASSERT_TRUE(WaitUntil([&] { return Count("Dumping parameters - end") == 1; }));
    // SIGTERM must still end with exit code 0 and write the closing block checked below.
    player->Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player->Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string log = Log();
    const std::string name = home.File("Tunora.LOG");
    // The header must open the log at offset 0, and every log line ends in CR LF.
    EXPECT_EQ(log.find("Log " + name + "\r\nof type : File, opened at "), 0u) << log;
    EXPECT_NE(log.find("Dumping parameters - start\r\nParameter 1 is /log\r\n"
                       "Parameter 2 is /NOVOLUME\r\nParameter 3 is extra argument\r\n"
                       "Dumping parameters - end\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Log " + name + "\r\nof type : File, closed at "), std::string::npos);
    // The first run installed the defaults.
    EXPECT_NE(ReadFileText(home.File("settings.reg")).find("\"TimeShow\"=\"0\""),
              std::string::npos);
}

TEST_F(StartupTest, SwitchesWithExtraCharactersAreNotRecognised) {
    // "/logfile" only begins with "/log", so no logging is turned on, yet the process still runs
    // and takes the block.
    auto player = Start({"/logfile"});
    ASSERT_TRUE(WaitUntil([&] { return Owner() == std::uint32_t(player->Pid()); }));
    player->Signal(SIGTERM);
    ASSERT_TRUE(player->Wait(std::chrono::seconds(20)));
    EXPECT_EQ(Log(), "") << "no log without the exact switch";
}

TEST(StartupCommandLineTest, HelpVersionAndNoDisplay) {
    TTempDir home;
    // Each run gets its own home, so no earlier state reaches these runs.
    const TProcessResult version =
        RunProcess({TUNORA_EXE, "--version"}, {{"TUNORA_HOME", home.Path()}});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "Tunora 1.02 (build 1.02.0br)\n");
    const TProcessResult help = RunProcess({TUNORA_EXE, "--help"}, {{"TUNORA_HOME", home.Path()}});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* option : {"--play", "--log", "--novolume", "--multiple-instance"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    // With every display variable removed, startup must fail with code 1 and a single stderr line
    // mentioning the display.
    const TProcessResult headless = RunProcess({TUNORA_EXE}, {{"TUNORA_HOME", home.Path()},
                                                              {"DISPLAY", UnsetVariable},
                                                              {"WAYLAND_DISPLAY", UnsetVariable},
                                                              {"QT_QPA_PLATFORM", UnsetVariable}});
    EXPECT_EQ(headless.ExitCode, 1);
    EXPECT_EQ(std::count(headless.Err.begin(), headless.Err.end(), '\n'), 1);
    EXPECT_NE(headless.Err.find("display"), std::string::npos);
}

TEST(StartupOptionsTest, UnknownOptionsAreThoseThatLookLikeOptions) {
    // Known switches pass in / and - forms and any case, --cd takes its value either separately or
    // after =, and URLs are not options; misspellings such as /plya and /logs are reported in
    // order.
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"tunora", "/play", "/log", "--novolume", "/MultipleInstance"}, {}},
        {{"tunora", "/play", "/media/cdrom/Track07.cda"}, {}},
        {{"tunora", "--cd", "/tmp/a.cue", "--cd=/tmp/b.cue"}, {}},
        {{"tunora", "cdda://sr0/", "file:///tmp/x"}, {}},
        {{"tunora", "--frobnicate", "-x", "/plya", "/logs"},
         {"--frobnicate", "-x", "/plya", "/logs"}},
        {{"tunora", "/play", "--nope"}, {"--nope"}},
        {{"tunora", "/tmp"}, {}}, // an existing path is not an option
    };
    for (const auto& [args, unknown] : cases)
        EXPECT_EQ(UnknownOptions(args), unknown) << args.back();
}

TEST(StartupOptionsTest, ASecondStartHandsOverAbsolutePaths) {
    TTempDir folder;
    WriteFileText(folder.File("track02.cda"), "");
    // Relative --cd values and names of existing files are made absolute against the given folder,
    // so "../b.cue" resolves to the folder's parent.
    const std::vector<std::string> handed =
        HandedOverArguments({"tunora", "--cd", "a.cue", "--cd=../b.cue", "--cd", "/abs/c.cue",
                             "/play", "track02.cda", "missing.cda", "cdda://sr0"},
                            folder.Path());
    // The program name is dropped; "missing.cda" stays relative because no such file exists, and
    // URLs and absolute paths pass unchanged.
    const std::vector<std::string> expected = {
        "--cd",        folder.File("a.cue"),
        "--cd",        std::filesystem::path(folder.Path()).parent_path().append("b.cue").string(),
        "--cd",        "/abs/c.cue",
        "/play",       folder.File("track02.cda"),
        "missing.cda", "cdda://sr0"};
    EXPECT_EQ(handed, expected);
}

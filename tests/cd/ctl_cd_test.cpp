/*
 * Runs the tunoractl cd commands as a process over disc images written to a temporary folder and
 * checks their output, exit codes and error text. The images are mounted as virtual drives through
 * --cd options or the TUNORA_VIRTUAL_CD variable. Virtual drives are lettered after the machine's
 * real CD drives, so expected letters come from the count of real drives.
 */
#include "foundation/TunoraUtils.h"
#include "platform/Drives.h"
#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// tunoractl cd over virtual drives: a three-track audio disc and a mixed disc.
class CtlCdTest : public ::testing::Test {
protected:
    TProcessResult Ctl(const std::vector<std::string>& args, TEnvironment env = {}) {
        // emplace leaves a key already present alone, so a test's own TUNORA_VIRTUAL_CD is kept
        // and otherwise the variable is unset for the child.
        env.emplace("TUNORA_VIRTUAL_CD", UnsetVariable);
        return TCtl(home.Path())(args, env);
    }

    // The letter of the i-th virtual drive: they follow the machine's real drives.
    std::string Letter(int i) const { return std::string(1, char('D' + real + std::size_t(i))); }

    // Read from the machine; with no CD drives it is 0 and the first virtual drive is D.
    const std::size_t real = SystemCDDevices().size();
    TTempDir home, images;
    // Tracks of 183, 187 and 200 seconds: the disc starting at 2000, 185000 and 372000 ms.
    const std::string audio = WriteCdImage(images.Path(), "audio", {{13725}, {14025}, {15001}});
    // A 750-frame data track and then a 1500-frame audio track: they start at 150 and 900, and the
    // lead-out is at 2400.
    const std::string mixed = WriteCdImage(images.Path(), "mixed", {{750, false}, {1500}});
};

TEST_F(CtlCdTest, DrivesListsEveryDriveWithItsImageAndState) {
    const auto result =
        Ctl({"--cd", audio, "--cd", mixed, "cd", "drives"}, {{"TUNORA_VIRTUAL_CD", audio}});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // No real drive here: the command-line images come first, then the environment's.
    EXPECT_EQ(result.Out,
              "D\t" + audio + "\taudio\nE\t" + mixed + "\tdata\nF\t" + audio + "\taudio\n");
}

TEST_F(CtlCdTest, TocDiscIdIdentityAndOffsetsOfTheFirstOrChosenDrive) {
    auto toc = Ctl({"--cd", audio, "--cd", mixed, "cd", "toc", "--drive", Letter(0)});
    ASSERT_EQ(toc.ExitCode, 0) << toc.Err;
    // The offsets add up: 150 + 13725 = 13875, + 14025 = 27900, + 15001 = 42901 for the lead-out.
    EXPECT_EQ(toc.Out, "1\t150\taudio\n2\t13875\taudio\n3\t27900\taudio\nleadout\t42901\n");
    // A trailing colon is accepted after the letter, as is a lower-case letter below.
    toc = Ctl({"--cd", audio, "--cd", mixed, "cd", "toc", "--drive", Letter(1) + ":"});
    ASSERT_EQ(toc.ExitCode, 0) << toc.Err;
    EXPECT_EQ(toc.Out, "1\t150\tdata\n2\t900\taudio\nleadout\t2400\n");

    const auto discid = Ctl({"--cd", audio, "cd", "discid", "--drive", Letter(0)});
    ASSERT_EQ(discid.ExitCode, 0) << discid.Err;
    EXPECT_EQ(discid.Out, "1c023a03\n");
    const auto offsets = Ctl({"--cd", audio, "cd", "offsets", "--drive", LowerCase(Letter(0))});
    ASSERT_EQ(offsets.ExitCode, 0) << offsets.Err;
    // The last number equals the lead-out, 42901 frames, divided by 75 and truncated: 572.
    EXPECT_EQ(offsets.Out, "150 13875 27900 572\n");
    const auto identity =
        Ctl({"cd", "identity", "--drive", Letter(0)}, {{"TUNORA_VIRTUAL_CD", audio}});
    ASSERT_EQ(identity.ExitCode, 0) << identity.Err;
    // 0:02:00, 3:05:00 and 6:12:00 as minutes << 16 | seconds << 8 | frames.
    EXPECT_EQ(identity.Out,
              std::to_string((2 << 8) + (3 << 16 | 5 << 8) + (6 << 16 | 12 << 8)) + "\n");
}

// A disc image whose tracks are numbered from 5 gets the identifier and offsets of its three
// tracks, as the same disc numbered from 1 does.
TEST_F(CtlCdTest, TrackNumbersStartingAbove1) {
    std::string cue = ReadFileText(audio);
    for (const auto& [from, to] :
         {std::pair{"TRACK 01", "TRACK 05"}, std::pair{"TRACK 02", "TRACK 06"},
          std::pair{"TRACK 03", "TRACK 07"}})
        cue.replace(cue.find(from), 8, to);
    WriteFileText(images.File("five.cue"), cue);
    const std::string five = images.File("five.cue");
    const struct {
        const char* command;
        std::string out;
    } cases[] = {
        {"toc", "5\t150\taudio\n6\t13875\taudio\n7\t27900\taudio\nleadout\t42901\n"},
        {"discid", "1c023a03\n"},
        {"offsets", "150 13875 27900 572\n"},
    };
    for (const auto& c : cases) {
        const auto result = Ctl({"--cd", five, "cd", c.command, "--drive", Letter(0)});
        ASSERT_EQ(result.ExitCode, 0) << c.command << ": " << result.Err;
        EXPECT_EQ(result.Out, c.out) << c.command;
    }
}

TEST_F(CtlCdTest, FailuresAndUsageErrors) {
    struct {
        std::vector<std::string> Args;
        int Exit;
        std::string Err;
    } cases[] = {
        {{"cd", "toc", "--drive", "Z"}, 1, real ? "there is no CD drive Z:" : "no CD drive"},
        {{"--cd", audio, "cd", "toc", "--drive", "Q"}, 1, "there is no CD drive Q:"},
        {{"--cd", audio, "cd", "toc", "--drive", "DD"}, 2, "--drive takes a drive letter"},
        {{"--cd", audio, "cd", "eject"}, 2, "unknown cd subcommand"},
        {{"--cd", audio, "cd"}, 2, "cd needs a subcommand"},
        {{"--cd", audio, "cd", "drives", "extra"}, 2, "takes no arguments"},
        {{"--cd", images.File("none.cue"), "cd", "drives"}, 1, images.File("none.cue")},
    };
    for (const auto& c : cases) {
        const auto result = Ctl(c.Args);
        EXPECT_EQ(result.ExitCode, c.Exit) << c.Args.back() << ": " << result.Err;
        EXPECT_NE(result.Err.find(c.Err), std::string::npos) << result.Err;
    }
}

TEST_F(CtlCdTest, AMalformedCueSheetIsRefusedWithItsFileAndLine) {
    // Frames run from 0 to 74, so 99 makes the sheet's third line invalid, and the message must
    // name the file and that line.
    WriteFileText(images.File("bad.cue"), "FILE audio.bin BINARY\nTRACK 01 AUDIO\n"
                                          "INDEX 01 00:02:99\n");
    const auto result = Ctl({"cd", "drives"}, {{"TUNORA_VIRTUAL_CD", images.File("bad.cue")}});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find(images.File("bad.cue") + ":3:"), std::string::npos) << result.Err;
}

TEST_F(CtlCdTest, TheDemoDiscIsBuiltAndReadable) {
    const std::string demo = std::string(TUNORA_BINARY_DIR) + "/resources/demo/TunoraDemo.cue";
    // The demo image is built with the program, so its track table is fixed.
    const auto result = Ctl({"--cd", demo, "cd", "toc", "--drive", Letter(0)});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, "1\t150\taudio\n2\t1275\taudio\n3\t2775\taudio\nleadout\t4650\n");
}

} // namespace

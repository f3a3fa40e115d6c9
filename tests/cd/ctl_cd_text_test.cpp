// tunoractl cd text: what the disc in a drive carries.
#include "platform/Drives.h"
#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(CtlCdTextTest, PrintsTheDiscsTextsOrSaysThereAreNone) {
    TTempDir dir;
    const std::string bin = std::string(TUNORA_BINARY_DIR) + "/resources/demo/TunoraDemo.bin";
    const std::string tracks = "FILE \"" + bin +
                               "\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"
                               " TRACK 02 AUDIO\n  TITLE \"Two \xE2\x98\x83\"\n"
                               "  SONGWRITER \"Sam \x1b[31mRed\"\n  INDEX 01 00:15:00\n";
    WriteFileText(dir.File("text.cue"), "TITLE \"Album\"\nPERFORMER \"Band\"\n" + tracks);
    WriteFileText(dir.File("plain.cue"),
                  "FILE \"" + bin + "\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    const TEnvironment env{{"TUNORA_HOME", dir.Path()}, {"TUNORA_VIRTUAL_CD", UnsetVariable}};

    const auto shown = RunCtl({"--cd", dir.File("text.cue"), "cd", "text", "--drive", "D"}, env);
    EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
    // A control character of the disc's text is shown, not sent to the terminal.
    EXPECT_EQ(shown.Out, "disc\tAlbum\tBand\t\n2\tTwo \xE2\x98\x83\t\tSam \\x1b[31mRed\n");

    const auto none = RunCtl({"--cd", dir.File("plain.cue"), "cd", "text"}, env);
    EXPECT_NE(none.ExitCode, 0);
    EXPECT_NE(none.Err.find("carries no CD-Text"), std::string::npos) << none.Err;
}

// An Enhanced CD (audio tracks, then a data track) is an audio disc to the tool as to the
// player; a disc whose first track holds data stays a data disc.
TEST(CtlCdTextTest, DrivesCallsAnEnhancedCdAudio) {
    TTempDir dir;
    const std::string enhanced =
        WriteCdImage(dir.Path(), "enhanced", {{1500}, {1500}, {11400 + 750, false}});
    const std::string mixed = WriteCdImage(dir.Path(), "mixed", {{750, false}, {1500}});
    const TEnvironment env{{"TUNORA_HOME", dir.Path()}, {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    const auto result = RunCtl({"--cd", enhanced, "--cd", mixed, "cd", "drives"}, env);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::size_t real = SystemCDDevices().size();
    if (real == 0) {
        EXPECT_EQ(result.Out, "D\t" + enhanced + "\taudio\nE\t" + mixed + "\tdata\n");
    }
    EXPECT_NE(result.Out.find(enhanced + "\taudio\n"), std::string::npos) << result.Out;
}

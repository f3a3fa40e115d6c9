/*
 * Tests the file logger and the error report writer by comparing the text they produce with fixed
 * layouts. One test opens the same default log file twice and checks that the blocks append.
 * Another checks that misuse of the logger's opened and closed state raises fixed messages. A
 * third writes two error reports while the globals are set up and checks them line by line. SetUp
 * points the home folder at a fresh temporary directory so every file lands there, and TearDown
 * undoes that along with the player flags hook.
 */
#include "app/TunoraGlobals.h"
#include "foundation/KYTLoggerUnit.h"
#include "foundation/Startup.h"
#include "foundation/TunoraUtils.h"
#include "platform/Paths.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

class LoggerTest : public ::testing::Test {
protected:
    // dir is constructed before SetUp runs, so its path exists when the home override points at
    // it; the default log name and the error report file both follow from it.
    void SetUp() override { SetHomeOverride(dir.Path()); }
    void TearDown() override {
        // ErrorReportBlocks installs a lambda that captures a local variable by reference;
        // clearing it here keeps later tests from calling into a dead frame.
        PlayerFlagsProvider = nullptr;
        SetHomeOverride("");
    }
    TTempDir dir;
};

// Matches two digits, slash, two digits, slash, four digits, then a time with seconds; it is
// spliced into regexes for whole texts and for single lines.
const std::string Stamp = "\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d";

} // namespace

TEST_F(LoggerTest, FileLogHasOpeningAndClosingBlocksAndAppends) {
    const std::string name = dir.File("Tunora.LOG");
    // Each pass builds, opens, writes and destroys its own logger, so the expected text is one
    // block repeated twice, which proves the second open appends rather than truncates.
    for (int run = 0; run < 2; ++run) {
        TKYTLogger logger;
        logger.SetLogType(ltFile);
        logger.Open();
        EXPECT_EQ(logger.LogName(), name); // the default name
        logger.LogError("Couldn't open CD device");
        logger.LogFmt("Parameter %d is %s", 1, "/log");
    } // the destructor closes the log
    const std::string text = ReadFileText(name);
    // LogError writes an "Error : " line with nothing after it, then the message on its own line;
    // every line ends in CR LF.
    const std::string block = "Log " + name + "\r\nof type : File, opened at " + Stamp +
                              "\r\nError : \r\nCouldn't open CD device\r\nParameter 1 is /log\r\n"
                              "Log " +
                              name + "\r\nof type : File, closed at " + Stamp + "\r\n";
    // regex_match must cover the whole text, so any extra or missing line fails; the file text is
    // printed on failure.
    EXPECT_TRUE(std::regex_match(text, std::regex(block + block))) << text;
}

TEST_F(LoggerTest, MisuseRaisesItsMessages) {
    TKYTLogger logger;
    logger.SetLogName(dir.File("x.log"));
    // Before Open, both Log and Close raise, and type 7 is rejected even while closed.
    EXPECT_THROW(logger.Log("x"), EKYTLoggerException);
    EXPECT_THROW(logger.Close(), EKYTLoggerException);
    EXPECT_THROW(logger.SetLogType(7), EKYTLoggerException);
    logger.SetAppend(false);
    logger.Open();
    // Returns the caught message, or a marker text, so a missing throw shows up as a mismatch in
    // EXPECT_EQ.
    const auto message = [&](auto action) {
        try {
            action();
        } catch (const EKYTLoggerException& e) {
            return std::string(e.what());
        }
        return std::string("(nothing raised)");
    };
    EXPECT_EQ(message([&] { logger.Open(); }), "Log already opened");
    EXPECT_EQ(message([&] { logger.SetLogType(ltConsol); }),
              "Cannot change log type while log opened");
    EXPECT_EQ(message([&] { logger.SetLogName("y"); }), "Cannot change log name while log opened");
    logger.Close();
    EXPECT_EQ(message([&] { logger.Log("late"); }), "Log is not opened");
    // After Close only the type check remains, so an invalid type gives its own message instead of
    // a state error.
    EXPECT_EQ(message([&] { logger.SetLogType(9); }), "Log of invalid type is not supported");
}

TEST_F(LoggerTest, ErrorReportBlocks) {
    // RegSettings exists only after InitializeGlobals, so the write below must follow it;
    // FinalizeGlobals comes after both reports.
    InitializeGlobals(false);
    RegSettings->WriteString("Settings", "MailAddress", "fan@music.example");
    // No player flags provider is set yet, so this block reports a stopped player and a null album
    // address.
    AppendErrorReport(std::runtime_error("first failure"), nullptr, "TunoraMainForm");
    int album = 0;
    PlayerFlagsProvider = [&] { return TPlayerFlags{true, false, false, &album}; };
    AppendErrorReport(std::logic_error("second failure"), nullptr, "");
    FinalizeGlobals();

    const TStringList lines = SplitLines(ReadFileText(ErrorReportFileName()));
    // First block has 13 lines with its blank terminator; the second has 12 because an empty form
    // name drops the active form line, so 13 + 12 = 25.
    ASSERT_EQ(lines.size(), 25u);
    const std::vector<std::string> first(lines.begin(), lines.begin() + 13);
    EXPECT_TRUE(std::regex_match(first[0], std::regex("Date : " + Stamp)));
    EXPECT_EQ(first[1], "Exception : std::runtime_error at : 00000000");
    EXPECT_EQ(first[2], "Message : first failure");
    EXPECT_EQ(first[3], "Active form while exception : TunoraMainForm");
    EXPECT_TRUE(std::regex_match(first[4], std::regex("Free disk space in bytes : \\d+")));
    EXPECT_EQ(first[5], "Version : 1.02  -  Build : 1.02.0br");
    EXPECT_EQ(first[6], "Name : fan");
    EXPECT_EQ(first[7], "Domain : music.example");
    EXPECT_EQ(first[8], "Is Playing : FALSE");
    EXPECT_EQ(first[9], "Is Stopped : TRUE");
    EXPECT_EQ(first[10], "Is Paused : FALSE");
    EXPECT_EQ(first[11], "CurrentAlbum at 00000000");
    EXPECT_EQ(first[12], "");
    // The second block has no active form line.
    EXPECT_EQ(lines[15], "Message : second failure");
    EXPECT_TRUE(lines[16].starts_with("Free disk space in bytes : "));
    EXPECT_EQ(lines[20], "Is Playing : TRUE");
    EXPECT_EQ(lines[23], "CurrentAlbum at " + AddressText(&album));
    EXPECT_EQ(lines[24], "");
    // The box text separates its lines with CR alone and prints a null address as 00000000.
    EXPECT_EQ(ExceptionBoxText(std::runtime_error("boom"), nullptr),
              "Exception of type std::runtime_error occured at 00000000, and brought the following "
              "message : \rboom .\rThis should rarely happen and means a bug, please contact the "
              "author.");
}

/*
 * Exercises the small helpers: packed minute-second values, truncating percentages, line escaping
 * and splitting, caption||value pairs, byte scrambling, command-line switch lookup, file
 * extensions and backup renames, drive masks, dropped file URLs and integer parsing. Most tests
 * are tables whose input is streamed on failure. The command-line test sets process-wide state and
 * clears it when it ends. The file tests work in a fresh temporary folder.
 */
#include "foundation/TunoraUtils.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(MinSecTest, ArithmeticAndFormat) {
    EXPECT_EQ(FormatMinSec(SecondsToMinSec(3599)), "59:59");
    // The difference ignores order: 2:10 and 3:05 are 130 and 185 seconds, 55 apart either way.
    EXPECT_EQ(FormatMinSec(MinSecDifference(PackMinSec(2, 10), PackMinSec(3, 5))), "00:55");
    EXPECT_EQ(FormatMinSec(MinSecDifference(PackMinSec(3, 5), PackMinSec(2, 10))), "00:55");
    // Seconds carry into minutes: 1:45 plus 2:30 is 255 seconds, printed 04:15.
    EXPECT_EQ(FormatMinSec(AddMinSec(PackMinSec(1, 45), PackMinSec(2, 30))), "04:15");
    // 300 minutes keep only their low byte, 300 - 256 = 44.
    EXPECT_EQ(PackMinSec(300, 5), PackMinSec(44, 5)); // minutes wrap in the high byte
    EXPECT_EQ(MinSecToSeconds(PackMinSec(3, 7)), 187);
    // 65536 + 61 keeps 61 in its low 16 bits, and 61 seconds is 1:01.
    EXPECT_EQ(SecondsToMinSec(65536 + 61), PackMinSec(1, 1)); // low 16 bits only
    EXPECT_EQ(FormatMinSec(PackMinSec(1, 75)), "01:75");      // printed as it is
    int m = 0, s = 0;
    UnpackMinSec(PackMinSec(12, 34), m, s);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(s, 34);
}

TEST(PercentTest, Truncates) {
    // A zero divisor gives 0, not a division fault.
    EXPECT_EQ(PercentRatio(5, 0), 0);
    EXPECT_EQ(PercentRatio(65535, 65535), 100);
    // 32767 / 65535 is just under one half, and truncation gives 49, not 50.
    EXPECT_EQ(PercentRatio(32767, 65535), 49);
    // 350 * 75 / 100 is 262.5, truncated to 262.
    EXPECT_EQ(PercentOf(350, 75), 262);
    // -10 * 15 / 100 is -1.5, truncated toward zero to -1.
    EXPECT_EQ(PercentOf(-10, 15), -1);
}

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(EscapeTest, EscapeLine) {
    const TextCase cases[] = {
        {"plain", "plain"},          {"a\\b", "a\\\\b"},           {"one\r\ntwo", "one\\ntwo"},
        {"tab\there", "tab\\there"}, {"lone\nfeed", "lone\nfeed"}, // only CR LF pairs are line
                                                                   // breaks
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeLine(c.input), c.expected) << c.input;
}

TEST(EscapeTest, UnescapeLine) {
    const TextCase cases[] = {
        {"one\\ntwo", "one\r\ntwo"},
        {"tab\\there", "tab\there"},
        {"a\\\\b", "a\\b"},
        // Doubled backslashes collapse first, so backslash backslash n is a line break.
        {"x\\\\ny", "x\r\ny"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeLine(c.input), c.expected) << c.input;
}

TEST(EscapeTest, PrintableTextEscapesWhatATerminalWouldNotShow) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, 100% ASCII ~", "plain text, 100% ASCII ~"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x1b[2Jclear\r\n\tbell\x07 del\x7f", "\\x1b[2Jclear\\x0d\\x0a\\x09bell\\x07 del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"\xc2\x9b"
         "C1 CSI",
         "\\xc2\\x9bC1 CSI"},                                  // UTF-8 of a C1 control
        {"cp1252 \xe9t\xe9 \x9b", "cp1252 \\xe9t\\xe9 \\x9b"}, // not UTF-8
        {"cut \xe2\x82", "cut \\xe2\\x82"},                    // sequence cut short
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(PrintableText(raw), shown) << shown;
}

TEST(TextTest, LinesAndPairs) {
    // Inner empty lines are kept, a final line break adds no empty line, and empty text gives no
    // lines.
    EXPECT_EQ(SplitLines("a\r\n\r\nb"), (TStringList{"a", "", "b"}));
    EXPECT_EQ(SplitLines("a\r\nb\r\n"), (TStringList{"a", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
    EXPECT_EQ(JoinLines({"a", "b"}), "a\r\nb");
    // false joins without the CR LF separator.
    EXPECT_EQ(JoinLines({"a", "b"}, false), "ab");
    EXPECT_EQ(CharsToLines("Go"), "G\r\no\r\n");
    EXPECT_EQ(LineBreaksToHtml("a\r\nb"), "a<BR>b");
    EXPECT_EQ(QuoteText("x"), "\"x\"");
    EXPECT_EQ(DoubleAmpersands("R&B & Soul"), "R&&B && Soul");

    EXPECT_EQ(PairCaption("Home||http://x"), "Home");
    // An empty caption falls back to the value.
    EXPECT_EQ(PairCaption("||http://x"), "http://x");
    // Only the first "||" splits, so the value keeps any later separators.
    EXPECT_EQ(PairValue("Home||http://x||y"), "http://x||y");
    // A bare value is doubled into a pair, and text that is already a pair is left as it is.
    EXPECT_EQ(MakePair("http://x"), "http://x||http://x");
    EXPECT_EQ(MakePair("A||b"), "A||b");
    EXPECT_EQ(PairCaption("no separator"), "no separator");
    EXPECT_EQ(PairValue("no separator"), "");
}

TEST(ScrambleTest, CodesAroundTheWrap) {
    struct Case {
        int code, scrambled, back;
    };
    const Case cases[] = {
        {'a', 'a' + 17, 'a'}, {0, 17, 0},   {237, 254, 237}, {238, 0, 239},
        {254, 16, 255},       {255, 17, 0}, {16, 33, 16},
    };
    for (const auto& c : cases) {
        const std::string one(1, char(c.code));
        const std::string scrambled = ScrambleText(one);
        EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), c.scrambled) << c.code;
        EXPECT_EQ(static_cast<unsigned char>(UnscrambleText(scrambled)[0]), c.back) << c.code;
    }
    EXPECT_EQ(UnscrambleText(ScrambleText("secret pass")), "secret pass");
}

TEST(CommandLineTest, FindSwitch) {
    // The global command line is replaced here and cleared at the end so later tests do not see
    // it.
    SetCommandLine(TStringList{"/usr/bin/tunora", "/PLAY", "/logx", "/play", "track"});
    int index = -1;
    EXPECT_TRUE(FindSwitch("/play", &index));
    // Matching ignores case, so "/PLAY" at index 1 also matches, but the last match's index is
    // reported.
    EXPECT_EQ(index, 3); // the last match
    // "/logx" is not "/log": the whole word must match, and a miss sets the index to -1.
    EXPECT_FALSE(FindSwitch("/log", &index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(FindSwitch("/usr/bin/TUNORA")); // index 0 is searched too
    SetCommandLine(TStringList{});
}

TEST(FileNameTest, EnsureExtension) {
    const TextCase cases[] = {
        {"Tunora.IDX", "Tunora.IDX"},
        {"Tunora", "Tunora.IDX"},
        {"Tunora.idx", "Tunora.idx.IDX"},
        {"dir.x/Tunora", "dir.x/Tunora.IDX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnsureExtension(c.input, ".IDX"), c.expected) << c.input;
}

TEST(FileNameTest, BackupRoundTrip) {
    TTempDir dir;
    const TStringList files = {dir.File("Tunora.FDB"), dir.File("Tunora.IDX")};
    WriteFileText(files[0], "data");
    WriteFileText(files[1], "index");
    // Each full file name gets ".BAK" added, so both files keep separate backups.
    RenameToBackup(files);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    // Files sharing a base name keep separate backups.
    EXPECT_EQ(ReadFileText(dir.File("Tunora.FDB.BAK")), "data");
    EXPECT_EQ(ReadFileText(dir.File("Tunora.IDX.BAK")), "index");
    RestoreFromBackup(files);
    EXPECT_EQ(ReadFileText(files[0]), "data");
    EXPECT_EQ(ReadFileText(files[1]), "index");
    // After a second rename a new file is written, and DeleteBackups must remove only the .BAK
    // copies.
    RenameToBackup(files);
    WriteFileText(files[0], "new");
    DeleteBackups(files);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Tunora.FDB.BAK")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Tunora.IDX.BAK")));
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    EXPECT_FALSE(DirectoryExists(files[0]));
    // One file can be backed up and restored alone, and the restore brings back the newer
    // contents.
    RenameToBackup({files[0]});
    RestoreFromBackup({files[0]});
    EXPECT_EQ(ReadFileText(files[0]), "new");
}

TEST(DriveTest, LetterFromMask) {
    // An empty mask gives a space.
    EXPECT_EQ(DriveLetterFromMask(0), ' ');
    EXPECT_EQ(DriveLetterFromMask(1u << 3), 'D');
    // With bits 3 and 4 set, the highest set bit wins, so the result is 'E'.
    EXPECT_EQ(DriveLetterFromMask((1u << 3) | (1u << 4)), 'E');
    EXPECT_EQ(DriveLetterFromMask(1u << 31), char('A' + 31));
}

TEST(TextTest, DroppedFileNames) {
    EXPECT_EQ(DroppedFileNames({"file:///home/u/Track%2001.cda", "/tmp/x", "file://host/a%zz"}),
              (TStringList{"/home/u/Track 01.cda", "/tmp/x", "/a%zz"}));
}

TEST(TextTest, IntegerConversion) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    // A 0x or 0X prefix reads hex, so 0x1F90 is 8080; 99999999999 is rejected although a long long
    // could hold it.
    const Case cases[] = {{"42", true, 42},   {"-7", true, -7},  {"0x1F90", true, 8080},
                          {"0X10", true, 16}, {"0x", false, 0},  {"12a", false, 0},
                          {"", false, 0},     {"1.5", false, 0}, {"99999999999", false, 0},
                          {"0", true, 0}};
    for (const auto& c : cases) {
        long long value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

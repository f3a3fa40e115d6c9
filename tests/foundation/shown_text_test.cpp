#include "foundation/ShownText.h"

#include <gtest/gtest.h>

namespace {

struct TShownCase {
    std::string Name;
    std::string Text;
    std::string Field; // ShownField
    std::string Line;  // ShownLine
};

class ShownTextTest : public testing::TestWithParam<TShownCase> {};

TEST_P(ShownTextTest, EscapesControlsAndKeepsLetters) {
    const TShownCase& c = GetParam();
    EXPECT_EQ(ShownField(c.Text), c.Field);
    EXPECT_EQ(ShownLine(c.Text), c.Line);
    EXPECT_EQ(NeedsShowing(c.Text), c.Field != c.Text);
    EXPECT_EQ(NeedsShowing(c.Text, true), c.Line != c.Text);
    // Nothing a terminal acts on is left.
    for (const std::string& shown : {ShownField(c.Text), ShownLine(c.Text)}) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto b = static_cast<unsigned char>(shown[i]);
            const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
            EXPECT_TRUE((b >= 0x20 || b == '\t') && b != 0x7F) << int(b);
            EXPECT_FALSE(b == 0xC2 && next >= 0x80 && next <= 0x9F) << int(next);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownTextTest,
    testing::Values(
        TShownCase{"Plain", "Plain title", "Plain title", "Plain title"},
        TShownCase{"Empty", "", "", ""},
        TShownCase{"ColourSequence", "\x1b[31mRed\x1b[0m", "\\x1b[31mRed\\x1b[0m",
                   "\\x1b[31mRed\\x1b[0m"},
        TShownCase{"WindowTitle", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
        TShownCase{"LineBreaks", "a\r\nb\nc\rd", "a b c d", "a\\x0d\\x0ab\\x0ac\\x0dd"},
        TShownCase{"Tab", "a\tb", "a\\tb", "a\tb"},
        TShownCase{"NulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        TShownCase{"C1InUtf8",
                   "x\xc2\x9b"
                   "2Jy",
                   "x\\xc2\\x9b2Jy", "x\\xc2\\x9b2Jy"},
        // UTF-8 and Latin-1 letters stay, a lone C2 at the end too.
        TShownCase{"Utf8Letters", "Bj\xc3\xb6rk \xe2\x82\xac \xc2\xa0",
                   "Bj\xc3\xb6rk \xe2\x82\xac \xc2\xa0", "Bj\xc3\xb6rk \xe2\x82\xac \xc2\xa0"},
        TShownCase{"Latin1Letters", "D\xe9j\xe0 \x93quoted\x94 \xc2",
                   "D\xe9j\xe0 \x93quoted\x94 \xc2", "D\xe9j\xe0 \x93quoted\x94 \xc2"},
        TShownCase{"Backslash", "a\\x1b", "a\\x1b", "a\\x1b"}),
    [](const auto& info) { return info.param.Name; });

} // namespace

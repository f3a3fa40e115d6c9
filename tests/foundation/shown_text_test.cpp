/*
 * Checks the two escaped forms of text shown to the user. ShownField turns each line break into
 * one space and escapes tabs. ShownLine keeps tabs and escapes CR and LF as \x0d and \x0a. Both
 * escape ESC, BEL, NUL, DEL and UTF-8 encoded C1 controls as \xNN, and leave UTF-8 and Latin-1
 * letters alone. NeedsShowing must agree with them, and a second test slides each trigger through
 * texts sized around 16-byte blocks.
 */
#include "foundation/ShownText.h"
#include "foundation/TextConversion.h"

#include <gtest/gtest.h>

namespace {

// One table row: the input, its expected ShownField and ShownLine results, and a Name that gtest
// uses for the row.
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
    // NeedsShowing must be true exactly when escaping would change the text; passing true keeps
    // tabs, matching ShownLine, so "a\tb" needs showing only without it.
    EXPECT_EQ(NeedsShowing(c.Text), c.Field != c.Text);
    EXPECT_EQ(NeedsShowing(c.Text, true), c.Line != c.Text);
    // Nothing a terminal acts on is left.
    for (const std::string& shown : {ShownField(c.Text), ShownLine(c.Text)}) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto b = static_cast<unsigned char>(shown[i]);
            const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
            // Below 0x20 only a tab may survive, and DEL never does; the failing byte value is
            // streamed.
            EXPECT_TRUE((b >= 0x20 || b == '\t') && b != 0x7F) << int(b);
            // C2 followed by 80 to 9F is a C1 control in UTF-8; next is 0 past the end, so a lone
            // final C2, as in Latin1Letters, is accepted.
            EXPECT_FALSE(b == 0xC2 && next >= 0x80 && next <= 0x9F) << int(next);
        }
    }
}

// The lambda makes each row's Name its test name, so names must be unique and usable by gtest as
// identifiers.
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

// The scans take long texts in blocks of bytes: what needs showing is found wherever it lies,
// across the blocks' edges and in the last bytes too, and letters are not taken for controls.
TEST(ExportScanTest, FindsControlsAndCountsCharactersAtEveryPosition) {
    struct TCase {
        std::string Bytes;
        bool Field, Line; // NeedsShowing, without and with tabs kept
    };
    // A tab needs showing only in the field form, and C2 85 is a UTF-8 C1 control; the remaining
    // multi-byte sequences are letters and need nothing.
    const TCase cases[] = {{"\x1b", true, true},
                           {"\t", true, false},
                           {"\x7f", true, true},
                           {std::string(1, '\0'), true, true},
                           {"\xc2\x85", true, true},
                           {"\xc2\xa0", false, false},
                           {"\xc3\xa9", false, false},
                           {"\xe2\x82\xac", false, false},
                           {"\xf0\x9f\x8e\xb5", false, false}};
    // Lengths on and beside multiples of 16 put each sequence inside a block, across a block edge
    // and in the leftover tail.
    for (const std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
        for (const TCase& c : cases) {
            // Every start position where the whole sequence fits is tried, including the last one.
            for (std::size_t at = 0; at + c.Bytes.size() <= length; ++at) {
                std::string text(length, 'a');
                text.replace(at, c.Bytes.size(), c.Bytes);
                SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at);
                EXPECT_EQ(NeedsShowing(text), c.Field);
                EXPECT_EQ(NeedsShowing(text, true), c.Line);
                // A multi-byte sequence whose lead byte is 0xC0 or above counts as one character,
                // so its continuation bytes drop out: the four-byte sequence in a 16-byte text
                // gives 13.
                const std::size_t continuation =
                    c.Bytes.size() > 1 && static_cast<unsigned char>(c.Bytes[0]) >= 0xC0
                        ? c.Bytes.size() - 1
                        : 0;
                EXPECT_EQ(Utf8Length(text), length - continuation);
            }
        }
    }
}

} // namespace

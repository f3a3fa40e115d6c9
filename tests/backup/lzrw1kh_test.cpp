/*
 * Tests the LZRW1-KH block codec with three kinds of case. Named byte blocks must expand to known
 * text. Damaged blocks must make expansion throw ELzrw1KHCompressor when the output area is sized
 * exactly. In round trips, compressed data must expand back, and must either shrink or fall back
 * to a stored block. Each case is a parameter struct with a PrintTo and a name generator, so test
 * names and failure messages show the case name rather than its bytes.
 */
#include "backup/Lzrw1kh.h"
#include "backup/support/BackupTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expands into an area one byte larger than the limit passed, then keeps only the n bytes the
// decoder reports.
std::string Expand(const Bytes& block, std::size_t outputSize = Lzrw1khMaxOutput) {
    std::vector<std::uint8_t> out(outputSize + 1);
    const std::size_t n = Lzrw1khDecompress(block.data(), block.size(), out.data(), outputSize);
    return std::string(out.begin(), out.begin() + long(n));
}

// Joins byte pieces, so a block can mix fixed bytes with SixteenLiterals.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct TDecodeCase {
    const char* Name;
    Bytes Block;
    std::string Expected;
};
void PrintTo(const TDecodeCase& c, std::ostream* os) {
    *os << c.Name;
}

class Lzrw1khDecode : public testing::TestWithParam<TDecodeCase> {};

TEST_P(Lzrw1khDecode, ExpandsTo) {
    EXPECT_EQ(Expand(GetParam().Block), GetParam().Expected);
}

// Sixteen literal items, one for each bit of a zero control word.
const Bytes SixteenLiterals(16, 'z');

// As these cases show, a first byte of 0x80 marks a stored block whose bytes follow unchanged,
// while the first bytes 0x00 and 0x01 used here start a compressed block. A compressed block goes
// on with a 16-bit control word read highest bit first, where 0 is a literal byte and 1 a two-byte
// item. In an item the high 12 bits are a distance and the low 4 bits the length minus 3, so 0x00
// 0x1F copies 18 bytes from distance 1. A zero distance marks a run: 12 bits give the length minus
// 16, then the byte to repeat follows, so 0x00 0x0F 0xFF gives 4111.
INSTANTIATE_TEST_SUITE_P(
    Items, Lzrw1khDecode,
    testing::Values(
        TDecodeCase{"StoredBlock", {0x80, 'a', 'b', 'c', 'd'}, "abcd"},
        TDecodeCase{"StoredFlagAlone", {0x80}, ""},
        TDecodeCase{"ShortCompressedBlockYieldsNothing", {0x00, 0xFF, 0xFF}, ""},
        // One literal "A", then a copy of 18 bytes from distance 1.
        TDecodeCase{"DistanceOneCopy", {0x00, 0x40, 0x00, 'A', 0x00, 0x1F}, std::string(19, 'A')},
        TDecodeCase{"CopyOfThreeFromFarther",
                    {0x00, 0x08, 0x00, 'a', 'b', 'c', 'd', 0x00, 0x40},
                    "abcdabc"},
        TDecodeCase{"MinimumRun", {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 'x'}, std::string(16, 'x')},
        TDecodeCase{
            "LongestRun", {0x00, 0x80, 0x00, 0x00, 0x0F, 0xFF, 'y'}, std::string(4111, 'y')},
        TDecodeCase{"AllLiteralControlWord", {0x01, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}, "hello"},
        // Sixteen literals use up a control word; the seventeenth item needs the next one.
        TDecodeCase{"SecondControlWord",
                    Cat({{0x00, 0x00, 0x00}, SixteenLiterals, {0x80, 0x00, 0x00, 0x00, 0x00, 'q'}}),
                    std::string(16, 'z') + std::string(16, 'q')}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TFaultCase {
    const char* Name;
    Bytes Block;
    std::size_t OutputSize;
};
void PrintTo(const TFaultCase& c, std::ostream* os) {
    *os << c.Name;
}

class Lzrw1khFault : public testing::TestWithParam<TFaultCase> {};

TEST_P(Lzrw1khFault, FailsInsteadOfTouchingMemoryOutside) {
    const auto& c = GetParam();
    // Exactly-sized heap areas let the sanitizer catch any stray access.
    std::vector<std::uint8_t> block(c.Block);
    std::vector<std::uint8_t> out(c.OutputSize);
    EXPECT_THROW(Lzrw1khDecompress(block.data(), block.size(), out.data(), out.size()),
                 ELzrw1KHCompressor);
}

// Traced with that format: 0x00 0x1F at the very start copies from before the output, and 0x00
// 0x20 after one literal asks for distance 2. Four literals into 3 bytes, a 16-byte run into 15
// and a 19-byte result into 18 all overflow. The cut-short cases end inside an item or a control
// word.
INSTANTIATE_TEST_SUITE_P(
    Damaged, Lzrw1khFault,
    testing::Values(
        TFaultCase{"CopyBeforeStartOfOutput", {0x00, 0x80, 0x00, 0x00, 0x1F}, 100},
        TFaultCase{"CopyFartherThanWritten", {0x00, 0x40, 0x00, 'A', 0x00, 0x20}, 100},
        TFaultCase{"CopyCutShort", {0x00, 0x40, 0x00, 'A', 0x00}, 100},
        TFaultCase{"RunCutShort", {0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 100},
        TFaultCase{"ControlWordCutShort", Cat({{0x00, 0x00, 0x00}, SixteenLiterals, {0x00}}), 100},
        TFaultCase{"StoredBlockLargerThanOutput", {0x80, 1, 2, 3, 4}, 3},
        TFaultCase{"LiteralsPastOutput", {0x00, 0x00, 0x00, 1, 2, 3, 4}, 3},
        TFaultCase{"RunPastOutput", {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 'x'}, 15},
        TFaultCase{"CopyPastOutput", {0x00, 0x40, 0x00, 'A', 0x00, 0x1F}, 18},
        // Sixteen longest runs make 65776 bytes: more than a block may hold, whatever the area.
        TFaultCase{"MoreThanSixteenBits",
                   [] {
                       // Control word 0xFFFF makes all sixteen items runs of 4111 bytes each.
                       Bytes b{0x00, 0xFF, 0xFF};
                       for (int i = 0; i < 16; ++i)
                           b.insert(b.end(), {0x00, 0x0F, 0xFF, 'r'});
                       return b;
                   }(),
                   70000}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRoundTripCase {
    const char* Name;
    std::string Data;
    bool ShouldShrink;
};
void PrintTo(const TRoundTripCase& c, std::ostream* os) {
    *os << c.Name;
}

// Each line starts the sentence i % 7 characters in and ends with its number, so the text repeats
// often but not line for line.
std::string Text(std::size_t size) {
    const std::string words = "Tunora keeps albums, tracks, artists and genres in its library. ";
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i)
        text += words.substr(i % 7, words.size() - i % 7) + std::to_string(i) + "\r\n";
    return text.substr(0, size);
}

class Lzrw1khRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(Lzrw1khRoundTrip, CompressedBlockExpandsToTheInput) {
    const std::string& data = GetParam().Data;
    // One byte more than the input, the most a compressed result may take, as the next assertion
    // checks.
    std::vector<std::uint8_t> block(data.size() + 1);
    const std::size_t n = Lzrw1khCompress(reinterpret_cast<const std::uint8_t*>(data.data()),
                                          data.size(), block.data());
    ASSERT_LE(n, data.size() + 1);
    block.resize(n);
    EXPECT_EQ(Expand(block), data);
    // Data that cannot shrink must come back as a stored block, flagged in its first byte.
    if (GetParam().ShouldShrink)
        EXPECT_LT(n, data.size() / 2);
    else
        EXPECT_EQ(block[0], Lzrw1khStoredFlag);
}

// Random bytes do not compress, so they must come back stored; zeros, text, a two-byte pattern and
// the mix must each compress to less than half their size.
INSTANTIATE_TEST_SUITE_P(Inputs, Lzrw1khRoundTrip,
                         testing::Values(TRoundTripCase{"Empty", "", false},
                                         TRoundTripCase{"OneByte", "x", false},
                                         TRoundTripCase{"Random", RandomBytes(65534, 1), false},
                                         TRoundTripCase{"Zeros", std::string(65534, '\0'), true},
                                         TRoundTripCase{"Text", Text(40000), true},
                                         TRoundTripCase{"ShortPeriod",
                                                        [] {
                                                            std::string s;
                                                            while (s.size() < 5000)
                                                                s += "ab";
                                                            return s;
                                                        }(),
                                                        true},
                                         TRoundTripCase{"Mixed",
                                                        Text(9000) + std::string(5000, '\xFF') +
                                                            RandomBytes(3000, 2) + Text(9000),
                                                        true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// An input of Lzrw1khMaxInput + 1 bytes is one byte over the limit and must throw.
TEST(Lzrw1khCompress, RefusesInputLongerThanABlock) {
    std::vector<std::uint8_t> in(Lzrw1khMaxInput + 1), out(Lzrw1khMaxInput + 2);
    EXPECT_THROW(Lzrw1khCompress(in.data(), in.size(), out.data()), ELzrw1KHCompressor);
}

} // namespace

/*
 * Encodes and decodes LZRW1-KH blocks. Decompression reads 16-bit big-endian control words from
 * the top bit down. A 0 bit stands for one literal byte; a 1 bit stands for a two-byte
 * back-reference, or for a four-byte run item when the reference's distance field is zero. Every
 * read and write is bounds-checked, and damage throws ELzrw1KHCompressor. Compression works
 * greedily: it takes a run of at least 16 equal bytes, else a 3 to 18 byte match found through a
 * one-entry-per-slot hash table, else a literal. TBlockWriter packs the items and their control
 * words, and once the block would reach length + 1 bytes the whole input is written as a stored
 * block instead.
 */
#include "backup/Lzrw1kh.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t MinRun = 16;
// The compressor writes the run item's extra count as two bytes, so capping runs here keeps the
// high byte at 15 or less.
constexpr std::size_t MaxRun = 16 + 15 * 256 + 255; // 4111
constexpr std::size_t MinCopy = 3;
// The 4-bit count field holds count - MinCopy, so 0..15 covers 3..18 bytes.
constexpr std::size_t MaxCopy = 18;
// The 12-bit distance field; distance 0 marks a run item, so copies use 1..4095.
constexpr std::size_t MaxDistance = 4095;
// Must be a power of two, because Hash3 masks with HashSlots - 1.
constexpr std::size_t HashSlots = 4096;

[[noreturn]] void Fail(const char* what) {
    throw ELzrw1KHCompressor(what);
}

} // namespace

std::size_t Lzrw1khDecompress(const std::uint8_t* block, std::size_t length, std::uint8_t* output,
                              std::size_t outputSize) {
    // Output positions never pass 65535, whatever area the caller offers.
    if (outputSize > Lzrw1khMaxOutput)
        outputSize = Lzrw1khMaxOutput;
    if (length == 0)
        return 0;
    // The bytes after the flag are the data as they are; a one-byte stored block yields 0 bytes.
    if (block[0] == Lzrw1khStoredFlag) {
        const std::size_t n = length - 1;
        if (n > outputSize)
            Fail("LZRW1-KH block too large for its output");
        if (n)
            std::memcpy(output, block + 1, n);
        return n;
    }
    // A compressed block needs the flag byte, a control word and at least one item, so 3 bytes or
    // fewer decode to nothing.
    if (length <= 3)
        return 0;

    // Byte 0 only has to differ from the stored flag; the first control word is bytes 1 and 2.
    unsigned control = (unsigned(block[1]) << 8) | block[2];
    unsigned bits = 16;
    std::size_t in = 3;
    std::size_t out = 0;
    // The loop ends as soon as the input is used up, so the unused low bits of the last control
    // word are never looked at.
    do {
        // A new control word is read only when another item follows, so a block ending right after
        // its 16th item needs no extra word.
        if (bits == 0) {
            if (length - in < 2)
                Fail("LZRW1-KH control word cut short");
            control = (unsigned(block[in]) << 8) | block[in + 1];
            in += 2;
            bits = 16;
        }
        if ((control & 0x8000) == 0) {
            if (in >= length)
                Fail("LZRW1-KH item cut short");
            if (out >= outputSize)
                Fail("LZRW1-KH block too large for its output");
            output[out++] = block[in++];
        } else {
            if (length - in < 2)
                Fail("LZRW1-KH item cut short");
            // Bytes 0x01 0x25 give distance 0x012 = 18 and count 5 + 3 = 8.
            const std::size_t distance = (std::size_t(block[in]) << 4) | (block[in + 1] >> 4);
            // A run item is 0, high, low, value, and its count is high * 256 + low + 16.
            if (distance != 0) {
                const std::size_t count = (block[in + 1] & 15) + MinCopy;
                in += 2;
                // A distance equal to out still points at output[0]; anything larger would read
                // before the output.
                if (distance > out)
                    Fail("LZRW1-KH copy reaches before the start of the output");
                if (count > outputSize - out)
                    Fail("LZRW1-KH block too large for its output");
                // Byte by byte: a distance shorter than the count repeats a pattern.
                std::uint8_t* dest = output + out;
                const std::uint8_t* source = dest - distance;
                // With distance 1 and count 5, each byte copies the one just written, repeating
                // the previous byte five times; a block copy would not produce that.
                for (std::size_t i = 0; i < count; ++i)
                    dest[i] = source[i];
                out += count;
            } else {
                if (length - in < 4)
                    Fail("LZRW1-KH item cut short");
                const std::size_t count =
                    (std::size_t(block[in + 1]) << 8) + block[in + 2] + MinRun;
                const std::uint8_t value = block[in + 3];
                in += 4;
                if (count > outputSize - out)
                    Fail("LZRW1-KH block too large for its output");
                std::memset(output + out, value, count);
                out += count;
            }
        }
        // Moves the next item's bit to 0x8000, and the mask keeps the word at 16 bits.
        control = (control << 1) & 0xFFFF;
        --bits;
    } while (in < length);
    return out;
}

namespace {

// Items are collected under a control word whose two bytes are reserved just before the
// first item of each group of 16, so a block never ends with an empty control word.
class TBlockWriter {
public:
    // limit is the stored-block size; m_Pos starts at 1 because byte 0 is the flag the caller
    // writes.
    TBlockWriter(std::uint8_t* output, std::size_t limit) : m_Out(output), m_Limit(limit) {}

    // Reserves room for an item of size bytes under the given control bit; false when the
    // block would reach the limit (compression does not pay).
    bool BeginItem(bool bit, std::size_t size) {
        // Starting a new control word costs two more bytes, so those are checked too. Using >=
        // means the block must stay strictly shorter than limit.
        if (m_Bits == 0) {
            if (m_Pos + 2 + size >= m_Limit)
                return false;
            // The previous word is written into its reserved slot before the next slot is
            // reserved.
            Flush();
            m_ControlPos = m_Pos;
            m_Pos += 2;
            m_Bits = 16;
        } else if (m_Pos + size >= m_Limit) {
            return false;
        }
        // Bits go in at the bottom; Flush later shifts them so the first item's bit ends up as bit
        // 15.
        m_Control = (m_Control << 1) | (bit ? 1u : 0u);
        --m_Bits;
        return true;
    }
    // Does no bounds check: the caller must first have reserved size bytes through BeginItem.
    void Put(std::uint8_t b) { m_Out[m_Pos++] = b; }
    // Writes the last control word, its unused bits zero; returns the block length.
    std::size_t Finish() {
        Flush();
        return m_Pos;
    }

private:
    void Flush() {
        // Position 0 is the flag byte, so 0 means no control word is open.
        if (m_ControlPos == 0)
            return;
        // Items with bits 1, 0, 1 leave m_Control = 0b101 and m_Bits = 13, giving 0xA000; the
        // decoder reads 1, 0, 1, then runs out of input.
        const unsigned word = (m_Control << m_Bits) & 0xFFFF;
        m_Out[m_ControlPos] = std::uint8_t(word >> 8);
        m_Out[m_ControlPos + 1] = std::uint8_t(word & 0xFF);
        m_ControlPos = 0;
        m_Control = 0;
    }

    std::uint8_t* m_Out;
    std::size_t m_Limit;
    std::size_t m_Pos = 1; // after the flag byte
    std::size_t m_ControlPos = 0;
    unsigned m_Control = 0;
    // Free bits left in the open control word; 0 makes the next item reserve a new word.
    unsigned m_Bits = 0;
};

inline unsigned Hash3(const std::uint8_t* p) {
    const unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    // Needs three readable bytes. Packs them into 24 bits, multiplies, and keeps 12 bits starting
    // at bit 20.
    return ((v * 2654435761u) >> 20) & (HashSlots - 1);
}

// output must hold length + 1 bytes; this overwrites any partial compressed block already there.
std::size_t StoreBlock(const std::uint8_t* input, std::size_t length, std::uint8_t* output) {
    output[0] = Lzrw1khStoredFlag;
    if (length)
        std::memcpy(output + 1, input, length);
    return length + 1;
}

} // namespace

std::size_t Lzrw1khCompress(const std::uint8_t* input, std::size_t length, std::uint8_t* output) {
    if (length > Lzrw1khMaxInput)
        throw ELzrw1KHCompressor("LZRW1-KH input longer than one block");
    // A compressed block must stay shorter than the stored form (length + 1 bytes).
    const std::size_t limit = length + 1;
    // Inputs this short cannot come out shorter; for length 3, even one literal needs 1 + 2 + 1 =
    // 4 bytes, which reaches the limit.
    if (length < 4)
        return StoreBlock(input, length, output);

    // Maps each hash to the last position seen, with -1 meaning empty; positions fit in int32
    // since length is at most 65534.
    std::vector<std::int32_t> table(HashSlots, -1);
    TBlockWriter writer(output, limit);
    // Any flag other than Lzrw1khStoredFlag means compressed.
    output[0] = 0;
    std::size_t pos = 0;
    while (pos < length) {
        const std::uint8_t c = input[pos];
        std::size_t run = 1;
        // The count includes the current byte and stops at MaxRun, so a longer run continues as a
        // new item.
        while (run < MaxRun && pos + run < length && input[pos + run] == c)
            ++run;
        // Twenty equal bytes become one run item with extra 4; runs shorter than 16 go on to the
        // match search.
        if (run >= MinRun) {
            if (!writer.BeginItem(true, 4))
                return StoreBlock(input, length, output);
            const std::size_t extra = run - MinRun;
            writer.Put(0);
            writer.Put(std::uint8_t(extra >> 8));
            writer.Put(std::uint8_t(extra & 0xFF));
            writer.Put(c);
            pos += run;
            continue;
        }
        std::size_t best = 0;
        std::size_t distance = 0;
        if (length - pos >= MinCopy) {
            // The current position replaces the slot before the old one is tested. Slots can
            // collide, so the candidate's bytes are compared rather than trusted.
            const unsigned h = Hash3(input + pos);
            const std::int32_t candidate = table[h];
            table[h] = std::int32_t(pos);
            if (candidate >= 0 && pos - std::size_t(candidate) <= MaxDistance) {
                const std::uint8_t* a = input + candidate;
                const std::uint8_t* b = input + pos;
                // The match stops at 18 bytes and at the end of the input.
                const std::size_t most = std::min(MaxCopy, length - pos);
                std::size_t n = 0;
                while (n < most && a[n] == b[n])
                    ++n;
                // Fewer than 3 matching bytes, as after a collision, falls through to a literal.
                if (n >= MinCopy) {
                    best = n;
                    distance = pos - std::size_t(candidate);
                }
            }
        }
        if (best) {
            if (!writer.BeginItem(true, 2))
                return StoreBlock(input, length, output);
            // Distance 0x123 with count 7 is written as 0x12 then 0x34. Since candidate < pos,
            // distance is at least 1 and never reads as a run marker.
            writer.Put(std::uint8_t(distance >> 4));
            writer.Put(std::uint8_t(((distance & 15) << 4) | (best - MinCopy)));
            // Remember the positions inside the copy too, for later matches.
            for (std::size_t i = pos + 1; i < pos + best && i + MinCopy <= length; ++i)
                table[Hash3(input + i)] = std::int32_t(i);
            pos += best;
        } else {
            if (!writer.BeginItem(false, 1))
                return StoreBlock(input, length, output);
            writer.Put(c);
            ++pos;
        }
    }
    // Writes the last open control word and returns the length including the flag byte.
    return writer.Finish();
}

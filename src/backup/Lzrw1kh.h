// LZRW1-KH blocks: an LZ77 variant with 16-bit control words, 12-bit back-reference offsets
// and a run-length item. Old archives hold data sections in this form; the compressing half
// lets the tools and the tests write such sections too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// A block that cannot be expanded safely: an item cut short, a copy reaching before the start
// of the output, or an output larger than the area given.
struct ELzrw1KHCompressor : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// First byte of a block that holds its data as it is.
constexpr std::uint8_t Lzrw1khStoredFlag = 0x80;
// Positions are 16-bit: no block expands to more than this.
constexpr std::size_t Lzrw1khMaxOutput = 65535;
// Longest input Lzrw1khCompress takes, so that even a stored block fits in 16 bits.
constexpr std::size_t Lzrw1khMaxInput = 65534;

// Expands one block of length bytes into output, which holds outputSize bytes; returns the
// number of bytes written. Throws ELzrw1KHCompressor instead of reading or writing outside
// the two areas.
std::size_t Lzrw1khDecompress(const std::uint8_t* block, std::size_t length, std::uint8_t* output,
                              std::size_t outputSize);

// Compresses length bytes (at most Lzrw1khMaxInput) into one block; output must hold
// length + 1 bytes. Falls back to a stored block when compression does not pay. Returns the
// block length.
std::size_t Lzrw1khCompress(const std::uint8_t* input, std::size_t length, std::uint8_t* output);

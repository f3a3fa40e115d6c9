// Fuzz targets of the archive reader and the LZRW1-KH codec. The fuzzer build
// (tests/backup/fuzz/run_fuzz.sh) and the corpus replay test call the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Restores the bytes as a ":STREAM" archive into a private folder and lists them; aborts when
// anything is written outside that folder.
int FuzzRestore(const std::uint8_t* data, std::size_t size);
// Expands the bytes as one block into an area of exactly the size the first two bytes give,
// and checks that compressing the bytes and expanding the block gives them back.
int FuzzLzrw1kh(const std::uint8_t* data, std::size_t size);

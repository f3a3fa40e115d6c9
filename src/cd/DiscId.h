// The CDDB disc identifier and the track offsets block of the disc in a drive, computed from
// the drive's millisecond positions exactly as other CDDB clients compute them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TCDPlayer;
class TAlbumEntry;

struct TocEntry {
    std::int32_t Minutes = 0;
    std::int32_t Seconds = 0;
    std::int32_t Frame = 0; // absolute frame offset
};

// The frame of a millisecond position: p × 0.001 × 75 in extended precision, stored as a
// double and rounded to the nearest integer, halves to even.
std::int32_t FrameOfMs(std::uint32_t ms);

// The sum of the decimal digits of n.
int DigitSum(std::int64_t n);

// The identifier: checksum (digit sums mod 255) << 24 | disc seconds << 8 | track count.
std::uint32_t ComputeDiscId(TCDPlayer& player);
// Eight lower-case hexadecimal digits.
std::string DiscIdText(std::uint32_t discId);

// The start frame of each track, then the disc length in seconds (lead-out frame div 75), as
// 32-bit little-endian integers.
std::string TrackOffsets(TCDPlayer& player);

// A new album record for the disc in the drive: identifiers, table of contents and one
// "Track N" entry per track, all in the play order. None when the drive has no disc or the
// record cannot be built (the failure is logged).
std::unique_ptr<TAlbumEntry> NewAlbumFromDisc(TCDPlayer& player);

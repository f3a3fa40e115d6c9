// The CDDB disc identifier and the track offsets block of the disc in a drive, computed from
// the drive's millisecond positions exactly as other CDDB clients compute them.
#pragma once

#include "cddb/MusicBrainzDiscID.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TCDPlayer;
class TAlbumDB;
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
// The MusicBrainz table of contents of the disc in the drive (its audio session); none for a
// disc without audio tracks.
std::optional<TMusicBrainzToc> MusicBrainzTocOfDisc(TCDPlayer& player);
// Eight lower-case hexadecimal digits.
std::string DiscIdText(std::uint32_t discId);

// The start frame of each track, then the disc length in seconds (lead-out frame div 75), as
// 32-bit little-endian integers.
std::string TrackOffsets(TCDPlayer& player);

// The same block as integers: the start frame of each track, then the disc length in seconds.
std::vector<std::int32_t> TrackOffsetValues(TCDPlayer& player);

// The disc's number of its first track: 1 on most discs, higher on some. The album counts its
// tracks from 1 whatever the disc's numbers; album track n is the disc's track
// DiscFirstTrack + n - 1. Leaves the time format at TMSF.
int DiscFirstTrack(TCDPlayer& player);

// A new album record for the disc in the drive: identifiers, table of contents and one
// "Track N" entry per track, all in the play order. None when the drive has no disc or the
// record cannot be built (the failure is logged).
std::unique_ptr<TAlbumEntry> NewAlbumFromDisc(TCDPlayer& player);

// ---- the album of a disc in the library
//
// The library files an album under the disc's media identity. Different discs can share an
// identity (with three or more tracks it sums the track starts and ignores the lead-out), so
// the album under the identity is the disc's only when its table of contents (the track
// offsets block) is the disc's. Another disc's album is never taken: a disc whose identity
// is held by a different disc is filed under the first free key of a fixed probe sequence
// derived from the identity and the disc identifier (DiscAlbumKey), and lookups go through
// the same keys comparing tables of contents. The keys of the sequence lie in 2^30..2^31-1,
// above every identity a CD can have (99 tracks of at most 99:59:74 sum to less than 2^30),
// so they never take the place of another disc's own key.
//
// Albums stored without a table of contents (old records) are found under the identity as
// before, unless what they do hold (a disc identifier or a track count) shows that they are
// of another disc; the disc's table of contents is then filled in, so that a query sends it.

// Probes searched always; a longer chain is followed while its keys are taken.
constexpr int DiscAlbumProbes = 16;

// The probe-th key of the disc (probe 0 is the identity itself). Stored libraries rely on
// these numbers: they must never change.
std::int32_t DiscAlbumKey(std::int32_t identity, std::uint32_t discId, int probe);

// Whether album (stored under the identity when underIdentity) is the album of the disc with
// this identifier and offsets block.
bool AlbumIsOfDisc(const TAlbumEntry& album, std::uint32_t discId,
                   const std::vector<std::int32_t>& offsets, bool underIdentity);

struct TDiscAlbum {
    std::unique_ptr<TAlbumEntry> Album; // none when the disc could not be read
    bool IsNew = false;                 // not in the library yet: made from the disc
};

// The album of the disc in the drive whose media identity is identity: the stored one, or a
// new one made from the disc (NewAlbumFromDisc) keyed by the first free key of its sequence.
// With a closed database the new album takes the identity.
TDiscAlbum FindDiscAlbum(TCDPlayer& player, TAlbumDB& database, std::int32_t identity);

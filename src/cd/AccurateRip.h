// AccurateRip: the per-track checksums (v1 and v2) that other rippers submit, the disc's
// identifiers and database address, and the reading of a database answer into a verdict
// for each track.
#pragma once

#include "platform/CdDrive.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int ArSamplesPerSector = 588;
// Samples left out at the disc's edges: five sectors at the end of the last track, five less
// one sample at the start of the first (drives cannot all reach them).
inline constexpr std::int64_t ArEdgeSamples = 5 * ArSamplesPerSector;

// Accumulates both checksums over a track's samples, fed in order in pieces of any size.
class TArChecksum {
public:
    // samples: the track's length in stereo samples; first and last: its place on the disc.
    TArChecksum(std::int64_t samples, bool first, bool last);
    // count stereo samples, interleaved left/right 16-bit.
    void Add(const std::int16_t* interleaved, std::size_t count);
    std::uint32_t V1() const { return m_v1; }
    std::uint32_t V2() const { return m_v2; }

private:
    std::uint64_t m_position = 0; // 1-based position of the next sample
    std::uint64_t m_from = 1, m_to = 0;
    std::uint32_t m_v1 = 0, m_v2 = 0;
};

// The disc's identifiers. Only audio tracks count, and the lead-out is the disc's (after a
// data track of an Enhanced CD); the CDDB identifier counts every track.
struct TArDiscIds {
    int AudioTracks = 0;
    std::uint32_t Id1 = 0, Id2 = 0, CddbId = 0;

    // "dBAR-NNN-XXXXXXXX-XXXXXXXX-XXXXXXXX.bin"
    std::string FileName() const;
    // server (e.g. "http://www.accuraterip.com", a trailing "/" allowed) +
    // "/accuraterip/a/b/c/" + FileName(), a, b and c the last three hex digits of Id1.
    std::string Url(const std::string& server) const;
};
TArDiscIds ArDiscIds(const TCdToc& toc);

struct TArEntry {
    int Confidence = 0;
    std::uint32_t Crc = 0;
    std::uint32_t Frame450Crc = 0;
};
// One pressing of the disc in the database: one entry per audio track.
struct TArPressing {
    std::uint32_t Id1 = 0, Id2 = 0, CddbId = 0;
    std::vector<TArEntry> Tracks;
};

enum class TArAnswer {
    Database,    // pressings were read
    NotDatabase, // the body is not a database answer (e.g. an HTML page)
    Truncated,   // ends inside a pressing
};
// Reads a database answer: pressings of 13 + 9 × N bytes each (N, the three identifiers
// little-endian, then per track its confidence, CRC and frame-450 CRC). Pressings of another
// disc (other identifiers or track count) are dropped; an answer with none of this disc's is
// NotDatabase. A Truncated answer keeps the whole pressings before the cut.
TArAnswer ParseArAnswer(const std::string& body, const TArDiscIds& ids,
                        std::vector<TArPressing>& pressings);

enum class TArVerdictKind { Accurate, NotAccurate, NotInDatabase };
struct TArVerdict {
    TArVerdictKind Kind = TArVerdictKind::NotInDatabase;
    int Confidence = 0; // of an accurate track: the highest of the matching entries
    int Version = 0;    // 1 or 2: which checksum matched
    // "Accurately ripped (confidence N)", "Not accurate", "Not in database"
    std::string Text() const;
};
// The verdict of audio track index (0-based among the audio tracks) with its checksums.
TArVerdict ArVerdict(const std::vector<TArPressing>& pressings, std::size_t index, std::uint32_t v1,
                     std::uint32_t v2);

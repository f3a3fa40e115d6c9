// The MusicBrainz disc identifier: SHA-1 over the audio session's table of contents, written
// in the Base64 alphabet with "._-" in place of "+/=", and the "toc" text the web service
// takes beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The audio session as the identifier sees it. Frames count from the disc's start, the
// 150-frame pre-gap included (the first track of most discs starts at 150).
struct TMusicBrainzToc {
    int FirstTrack = 1;
    int LastTrack = 0; // the last audio track
    std::int32_t LeadOut = 0;
    std::vector<std::int32_t> Offsets; // the start of each track FirstTrack..LastTrack
};

// The audio session of a disc from each track's start, whether it holds data, and the
// disc's lead-out. An Enhanced CD's data tracks at the end are left out, and its audio ends
// 11,400 frames before the first of them (the gap between the sessions). None for a disc
// without audio tracks, more than 99 tracks, or starts that do not rise.
std::optional<TMusicBrainzToc> MusicBrainzTocOf(const std::vector<std::int32_t>& starts,
                                                const std::vector<bool>& dataTracks,
                                                std::int32_t leadOut, int firstTrack = 1);

// 28 characters, e.g. "49HHV7Eb8UKF3aQiNmu1GR8vKTY-".
std::string MusicBrainzDiscID(const TMusicBrainzToc& toc);

// "FIRST LAST LEADOUT OFFSET...", joined with "+" for an address's query.
std::string MusicBrainzTocText(const TMusicBrainzToc& toc);

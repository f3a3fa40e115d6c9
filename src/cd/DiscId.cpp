/*
 * Reads a disc's table of contents through TCDPlayer and derives from it the disc identifier, a
 * MusicBrainz table of contents, an offset block, and a new library album. Each reader first finds
 * the first track number in TMSF. It then switches to milliseconds, turns positions into frames at
 * 75 per second, and restores TMSF before returning. FindDiscAlbum probes library keys from
 * DiscAlbumKey until it finds this disc's album or settles on a free key for a new one.
 */
#include "cd/DiscId.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "cd/CDPlayer.h"
#include "foundation/SharedServices.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

TocEntry EntryOf(std::int32_t frame) {
    TocEntry entry;
    // Example: frame 20150 is 268 whole seconds, 4 minutes 28 seconds.
    entry.Minutes = frame / 75 / 60;
    entry.Seconds = frame / 75 % 60;
    entry.Frame = frame;
    return entry;
}

// Little-endian, as TrackOffsetValues reads it back.
void AppendInt32(std::string& out, std::int32_t value) {
    const auto v = std::uint32_t(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(char(v >> (8 * i) & 0xFF));
}

// The lead-out frame: the end of the last track plus the frame the driver leaves out.
std::int32_t LeadOutFrame(TCDPlayer& player, int lastTrack) {
    return FrameOfMs(player.GetTrackPosition(lastTrack) + player.GetTrackLength(lastTrack)) + 1;
}

// The number of the disc's first track: 1 on most discs, but a disc may start higher, and
// the drive numbers the tracks as the disc does. Leaves the time format at TMSF.
int FirstTrackOf(TCDPlayer& player) {
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    const MciTime start = player.GetStartPosition();
    const int first = player.LastError == 0 ? int(start & 0xFF) : 0;
    // A failed query or a number outside 1 to 99 gives 1.
    return first >= 1 && first <= 99 ? first : 1;
}

} // namespace

std::int32_t FrameOfMs(std::uint32_t ms) {
    // Example: 1010 ms is 75.75 frames and rounds to 76.
    const long double exact = (long double)ms * 0.001L * 75.0L;
    // The volatile store forces the value down to double precision before rounding.
    const volatile double stored = double(exact);
    // The rounding follows the current rounding mode, which is to nearest by default.
    return std::int32_t(std::nearbyint(stored));
}

int DigitSum(std::int64_t n) {
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += int(n % 10);
    return sum;
}

int DiscFirstTrack(TCDPlayer& player) {
    return FirstTrackOf(player);
}

std::uint32_t ComputeDiscId(TCDPlayer& player) {
    const int firstTrack = FirstTrackOf(player);
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::vector<TocEntry> toc;
    toc.reserve(std::size_t(std::max(tracks, 0)) + 1);
    for (int t = firstTrack; t < firstTrack + tracks; ++t)
        toc.push_back(EntryOf(FrameOfMs(player.GetTrackPosition(t))));
    // The table then holds tracks + 1 entries, the lead-out last.
    toc.push_back(EntryOf(LeadOutFrame(player, firstTrack + tracks - 1)));
    std::int64_t n = 0;
    for (int t = 0; t < tracks; ++t)
        n += DigitSum(toc[std::size_t(t)].Minutes * 60 + toc[std::size_t(t)].Seconds);
    const TocEntry& leadOut = toc.back();
    const TocEntry& first = toc.front();
    const std::int32_t length =
        (leadOut.Minutes * 60 + leadOut.Seconds) - (first.Minutes * 60 + first.Seconds);
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    // The seconds digit sums, modulo 255, go in the top byte, then the length in seconds, then the
    // track count in the low byte.
    return std::uint32_t(n % 255) << 24 | std::uint32_t(length) << 8 | std::uint32_t(tracks);
}

std::optional<TMusicBrainzToc> MusicBrainzTocOfDisc(TCDPlayer& player) {
    const int first = FirstTrackOf(player);
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::vector<std::int32_t> starts;
    std::vector<bool> data;
    for (int t = first; t < first + tracks; ++t) {
        starts.push_back(FrameOfMs(player.GetTrackPosition(t)));
        // A track whose type query fails counts as audio.
        data.push_back(!player.IsAudioTrack(t));
    }
    const std::int32_t leadOut = tracks > 0 ? LeadOutFrame(player, first + tracks - 1) : 0;
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    // TMSF is restored before the empty-disc return too.
    if (tracks <= 0)
        return std::nullopt;
    return MusicBrainzTocOf(starts, data, leadOut, first);
}

std::string DiscIdText(std::uint32_t discId) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", discId);
    return text;
}

std::string TrackOffsets(TCDPlayer& player) {
    const int first = FirstTrackOf(player);
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::string block;
    for (int t = first; t < first + tracks; ++t)
        AppendInt32(block, FrameOfMs(player.GetTrackPosition(t)));
    // The last value is the lead-out in whole seconds, not in frames.
    AppendInt32(block, LeadOutFrame(player, first + tracks - 1) / 75);
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    return block;
}

std::vector<std::int32_t> TrackOffsetValues(TCDPlayer& player) {
    const std::string block = TrackOffsets(player);
    std::vector<std::int32_t> values;
    values.reserve(block.size() / 4);
    // Trailing bytes short of four are ignored.
    for (std::size_t i = 0; i + 4 <= block.size(); i += 4) {
        std::uint32_t value = 0;
        for (int b = 3; b >= 0; --b)
            value = value << 8 | std::uint8_t(block[i + std::size_t(b)]);
        values.push_back(std::int32_t(value));
    }
    return values;
}

std::unique_ptr<TAlbumEntry> NewAlbumFromDisc(TCDPlayer& player) {
    if (!player.IsMediaPresent())
        return nullptr;
    // ComputeDiscId and FirstTrackOf both leave TMSF, so the track lengths read below come back as
    // MSF.
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    auto album = std::make_unique<TAlbumEntry>();
    album->SetFlag(AlbumFlags::HasTracks, true);
    album->SetFlag(AlbumFlags::HasTOC, true);
    try {
        album->DiscID = std::int32_t(ComputeDiscId(player));
        long long identity = 0;
        // An identity that is not a number, or that falls outside 32 bits, throws. The catch below
        // turns that into a null album.
        if (!TryStrToInt(player.MediaIdentity(), identity) || identity < INT32_MIN ||
            identity > INT32_MAX)
            throw std::runtime_error("the media identity is not a number");
        album->ID = std::int32_t(identity);
        album->StoredID = album->ID;
        album->Title = std::to_string(album->ID);
        const int first = FirstTrackOf(player);
        const int tracks = player.GetNumberOfTracks();
        album->TrackCount = std::uint16_t(tracks);
        album->Rate = 50;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        album->Year = std::uint16_t(local.tm_year + 1900);
        for (int i = 1; i <= tracks; ++i) {
            TTrackEntry& track = album->Tracks.Add();
            track.Number = std::uint16_t(i);
            // Named as the disc numbers it, which is what the player shows.
            track.Title = "Track " + std::to_string(first + i - 1);
            // The album counts its tracks from 1; the drive by the disc's own numbers.
            const MciTime length = player.GetTrackLength(first + i - 1); // MSF in TMSF
            // In TMSF a length has its minutes in the low byte and its seconds in the next.
            track.Length = PackMinSec(int(length & 0xFF), int(length >> 8 & 0xFF));
        }
        // The data track of an Enhanced CD stays on the album but out of the play order.
        for (int i = 1; i <= tracks; ++i)
            album->Tracks.SetSelected(i, player.IsAudioTrack(first + i - 1));
        album->Tracks.SelectedToPlayOrder();
        album->TotalTime = album->Tracks.TotalTime();
        album->TOC = TrackOffsetValues(player);
        // The table is padded with zeros or cut to exactly tracks + 1 values.
        album->TOC.resize(std::size_t(tracks) + 1, 0);
    } catch (const std::exception&) {
        LogMessage("Couldn't convert CD to database entry");
        return nullptr;
    }
    return album;
}

// ---- the album of a disc in the library

std::int32_t DiscAlbumKey(std::int32_t identity, std::uint32_t discId, int probe) {
    // Probe 0 is the identity itself.
    if (probe <= 0)
        return identity;
    // A fixed 64-bit mix (the finaliser of MurmurHash3) of identity, identifier and probe.
    std::uint64_t x = (std::uint64_t(std::uint32_t(identity)) << 32 | discId) +
                      std::uint64_t(probe) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    // Probe keys have bit 30 set and the sign bit clear, so they lie in 0x40000000 to 0x7FFFFFFF.
    return std::int32_t(0x40000000u | std::uint32_t(x & 0x3FFFFFFFu));
}

bool AlbumIsOfDisc(const TAlbumEntry& album, std::uint32_t discId,
                   const std::vector<std::int32_t>& offsets, bool underIdentity) {
    // With a table of contents, both the count and every offset must be equal.
    if (album.HasFlag(AlbumFlags::HasTOC) && !album.TOC.empty())
        return album.TOC == offsets;
    // Without a table of contents only the identity's own album, and only when nothing it
    // holds says it is another disc's.
    if (!underIdentity)
        return false;
    if (album.DiscID != 0 && std::uint32_t(album.DiscID) != discId)
        return false;
    return album.TrackCount == 0 || std::size_t(album.TrackCount) + 1 == offsets.size();
}

TDiscAlbum FindDiscAlbum(TCDPlayer& player, TAlbumDB& database, std::int32_t identity) {
    TDiscAlbum result;
    std::int32_t freeKey = identity;
    if (database.Opened()) {
        const std::uint32_t discId = ComputeDiscId(player);
        const std::vector<std::int32_t> offsets = TrackOffsetValues(player);
        bool haveFree = false;
        // Bounded: a chain longer than the probes is followed only while its keys are taken.
        constexpr int MaxProbes = 4096;
        for (int probe = 0; probe <= MaxProbes; ++probe) {
            const std::int32_t key = DiscAlbumKey(identity, discId, probe);
            // The first free key is kept for a new album. Free keys below DiscAlbumProbes do not
            // stop the search, and neither do taken keys.
            if (!database.AlbumExists(key)) {
                if (!haveFree) {
                    freeKey = key;
                    haveFree = true;
                }
                if (probe >= DiscAlbumProbes)
                    break;
                continue;
            }
            std::unique_ptr<TAlbumEntry> album = database.TryGetAlbum(key);
            if (album && AlbumIsOfDisc(*album, discId, offsets, probe == 0)) {
                // An old record learns the disc's table of contents, which its queries send.
                if (!album->HasFlag(AlbumFlags::HasTOC) || album->TOC.empty()) {
                    // The table of contents is learnt only when the record's track count fits it.
                    if (std::size_t(album->TrackCount) + 1 == offsets.size()) {
                        album->SetFlag(AlbumFlags::HasTOC, true);
                        album->TOC = offsets;
                        album->DiscID = std::int32_t(discId);
                        album->SetModified();
                    }
                }
                result.Album = std::move(album);
                return result;
            }
            // A key that exists but cannot be read is treated as free.
            if (!album && !haveFree) {
                freeKey = key; // deleted meanwhile
                haveFree = true;
            }
        }
        // Reached only when every probed key up to MaxProbes is taken.
        if (!haveFree)
            throw std::runtime_error("no free library key for the disc " + DiscIdText(discId));
    }
    result.Album = NewAlbumFromDisc(player);
    result.IsNew = true;
    if (result.Album) {
        // The library key replaces the media identity that NewAlbumFromDisc used as ID. Without an
        // open database that key is the identity itself.
        result.Album->ID = freeKey;
        result.Album->StoredID = freeKey;
        result.Album->Title = std::to_string(freeKey);
    }
    return result;
}

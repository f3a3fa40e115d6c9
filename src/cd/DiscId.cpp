#include "cd/DiscId.h"

#include "albumdb/AlbumRecord.h"
#include "cd/CDPlayer.h"
#include "foundation/SharedServices.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

TocEntry EntryOf(std::int32_t frame) {
    TocEntry entry;
    entry.Minutes = frame / 75 / 60;
    entry.Seconds = frame / 75 % 60;
    entry.Frame = frame;
    return entry;
}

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
    return first >= 1 && first <= 99 ? first : 1;
}

} // namespace

std::int32_t FrameOfMs(std::uint32_t ms) {
    const long double exact = (long double)ms * 0.001L * 75.0L;
    const volatile double stored = double(exact);
    return std::int32_t(std::nearbyint(stored));
}

int DigitSum(std::int64_t n) {
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += int(n % 10);
    return sum;
}

std::uint32_t ComputeDiscId(TCDPlayer& player) {
    const int firstTrack = FirstTrackOf(player);
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::vector<TocEntry> toc;
    toc.reserve(std::size_t(std::max(tracks, 0)) + 1);
    for (int t = firstTrack; t < firstTrack + tracks; ++t)
        toc.push_back(EntryOf(FrameOfMs(player.GetTrackPosition(t))));
    toc.push_back(EntryOf(LeadOutFrame(player, firstTrack + tracks - 1)));
    std::int64_t n = 0;
    for (int t = 0; t < tracks; ++t)
        n += DigitSum(toc[std::size_t(t)].Minutes * 60 + toc[std::size_t(t)].Seconds);
    const TocEntry& leadOut = toc.back();
    const TocEntry& first = toc.front();
    const std::int32_t length =
        (leadOut.Minutes * 60 + leadOut.Seconds) - (first.Minutes * 60 + first.Seconds);
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    return std::uint32_t(n % 255) << 24 | std::uint32_t(length) << 8 | std::uint32_t(tracks);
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
    AppendInt32(block, LeadOutFrame(player, first + tracks - 1) / 75);
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    return block;
}

std::unique_ptr<TAlbumEntry> NewAlbumFromDisc(TCDPlayer& player) {
    if (!player.IsMediaPresent())
        return nullptr;
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    auto album = std::make_unique<TAlbumEntry>();
    album->SetFlag(AlbumFlags::HasTracks, true);
    album->SetFlag(AlbumFlags::HasTOC, true);
    try {
        album->DiscID = std::int32_t(ComputeDiscId(player));
        long long identity = 0;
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
            track.Title = "Track " + std::to_string(i);
            // The album counts its tracks from 1; the drive by the disc's own numbers.
            const MciTime length = player.GetTrackLength(first + i - 1); // MSF in TMSF
            track.Length = PackMinSec(int(length & 0xFF), int(length >> 8 & 0xFF));
        }
        // The data track of an Enhanced CD stays on the album but out of the play order.
        for (int i = 1; i <= tracks; ++i)
            album->Tracks.SetSelected(i, player.IsAudioTrack(first + i - 1));
        album->Tracks.SelectedToPlayOrder();
        album->TotalTime = album->Tracks.TotalTime();
        const std::string offsets = TrackOffsets(player);
        album->TOC.assign(std::size_t(tracks) + 1, 0);
        for (std::size_t i = 0; i < album->TOC.size() && i * 4 + 4 <= offsets.size(); ++i) {
            std::uint32_t value = 0;
            for (int b = 3; b >= 0; --b)
                value = value << 8 | std::uint8_t(offsets[i * 4 + std::size_t(b)]);
            album->TOC[i] = std::int32_t(value);
        }
    } catch (const std::exception&) {
        LogMessage("Couldn't convert CD to database entry");
        return nullptr;
    }
    return album;
}

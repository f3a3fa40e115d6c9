#include "cd/DiscId.h"

#include "cd/CDPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
std::int32_t LeadOutFrame(TCDPlayer& player, int tracks) {
    return FrameOfMs(player.GetTrackPosition(tracks) + player.GetTrackLength(tracks)) + 1;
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
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::vector<TocEntry> toc;
    toc.reserve(std::size_t(std::max(tracks, 0)) + 1);
    for (int t = 1; t <= tracks; ++t)
        toc.push_back(EntryOf(FrameOfMs(player.GetTrackPosition(t))));
    toc.push_back(EntryOf(LeadOutFrame(player, tracks)));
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
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const int tracks = player.GetNumberOfTracks();
    std::string block;
    for (int t = 1; t <= tracks; ++t)
        AppendInt32(block, FrameOfMs(player.GetTrackPosition(t)));
    AppendInt32(block, LeadOutFrame(player, tracks) / 75);
    player.SetTimeFormat(MCI_FORMAT_TMSF);
    return block;
}

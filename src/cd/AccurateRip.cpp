/*
 * Computes the AccurateRip checksums, the disc identifiers and the database address, reads a
 * database answer and turns it into per-track verdicts. ArDiscIds derives the identifiers from the
 * table of contents. FileName and Url build the address from those identifiers. ParseArAnswer
 * keeps only the pressings whose identifiers and track count equal them. A TArChecksum is fed each
 * track's samples in order. Its V1 or V2 is then passed with the parsed pressings to ArVerdict,
 * which matches the track by its 0-based audio index.
 */
#include "cd/AccurateRip.h"

#include <algorithm>
#include <cstdio>

namespace {

// Frames before the first track's start; track starts and the lead-out are taken relative to it.
constexpr std::int32_t LeadIn = 150;

std::uint32_t Le32(const std::string& body, std::size_t at) {
    // Little-endian read of four bytes; each byte goes through uint8_t so a negative char does not
    // spread its sign bits.
    return std::uint32_t(std::uint8_t(body[at])) | std::uint32_t(std::uint8_t(body[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(body[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(body[at + 3])) << 24;
}

// A zero or negative n gives 0.
int DigitSum(std::int64_t n) {
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += int(n % 10);
    return sum;
}

} // namespace

// Positions are 1-based. A first track skips positions below ArEdgeSamples, and a last track skips
// its final ArEdgeSamples. Example: a last track of 10000 samples counts positions 1 to 7060. A
// track shorter than the edge gets m_to 0 and counts nothing.
TArChecksum::TArChecksum(std::int64_t samples, bool first, bool last) {
    m_position = 1;
    m_from = first ? std::uint64_t(ArEdgeSamples) : 1;
    const std::int64_t to = last ? samples - ArEdgeSamples : samples;
    m_to = to > 0 ? std::uint64_t(to) : 0;
}

// The position is advanced for skipped samples too, so pieces of any size give the same result as
// one call.
void TArChecksum::Add(const std::int16_t* interleaved, std::size_t count) {
    std::uint32_t v1 = m_v1, v2 = m_v2;
    std::uint64_t position = m_position;
    for (std::size_t i = 0; i < count; ++i, ++position) {
        if (position < m_from || position > m_to)
            continue;
        // Left sample in the low 16 bits, right in the high.
        const std::uint32_t word = std::uint32_t(std::uint16_t(interleaved[2 * i])) |
                                   std::uint32_t(std::uint16_t(interleaved[2 * i + 1])) << 16;
        // Only the low 32 bits of the position take part in the product.
        const std::uint64_t product = std::uint64_t(std::uint32_t(position)) * word;
        // V1 keeps the low half of each product; V2 also adds the high half.
        v1 += std::uint32_t(product);
        v2 += std::uint32_t(product) + std::uint32_t(product >> 32);
    }
    m_position = position;
    m_v1 = v1;
    m_v2 = v2;
}

std::string TArDiscIds::FileName() const {
    char name[64];
    std::snprintf(name, sizeof name, "dBAR-%03d-%08x-%08x-%08x.bin", AudioTracks, unsigned(Id1),
                  unsigned(Id2), unsigned(CddbId));
    return name;
}

std::string TArDiscIds::Url(const std::string& server) const {
    std::string base = server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    char path[32];
    // The directories are Id1's hex digits from the lowest up: an Id1 of 0x0001ABCD gives
    // "/d/c/b/".
    std::snprintf(path, sizeof path, "/accuraterip/%x/%x/%x/", unsigned(Id1 & 0xF),
                  unsigned(Id1 >> 4 & 0xF), unsigned(Id1 >> 8 & 0xF));
    return base + path + FileName();
}

TArDiscIds ArDiscIds(const TCdToc& toc) {
    TArDiscIds ids;
    std::uint32_t index = 0;
    for (const TCdTrack& track : toc.Tracks) {
        if (!track.Audio)
            continue;
        // Example: audio tracks at frames 150 and 20150 with a lead-out at 40150 give offsets 0,
        // 20000 and 40000. Id1 is then 60000 and Id2 is 1·1 + 20000·2 + 40000·3 = 160001. A zero
        // offset still weighs 1 in Id2.
        const std::uint32_t offset = std::uint32_t(track.Start - LeadIn);
        ++index;
        ids.Id1 += offset;
        ids.Id2 += std::max<std::uint32_t>(offset, 1) * index;
    }
    ids.AudioTracks = int(index);
    const std::uint32_t leadOut = std::uint32_t(toc.LeadOut - LeadIn);
    ids.Id1 += leadOut;
    ids.Id2 += std::max<std::uint32_t>(leadOut, 1) * (index + 1);
    // The CDDB identifier over every track, from whole seconds of the absolute frames.
    int n = 0;
    for (const TCdTrack& track : toc.Tracks)
        n += DigitSum(track.Start / 75);
    const std::uint32_t seconds =
        toc.Tracks.empty() ? 0 : std::uint32_t(toc.LeadOut / 75 - toc.Tracks.front().Start / 75);
    ids.CddbId = std::uint32_t(n % 255) << 24 | seconds << 8 | std::uint32_t(toc.Tracks.size());
    return ids;
}

TArAnswer ParseArAnswer(const std::string& body, const TArDiscIds& ids,
                        std::vector<TArPressing>& pressings) {
    pressings.clear();
    std::size_t at = 0;
    bool anyOfDisc = false;
    while (at < body.size()) {
        // The first byte of each pressing is its track count; it fixes the pressing's size at 13 +
        // 9 × count bytes.
        const std::size_t count = std::uint8_t(body[at]);
        const std::size_t size = 13 + 9 * count;
        // A zero count ends the reading at once as NotDatabase.
        if (count == 0)
            return TArAnswer::NotDatabase;
        if (body.size() - at < size) {
            // Cut short: a damaged answer when what stands of it is of this disc.
            const bool ofDisc = body.size() - at >= 13 && int(count) == ids.AudioTracks &&
                                Le32(body, at + 1) == ids.Id1 && Le32(body, at + 5) == ids.Id2 &&
                                Le32(body, at + 9) == ids.CddbId;
            return anyOfDisc || ofDisc ? TArAnswer::Truncated : TArAnswer::NotDatabase;
        }
        TArPressing pressing;
        pressing.Id1 = Le32(body, at + 1);
        pressing.Id2 = Le32(body, at + 5);
        pressing.CddbId = Le32(body, at + 9);
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t entry = at + 13 + 9 * t;
            pressing.Tracks.push_back(
                {int(std::uint8_t(body[entry])), Le32(body, entry + 1), Le32(body, entry + 5)});
        }
        // The offset moves past a pressing of another disc before it is dropped, so the reading
        // goes on to the next one.
        at += size;
        if (int(count) != ids.AudioTracks || pressing.Id1 != ids.Id1 || pressing.Id2 != ids.Id2 ||
            pressing.CddbId != ids.CddbId)
            continue;
        anyOfDisc = true;
        pressings.push_back(std::move(pressing));
    }
    return anyOfDisc ? TArAnswer::Database : TArAnswer::NotDatabase;
}

std::string TArVerdict::Text() const {
    switch (Kind) {
    case TArVerdictKind::Accurate:
        return "Accurately ripped (confidence " + std::to_string(Confidence) + ")";
    case TArVerdictKind::NotAccurate:
        return "Not accurate";
    case TArVerdictKind::NotInDatabase:
        break;
    }
    return "Not in database";
}

TArVerdict ArVerdict(const std::vector<TArPressing>& pressings, std::size_t index, std::uint32_t v1,
                     std::uint32_t v2) {
    TArVerdict verdict;
    bool listed = false;
    for (const TArPressing& pressing : pressings) {
        // A pressing with fewer entries than index neither lists nor matches the track.
        if (index >= pressing.Tracks.size())
            continue;
        const TArEntry& entry = pressing.Tracks[index];
        listed = true;
        // When both checksums match the same CRC, version 2 is reported.
        const int version = entry.Crc == v2 ? 2 : entry.Crc == v1 ? 1 : 0;
        if (version == 0)
            continue;
        // The first match always sets the verdict. Later matches replace it only with a strictly
        // higher confidence, so ties keep the earlier pressing.
        if (verdict.Kind != TArVerdictKind::Accurate || entry.Confidence > verdict.Confidence) {
            verdict.Kind = TArVerdictKind::Accurate;
            verdict.Confidence = entry.Confidence;
            verdict.Version = version;
        }
    }
    // Listed in some pressing without a match is NotAccurate; listed in none stays NotInDatabase.
    if (verdict.Kind != TArVerdictKind::Accurate && listed)
        verdict.Kind = TArVerdictKind::NotAccurate;
    return verdict;
}

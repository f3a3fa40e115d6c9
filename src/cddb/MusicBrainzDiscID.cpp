/*
 * Derives the MusicBrainz disc identifier from a disc's track starts. MusicBrainzTocOf checks the
 * starts and keeps only the audio session, ending it before an Enhanced CD's trailing data tracks.
 * MusicBrainzDiscID formats that table as fixed-width hexadecimal text and hashes it.
 * MusicBrainzTocText writes the same table as the "+"-joined text the web service takes.
 */
#include "cddb/MusicBrainzDiscID.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdio>

namespace {

// Frames between an Enhanced CD's audio session and its data session.
constexpr std::int32_t SessionGap = 11400;

} // namespace

std::optional<TMusicBrainzToc> MusicBrainzTocOf(const std::vector<std::int32_t>& starts,
                                                const std::vector<bool>& dataTracks,
                                                std::int32_t leadOut, int firstTrack) {
    // Track numbers must stay within 1..99: a first track of 95 with 6 starts would end at 100 and
    // is refused.
    if (starts.empty() || starts.size() > 99 || firstTrack < 1 ||
        firstTrack + int(starts.size()) - 1 > 99)
        return std::nullopt;
    // Starts must rise strictly, and the lead-out must lie after the last start.
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1])
            return std::nullopt;
    if (leadOut <= starts.back())
        return std::nullopt;
    // Trailing data tracks are dropped from the end. A dataTracks vector shorter than starts
    // counts the tracks it does not cover as audio, so an empty one keeps every track.
    std::size_t audio = starts.size();
    while (audio > 0 && audio - 1 < dataTracks.size() && dataTracks[audio - 1])
        --audio;
    if (audio == 0)
        return std::nullopt;
    TMusicBrainzToc toc;
    toc.FirstTrack = firstTrack;
    toc.LastTrack = firstTrack + int(audio) - 1;
    toc.Offsets.assign(starts.begin(), starts.begin() + std::ptrdiff_t(audio));
    // Example: starts {150, 20000, 40000}, dataTracks {false, false, true}, lead-out 60000. Audio
    // is 2, and LeadOut is 40000 - 11400 = 28600, which must still lie past 20000.
    toc.LeadOut = audio == starts.size() ? leadOut : starts[audio] - SessionGap;
    if (toc.LeadOut <= toc.Offsets.back())
        return std::nullopt;
    return toc;
}

std::string MusicBrainzDiscID(const TMusicBrainzToc& toc) {
    // Upper-case hexadecimal: first and last track in two digits, then the lead-out and 99
    // track offsets in eight, absent tracks as 0.
    char text[2 + 2 + 100 * 8 + 1];
    // The buffer holds 2 + 2 + 100 * 8 characters plus the terminator: 804 hexadecimal characters
    // are hashed. Masking with 0xff keeps each track number to two digits.
    int at = std::snprintf(text, sizeof text, "%02X%02X", unsigned(toc.FirstTrack) & 0xff,
                           unsigned(toc.LastTrack) & 0xff);
    at += std::snprintf(text + at, sizeof text - at, "%08X", unsigned(toc.LeadOut));
    for (int track = 1; track <= 99; ++track) {
        const int index = track - toc.FirstTrack;
        // Track numbers before FirstTrack or after the last offset contribute "00000000".
        const std::int32_t offset =
            index >= 0 && index < int(toc.Offsets.size()) ? toc.Offsets[std::size_t(index)] : 0;
        at += std::snprintf(text + at, sizeof text - at, "%08X", unsigned(offset));
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(text, at), QCryptographicHash::Sha1);
    QByteArray id = digest.toBase64();
    // A 20-byte SHA-1 gives 28 Base64 characters, the last one padding, which becomes "-".
    id.replace('+', '.').replace('/', '_').replace('=', '-');
    return id.toStdString();
}

// Example: first 1, last 2, lead-out 28600, offsets 150 and 20000 give "1+2+28600+150+20000".
std::string MusicBrainzTocText(const TMusicBrainzToc& toc) {
    std::string text = std::to_string(toc.FirstTrack) + "+" + std::to_string(toc.LastTrack) + "+" +
                       std::to_string(toc.LeadOut);
    for (const std::int32_t offset : toc.Offsets)
        text += "+" + std::to_string(offset);
    return text;
}

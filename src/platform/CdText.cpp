#include "platform/CdText.h"

#include "platform/BackgroundCdDrive.h"
#include "platform/DigitalCdDrive.h"
#include "platform/Drives.h"
#include "platform/LinuxCdDrive.h"
#include "platform/VirtualCdDrive.h"

#include <QString>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <cdio/cdio.h>
#include <cdio/cdtext.h>

bool TCdText::HasTitles() const {
    if (!Disc.Title.empty())
        return true;
    for (const auto& track : Tracks)
        if (!track.Title.empty())
            return true;
    return false;
}

const TCdTextEntry* TCdText::Track(int number) const {
    if (number < 1 || std::size_t(number) > Tracks.size())
        return nullptr;
    return &Tracks[std::size_t(number - 1)];
}

namespace {

constexpr std::size_t MaxCueText = 1 << 20; // a cue sheet is a few kilobytes
constexpr int MaxTracks = 99;
constexpr std::size_t PackSize = 18; // one CD-Text pack

std::string ToUtf8(const std::string& bytes) {
    const QByteArray raw = QByteArray::fromStdString(bytes);
    const QString utf8 = QString::fromUtf8(raw);
    if (utf8.toUtf8() == raw && !utf8.contains(QChar::ReplacementCharacter))
        return bytes;
    return QString::fromLatin1(raw).toStdString();
}

// The value of a cue line after its keyword: a quoted text, or the rest of the line.
std::string Value(const std::string& rest) {
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    if (rest[start] == '"') {
        const std::size_t end = rest.find('"', start + 1);
        return rest.substr(start + 1,
                           end == std::string::npos ? std::string::npos : end - start - 1);
    }
    std::size_t end = rest.find_last_not_of(" \t");
    return rest.substr(start, end - start + 1);
}

} // namespace

TCdText CdTextFromCueSheet(const std::string& cueText) {
    TCdText text;
    std::istringstream in(ToUtf8(cueText.substr(0, MaxCueText)));
    std::string line;
    TCdTextEntry* entry = &text.Disc;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        for (auto& c : keyword)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        std::string rest;
        std::getline(words, rest);
        if (keyword == "TRACK") {
            const int number = std::atoi(Value(rest).c_str());
            if (number < 1 || number > MaxTracks) {
                entry = nullptr;
                continue;
            }
            if (text.Tracks.size() < std::size_t(number))
                text.Tracks.resize(std::size_t(number));
            entry = &text.Tracks[std::size_t(number - 1)];
        } else if (entry && keyword == "TITLE") {
            entry->Title = Value(rest);
        } else if (entry && keyword == "PERFORMER") {
            entry->Performer = Value(rest);
        } else if (entry && keyword == "SONGWRITER") {
            entry->Songwriter = Value(rest);
        }
    }
    return text;
}

namespace {

TCdText ReadDriveCdText(const std::string& device) {
    CdIo_t* cdio = cdio_open(device.c_str(), DRIVER_LINUX);
    if (!cdio)
        return {};
    TCdText text;
    if (std::uint8_t* raw = cdio_get_cdtext_raw(cdio)) {
        // The drive's reply: a 2-byte length of what follows it, 2 reserved bytes, the packs.
        const std::size_t length = (std::size_t(raw[0]) << 8) | raw[1];
        if (length > 2)
            text = CdTextFromPacks(raw + 4, length - 2);
        cdio_free(raw);
    }
    cdio_destroy(cdio);
    return text;
}

} // namespace

TCdText CdTextFromPacks(const std::uint8_t* data, std::size_t size) {
    TCdText text;
    // libcdio decodes each block's texts to UTF-8 by the character code the block's size
    // information names (ISO-8859-1, ASCII, MS-JIS), but it takes that code from the last
    // size information of the whole data: on a disc with blocks of different codes it
    // decodes the first block with another block's code. So it is given the packs of one
    // block only, the first on the disc, numbered as block 0.
    std::vector<std::uint8_t> block;
    int chosen = -1;
    for (std::size_t at = 0; at + PackSize <= size; at += PackSize) {
        const int number = (data[at + 3] >> 4) & 0x07;
        if (chosen < 0)
            chosen = number;
        if (number != chosen)
            continue;
        block.insert(block.end(), data + at, data + at + PackSize);
        block[block.size() - PackSize + 3] &= 0x8F;
    }
    if (block.empty())
        return text;
    cdtext_t* cdtext = cdtext_init();
    if (!cdtext)
        return text;
    if (cdtext_data_init(cdtext, block.data(), block.size()) == 0) {
        // A libcdio without a character conversion hands the bytes over as they are.
        auto field = [cdtext](cdtext_field_t f, int track) {
            const char* value = cdtext_get_const(cdtext, f, track_t(track));
            return value ? ToUtf8(value) : std::string();
        };
        auto fill = [&](TCdTextEntry& entry, int track) {
            entry.Title = field(CDTEXT_FIELD_TITLE, track);
            entry.Performer = field(CDTEXT_FIELD_PERFORMER, track);
            entry.Songwriter = field(CDTEXT_FIELD_SONGWRITER, track);
        };
        fill(text.Disc, 0);
        for (int track = 1; track <= MaxTracks; ++track) {
            TCdTextEntry entry;
            fill(entry, track);
            if (entry.Empty())
                continue;
            text.Tracks.resize(std::max(text.Tracks.size(), std::size_t(track)));
            text.Tracks[std::size_t(track - 1)] = std::move(entry);
        }
    }
    cdtext_destroy(cdtext); // frees the object too
    return text;
}

TCdText ReadCdText(char letter) {
    const auto shared = CurrentDriveProvider()->CdDrive(letter);
    if (!shared)
        return {};
    if (auto* background = dynamic_cast<TBackgroundCdDrive*>(shared.get()))
        return background->CdText();
    return ReadCdTextOf(*shared);
}

TCdText ReadCdTextOf(TCdDrive& outer) {
    // A drive that plays digitally answers with the drive behind it.
    TCdDrive* drive = &outer;
    if (auto* digital = dynamic_cast<TDigitalCdDrive*>(drive))
        drive = &digital->Inner();
    if (const auto* image = dynamic_cast<const TVirtualCdDrive*>(drive)) {
        const std::string& path = image->ImagePath();
        const auto dot = path.rfind('.');
        if (dot == std::string::npos ||
            QString::fromStdString(path.substr(dot)).compare(".cue", Qt::CaseInsensitive) != 0)
            return {}; // a disc made in memory (tests) has no sheet
        image->WaitAsItReads();
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {};
        std::string bytes(MaxCueText, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(std::size_t(in.gcount()));
        return CdTextFromCueSheet(bytes);
    }
    if (dynamic_cast<const TLinuxCdDrive*>(drive))
        return ReadDriveCdText(drive->Device());
    return {};
}

#include "platform/VirtualCdDrive.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr std::int32_t LeadIn = 150;        // frames before the first track of every disc
constexpr std::size_t MaxCueSize = 1 << 20; // cue sheets are a few kilobytes

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// Words of a line; a double-quoted word may hold spaces.
std::vector<std::string> Words(const std::string& line, bool& unterminated) {
    std::vector<std::string> words;
    unterminated = false;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                unterminated = true;
                return words;
            }
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
        }
        words.push_back(word);
    }
    return words;
}

// "mm:ss:ff" as frames; -1 when malformed.
std::int32_t ParseMsf(const std::string& text) {
    int parts[3];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return -1;
        int value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos++] - '0');
            ++digits;
        }
        parts[i] = value;
        if (i < 2) {
            if (pos >= text.size() || text[pos] != ':')
                return -1;
            ++pos;
        }
    }
    if (pos != text.size() || parts[1] > 59 || parts[2] > 74)
        return -1;
    return (parts[0] * 60 + parts[1]) * 75 + parts[2];
}

// Bytes per sector of a track mode, 0 for an unknown mode.
int SectorSize(const std::string& mode, bool& audio) {
    audio = mode == "AUDIO";
    static const std::pair<const char*, int> modes[] = {
        {"AUDIO", 2352},      {"CDG", 2448},        {"MODE1/2048", 2048}, {"MODE1/2352", 2352},
        {"MODE2/2048", 2048}, {"MODE2/2324", 2324}, {"MODE2/2336", 2336}, {"MODE2/2352", 2352},
        {"CDI/2336", 2336},   {"CDI/2352", 2352}};
    for (const auto& [name, size] : modes)
        if (mode == name)
            return size;
    return 0;
}

// Where the 2048 bytes of user data begin inside a sector of the given size.
int UserDataOffset(int sectorSize) {
    switch (sectorSize) {
    case 2352:
        return 16; // sync and header (MODE1; MODE2 form 1 adds a subheader, handled below)
    case 2336:
        return 8;
    default:
        return 0;
    }
}

struct TCueFile {
    std::string Path;
    int Line = 0;
    long long Size = 0;
    int SectorSize = 0;    // of its first track
    std::int32_t Base = 0; // frames of the files before it (and of gaps), from the lead-in
};

} // namespace

TCueSheet ParseCueSheet(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ECueSheetError(path + ": cannot read the cue sheet (" + std::strerror(errno) + ")");
    std::string text;
    text.resize(MaxCueSize + 1);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    if (text.size() > MaxCueSize)
        throw ECueSheetError(path + ": the cue sheet is larger than 1 MB");

    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    TCueSheet sheet;
    std::vector<TCueFile> files;
    struct TTrackLine {
        int Number = 0;
        bool Audio = true;
        int SectorSize = 0;
        std::int32_t Index1 = -1; // frames from the start of its file
        std::int32_t Gap = 0;     // PREGAP and POSTGAP frames before the track
        std::size_t File = 0;
        int Line = 0;
    };
    std::vector<TTrackLine> tracks;
    std::int32_t gaps = 0;

    auto fail = [&](int line, const std::string& what) -> ECueSheetError {
        return ECueSheetError(path + ":" + std::to_string(line) + ": " + what);
    };

    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool unterminated = false;
        const auto words = Words(line, unterminated);
        if (unterminated)
            throw fail(lineNumber, "missing closing quote");
        if (words.empty())
            continue;
        const std::string command = Upper(words[0]);
        if (command == "REM" || command == "TITLE" || command == "PERFORMER" ||
            command == "SONGWRITER" || command == "CATALOG" || command == "ISRC" ||
            command == "FLAGS" || command == "CDTEXTFILE")
            continue;
        if (command == "FILE") {
            if (words.size() != 3)
                throw fail(lineNumber, "FILE needs a file name and a type");
            const std::string type = Upper(words[2]);
            if (type != "BINARY" && type != "MOTOROLA")
                throw fail(lineNumber, "unsupported file type " + words[2] +
                                           " (only BINARY images are played)");
            if (!files.empty() && files.back().SectorSize == 0)
                throw fail(files.back().Line, "FILE without TRACK");
            TCueFile file;
            std::filesystem::path data(words[1]);
            file.Path = (data.is_absolute() ? data : folder / data).string();
            file.Line = lineNumber;
            std::error_code ec;
            const auto size = std::filesystem::file_size(file.Path, ec);
            if (ec)
                throw fail(lineNumber, "cannot read " + file.Path + " (" + ec.message() + ")");
            file.Size = (long long)size;
            files.push_back(file);
            continue;
        }
        if (command == "TRACK") {
            if (files.empty())
                throw fail(lineNumber, "TRACK before FILE");
            if (words.size() != 3)
                throw fail(lineNumber, "TRACK needs a number and a mode");
            long number = 0;
            try {
                std::size_t used = 0;
                number = std::stol(words[1], &used);
                if (used != words[1].size())
                    number = 0;
            } catch (const std::exception&) {
                number = 0;
            }
            if (number < 1 || number > 99)
                throw fail(lineNumber, "track number " + words[1] + " is not 1 to 99");
            if (!tracks.empty() && number != tracks.back().Number + 1)
                throw fail(lineNumber, "track " + words[1] + " does not follow track " +
                                           std::to_string(tracks.back().Number));
            if (!tracks.empty() && tracks.back().Index1 < 0)
                throw fail(tracks.back().Line, "track without INDEX 01");
            TTrackLine track;
            track.Number = int(number);
            track.SectorSize = SectorSize(Upper(words[2]), track.Audio);
            if (track.SectorSize == 0)
                throw fail(lineNumber, "unknown track mode " + words[2]);
            track.File = files.size() - 1;
            track.Line = lineNumber;
            if (files.back().SectorSize == 0)
                files.back().SectorSize = track.SectorSize;
            tracks.push_back(track);
            continue;
        }
        if (command == "INDEX" || command == "PREGAP" || command == "POSTGAP") {
            if (tracks.empty())
                throw fail(lineNumber, command + " before TRACK");
            const bool index = command == "INDEX";
            if (words.size() != (index ? 3u : 2u))
                throw fail(lineNumber, index ? "INDEX needs a number and a time mm:ss:ff"
                                             : command + " needs a time mm:ss:ff");
            const std::int32_t frames = ParseMsf(words.back());
            if (frames < 0)
                throw fail(lineNumber, "bad time " + words.back() + " (mm:ss:ff, ff below 75)");
            TTrackLine& track = tracks.back();
            if (command != "INDEX") {
                gaps += frames; // gaps are not in the file; they move every later track
            } else if (words[1] == "01" || words[1] == "1") {
                if (track.Index1 >= 0)
                    throw fail(lineNumber,
                               "second INDEX 01 in track " + std::to_string(track.Number));
                if (tracks.size() >= 2 && tracks[tracks.size() - 2].File == track.File &&
                    frames < tracks[tracks.size() - 2].Index1)
                    throw fail(lineNumber, "INDEX 01 goes back in time");
                track.Index1 = frames;
                track.Gap = gaps;
            }
            continue;
        }
        throw fail(lineNumber, "unknown command " + words[0]);
    }
    if (tracks.empty())
        throw ECueSheetError(path + ": the cue sheet holds no TRACK");
    if (tracks.back().Index1 < 0)
        throw fail(tracks.back().Line, "track without INDEX 01");
    if (files.back().SectorSize == 0)
        throw fail(files.back().Line, "FILE without TRACK");

    // Files follow each other on the disc.
    std::int32_t base = 0;
    for (auto& file : files) {
        file.Base = base;
        const long long sectors = file.Size / file.SectorSize;
        if (sectors > 100 * 60 * 75)
            throw fail(file.Line, file.Path + " is larger than a CD");
        base += std::int32_t(sectors);
    }
    sheet.Toc.FirstTrack = tracks.front().Number;
    for (const auto& track : tracks) {
        const TCueFile& file = files[track.File];
        if ((long long)track.Index1 * file.SectorSize >= file.Size)
            throw fail(track.Line, "track " + std::to_string(track.Number) +
                                       " starts beyond the end of " + file.Path);
        TCdTrack entry;
        entry.Audio = track.Audio;
        entry.Start = LeadIn + file.Base + track.Gap + track.Index1;
        sheet.Toc.Tracks.push_back(entry);
        sheet.Sources.push_back(TCueSheet::TSource{file.Path, track.Index1, track.SectorSize});
        if (!track.Audio && sheet.DataSectorSize == 0) {
            sheet.DataFile = file.Path;
            sheet.DataSectorSize = track.SectorSize;
            sheet.DataOffset = (long long)track.Index1 * track.SectorSize;
        }
    }
    sheet.Toc.LeadOut = LeadIn + base + gaps;
    return sheet;
}

std::vector<TCdAudioPiece> AudioPieces(const TCueSheet& sheet, std::int32_t from, std::int32_t to) {
    std::vector<TCdAudioPiece> pieces;
    const TCdToc& toc = sheet.Toc;
    for (std::size_t i = 0; i < toc.Tracks.size(); ++i) {
        const std::int32_t start = toc.Tracks[i].Start;
        const std::int32_t end = i + 1 < toc.Tracks.size() ? toc.Tracks[i + 1].Start : toc.LeadOut;
        const std::int32_t a = std::max(from, start);
        const std::int32_t b = std::min(to, end);
        if (a >= b)
            continue;
        TCdAudioPiece piece;
        piece.Bytes = (long long)(b - a) * 2352;
        if (i < sheet.Sources.size() && toc.Tracks[i].Audio &&
            sheet.Sources[i].SectorSize == 2352) {
            piece.File = sheet.Sources[i].File;
            piece.Offset = (sheet.Sources[i].Sector + (a - start)) * 2352;
        } else {
            piece.Silent = true;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

TVirtualCdDrive::TVirtualCdDrive(std::shared_ptr<TCdClock> clock) : m_clock(std::move(clock)) {}

TVirtualCdDrive::~TVirtualCdDrive() {
    if (m_output)
        m_output->Stop();
    if (m_endTimer)
        m_clock->Cancel(m_endTimer);
}

void TVirtualCdDrive::Insert(const std::string& cuePath) {
    TCueSheet sheet = ParseCueSheet(cuePath);
    Halt();
    m_sheet = std::move(sheet);
    m_name = cuePath;
    m_hasDisc = true;
    m_doorOpen = false;
    m_state = TCdState::Stopped;
    m_head = m_sheet.Toc.Tracks.front().Start;
}

void TVirtualCdDrive::Insert(const TCdToc& toc, const std::string& name) {
    Halt();
    m_sheet = TCueSheet();
    m_sheet.Toc = toc;
    m_name = name;
    m_hasDisc = !toc.Tracks.empty();
    m_doorOpen = false;
    m_state = m_hasDisc ? TCdState::Stopped : TCdState::NoDisc;
    m_head = m_hasDisc ? toc.Tracks.front().Start : 0;
}

void TVirtualCdDrive::Remove() {
    Halt();
    m_hasDisc = false;
    m_doorOpen = true;
    m_state = TCdState::NoDisc;
}

void TVirtualCdDrive::Update() {
    if (m_state != TCdState::Playing)
        return;
    const std::int64_t elapsed = m_clock->NowMs() - m_playStart;
    const std::int64_t head = m_playFrom + elapsed * 75 / 1000;
    if (head < m_playTo) {
        m_head = std::int32_t(head);
        return;
    }
    m_head = m_playTo;
    m_state = TCdState::Stopped;
    if (m_endTimer) {
        m_clock->Cancel(m_endTimer);
        m_endTimer = 0;
    }
    PlayEnded();
}

void TVirtualCdDrive::Halt() {
    if (m_state == TCdState::Playing) {
        if (m_output)
            m_output->Stop();
        const std::int64_t head = m_playFrom + (m_clock->NowMs() - m_playStart) * 75 / 1000;
        m_head = std::int32_t(std::min<std::int64_t>(head, m_playTo));
        m_state = TCdState::Stopped;
    }
    if (m_endTimer) {
        m_clock->Cancel(m_endTimer);
        m_endTimer = 0;
    }
}

void TVirtualCdDrive::ScheduleEnd() {
    if (m_endTimer)
        m_clock->Cancel(m_endTimer);
    const std::int64_t frames = m_playTo - m_playFrom;
    const std::int64_t at = m_playStart + (frames * 1000 + 74) / 75;
    m_endTimer = m_clock->Schedule(at, [this] {
        m_endTimer = 0;
        Update();
        if (m_state == TCdState::Playing) // a timer that fired early
            ScheduleEnd();
    });
}

TCdStatus TVirtualCdDrive::Status() {
    Update();
    TCdStatus status;
    if (m_doorOpen)
        status.State = TCdState::DoorOpen;
    else if (!m_hasDisc)
        status.State = TCdState::NoDisc;
    else
        status.State = m_state;
    status.Position = m_head;
    return status;
}

bool TVirtualCdDrive::ReadToc(TCdToc& toc) {
    if (!Loaded())
        return false;
    toc = m_sheet.Toc;
    return true;
}

std::string TVirtualCdDrive::VolumeLabel() {
    if (!Loaded())
        return "";
    if (m_sheet.DataSectorSize == 0) {
        bool anyData = false;
        for (const auto& track : m_sheet.Toc.Tracks)
            anyData = anyData || !track.Audio;
        if (!anyData)
            return "Audio CD";
        return "";
    }
    // The ISO 9660 primary volume descriptor is the 17th sector of the data track.
    std::ifstream in(m_sheet.DataFile, std::ios::binary);
    int offset = UserDataOffset(m_sheet.DataSectorSize);
    char descriptor[2048] = {};
    for (int attempt = 0; attempt < 2; ++attempt) {
        in.clear();
        in.seekg(m_sheet.DataOffset + 16LL * m_sheet.DataSectorSize + offset);
        if (!in.read(descriptor, sizeof descriptor))
            return "";
        if (std::memcmp(descriptor + 1, "CD001", 5) == 0)
            break;
        if (attempt == 0 && m_sheet.DataSectorSize == 2352)
            offset = 24; // mode 2 form 1: an 8-byte subheader follows the header
        else
            return "";
    }
    if (std::memcmp(descriptor + 1, "CD001", 5) != 0)
        return "";
    std::string label(descriptor + 40, 32);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
        label.pop_back();
    return label;
}

bool TVirtualCdDrive::Play(std::int32_t from, std::int32_t to) {
    if (!Loaded())
        return false;
    Halt();
    m_playFrom = from;
    m_playTo = std::max(from, to);
    m_playStart = m_clock->NowMs();
    m_head = from;
    m_state = TCdState::Playing;
    ScheduleEnd();
    if (m_output && !m_sheet.Sources.empty())
        m_output->Start(AudioPieces(m_sheet, from, m_playTo));
    return true;
}

bool TVirtualCdDrive::Pause() {
    if (!Loaded())
        return false;
    Update();
    if (m_state == TCdState::Playing) {
        Halt();
        m_state = TCdState::Paused;
    }
    return true;
}

bool TVirtualCdDrive::Resume() {
    if (!Loaded())
        return false;
    if (m_state == TCdState::Paused)
        return Play(m_head, m_playTo);
    return true;
}

bool TVirtualCdDrive::Stop() {
    if (!Loaded())
        return false;
    Update();
    Halt();
    m_state = TCdState::Stopped;
    return true;
}

bool TVirtualCdDrive::Seek(std::int32_t frame) {
    if (!Loaded())
        return false;
    Update();
    Halt();
    m_state = TCdState::Stopped;
    m_head = frame;
    return true;
}

bool TVirtualCdDrive::OpenDoor() {
    if (!m_canEject)
        return false;
    Halt();
    m_doorOpen = true;
    return true;
}

bool TVirtualCdDrive::CloseDoor() {
    if (!m_canEject)
        return false;
    if (m_doorOpen) {
        m_doorOpen = false;
        m_state = m_hasDisc ? TCdState::Stopped : TCdState::NoDisc;
        if (m_hasDisc)
            m_head = m_sheet.Toc.Tracks.front().Start;
    }
    return true;
}

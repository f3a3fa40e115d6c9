// The virtual CD drive over a cue sheet and its files (see VirtualCdDrive.h).
//
// Sections:
//   cue sheets    a cue sheet and its files read into a table of contents and its sectors' places
//   audio pieces  the pieces of the files, or silence, that a range plays
//   the drive     TVirtualCdDrive: inserting and removing the disc, the time line of play, status,
//                 table of contents, label, play, pause, seek and the door
#include "platform/VirtualCdDrive.h"

#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// ---- cue sheets

constexpr std::int32_t LeadIn = 150;        // frames before the first track of every disc
constexpr std::size_t MaxCueSize = 1 << 20; // cue sheets are a few kilobytes

std::string Upper(std::string text) {
    // Only ASCII letters change, so the non-ASCII bytes of a file name or word pass through
    // untouched.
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
        // A quoted word ends at the next quote, with no escapes; the quotes are dropped. "a"b
        // yields the two words a and b, and "" yields an empty word.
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
std::int64_t ParseMsf(const std::string& text) {
    std::int64_t parts[3];
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
            return -1;
        std::int64_t value = 0;
        std::size_t digits = 0;
        // Each field takes at most four digits; a fifth digit then fails the check for ':' or for
        // the end. "01:02:03" gives (1*60+2)*75+3 = 4653 frames.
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
    // audio is true only for the exact mode AUDIO; CDG, though it has 2448-byte sectors, gets
    // Audio false.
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
    int SectorSize = 0; // of its first track
    std::int64_t Sectors = 0;
    std::int64_t Base = 0; // frames of the files before it, from the lead-in
};

struct TCueTrack {
    int Number = 0;
    bool Audio = true;
    int SectorSize = 0;
    // Stays -1 until the track's INDEX 01 is read; the next TRACK and Parse both refuse a track
    // left at -1.
    std::int64_t Index1 = -1; // frames from the start of its file
    std::int64_t Gap = 0;     // PREGAP and POSTGAP frames before the track
    std::size_t File = 0;
    int Line = 0;
};

// The last frame a CD can address, 99:59:74: no lead-out lies beyond it.
constexpr std::int64_t MaxLeadOut = (99 * 60 + 59) * 75 + 74;

// One pass over a cue sheet: each command has its handler, then the table of contents is
// built from the files and tracks found.
class TCueParser {
public:
    explicit TCueParser(std::string path)
        : m_path(std::move(path)), m_folder(std::filesystem::path(m_path).parent_path()) {}
    TCueSheet Parse();

private:
    using TWords = std::vector<std::string>;
    void ReadLines(const std::string& text);
    void Command(const TWords& words);
    void File(const TWords& words);
    void Track(const TWords& words);
    void Index(const TWords& words);
    void Gap(const TWords& words);
    std::int64_t Time(const std::string& text) const;
    void SizeFiles();
    TCueSheet Build() const;
    // Returns the error for the caller to throw. The message goes through PrintableText because it
    // quotes words from the sheet.
    ECueSheetError Fail(int line, const std::string& what) const;
    ECueSheetError Fail(const std::string& what) const;

    std::string m_path;
    std::filesystem::path m_folder;
    std::vector<TCueFile> m_files;
    std::vector<TCueTrack> m_tracks;
    std::int64_t m_gaps = 0; // all PREGAP and POSTGAP frames so far
    // Number of the line being read, for messages.
    int m_line = 0;
};

ECueSheetError TCueParser::Fail(int line, const std::string& what) const {
    return ECueSheetError(PrintableText(m_path + ":" + std::to_string(line) + ": " + what));
}

ECueSheetError TCueParser::Fail(const std::string& what) const {
    return ECueSheetError(PrintableText(m_path + ": " + what));
}

TCueSheet TCueParser::Parse() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        throw Fail(std::string("cannot read the cue sheet (") + std::strerror(errno) + ")");
    // Read as it comes rather than into a buffer of the largest size: zeroing a megabyte
    // would cost every start with a disc image more than the rest of the parse.
    std::string text;
    char chunk[16384];
    // The last, partial read fails but still leaves gcount above 0, so its bytes are appended
    // before the loop ends. The size is checked after each chunk, so reading stops at most 16 KB
    // past the limit.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, std::size_t(in.gcount()));
        if (text.size() > MaxCueSize)
            throw Fail("the cue sheet is larger than 1 MB");
    }
    ReadLines(text);
    // Track and File check their predecessor only when the next one arrives, so the last track and
    // file are checked here.
    if (m_tracks.empty())
        throw Fail("the cue sheet holds no TRACK");
    if (m_tracks.back().Index1 < 0)
        throw Fail(m_tracks.back().Line, "track without INDEX 01");
    if (m_files.back().SectorSize == 0)
        throw Fail(m_files.back().Line, "FILE without TRACK");
    SizeFiles();
    return Build();
}

void TCueParser::ReadLines(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ++m_line;
        // A UTF-8 byte-order mark is dropped, only on the first line.
        if (m_line == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        // Lines ending in CRLF lose the CR before they are split.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool unterminated = false;
        const auto words = Words(line, unterminated);
        if (unterminated)
            throw Fail(m_line, "missing closing quote");
        if (!words.empty())
            Command(words);
    }
}

void TCueParser::Command(const TWords& words) {
    using THandler = void (TCueParser::*)(const TWords&);
    static const std::pair<const char*, THandler> handlers[] = {
        {"FILE", &TCueParser::File},
        {"TRACK", &TCueParser::Track},
        {"INDEX", &TCueParser::Index},
        {"PREGAP", &TCueParser::Gap},
        {"POSTGAP", &TCueParser::Gap},
        // Texts and flags that do not change where the tracks lie.
        {"REM", nullptr},
        {"TITLE", nullptr},
        {"PERFORMER", nullptr},
        {"SONGWRITER", nullptr},
        {"CATALOG", nullptr},
        {"ISRC", nullptr},
        {"FLAGS", nullptr},
        {"CDTEXTFILE", nullptr},
    };
    // Command names match in any case; a nullptr handler accepts the line and ignores it, and any
    // other word is refused with its original spelling.
    const std::string command = Upper(words[0]);
    for (const auto& [name, handler] : handlers)
        if (command == name) {
            if (handler)
                (this->*handler)(words);
            return;
        }
    throw Fail(m_line, "unknown command " + words[0]);
}

void TCueParser::File(const TWords& words) {
    // Exactly three words: a file name with spaces must be quoted.
    if (words.size() != 3)
        throw Fail(m_line, "FILE needs a file name and a type");
    const std::string type = Upper(words[2]);
    if (type != "BINARY" && type != "MOTOROLA")
        throw Fail(m_line,
                   "unsupported file type " + words[2] + " (only BINARY images are played)");
    if (!m_files.empty() && m_files.back().SectorSize == 0)
        throw Fail(m_files.back().Line, "FILE without TRACK");
    TCueFile file;
    const std::filesystem::path data(words[1]);
    file.Path = (data.is_absolute() ? data : m_folder / data).string();
    file.Line = m_line;
    std::error_code ec;
    // The size is taken now, so a missing data file is reported at its FILE line.
    const auto size = std::filesystem::file_size(file.Path, ec);
    if (ec)
        throw Fail(m_line, "cannot read " + file.Path + " (" + ec.message() + ")");
    file.Size = (long long)size;
    m_files.push_back(file);
}

void TCueParser::Track(const TWords& words) {
    if (m_files.empty())
        throw Fail(m_line, "TRACK before FILE");
    if (words.size() != 3)
        throw Fail(m_line, "TRACK needs a number and a mode");
    long number = 0;
    try {
        std::size_t used = 0;
        // The whole word must be a number: "5a" leaves used at 1 and falls to 0, which the range
        // check refuses.
        number = std::stol(words[1], &used);
        if (used != words[1].size())
            number = 0;
    } catch (const std::exception&) {
        number = 0;
    }
    if (number < 1 || number > 99)
        throw Fail(m_line, "track number " + words[1] + " is not 1 to 99");
    // Numbers rise by one from the first track, which need not be 1: 3, 4, 5 is accepted.
    if (!m_tracks.empty() && number != m_tracks.back().Number + 1)
        throw Fail(m_line, "track " + words[1] + " does not follow track " +
                               std::to_string(m_tracks.back().Number));
    if (!m_tracks.empty() && m_tracks.back().Index1 < 0)
        throw Fail(m_tracks.back().Line, "track without INDEX 01");
    TCueTrack track;
    track.Number = int(number);
    track.SectorSize = SectorSize(Upper(words[2]), track.Audio);
    if (track.SectorSize == 0)
        throw Fail(m_line, "unknown track mode " + words[2]);
    track.File = m_files.size() - 1;
    track.Line = m_line;
    // A file's sector count is later measured in the sector size of its first track only.
    if (m_files.back().SectorSize == 0)
        m_files.back().SectorSize = track.SectorSize;
    m_tracks.push_back(track);
}

std::int64_t TCueParser::Time(const std::string& text) const {
    const std::int64_t frames = ParseMsf(text);
    if (frames < 0)
        throw Fail(m_line, "bad time " + text + " (mm:ss:ff, ff below 75)");
    return frames;
}

void TCueParser::Index(const TWords& words) {
    if (m_tracks.empty())
        throw Fail(m_line, "INDEX before TRACK");
    if (words.size() != 3)
        throw Fail(m_line, "INDEX needs a number and a time mm:ss:ff");
    // The time is checked for every INDEX, but only INDEX 01 (written 01 or 1) is used; INDEX 00
    // and higher indexes are ignored.
    const std::int64_t frames = Time(words[2]);
    if (words[1] != "01" && words[1] != "1")
        return; // only INDEX 01 places a track
    TCueTrack& track = m_tracks.back();
    if (track.Index1 >= 0)
        throw Fail(m_line, "second INDEX 01 in track " + std::to_string(track.Number));
    // A track holds at least one sector of its file.
    if (m_tracks.size() >= 2) {
        const TCueTrack& previous = m_tracks[m_tracks.size() - 2];
        if (previous.File == track.File && frames < previous.Index1)
            throw Fail(m_line, "INDEX 01 goes back in time");
        if (previous.File == track.File && frames == previous.Index1)
            throw Fail(m_line, "INDEX 01 leaves track " + std::to_string(previous.Number) +
                                   " without a sector");
    }
    track.Index1 = frames;
    // track.Gap is the sum of every PREGAP and POSTGAP read up to this INDEX 01. A PREGAP before
    // INDEX 01 moves this track; a POSTGAP of the track before also moves this one.
    track.Gap = m_gaps;
}

void TCueParser::Gap(const TWords& words) {
    if (m_tracks.empty())
        throw Fail(m_line, Upper(words[0]) + " before TRACK");
    if (words.size() != 2)
        throw Fail(m_line, Upper(words[0]) + " needs a time mm:ss:ff");
    // Gaps are not in the file; they move every later track. The sum stays exact in 64 bits
    // (a 1 MB sheet holds at most a few billion minutes of gaps); a table of contents longer
    // than a CD is refused when it is built.
    m_gaps += Time(words[1]);
}

// Files follow each other on the disc.
void TCueParser::SizeFiles() {
    std::int64_t base = 0;
    for (auto& file : m_files) {
        file.Base = base;
        // Bytes beyond the last whole sector are dropped: 10 * 2352 + 100 bytes give 10 sectors.
        file.Sectors = file.Size / file.SectorSize;
        if (file.Sectors == 0)
            throw Fail(file.Line, file.Path + " holds no whole sector");
        // 100 * 60 * 75 is 450000 frames, 100 minutes.
        if (file.Sectors > 100 * 60 * 75)
            throw Fail(file.Line, file.Path + " is larger than a CD");
        base += file.Sectors;
    }
}

TCueSheet TCueParser::Build() const {
    TCueSheet sheet;
    sheet.Toc.FirstTrack = m_tracks.front().Number;
    for (const auto& track : m_tracks) {
        const TCueFile& file = m_files[track.File];
        if (track.Index1 >= file.Sectors)
            throw Fail(track.Line, "track " + std::to_string(track.Number) +
                                       " starts beyond the end of " + file.Path);
        // Two files, the first 1000 sectors long; track 2 at INDEX 01 00:00:00 of the second,
        // after a PREGAP 00:02:00. Its start is then 150 + 1000 + 150 + 0 = 1300.
        const std::int64_t start = LeadIn + file.Base + track.Gap + track.Index1;
        if (start >= MaxLeadOut)
            throw Fail(track.Line, "track " + std::to_string(track.Number) +
                                       " starts beyond the 99:59:74 a CD can address");
        TCdTrack entry;
        entry.Audio = track.Audio;
        entry.Start = std::int32_t(start);
        sheet.Toc.Tracks.push_back(entry);
        sheet.Sources.push_back(TCueSheet::TSource{file.Path, track.Index1, track.SectorSize});
        // The first non-audio track is the one VolumeLabel reads; its offset in bytes is Index1 *
        // SectorSize.
        if (!track.Audio && sheet.DataSectorSize == 0) {
            sheet.DataFile = file.Path;
            sheet.DataSectorSize = track.SectorSize;
            sheet.DataOffset = (long long)track.Index1 * track.SectorSize;
        }
    }
    const TCueFile& last = m_files.back();
    // The lead-out follows the last file and every gap, a POSTGAP after the last track included.
    const std::int64_t leadOut = LeadIn + last.Base + last.Sectors + m_gaps;
    if (leadOut > MaxLeadOut)
        throw Fail("the disc ends beyond the 99:59:74 a CD can address");
    sheet.Toc.LeadOut = std::int32_t(leadOut);
    // What a disc can hold: tracks in strictly rising order, each at least one frame long.
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        const std::int32_t next =
            i + 1 < m_tracks.size() ? sheet.Toc.Tracks[i + 1].Start : sheet.Toc.LeadOut;
        // Each track must begin at or after the lead-in and before the next track, or before the
        // lead-out for the last track.
        if (sheet.Toc.Tracks[i].Start < LeadIn || next <= sheet.Toc.Tracks[i].Start)
            throw Fail(m_tracks[i].Line,
                       "track " + std::to_string(m_tracks[i].Number) + " holds no frame");
    }
    return sheet;
}

} // namespace

TCueSheet ParseCueSheet(const std::string& path) {
    return TCueParser(path).Parse();
}

// ---- audio pieces

std::vector<TCdAudioPiece> AudioPieces(const TCueSheet& sheet, std::int32_t from, std::int32_t to) {
    std::vector<TCdAudioPiece> pieces;
    const TCdToc& toc = sheet.Toc;
    for (std::size_t i = 0; i < toc.Tracks.size(); ++i) {
        const std::int32_t start = toc.Tracks[i].Start;
        // Each track runs from its start up to the next track's start, or to the lead-out for the
        // last track.
        const std::int32_t end = i + 1 < toc.Tracks.size() ? toc.Tracks[i + 1].Start : toc.LeadOut;
        // Intersects [from, to) with the track's [start, end); tracks outside the range are
        // skipped.
        const std::int32_t a = std::max(from, start);
        const std::int32_t b = std::min(to, end);
        if (a >= b)
            continue;
        TCdAudioPiece piece;
        // Every frame of CD audio is 2352 bytes, silent pieces included, so the pieces' bytes add
        // up to the range.
        piece.Bytes = (long long)(b - a) * 2352;
        if (i < sheet.Sources.size() && toc.Tracks[i].Audio &&
            sheet.Sources[i].SectorSize == 2352) {
            piece.File = sheet.Sources[i].File;
            // With the track at sector 0 of its file and start 1000, from = 1075 reads at 75 *
            // 2352 = 176400 bytes.
            piece.Offset = (sheet.Sources[i].Sector + (a - start)) * 2352;
        } else {
            // Data tracks, audio with another sector size, and tracks with no source play as
            // silence.
            piece.Silent = true;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// ---- the drive

TVirtualCdDrive::TVirtualCdDrive(std::shared_ptr<TCdClock> clock) : m_clock(std::move(clock)) {}

TVirtualCdDrive::~TVirtualCdDrive() {
    // The end timer's callback holds this, so it is cancelled before the drive goes.
    if (m_output)
        m_output->Stop();
    if (m_endTimer)
        m_clock->Cancel(m_endTimer);
}

void TVirtualCdDrive::Insert(const std::string& cuePath) {
    // The sheet is parsed before Halt, so a sheet that fails to parse throws and leaves the
    // current disc and play as they were.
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
    // A table of contents alone leaves Sources empty, so Play moves the head but starts no output;
    // an empty table means no disc with the door closed.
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
    // The head follows the clock at 75 frames a second: 2000 ms after the start it is 150 frames
    // on.
    const std::int64_t head = m_playFrom + elapsed * 75 / 1000;
    if (head < m_playTo) {
        m_head = std::int32_t(head);
        return;
    }
    m_head = m_playTo;
    // The state leaves Playing before PlayEnded, so later Updates return early and PlayEnded runs
    // once per play.
    m_state = TCdState::Stopped;
    if (m_endTimer) {
        m_clock->Cancel(m_endTimer);
        m_endTimer = 0;
    }
    PlayEnded();
}

// Freezes the head at the clock's position, capped at the play's end, without PlayEnded. Callers
// that want Paused set it afterwards.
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
    // Rounds up, so the timer is never due before the head reaches the end. One frame gives 1074 /
    // 75 = 14 ms, and at 14 ms Update computes 14 * 75 / 1000 = 1 frame.
    const std::int64_t at = m_playStart + (frames * 1000 + 74) / 75;
    m_endTimer = m_clock->Schedule(at, [this] {
        // Cleared first so that Update does not cancel the timer that is running.
        m_endTimer = 0;
        Update();
        if (m_state == TCdState::Playing) // a timer that fired early
            ScheduleEnd();
    });
}

void TVirtualCdDrive::WaitAsItReads() const {
    // Status, ReadToc and VolumeLabel each take at least m_readDelayMs.
    if (m_readDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_readDelayMs));
}

TCdStatus TVirtualCdDrive::Status() {
    WaitAsItReads();
    // Update first, so the position is current and a play that has run out shows as Stopped.
    Update();
    TCdStatus status;
    // An open door outranks no disc, which outranks the play state.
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
    WaitAsItReads();
    if (!Loaded())
        return false;
    // On false, toc is left as the caller passed it.
    toc = m_sheet.Toc;
    return true;
}

std::string TVirtualCdDrive::VolumeLabel() {
    WaitAsItReads();
    if (!Loaded())
        return "";
    // Without a data file, a table of only audio tracks is named "Audio CD", and a table with a
    // data track gets no name.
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
    // The first try reads 16 sectors past the track's first sector plus the header: for MODE1/2352
    // at Index1 0 that is 16 * 2352 + 16 = 37648. Only 2352-byte sectors get a second try.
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
    // The volume name is the 32 bytes at offset 40, with trailing spaces and NULs removed.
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
    // An end before from becomes an empty play, which the next Update ends at once.
    m_playTo = std::max(from, to);
    m_playStart = m_clock->NowMs();
    m_head = from;
    m_state = TCdState::Playing;
    // Halt above has stopped the old output and timer before the new ones start.
    ScheduleEnd();
    if (m_output && !m_sheet.Sources.empty())
        m_output->Start(AudioPieces(m_sheet, from, m_playTo));
    return true;
}

bool TVirtualCdDrive::Pause() {
    if (!Loaded())
        return false;
    // Update first, so a play already past its end becomes Stopped, with PlayEnded, rather than
    // Paused.
    Update();
    if (m_state == TCdState::Playing) {
        Halt();
        m_state = TCdState::Paused;
    }
    // Pausing a drive that is not playing succeeds and changes nothing.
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
    // Update before Halt lets a play that had reached its end report through PlayEnded; the new
    // head is taken as given.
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
    // The disc stays in, so CloseDoor brings it back Stopped at its first track.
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

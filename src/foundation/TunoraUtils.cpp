/*
 * Small helpers used across the player: minute-and-second values packed into one number, percent
 * arithmetic, CRLF line escaping and splitting, "caption||value" pairs, shifting text bytes and
 * shifting them back, the stored command line with its switch lookup, renaming files to backups,
 * decoding dropped file URLs, drive queries, and ASCII-only case handling and integer parsing. The
 * command line is module state guarded by a mutex: SetCommandLine fills it and FindSwitch searches
 * it. Each drive query asks CurrentDriveProvider afresh, so it sees the drive list as it is at
 * that moment.
 */
#include "foundation/TunoraUtils.h"

#include "platform/CdDrive.h"
#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace {

// Makes one left-to-right pass into a new string, so inserted text is never searched again.
// ReplaceAll("aaa", "a", "aa") gives "aaaaaa".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(from, pos);
        if (found == std::string::npos)
            break;
        result.append(text, pos, found - pos);
        result.append(to);
        pos = found + from.size();
    }
    result.append(text, pos, std::string::npos);
    text = std::move(result);
}

std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string result(text);
    ReplaceAll(result, from, to);
    return result;
}

// ASCII only and not locale-dependent, so the bytes of UTF-8 characters pass unchanged.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

// Minutes go in the high byte and seconds in the low byte, each masked to 0..255. Example: 3:05 is
// 0x0305, and 256 minutes wraps to 0.
MinSec PackMinSec(int minutes, int seconds) {
    return MinSec(((minutes & 255) << 8) | (seconds & 255));
}

void UnpackMinSec(MinSec value, int& minutes, int& seconds) {
    minutes = value >> 8;
    seconds = value & 255;
}

int MinSecToSeconds(MinSec value) {
    return (value >> 8) * 60 + (value & 255);
}

MinSec SecondsToMinSec(int seconds) {
    // The seconds are first cut to 16 bits. Example: 125 becomes 2:05.
    const int s = seconds & 0xFFFF;
    return PackMinSec(s / 60, s % 60);
}

MinSec AddMinSec(MinSec a, MinSec b) {
    // Adding through plain seconds carries overflow: 0:50 plus 0:20 gives 1:10, not 0:70.
    const int total = MinSecToSeconds(a) + MinSecToSeconds(b);
    return PackMinSec(total / 60, total % 60);
}

MinSec MinSecDifference(MinSec a, MinSec b) {
    // Takes the absolute difference, so the order of the arguments does not matter.
    const int total = std::abs(MinSecToSeconds(a) - MinSecToSeconds(b));
    return PackMinSec(total / 60, total % 60);
}

std::string FormatMinSec(MinSec value) {
    char buffer[16];
    // A precision of 2 pads with zeros: 0x0305 prints as "03:05".
    std::snprintf(buffer, sizeof buffer, "%.02d:%.02d", value >> 8, value & 255);
    return buffer;
}

// Truncates toward zero: PercentOf(250, 33) is 82.5, which becomes 82.
int PercentOf(double whole, double percent) {
    return int(std::trunc(whole * percent * 0.01));
}

// A zero whole gives 0 instead of dividing. PercentRatio(1, 3) is 33.
int PercentRatio(double part, double whole) {
    if (whole == 0)
        return 0;
    return int(std::trunc(part * 100.0 / whole));
}

std::string EscapeLine(std::string_view text) {
    // Backslashes are doubled first, so the backslashes added by the later steps are not doubled.
    // Only CRLF pairs become "\n"; a lone LF stays as it is.
    std::string result = Replaced(text, "\\", "\\\\");
    ReplaceAll(result, "\r\n", "\\n");
    ReplaceAll(result, "\t", "\\t");
    return result;
}

std::string UnescapeLine(std::string_view text) {
    // Doubled backslashes are collapsed first, then "\t" becomes a tab and "\n" becomes CRLF.
    std::string result = Replaced(text, "\\\\", "\\");
    ReplaceAll(result, "\\t", "\t");
    ReplaceAll(result, "\\n", "\r\n");
    return result;
}

std::string LineBreaksToHtml(std::string_view text) {
    return Replaced(text, "\r\n", "<BR>");
}

// "a\r\nb\r\n" gives {"a", "b"}: a trailing CRLF adds no empty last line, and empty text gives an
// empty list. "a\r\n\r\nb" keeps the empty middle line.
TStringList SplitLines(std::string_view text) {
    TStringList lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::string JoinLines(const TStringList& lines, bool withLineBreaks) {
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && withLineBreaks)
            result += "\r\n";
        result += lines[i];
    }
    return result;
}

// Each byte gets its own CRLF, so each byte of a multi-byte UTF-8 character lands on a separate
// line.
std::string CharsToLines(std::string_view text) {
    std::string result;
    for (char c : text) {
        result += c;
        result += "\r\n";
    }
    return result;
}

std::string QuoteText(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string DoubleAmpersands(std::string_view text) {
    return Replaced(text, "&", "&&");
}

// A text without a separator is its own caption and has no value.
std::string PairCaption(std::string_view pair) {
    // Otherwise the caption is the text before the first "||". A separator at the very start makes
    // the rest the caption: "||x" gives "x".
    const std::size_t sep = pair.find("||");
    if (sep == std::string_view::npos)
        return std::string(pair);
    if (sep == 0)
        return std::string(pair.substr(2));
    return std::string(pair.substr(0, sep));
}

// The value is everything after the first "||": "a||b||c" gives "b||c".
std::string PairValue(std::string_view pair) {
    const std::size_t sep = pair.find("||");
    if (sep == std::string_view::npos)
        return std::string();
    return std::string(pair.substr(sep + 2));
}

// Text that is already a pair is returned unchanged. "Rock" becomes "Rock||Rock", its own caption
// and value.
std::string MakePair(std::string_view text) {
    if (text.find("||") != std::string_view::npos)
        return std::string(text);
    return std::string(text) + "||" + std::string(text);
}

TStringList StringListOf(std::initializer_list<std::string> texts) {
    return TStringList(texts);
}

// Adds 17 to each byte, modulo 255: 'A' (65) becomes 82. UnscrambleText subtracts 17, wrapping
// values below 17 up by 239.
std::string ScrambleText(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = char((static_cast<unsigned char>(c) + 17) % 255);
    return result;
}

std::string UnscrambleText(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        const int code = static_cast<unsigned char>(c);
        c = char(code >= 17 ? code - 17 : code + 239);
    }
    return result;
}

namespace {
// Guards commandLine for SetCommandLine and FindSwitch.
std::mutex commandLineMutex;
TStringList commandLine;
} // namespace

void SetCommandLine(int argc, const char* const* argv) {
    TStringList args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    SetCommandLine(std::move(args));
}

// Replaces the whole list, args[0] included, with the arguments as given.
void SetCommandLine(TStringList args) {
    std::lock_guard lock(commandLineMutex);
    commandLine = std::move(args);
}

// Returns a reference to the shared list without taking the lock; a later SetCommandLine changes
// what the reference shows.
const TStringList& CommandLineArguments() {
    return commandLine;
}

// Each argument is compared whole and case-insensitively, args[0] included, so "/log" does not
// match "/logfile". The index of the last match is kept, and -1 is written when there is none.
bool FindSwitch(std::string_view switchText, int* index) {
    std::lock_guard lock(commandLineMutex);
    int found = -1;
    for (std::size_t i = 0; i < commandLine.size(); ++i)
        if (SameText(commandLine[i], switchText))
            found = int(i);
    if (index)
        *index = found;
    return found >= 0;
}

// Appends the extension unless the text from the last dot, after the last slash, equals it exactly
// and case-sensitively. "a.fdb" with ".FDB" becomes "a.fdb.FDB", and in "dir.x/file" the dot
// before the slash is ignored.
std::string EnsureExtension(const std::string& name, const std::string& extension) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        name.compare(dot, std::string::npos, extension) == 0)
        return name;
    return name + extension;
}

// The backup twin keeps the file's own extension ("Tunora.FDB.BAK"), so that the files of one
// database, which share a base name, never overwrite each other's backup.
std::string BackupName(const std::string& file) {
    return file + ".BAK";
}

// Results of rename are ignored, so a missing file simply leaves no backup. POSIX rename replaces
// an existing backup of the same name.
void RenameToBackup(const TStringList& files) {
    for (const auto& file : files)
        std::rename(file.c_str(), BackupName(file).c_str());
}

void RestoreFromBackup(const TStringList& files) {
    for (const auto& file : files)
        std::rename(BackupName(file).c_str(), file.c_str());
}

// Results of remove are ignored; a missing backup is not an error here.
void DeleteBackups(const TStringList& files) {
    for (const auto& file : files)
        std::remove(BackupName(file).c_str());
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WindowsDirectory() {
    return ProgramDirectory();
}

bool RegistryKeyExists(const std::string& key) {
    return TRegistry().KeyExists(key);
}

TStringList DroppedFileNames(const TStringList& droppedItems) {
    TStringList names;
    for (const auto& item : droppedItems) {
        std::string path = item;
        if (path.rfind("file://", 0) == 0) {
            path = path.substr(7);
            const std::size_t slash = path.find('/');
            path = slash == std::string::npos ? std::string() : path.substr(slash);
            std::string decoded;
            for (std::size_t i = 0; i < path.size(); ++i) {
                // Only a "%" followed by two hex digits is decoded; any other "%" is copied as it
                // is.
                if (path[i] == '%' && i + 2 < path.size() &&
                    std::isxdigit((unsigned char)path[i + 1]) &&
                    std::isxdigit((unsigned char)path[i + 2])) {
                    decoded += char(std::strtol(path.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    decoded += path[i];
                }
            }
            path = decoded;
        }
        if (!path.empty())
            names.push_back(path);
    }
    return names;
}

// One letter per drive, in the provider's order.
std::string ListLogicalDrives() {
    std::string letters;
    for (const auto& drive : CurrentDriveProvider()->Drives())
        letters += drive.Letter;
    return letters;
}

std::string ListCDDrives() {
    std::string letters;
    for (const auto& drive : CurrentDriveProvider()->Drives())
        if (drive.IsCDROM)
            letters += drive.Letter;
    return letters;
}

// The highest set bit wins: mask 0x14 (bits 2 and 4) gives 'E'. A zero mask gives a space.
char DriveLetterFromMask(std::uint32_t unitMask) {
    for (int bit = 31; bit >= 0; --bit)
        if (unitMask & (std::uint32_t(1) << bit))
            return char('A' + bit);
    return ' ';
}

bool CDDriveHasMedia(char letter) {
    // The first drive with a matching letter decides, ignoring case. An unknown letter gives
    // false.
    for (const auto& drive : CurrentDriveProvider()->Drives())
        if (AsciiUpper(drive.Letter) == AsciiUpper(letter))
            return drive.IsCDROM && drive.HasMedia;
    return false;
}

bool IsAudioCDVolume(char letter) {
    for (const auto& drive : CurrentDriveProvider()->Drives())
        if (AsciiUpper(drive.Letter) == AsciiUpper(letter))
            return drive.IsCDROM && drive.HasMedia && drive.VolumeLabel == "Audio CD";
    return false;
}

// Requires at least two tracks, the first audio and the last data. A missing drive or a failed TOC
// read gives false.
bool IsEnhancedAudioCD(char letter) {
    if (!CDDriveHasMedia(letter))
        return false;
    const auto drive = CurrentDriveProvider()->CdDrive(AsciiUpper(letter));
    TCdToc toc;
    return drive && drive->ReadToc(toc) && toc.Tracks.size() >= 2 && toc.Tracks.front().Audio &&
           !toc.Tracks.back().Audio;
}

// ASCII case folding only. Texts of different byte length are never equal.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = AsciiUpper(c);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = AsciiLower(c);
    return result;
}

// Accepts decimal with an optional sign, and hex after "0x", "0X" or "$" without a sign, in the
// 32-bit signed range; value is left untouched on failure. "$FF" gives 255 and "2147483648" fails.
// "0x" alone is read as decimal and fails at the 'x'.
bool TryStrToInt(std::string_view text, long long& value) {
    std::string s(text);
    int base = 10;
    std::size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        start = 1;
    }
    // strtoll would skip leading blanks; refusing a space or tab here keeps " 5" from parsing.
    if (start >= s.size() || s[start] == ' ' || s[start] == '\t')
        return false;
    // strtoll would accept a sign after the hex prefix, as in "0x-1".
    if (base == 16 && (s[start] == '-' || s[start] == '+'))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(s.c_str() + start, &end, base);
    // errno catches overflow of long long. end catches both "nothing read" and trailing characters
    // such as "12a".
    if (errno != 0 || end == s.c_str() + start || *end != '\0')
        return false;
    if (parsed > 0x7FFFFFFFLL || parsed < -0x80000000LL)
        return false;
    value = parsed;
    return true;
}

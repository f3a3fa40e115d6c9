/*
 * Reads and writes the incremental-backup state file, one line per path. Each line holds the
 * inode, the status-change seconds and nanoseconds, then the escaped path. RecordOf takes those
 * three values from a stat result so they can be compared with a saved record. SaveFlags rewrites
 * the whole map atomically with owner-only permissions.
 */
#include "backup/ArchiveFlags.h"

#include "platform/PosixFile.h"

#include <cstdio>

namespace BackupInternal {

namespace {

// Backslash and newline are escaped, so each path fits on one line: a path with a real newline
// gets a backslash and "n" in its place.
std::string EscapePath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string UnescapePath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // Any other escaped byte stands for itself; a lone backslash at the end is kept.
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

TFlagRecord RecordOf(const struct stat& st) {
    return {std::uint64_t(st.st_ino), std::int64_t(st.st_ctim.tv_sec),
            std::int64_t(st.st_ctim.tv_nsec)};
}

std::map<std::string, TFlagRecord> LoadFlags(const std::string& file) {
    std::map<std::string, TFlagRecord> flags;
    std::string text;
    if (!ReadWholeFile(file, text))
        return flags;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is read too; start then passes the end and stops the loop.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long long inode = 0;
        long long seconds = 0, nanoseconds = 0;
        int consumed = 0;
        // %n gives the length of the three numbers and the spaces after them. "12 1700 5
        // /music/a.mp3" gives 10, and the path starts there. Malformed lines and lines with no
        // path are skipped, and a later line for a path replaces an earlier one.
        if (std::sscanf(line.c_str(), "%llu %lld %lld %n", &inode, &seconds, &nanoseconds,
                        &consumed) == 3 &&
            consumed > 0 && std::size_t(consumed) < line.size())
            flags[UnescapePath(line.substr(std::size_t(consumed)))] = {inode, seconds, nanoseconds};
    }
    return flags;
}

bool SaveFlags(const std::string& file, const std::map<std::string, TFlagRecord>& flags) {
    std::string text;
    // The map's order writes the lines sorted by path.
    for (const auto& [path, record] : flags)
        text += std::to_string(record.Inode) + ' ' + std::to_string(record.Seconds) + ' ' +
                std::to_string(record.Nanoseconds) + ' ' + EscapePath(path) + '\n';
    return WriteFileAtomically(file, text, 0600);
}

} // namespace BackupInternal

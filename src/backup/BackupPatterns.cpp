// Patterns: paths with the wildcards * and ? in their last part, optionally followed by " /s"
// to search subfolders too, expanded to the files a backup takes.
#include "backup/Backup.h"

#include "backup/ArchiveFlags.h"
#include "backup/BackupFormat.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace BackupInternal;
namespace fs = std::filesystem;

namespace {

// Wildcards as the original platform knows them: * any run of characters, ? one character.
bool WildcardMatch(const char* pattern, const char* name) {
    // Matching is case-sensitive, and on a mismatch after a star it backtracks only to the latest
    // star, letting that star take one more character. For example, "a*c" against "abbc": the star
    // first takes nothing, then 'c' fails against 'b' twice, and with the star taking "bb" the
    // final 'c' matches.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern == *name && *pattern != '*')) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over once the name is used up match the empty rest, so "abc*" matches "abc".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Returns an empty list when the folder cannot be opened. The sort makes the order of the found
// files independent of the order readdir gives.
std::vector<std::string> SortedNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<std::string> TBackupFile::ExpandPatterns(const std::vector<std::string>& patterns) {
    std::vector<std::string> files;
    // The seen set keeps a file that several patterns match from being listed twice. The files
    // keep the order in which they were first found.
    std::set<std::string> seen;
    const bool incremental = m_BackupMode == bmIncremental;
    // In incremental mode the flags are loaded once. A file is then taken only if it has no
    // record, or if its record differs from one built from its current stat.
    const auto flags = incremental ? LoadFlags(FlagsFile()) : std::map<std::string, TFlagRecord>{};

    auto changed = [&](const std::string& path, const struct stat& st) {
        const auto it = flags.find(path);
        return it == flags.end() || !(it->second == RecordOf(st));
    };
    std::function<void(const std::string&, const std::string&, bool)> search =
        [&](const std::string& folder, const std::string& pattern, bool recursive) {
            const std::vector<std::string> names = SortedNames(folder);
            for (const std::string& name : names) {
                if (!WildcardMatch(pattern.c_str(), name.c_str()))
                    continue;
                const std::string path = JoinPath(folder, name);
                struct stat st {};
                // stat follows symbolic links, so a link to a regular file is taken, while folders
                // and special files are skipped.
                if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                if (incremental && !changed(path, st))
                    continue;
                if (seen.insert(path).second)
                    files.push_back(path);
            }
            // All matches in a folder are listed before any of its subfolders are searched.
            if (!recursive)
                return;
            for (const std::string& name : names) {
                const std::string path = JoinPath(folder, name);
                struct stat st {};
                // Symbolic links to folders are not followed, so a loop cannot trap the search.
                if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    search(path, pattern, true);
            }
        };

    // The entry is copied, so trimming it leaves the caller's vector unchanged.
    for (std::string entry : patterns) {
        bool recursive = false;
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        if (entry.size() >= 3 && entry[entry.size() - 3] == ' ' && entry[entry.size() - 2] == '/' &&
            (entry.back() == 's' || entry.back() == 'S')) {
            recursive = true;
            entry.resize(entry.size() - 3);
            while (!entry.empty() && entry.back() == ' ')
                entry.pop_back();
        }
        if (entry.empty())
            continue;
        std::error_code ec;
        fs::path full = fs::absolute(fs::path(entry), ec);
        if (ec)
            continue;
        // A trailing slash in the text as given names a whole folder, and every file in it
        // matches.
        const bool folderOnly = entry.back() == '/';
        full = full.lexically_normal();
        std::string folder, pattern;
        if (folderOnly) {
            folder = full.string();
            pattern = "*";
        } else {
            folder = full.parent_path().string();
            pattern = full.filename().string();
        }
        // Without this step "*.*" would need a dot, so a name such as "README" would not match.
        if (pattern == "*.*")
            pattern = "*";
        if (folder.empty())
            folder = "/";
        search(folder, pattern, recursive);
    }
    return files;
}

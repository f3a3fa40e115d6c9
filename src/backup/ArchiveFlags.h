// Incremental mode. Linux files have no archive attribute; a file counts as changed (its flag
// set) unless the state file holds its inode and status-change time as a backup last saw them.
// Every write, rename or date change updates the status-change time, as every change sets the
// archive attribute, and nothing can set it back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>

namespace BackupInternal {

struct TFlagRecord {
    std::uint64_t Inode = 0;
    std::int64_t Seconds = 0;
    std::int64_t Nanoseconds = 0;
    bool operator==(const TFlagRecord&) const = default;
};

TFlagRecord RecordOf(const struct stat& st);
// The state file's records by path; empty when the file is missing or unreadable.
std::map<std::string, TFlagRecord> LoadFlags(const std::string& file);
bool SaveFlags(const std::string& file, const std::map<std::string, TFlagRecord>& flags);

} // namespace BackupInternal

/*
 * Formats volume numbers, volume prompts and joined paths, gives each error number its fixed text,
 * and converts between Unix time and packed DOS dates in local time.
 */
#include "backup/BackupFormat.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace BackupInternal {

// Pads to at least three digits: 7 gives "007" and 1234 gives "1234".
std::string ThreeDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

std::string DiskPrompt(int number) {
    return "Please insert disk " + std::to_string(number) + " and click OK to continue.";
}

// Adds a slash only when the folder does not already end in one; an empty folder gives "/name".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace BackupInternal

std::string BackupErrorText(int error) {
    switch (error) {
    case beCannotReadFile:
        return "Cannot read file";
    case beOverwriteFailed:
        return "Overwriting file failed";
    case beCannotReadArchive:
        return "Cannot read archive";
    case beCannotWriteArchive:
        return "Cannot write to archive";
    case beInvalidArchiveType:
        return "Invalid archive type";
    case beCompressionError:
        return "Compression error";
    case beCannotCreateFileIDs:
        return "Cannot create temporary file to save the file IDs";
    default:
        return "";
    }
}

// Bits from high to low are years since 1980 (7), month (4), day (5), hour (5), minute (6) and
// seconds halved (5). Example: 2000-01-01 12:00:30 packs as 20<<25 | 1<<21 | 1<<16 | 12<<11 | 15.
// Times before 1980, or where conversion fails, clamp to the earliest date; times past 2107 clamp
// to the latest packable value.
std::int32_t DateTimeToFileDate(std::int64_t unixTime) {
    const time_t t = time_t(unixTime);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_year < 80)
        return (1 << 16) | (1 << 21); // 1980-01-01 00:00:00, the earliest packed date
    if (local.tm_year > 80 + 127)
        return std::int32_t((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) |
                            29u);
    const std::uint32_t packed =
        (std::uint32_t(local.tm_year - 80) << 25) | (std::uint32_t(local.tm_mon + 1) << 21) |
        (std::uint32_t(local.tm_mday) << 16) | (std::uint32_t(local.tm_hour) << 11) |
        (std::uint32_t(local.tm_min) << 5) | std::uint32_t(local.tm_sec / 2);
    return std::int32_t(packed);
}

// Unpacks the same fields. Setting tm_isdst to -1 lets mktime decide daylight saving, and seconds
// come back even because only halves were stored.
std::int64_t FileDateToDateTime(std::int32_t fileDate) {
    const auto d = std::uint32_t(fileDate);
    struct tm local {};
    local.tm_year = int(d >> 25) + 80;
    local.tm_mon = int((d >> 21) & 15) - 1;
    local.tm_mday = int((d >> 16) & 31);
    local.tm_hour = int((d >> 11) & 31);
    local.tm_min = int((d >> 5) & 63);
    local.tm_sec = int(d & 31) * 2;
    local.tm_isdst = -1;
    return std::int64_t(mktime(&local));
}

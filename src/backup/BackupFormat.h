// The parts of the archive format that the writer and the reader share: section signatures,
// special entry names, the bounds a reader enforces, little-endian integers, whole reads and
// writes, and the failures a job raises internally.
#pragma once

#include "platform/PosixFile.h"

#include "backup/Backup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace BackupInternal {

inline constexpr char SigZlib[4] = {'E', 'C', '2', '\0'};
inline constexpr char SigLzrw[4] = {'E', 'C', 'S', '\0'};
inline const std::string FileListName = "FILE:LIST";
inline const std::string NextDiskName = "NEXT:DISK";
// Room kept free at the end of a volume for one whole chunk record and its length.
inline constexpr std::int64_t VolumeMargin = BackupChunkSize + 100;
// Bounds on what an archive can make us allocate.
inline constexpr std::int32_t MaxNameLength = 65536;
inline constexpr std::int32_t MaxTitleLength = 1 << 20;
// Volume numbers are 16-bit where a volume is asked for.
inline constexpr int MaxVolumeNumber = 65535;

// A failure inside a job: the error number, the file it concerns and, when the number says
// too little, why.
struct EBackupJob {
    int Code;
    std::string File;
    std::string Reason = {};
};

// A job that stopped in order (cancelled by a handler or at a volume prompt).
struct EJobCancelled {};

inline void PutInt(std::uint8_t* p, std::int32_t value) {
    const auto v = std::uint32_t(value);
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

inline std::int32_t GetInt(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                        (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}

// "001", "002", ...: the number of a volume in its entry and its file name.
std::string ThreeDigits(int number);
// The prompt for the next volume when the job has no OnNeedDisk handler.
std::string DiskPrompt(int number);
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace BackupInternal

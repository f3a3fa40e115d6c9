// What the archive component needs from the program, for the stand-alone fuzzer build.
#include "backup/BackupPlatform.h"

void BackupProcessMessages() {}
std::string DefaultArchiveFlagsFile() {
    return "/nonexistent/ArchiveFlags.lst";
}
void BackupLog(const std::string&) {}

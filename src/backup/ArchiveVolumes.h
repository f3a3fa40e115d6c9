// The volumes of an archive being replaced: a backup never writes over the archive it
// replaces. Every volume is written beside its final name as "<volume>.new-<pid>-<serial>".
// Once all of them are written and flushed, the first is renamed to
// "<archive>.new-<pid>-<serial>.complete-<last volume>": from that moment the new set is the
// archive. Then the old set's volumes beyond the new set's last are removed, the new volumes
// renamed over the old ones and the first one last.
//
// A program killed on the way leaves either the old archive untouched beside temporary
// volumes, which the next job on the archive removes, or a complete mark, from which the next
// job finishes the renaming. Files of a program still running are left alone.
#pragma once

#include <string>

namespace BackupInternal {

// "<pid>-<serial>": names the temporary volumes of one backup.
std::string NewVolumeSetTag();
std::string TemporaryVolumeName(const std::string& archive, int volume, const std::string& tag);

// Whether the path is a temporary volume or complete mark of the archive (of any backup).
bool IsTemporaryVolume(const std::string& archive, const std::string& path);

// Puts the complete set (volumes 0 to lastVolume, written under the tag) in place of the
// archive. False, with *error saying why, when a step failed: a set that could not be marked
// complete is removed, one that was is finished by the next RecoverVolumes.
bool CommitVolumes(const std::string& archive, const std::string& tag, int lastVolume,
                   std::string* error);

// Removes the temporary volumes of backups whose program ended before completing them, and
// finishes the sets of those that ended after. False, with *error, when that failed.
bool RecoverVolumes(const std::string& archive, std::string* error);

// Removes the temporary volumes of this set (a backup that did not complete).
void DiscardVolumes(const std::string& archive, const std::string& tag, int lastVolume);

// Test hook: with TUNORA_BACKUP_CRASH_AT=N in the environment, the process kills itself at
// the N-th step that changes an archive's files (an open, a write, a flush, a rename, a
// removal), so that tests can stop a backup at each of them.
void ArchiveCrashPoint();

} // namespace BackupInternal

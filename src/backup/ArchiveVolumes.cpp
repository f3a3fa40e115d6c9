/*
 * Commits a multi-volume archive written under temporary names, and recovers sets left by a
 * process that stopped. Each volume is written under its final name plus ".new-" and a tag made of
 * the process id and a serial. CommitVolumes renames the first volume to a name with a complete
 * mark and the last volume number. FinishSet then removes surplus old volumes, renames the rest
 * into place and renames the first volume last. RecoverVolumes finishes marked sets and deletes
 * unmarked sets whose process is gone. ArchiveCrashPoint runs before each step, so the
 * TUNORA_BACKUP_CRASH_AT variable can kill the process at a chosen one.
 */
#include "backup/ArchiveVolumes.h"

#include "backup/BackupFormat.h"
#include "platform/PosixFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace BackupInternal {

namespace {

const std::string TempMark = ".new-";
const std::string CompleteMark = ".complete-";

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/x" gives "/", and a name with no slash gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string VolumeName(const std::string& archive, int volume) {
    return volume == 0 ? archive : TBackupFile::VolumeFileName(archive, volume);
}

std::string CompleteName(const std::string& archive, const std::string& tag, int lastVolume) {
    // Archive "/b/music" with tag "42-0" and last volume 3 gives "/b/music.new-42-0.complete-3".
    return archive + TempMark + tag + CompleteMark + std::to_string(lastVolume);
}

// Takes a run of digits (at most maxDigits) from text at pos; -1 when there is none.
long TakeNumber(const std::string& text, std::size_t& pos, std::size_t maxDigits) {
    const std::size_t start = pos;
    long value = 0;
    // Digits past maxDigits are left in place, so the caller's next check fails on them.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < maxDigits)
        value = value * 10 + (text[pos++] - '0');
    return pos == start ? -1 : value;
}

// What a name beside the archive says as one of its temporary volumes.
struct TTempName {
    int Volume = 0;
    long Pid = 0;
    std::string Tag;
    int LastVolume = -1; // a complete mark: the set's last volume
};

bool ParseTempName(const std::string& archive, const std::string& leaf, TTempName& out) {
    const std::string archiveLeaf = LeafOf(archive);
    const std::string volumeLeaf = LeafOf(TBackupFile::VolumeFileName(archive, 1));
    // Volume 1's leaf without its last three characters, where the number is expected in
    // ThreeDigits form.
    const std::string volumeBase = volumeLeaf.substr(0, volumeLeaf.size() - 3);
    std::size_t pos = 0;
    if (leaf.compare(0, archiveLeaf.size() + TempMark.size(), archiveLeaf + TempMark) == 0) {
        out.Volume = 0;
        pos = archiveLeaf.size() + TempMark.size();
    } else if (leaf.compare(0, volumeBase.size(), volumeBase) == 0) {
        pos = volumeBase.size();
        const std::size_t start = pos;
        const long volume = TakeNumber(leaf, pos, 5);
        // The digits must equal ThreeDigits of their value, so each volume number has one accepted
        // spelling.
        if (volume < 1 || volume > MaxVolumeNumber ||
            leaf.substr(start, pos - start) != ThreeDigits(int(volume)) ||
            leaf.compare(pos, TempMark.size(), TempMark) != 0)
            return false;
        out.Volume = int(volume);
        pos += TempMark.size();
    } else {
        return false;
    }
    // The tag is the process id, "-", then the serial, as NewVolumeSetTag makes it.
    const std::size_t tagStart = pos;
    out.Pid = TakeNumber(leaf, pos, 10);
    if (out.Pid <= 0 || pos >= leaf.size() || leaf[pos] != '-')
        return false;
    ++pos;
    if (TakeNumber(leaf, pos, 10) < 0)
        return false;
    out.Tag = leaf.substr(tagStart, pos - tagStart);
    out.LastVolume = -1;
    if (pos == leaf.size())
        return true;
    // Only the first volume's temporary name may carry a complete mark; any other text after the
    // tag rejects the name.
    if (out.Volume != 0 || leaf.compare(pos, CompleteMark.size(), CompleteMark) != 0)
        return false;
    pos += CompleteMark.size();
    const long last = TakeNumber(leaf, pos, 5);
    if (last < 0 || last > MaxVolumeNumber || pos != leaf.size())
        return false;
    out.LastVolume = int(last);
    return true;
}

// A volume after the first always starts with a data section.
bool IsContinuationVolume(const std::string& path) {
    // O_NONBLOCK keeps the open from blocking on special files such as FIFOs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char signature[4] = {};
    // A missing, short or unreadable file counts as no continuation, which ends the search for
    // surplus volumes.
    const bool ok = ReadFully(fd, signature, 4) == 4 && (std::memcmp(signature, SigZlib, 4) == 0 ||
                                                         std::memcmp(signature, SigLzrw, 4) == 0);
    ::close(fd);
    return ok;
}

bool Fail(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

// The steps after the complete mark; each can be repeated after a stop.
bool FinishSet(const std::string& archive, const std::string& tag, int lastVolume,
               std::string* error) {
    // The old set's volumes past the new set's end, from the highest down, so that a stop on
    // the way leaves a run that the next attempt finds again.
    int top = lastVolume;
    // When the new set ends at volume 2 and the old set had volumes 3 and 4, top becomes 4, and 4
    // then 3 are removed.
    while (top < MaxVolumeNumber && IsContinuationVolume(VolumeName(archive, top + 1)))
        ++top;
    for (int volume = top; volume > lastVolume; --volume) {
        ArchiveCrashPoint();
        const std::string name = VolumeName(archive, volume);
        if (::unlink(name.c_str()) != 0 && errno != ENOENT)
            return Fail(error, "cannot remove " + name);
    }
    for (int volume = lastVolume; volume >= 1; --volume) {
        const std::string temp = TemporaryVolumeName(archive, volume, tag);
        ArchiveCrashPoint();
        // A volume already in place was renamed by an earlier attempt.
        if (::rename(temp.c_str(), VolumeName(archive, volume).c_str()) != 0 && errno != ENOENT)
            return Fail(error, "cannot rename " + temp);
    }
    ArchiveCrashPoint();
    const std::string complete = CompleteName(archive, tag, lastVolume);
    // Until this rename the archive name still holds the old first volume; afterwards no
    // complete-marked name is left for recovery to find.
    if (::rename(complete.c_str(), archive.c_str()) != 0)
        return Fail(error, "cannot rename " + complete);
    // Syncs the folder so the renames persist.
    SyncParentDirectory(archive);
    return true;
}

} // namespace

std::string NewVolumeSetTag() {
    // The serial tells apart sets from one process; being atomic, concurrent callers get distinct
    // tags.
    static std::atomic<unsigned> serial{0};
    return std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
}

std::string TemporaryVolumeName(const std::string& archive, int volume, const std::string& tag) {
    return VolumeName(archive, volume) + TempMark + tag;
}

bool IsTemporaryVolume(const std::string& archive, const std::string& path) {
    TTempName name;
    // Only names in the archive's own folder count.
    return FolderOf(path) == FolderOf(archive) && ParseTempName(archive, LeafOf(path), name);
}

bool CommitVolumes(const std::string& archive, const std::string& tag, int lastVolume,
                   std::string* error) {
    const std::string first = TemporaryVolumeName(archive, 0, tag);
    ArchiveCrashPoint();
    if (::rename(first.c_str(), CompleteName(archive, tag, lastVolume).c_str()) != 0) {
        // Fail reads errno before DiscardVolumes can change it, so the message reports the
        // rename's error.
        Fail(error, "cannot rename " + first);
        DiscardVolumes(archive, tag, lastVolume);
        return false;
    }
    SyncParentDirectory(archive);
    return FinishSet(archive, tag, lastVolume, error);
}

bool RecoverVolumes(const std::string& archive, std::string* error) {
    const std::string folder = FolderOf(archive);
    struct TSet {
        long Pid = 0;
        int LastVolume = -1;
        std::vector<std::string> Names;
    };
    std::map<std::string, TSet> sets;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR || Fail(error, "cannot read " + folder);
    while (const dirent* entry = ::readdir(dir)) {
        TTempName name;
        if (!ParseTempName(archive, entry->d_name, name))
            continue;
        // Names with one tag form one set; only the complete-marked first volume sets LastVolume.
        TSet& set = sets[name.Tag];
        set.Pid = name.Pid;
        set.Names.push_back(folder + "/" + entry->d_name);
        if (name.LastVolume >= 0)
            set.LastVolume = name.LastVolume;
    }
    ::closedir(dir);
    for (const auto& [tag, set] : sets) {
        // Sets of a running process are left alone, this process's own unfinished sets included.
        if (ProcessIsRunning(set.Pid))
            continue;
        if (set.LastVolume >= 0) {
            // A complete-marked set is finished, never deleted; the first failure stops recovery.
            if (!FinishSet(archive, tag, set.LastVolume, error))
                return false;
            continue;
        }
        for (const std::string& name : set.Names) {
            ArchiveCrashPoint();
            if (::unlink(name.c_str()) != 0 && errno != ENOENT)
                return Fail(error, "cannot remove " + name);
        }
    }
    return true;
}

void DiscardVolumes(const std::string& archive, const std::string& tag, int lastVolume) {
    // Removal errors are ignored; volume 0 is the first volume.
    for (int volume = 0; volume <= lastVolume; ++volume)
        ::unlink(TemporaryVolumeName(archive, volume, tag).c_str());
}

void ArchiveCrashPoint() {
    // Read once; unset or non-numeric gives 0, which turns crash points off.
    static const long crashAt = [] {
        const char* value = std::getenv("TUNORA_BACKUP_CRASH_AT");
        return value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    static std::atomic<long> steps{0};
    // Crash points are counted across the process: with a value of 5, the fifth call raises
    // SIGKILL, which cannot be caught, stopping the process at once.
    if (crashAt > 0 && steps.fetch_add(1) + 1 == crashAt)
        ::raise(SIGKILL);
}

} // namespace BackupInternal

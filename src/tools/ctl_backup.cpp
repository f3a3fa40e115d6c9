// tunoractl backup, restore and archive-list: the archive component on the command line.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"
#include "tools/CtlText.h"

#include "backup/Backup.h"
#include "foundation/TunoraUtils.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Joins the non-empty parts with ": ". An error "cannot write" on file "a.txt" with no reason
// gives "cannot write: a.txt"; with no error text at all it starts with "stopped".
std::string Failure(const TBackupFile& archive) {
    std::string text = archive.ErrorString();
    if (text.empty())
        text = "stopped";
    if (!archive.ErrorFileName().empty())
        text += ": " + archive.ErrorFileName();
    if (!archive.ErrorReason().empty())
        text += ": " + archive.ErrorReason();
    return text;
}

// args excludes "backup" itself. The first plain argument is the archive, and every later one is a
// pattern.
void RunBackup(const std::vector<std::string>& args) {
    TBackupFile archive;
    // The file list is written unless --no-file-list turns it off.
    archive.SaveFileID = true;
    std::string archiveName;
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--title") {
            archive.BackupTitle = CtlArgText(OptionValue(args, i));
        } else if (arg == "--level") {
            const std::string level = OptionValue(args, i);
            if (level == "fastest")
                archive.CompressionLevel = clFastest;
            else if (level == "none")
                archive.CompressionLevel = clNone;
            else if (level == "default")
                archive.CompressionLevel = clDefault;
            else if (level == "max")
                archive.CompressionLevel = clMax;
            else
                throw ECtlUsage("unknown level " + level);
        } else if (arg == "--max-size") {
            long long size = 0;
            // The range is 0 to 2147483647 so that the value fits MaxSize's int32.
            if (!TryStrToInt(OptionValue(args, i), size) || size < 0 || size > 0x7FFFFFFF)
                throw ECtlUsage("--max-size needs a byte count up to 2147483647");
            archive.MaxSize = std::int32_t(size);
        } else if (arg == "--incremental") {
            archive.SetBackupMode(bmIncremental);
        } else if (arg == "--no-file-list") {
            archive.SaveFileID = false;
        } else if (arg == "--lzrw1kh") {
            archive.WriteLzrw1kh = true;
        } else if (arg.rfind("--", 0) == 0) {
            throw ECtlUsage("unknown option " + arg);
        } else if (archiveName.empty()) {
            archiveName = arg;
        } else if (SameText(arg, "/s") && !patterns.empty()) {
            patterns.back() += " /s";
        } else {
            patterns.push_back(arg);
        }
    }
    if (archiveName.empty() || patterns.empty())
        throw ECtlUsage("backup needs an archive and at least one file pattern");
    // Patterns that match nothing are a mistake, not an empty backup to put in place of the
    // last one. (Files matched but unchanged since an incremental backup are not: that
    // archive is empty by right.)
    TBackupFile probe;
    // The patterns are expanded before Backup runs, so an archive that already exists is not
    // replaced when nothing matches.
    if (probe.ExpandPatterns(patterns).empty())
        throw ECtlFailure("no file matches the patterns; " + archiveName + " was left as it was");

    TCtlProgress bar;
    // The callback only draws the bar; its last argument is never set, so it never stops the work.
    archive.OnProgress = [&](TBackupFile*, const std::string& name, int percent, bool&) {
        bar.Show(percent, name);
    };
    // Volumes are files side by side: each new one is created without asking.
    archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    // Errors are not handled as they happen; Failure reads them from the archive afterwards.
    archive.OnError = [](TBackupFile*, int, const std::string&) {};
    const bool ok = archive.Backup(archiveName, patterns);
    // The bar is wiped before the summary or the error, so either starts at the beginning of the
    // line.
    bar.Done();
    if (!ok)
        throw ECtlFailure(Failure(archive));
    // One entry is subtracted from FilesDone when the file list is saved. VolumeNumber counts from
    // 0, so 0 prints "1 volume".
    std::cout << archive.FilesDone() - (archive.SaveFileID ? 1 : 0) << " files, "
              << archive.TotalBytes() << " bytes, " << archive.VolumeNumber() + 1
              << (archive.VolumeNumber() ? " volumes\n" : " volume\n");
}

// The first plain argument is the archive and an optional second is the destination; more than two
// is a usage error.
void RunRestore(const std::vector<std::string>& args) {
    TBackupFile archive;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--mode") {
            const std::string mode = OptionValue(args, i);
            if (mode == "all")
                archive.RestoreMode = rmAll;
            else if (mode == "no-overwrite")
                archive.RestoreMode = rmNoOverwrite;
            else if (mode == "newer")
                archive.RestoreMode = rmNewer;
            else if (mode == "existing")
                archive.RestoreMode = rmExisting;
            else if (mode == "existing-newer")
                archive.RestoreMode = rmExistingNewer;
            else
                throw ECtlUsage("unknown mode " + mode);
        } else if (arg == "--full-path") {
            archive.RestoreFullPath = true;
        } else if (arg.rfind("--", 0) == 0) {
            throw ECtlUsage("unknown option " + arg);
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty() || names.size() > 2)
        throw ECtlUsage("restore needs an archive and at most one destination folder");
    const std::string& archiveName = names[0];
    // Recovery runs before the readability check, so it can act on the archive before it is
    // opened.
    TBackupFile::RecoverArchive(archiveName);
    if (::access(archiveName.c_str(), R_OK) != 0)
        throw ECtlFailure("cannot open " + archiveName);

    TCtlProgress bar;
    archive.OnProgress = [&](TBackupFile*, const std::string& name, int percent, bool&) {
        bar.Show(percent, name);
    };
    std::string missingVolume;
    // Asked for another volume, the callback continues only when that volume's file is readable.
    // Otherwise it records the name and stops, and that name is reported ahead of the archive's
    // own error.
    archive.OnNeedDisk = [&](TBackupFile*, std::uint16_t disk, bool& cont) {
        const std::string volume = TBackupFile::VolumeFileName(archiveName, disk);
        cont = ::access(volume.c_str(), R_OK) == 0;
        if (!cont)
            missingVolume = volume;
    };
    archive.OnError = [](TBackupFile*, int, const std::string&) {};
    // With no destination an empty folder is passed, which the usage describes as restoring to the
    // archived paths.
    const bool ok = archive.Restore(archiveName, names.size() > 1 ? names[1] : "");
    bar.Done();
    if (!missingVolume.empty())
        throw ECtlFailure("missing volume " + missingVolume);
    if (!ok)
        throw ECtlFailure(Failure(archive));
    std::cout << archive.FilesDone() << " files restored\n";
}

// Converts the archive's file date through FileDateToDateTime to local time, as
// YYYY-MM-DDTHH:MM:SS with no zone.
std::string IsoDate(std::int32_t fileDate) {
    const time_t t = time_t(FileDateToDateTime(fileDate));
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

TUNORACTL_COMMAND("backup",
                  "backup ARCHIVE PATTERN [/s] [PATTERN [/s]]... [--title T] "
                  "[--level fastest|none|default|max]\n"
                  "       [--max-size BYTES] [--incremental] [--no-file-list] [--lzrw1kh]",
                  "write the files matching each PATTERN (wildcards; /s: subfolders too) into an "
                  "archive",
                  [](const std::vector<std::string>& args) {
                      RunBackup(args);
                      return 0;
                  });

TUNORACTL_COMMAND("restore",
                  "restore ARCHIVE [DEST] [--mode all|no-overwrite|newer|existing|existing-newer] "
                  "[--full-path]",
                  "restore an archive's files into DEST, or to their archived paths",
                  [](const std::vector<std::string>& args) {
                      RunRestore(args);
                      return 0;
                  });

TUNORACTL_COMMAND("archive-list", "archive-list ARCHIVE",
                  "list an archive's entries: name, date and unpacked size, tab-separated",
                  [](const std::vector<std::string>& args) {
                      // Takes exactly one archive; the same recovery and readability check as
                      // restore follow.
                      if (args.size() != 1)
                          throw ECtlUsage("archive-list needs one archive");
                      TBackupFile::RecoverArchive(args[0]);
                      if (::access(args[0].c_str(), R_OK) != 0)
                          throw ECtlFailure("cannot open " + args[0]);
                      TBackupFile archive;
                      std::vector<TArchiveEntry> entries;
                      const bool ok = archive.ArchiveList(args[0], entries);
                      // Entries read before a failure are still printed, and the failure is thrown
                      // after them.
                      for (const auto& entry : entries)
                          std::cout << entry.Name << '\t' << IsoDate(entry.FileDate) << '\t'
                                    << entry.Size << '\n';
                      if (!ok)
                          throw ECtlFailure(Failure(archive));
                      return 0;
                  });

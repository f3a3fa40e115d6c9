// tunoractl backup, restore and archive-list on real folders.
#include "backup/Backup.h"
#include "backup/support/BackupTestSupport.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

using testing::HasSubstr;

namespace {

// Fixture giving each test a scratch folder holding a four-file music tree: albums.fdb (70000
// random bytes), index.idx (30000 'i' bytes), and sub/notes.txt and sub/cover.bmp (a few bytes
// each).
class CtlBackupTest : public testing::Test {
protected:
    // Runs tunoractl with its own data folder; standard error is kept apart from the output.
    int Ctl(const std::string& args, std::string* out = nullptr) {
        // Passing --home inside the scratch folder keeps each run's own data there. Standard error
        // goes to a file, so the captured output holds only standard output.
        const std::string command = std::string(TUNORACTL_EXE) + " --home " +
                                    ShellQuote(Dir / "home") + " " + args + " 2>" +
                                    ShellQuote(Dir / "stderr.txt");
        const int status = RunCommand(command, out);
        // Err is overwritten on every call, so it always holds the standard error of the latest
        // Ctl run only.
        Err = ReadBytes(Dir / "stderr.txt");
        return status;
    }
    // Quotes a path inside the scratch folder for use on the shell command line.
    std::string Q(const std::string& name) const { return ShellQuote(Dir / name); }
    // Runs tunoractl without a shell, with additions to its environment.
    TProcessResult Run(const std::vector<std::string>& args, const TEnvironment& env = {}) {
        // Goes through TCtl with the same --home folder as Ctl, so both ways of running the tool
        // share one data folder.
        return TCtl(Dir / "home")(args, env);
    }

    void SetUp() override {
        WriteBytes(Dir / "music/albums.fdb", RandomBytes(70000, 2));
        WriteBytes(Dir / "music/index.idx", std::string(30000, 'i'));
        WriteBytes(Dir / "music/sub/notes.txt", "notes");
        WriteBytes(Dir / "music/sub/cover.bmp", "BM");
        // The fixed modification time lets the listing test predict the date column for index.idx.
        SetFileTime(Dir / "music/index.idx", 1500000000);
    }

    TScratchDir Dir;
    std::string Err;
};

TEST_F(CtlBackupTest, BackupListAndRestoreAFolder) {
    std::string out;
    ASSERT_EQ(Ctl("backup " + Q("a.fbk") + " " + Q("music/*") + " /s " + Q("music/sub/*.txt") +
                      " --title Mine --level max",
                  &out),
              0)
        << Err;
    EXPECT_THAT(out, testing::MatchesRegex("4 files, [0-9]+ bytes, 1 volume\n"));
    // The output is captured rather than shown on a terminal, so standard error must stay empty.
    EXPECT_EQ(Err, ""); // no progress bar without a terminal

    ASSERT_EQ(Ctl("archive-list " + Q("a.fbk"), &out), 0) << Err;
    // archive-list prints the stored time in local time, so the expected date is built the same
    // way from 1500000000.
    char date[32];
    const time_t t = 1500000000;
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_THAT(out, testing::StartsWith("FILE:LIST\t"));
    EXPECT_THAT(out, HasSubstr(Dir / "music/index.idx" + "\t" + date + "\t30000\n"));
    EXPECT_THAT(out, HasSubstr(Dir / "music/sub/notes.txt" + "\t"));
    // Five lines: the FILE:LIST header plus one line for each of the four files.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);

    // Without --full-path every file lands directly in the destination, so the names from both
    // folders end up side by side.
    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("flat"), &out), 0) << Err;
    EXPECT_EQ(out, "4 files restored\n");
    EXPECT_THAT(FolderNames(Dir / "flat"),
                testing::ElementsAre("albums.fdb", "cover.bmp", "index.idx", "notes.txt"));

    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("deep") + " --full-path"), 0) << Err;
    // With --full-path the absolute source path is rebuilt under the destination, so Dir.Path()
    // appears inside "deep".
    EXPECT_EQ(ReadBytes(Dir / ("deep" + Dir.Path() + "/music/sub/notes.txt")), "notes");

    // The destination copy is now newer than the archived one, so "--mode newer" must leave it
    // untouched.
    WriteBytes(Dir / "flat/notes.txt", "newer copy");
    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("flat") + " --mode newer", &out), 0) << Err;
    EXPECT_EQ(ReadBytes(Dir / "flat/notes.txt"), "newer copy");
}

TEST_F(CtlBackupTest, VolumesIncrementalAndLzrw) {
    std::string out;
    // A 40000-byte limit cannot hold the 70000 random bytes of albums.fdb, which barely compress.
    // That forces a second volume named v.001.
    ASSERT_EQ(Ctl("backup " + Q("v.fbk") + " " + Q("music/*") + " /s --max-size 40000 --lzrw1kh " +
                      "--incremental --no-file-list",
                  &out),
              0)
        << Err;
    EXPECT_THAT(out, HasSubstr("4 files"));
    EXPECT_TRUE(PathExists(Dir / "v.001"));
    ASSERT_EQ(Ctl("restore " + Q("v.fbk") + " " + Q("out"), &out), 0) << Err;
    EXPECT_EQ(ReadBytes(Dir / "out/albums.fdb"), ReadBytes(Dir / "music/albums.fdb"));

    // Nothing changed since: an incremental backup takes no file.
    ASSERT_EQ(Ctl("backup " + Q("w.fbk") + " " + Q("music/*") + " /s --incremental", &out), 0)
        << Err;
    // The earlier incremental run of the same files leaves nothing to take, and that still counts
    // as success.
    EXPECT_THAT(out, testing::StartsWith("0 files"));

    // Deleting the second volume makes the restore stop with status 1. Files read from the first
    // volume before the gap may already be written, so at most three are allowed.
    std::remove((Dir / "v.001").c_str());
    EXPECT_EQ(Ctl("restore " + Q("v.fbk") + " " + Q("out2")), 1);
    EXPECT_THAT(Err, HasSubstr("missing volume " + Dir / "v.001"));
    EXPECT_TRUE(FolderNames(Dir / "out2").size() <= 3);
}

// Arguments the tool rejects while parsing give status 2. Failures found while working give status
// 1.
TEST_F(CtlBackupTest, UsageErrorsAndFailures) {
    struct {
        std::string Args;
        int Status;
        std::string Message;
    } const cases[] = {
        {"backup " + Q("x.fbk"), 2, "at least one file pattern"},
        {"backup " + Q("x.fbk") + " " + Q("music/*") + " --level best", 2, "unknown level best"},
        {"backup " + Q("x.fbk") + " " + Q("music/*") + " --max-size -1", 2, "--max-size"},
        {"backup " + Q("none/x.fbk") + " " + Q("music/*"), 1, "Cannot write to archive"},
        {"restore", 2, "restore needs an archive"},
        {"restore " + Q("x.fbk") + " --mode sometimes", 2, "unknown mode"},
        {"restore " + Q("missing.fbk"), 1, "cannot open"},
        {"archive-list " + Q("music/index.idx"), 1, "Cannot read archive"},
        {"backup " + Q("x.fbk") + " " + Q("music/*") + " --max-size 50", 1,
         "smallest volume size for these files is"},
        {"backup " + Q("music") + " " + Q("music/*"), 1, "it is a folder"},
    };
    for (const auto& c : cases) {
        // The failing arguments are streamed with both checks, so a failed expectation shows which
        // case broke.
        EXPECT_EQ(Ctl(c.Args), c.Status) << c.Args;
        EXPECT_THAT(Err, HasSubstr(c.Message)) << c.Args;
    }
}

// A backup whose patterns match nothing fails with status 1 and must leave an existing archive
// byte for byte as it was.
TEST_F(CtlBackupTest, PatternsMatchingNothingLeaveTheArchive) {
    ASSERT_EQ(Ctl("backup " + Q("a.fbk") + " " + Q("music/*")), 0) << Err;
    const std::string previous = ReadBytes(Dir / "a.fbk");
    for (const std::string& patterns :
         {Q("music/*.none"), Q("nowhere/*") + " /s", Q("music/*.none") + " " + Q("music/x*")}) {
        EXPECT_EQ(Ctl("backup " + Q("a.fbk") + " " + patterns), 1) << patterns;
        EXPECT_THAT(Err, HasSubstr("no file matches")) << patterns;
        EXPECT_EQ(ReadBytes(Dir / "a.fbk"), previous);
    }
    // An incremental backup of files that did not change is empty by right.
    ASSERT_EQ(Ctl("backup " + Q("i.fbk") + " " + Q("music/*") + " --incremental"), 0) << Err;
    EXPECT_EQ(Ctl("backup " + Q("i.fbk") + " " + Q("music/*") + " --incremental"), 0) << Err;
}

TEST_F(CtlBackupTest, NoVolumeExceedsTheMaximumSize) {
    // Each limit must split the files into more than ten volumes, and each volume file must be at
    // most that many bytes.
    for (const char* limit : {"8000", "1000"}) {
        ASSERT_EQ(Ctl("backup " + Q("v.fbk") + " " + Q("music/*") + " /s --max-size " + limit), 0)
            << Err;
        const std::vector<std::string> volumes = VolumeSet(Dir / "v.fbk");
        EXPECT_GT(volumes.size(), 10u);
        for (const std::string& name : volumes)
            EXPECT_LE(fs::file_size(name), std::uintmax_t(std::stoi(limit))) << name;
        // Each limit restores into its own folder (out8000, out1000), so one round cannot hide a
        // failure of the other.
        ASSERT_EQ(Ctl("restore " + Q("v.fbk") + " " + Q(std::string("out") + limit)), 0) << Err;
        EXPECT_EQ(ReadBytes(Dir / (std::string("out") + limit + "/albums.fdb")),
                  ReadBytes(Dir / "music/albums.fdb"));
    }
}

// Archives whose volumes name a volume already read, or one past 16 bits, fail at once
// instead of reading forever.
TEST_F(CtlBackupTest, VolumeChainsThatLoopFail) {
    const std::int32_t date = DateTimeToFileDate(1500000000);
    // Builds a continuation volume: a raw four-byte marker, the zlib-compressed data, a zero
    // integer, then "NEXT:DISK" followed by the number of the volume said to come next.
    const auto continuation = [](const std::string& data, const std::string& next) {
        return TArchiveBytes()
            .Raw(std::string("EC2\0", 4))
            .Text(ZlibCompress(data))
            .Int(0)
            .Text("NEXT:DISK" + next)
            .Bytes();
    };
    // Builds the first volume: a header, one zlib entry for /x/a.txt, and then the NEXT:DISK link
    // to the volume given.
    const auto first = [&](const std::string& next) {
        return TArchiveBytes()
            .Header("t", 15, 1)
            .ZlibEntry("/x/a.txt", date, "aaaaa")
            .Text("NEXT:DISK" + next)
            .Bytes();
    };
    struct {
        const char* Name;
        std::map<std::string, std::string> Files; // by extension
        std::string Message;
    } const cases[] = {
        {"NamesItself",
         {{"fbk", first("001")}, {"001", continuation("bbbbb", "001")}},
         "volume 1 names volume 1 as the next one"},
        {"TurnsBack",
         {{"fbk", first("001")},
          {"001", continuation("bbbbb", "002")},
          {"002", continuation("ccccc", "001")}},
         "volume 2 names volume 1 as the next one"},
        {"BeyondSixteenBits",
         {{"fbk", first("65537")}, {"001", continuation("bbbbb", "001")}},
         "volume number 65537 is beyond 65535"},
    };
    for (const auto& c : cases) {
        // Each case gets its own subfolder. The base ends in "c.", so the extensions give c.fbk,
        // c.001 and c.002.
        const std::string base = Dir / (std::string(c.Name) + "/c.");
        for (const auto& [extension, bytes] : c.Files)
            WriteBytes(base + extension, bytes);
        // Both commands follow the volume chain, so each must notice the loop or the out-of-range
        // number.
        for (const std::string command : {"restore", "archive-list"}) {
            SCOPED_TRACE(std::string(c.Name) + " " + command);
            const std::string args = command + " " + ShellQuote(base + "fbk") +
                                     (command == "restore" ? " " + ShellQuote(base + "out") : "");
            // A loop would run until the time-out (status 124).
            EXPECT_EQ(RunCommand("timeout 60 " + std::string(TUNORACTL_EXE) + " --home " +
                                 ShellQuote(Dir / "home") + " " + args + " 2>" +
                                 ShellQuote(Dir / "stderr.txt")),
                      1);
            EXPECT_THAT(ReadBytes(Dir / "stderr.txt"), HasSubstr(c.Message));
        }
    }
}

// A backup over an earlier archive, killed at each step that changes the archive's files
// (the test hook TUNORA_BACKUP_CRASH_AT), leaves the earlier archive or the new one whole;
// what it left beside them goes with the next job on the archive.
struct TKillCase {
    const char* Name;
    // Size in bytes of album.fdb in the earlier generation. notes.txt gets a third of it.
    std::size_t OldSize;
    std::string OldLimit; // "" for one volume
    std::size_t NewSize;
    std::string NewLimit;
};
// Lets googletest print a case by its name alone.
void PrintTo(const TKillCase& c, std::ostream* os) {
    *os << c.Name;
}

// Fixture that writes two generations of music files and saves or replaces the whole archive
// folder, so a killed backup can be replayed from the same starting state.
class KilledBackupTest : public CtlBackupTest, public testing::WithParamInterface<TKillCase> {
protected:
    using TFiles = std::map<std::string, std::string>;
    // With size 60000 and seed 1, this gives 60000 random bytes, 20000 'b' characters and
    // "generation 1", so two generations always differ.
    static TFiles Generation(std::size_t size, unsigned seed) {
        return {{"album.fdb", RandomBytes(size, seed)},
                {"notes.txt", std::string(size / 3, char('a' + seed))},
                {"small.txt", "generation " + std::to_string(seed)}};
    }
    // The folder is cleared first, so no file from an earlier generation is picked up by the
    // pattern.
    void Put(const TFiles& files) {
        fs::remove_all(Dir / "music");
        for (const auto& [name, bytes] : files)
            WriteBytes(Dir / ("music/" + name), bytes);
    }
    // Puts back an exact snapshot of the archive folder, removing any file outside the snapshot.
    void PutArchive(const TFiles& files) {
        fs::remove_all(Dir / "arc");
        for (const auto& [name, bytes] : files)
            WriteBytes(Dir / ("arc/" + name), bytes);
    }
    TProcessResult Backup(const std::string& limit, const TEnvironment& env = {}) {
        std::vector<std::string> args{"backup", Dir / "arc/A.FBK", Dir / "music/*"};
        if (!limit.empty())
            args.insert(args.end(), {"--max-size", limit});
        return Run(args, env);
    }
    // Restores into a fresh folder and expects success. If no folder was made, the result is an
    // empty map.
    TFiles Restored() {
        const std::string dest = Dir / "dest";
        fs::remove_all(dest);
        const TProcessResult restore = Run({"restore", Dir / "arc/A.FBK", dest});
        EXPECT_EQ(restore.ExitCode, 0) << restore.Err;
        return PathExists(dest) ? FolderFiles(dest) : TFiles{};
    }
};

// First records the file names of a finished old archive and a finished new one, and checks that
// each restores. Then every kill step is started from the saved old archive.
TEST_P(KilledBackupTest, AtEveryStepTheOldArchiveOrTheNewOneIsWhole) {
    const TKillCase& c = GetParam();
    const TFiles oldFiles = Generation(c.OldSize, 1);
    const TFiles newFiles = Generation(c.NewSize, 2);
    Put(oldFiles);
    fs::create_directories(Dir / "arc");
    ASSERT_EQ(Backup(c.OldLimit).ExitCode, 0);
    const TFiles oldSet = FolderFiles(Dir / "arc");
    const std::vector<std::string> oldNames = FolderNames(Dir / "arc");
    Put(newFiles);
    ASSERT_EQ(Backup(c.NewLimit).ExitCode, 0);
    const std::vector<std::string> newNames = FolderNames(Dir / "arc");
    ASSERT_EQ(Restored(), newFiles);
    // Writing back the saved bytes must bring back the old archive exactly, or the replays below
    // would not start from it.
    PutArchive(oldSet);
    ASSERT_EQ(FolderNames(Dir / "arc"), oldNames);
    ASSERT_EQ(Restored(), oldFiles);

    int oldKept = 0, newWhole = 0, leftovers = 0;
    bool completed = false;
    // The crash step rises until a run gets through with no kill. That completed run ends the
    // loop, and 199 steps is the upper bound.
    for (int step = 1; !completed && step < 200; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        PutArchive(oldSet);
        const TProcessResult run =
            Backup(c.NewLimit, {{"TUNORA_BACKUP_CRASH_AT", std::to_string(step)}});
        completed = run.ExitCode == 0;
        if (!completed) {
            // A run that did not finish must have been stopped by the kill hook, not by some other
            // error.
            ASSERT_EQ(run.Signal, SIGKILL) << run.Err;
        }
        const std::vector<std::string> left = FolderNames(Dir / "arc");
        // Counts kills that left files matching neither finished archive, so the cleanup checks
        // below are exercised.
        if (left != oldNames && left != newNames)
            ++leftovers;
        // Snapshot taken before reading, because restore and archive-list may remove or finish
        // what the killed run left.
        const TFiles killedState = FolderFiles(Dir / "arc");

        // Read back: the earlier files or the new ones, whole, and nothing else left beside.
        const TFiles restored = Restored();
        ASSERT_TRUE(restored == oldFiles || restored == newFiles);
        (restored == oldFiles ? oldKept : newWhole) += 1;
        EXPECT_EQ(Run({"archive-list", Dir / "arc/A.FBK"}).ExitCode, 0);
        const std::vector<std::string> read = FolderNames(Dir / "arc");
        // Once the archive has been read, the folder must again match one of the two finished
        // archives.
        ASSERT_TRUE(read == oldNames || read == newNames) << testing::PrintToString(read);

        // The next backup after the same kill removes or finishes what the killed one left.
        PutArchive(killedState);
        ASSERT_EQ(Backup(c.NewLimit).ExitCode, 0);
        EXPECT_EQ(FolderNames(Dir / "arc"), newNames);
        EXPECT_EQ(Restored(), newFiles);
    }
    EXPECT_TRUE(completed);
    // These minimums show the kills landed both before and after the switch to the new archive,
    // and that several of them left extra files behind.
    EXPECT_GT(oldKept, 3);
    EXPECT_GT(newWhole, 1);
    EXPECT_GT(leftovers, 2);
}

// The cases cover one volume both times, more volumes, fewer volumes, and volumes replaced by one.
INSTANTIATE_TEST_SUITE_P(Sets, KilledBackupTest,
                         testing::Values(TKillCase{"OneVolume", 60000, "", 80000, ""},
                                         TKillCase{"MoreVolumes", 40000, "40000", 120000, "40000"},
                                         TKillCase{"FewerVolumes", 120000, "40000", 40000, "40000"},
                                         TKillCase{"OneAfterVolumes", 120000, "40000", 60000, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Kills a real backup at moments spread across its measured run time, instead of at hook steps.
TEST_F(KilledBackupTest, KilledAtVariedMomentsTheOldArchiveOrTheNewOneIsWhole) {
    const TFiles oldFiles = Generation(1500000, 3);
    const TFiles newFiles = Generation(2000000, 4);
    int oldKept = 0, newWhole = 0;
    for (const std::string limit : {"", "300000"}) {
        // How long a whole backup takes here: the kills fall across that time.
        Put(newFiles);
        PutArchive({});
        fs::create_directories(Dir / "arc");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Backup(limit).ExitCode, 0);
        const auto whole = std::chrono::steady_clock::now() - start;
        Put(oldFiles);
        ASSERT_EQ(Backup(limit).ExitCode, 0);
        const TFiles oldSet = FolderFiles(Dir / "arc");
        Put(newFiles);
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("limit " + limit + ", round " + std::to_string(round));
            PutArchive(oldSet);
            std::vector<std::string> argv =
                TCtl(Dir / "home").Argv({"backup", Dir / "arc/A.FBK", Dir / "music/*"});
            if (!limit.empty())
                argv.insert(argv.end(), {"--max-size", limit});
            TChildProcess backup(argv);
            // Round 0 kills at 3/11 of the measured time and round 7 at 10/11, so the kills spread
            // across the run.
            std::this_thread::sleep_for(whole * (round + 3) / 11);
            backup.Signal(SIGKILL);
            ASSERT_TRUE(backup.Wait(std::chrono::seconds(20)));
            const TFiles restored = Restored();
            ASSERT_TRUE(restored == oldFiles || restored == newFiles);
            (restored == oldFiles ? oldKept : newWhole) += 1;
        }
    }
    // Which one depends on the moment; both are whole.
    EXPECT_EQ(oldKept + newWhole, 16);
}

// A restore killed while writing a file leaves its temporary file; the next restore into
// that folder removes it.
TEST_F(CtlBackupTest, NextRestoreRemovesWhatAKilledOneLeft) {
    // 24 MiB of random data stored with "--level none" keeps the restore writing long enough to be
    // killed midway.
    WriteBytes(Dir / "big/big.bin", RandomBytes(24 << 20, 9));
    ASSERT_EQ(Ctl("backup " + Q("b.fbk") + " " + Q("big/*") + " --level none"), 0) << Err;
    const std::string dest = Dir / "dest";
    // Lists destination names ending in ".part", the five-character suffix of a file still being
    // written.
    const auto parts = [&] {
        std::vector<std::string> found;
        if (PathExists(dest))
            for (const std::string& name : FolderNames(dest))
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
                    found.push_back(name);
        return found;
    };
    bool killedWhileWriting = false;
    for (int attempt = 0; attempt < 5 && !killedWhileWriting; ++attempt) {
        TChildProcess restore(TCtl(Dir / "home").Argv({"restore", Dir / "b.fbk", dest}));
        // Polls every 200 microseconds until a .part file appears or the restore exits.
        while (restore.Running() && parts().empty())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        restore.Signal(SIGKILL);
        ASSERT_TRUE(restore.Wait(std::chrono::seconds(20)));
        // If the restore finished before a .part file was seen, it tries again, up to five
        // attempts.
        killedWhileWriting = !parts().empty();
    }
    ASSERT_TRUE(killedWhileWriting);
    ASSERT_EQ(Ctl("restore " + Q("b.fbk") + " " + Q("dest")), 0) << Err;
    // The next restore into the same folder removes the leftover .part file and leaves only the
    // finished file.
    EXPECT_THAT(FolderNames(dest), testing::ElementsAre("big.bin"));
}

} // namespace

// tunoractl backup, restore and archive-list on real folders.
#include "backup/Backup.h"
#include "backup/support/BackupTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

using testing::HasSubstr;

namespace {

class CtlBackupTest : public testing::Test {
protected:
    // Runs tunoractl with its own data folder; standard error is kept apart from the output.
    int Ctl(const std::string& args, std::string* out = nullptr) {
        const std::string command = std::string(TUNORACTL_EXE) + " --home " +
                                    ShellQuote(Dir / "home") + " " + args + " 2>" +
                                    ShellQuote(Dir / "stderr.txt");
        const int status = RunCommand(command, out);
        Err = ReadBytes(Dir / "stderr.txt");
        return status;
    }
    std::string Q(const std::string& name) const { return ShellQuote(Dir / name); }

    void SetUp() override {
        WriteBytes(Dir / "music/albums.fdb", RandomBytes(70000, 2));
        WriteBytes(Dir / "music/index.idx", std::string(30000, 'i'));
        WriteBytes(Dir / "music/sub/notes.txt", "notes");
        WriteBytes(Dir / "music/sub/cover.bmp", "BM");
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
    EXPECT_EQ(Err, ""); // no progress bar without a terminal

    ASSERT_EQ(Ctl("archive-list " + Q("a.fbk"), &out), 0) << Err;
    char date[32];
    const time_t t = 1500000000;
    struct tm local {};
    localtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_THAT(out, testing::StartsWith("FILE:LIST\t"));
    EXPECT_THAT(out, HasSubstr(Dir / "music/index.idx" + "\t" + date + "\t30000\n"));
    EXPECT_THAT(out, HasSubstr(Dir / "music/sub/notes.txt" + "\t"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);

    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("flat"), &out), 0) << Err;
    EXPECT_EQ(out, "4 files restored\n");
    EXPECT_THAT(FolderNames(Dir / "flat"),
                testing::ElementsAre("albums.fdb", "cover.bmp", "index.idx", "notes.txt"));

    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("deep") + " --full-path"), 0) << Err;
    EXPECT_EQ(ReadBytes(Dir / ("deep" + Dir.Path() + "/music/sub/notes.txt")), "notes");

    WriteBytes(Dir / "flat/notes.txt", "newer copy");
    ASSERT_EQ(Ctl("restore " + Q("a.fbk") + " " + Q("flat") + " --mode newer", &out), 0) << Err;
    EXPECT_EQ(ReadBytes(Dir / "flat/notes.txt"), "newer copy");
}

TEST_F(CtlBackupTest, VolumesIncrementalAndLzrw) {
    std::string out;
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
    EXPECT_THAT(out, testing::StartsWith("0 files"));

    std::remove((Dir / "v.001").c_str());
    EXPECT_EQ(Ctl("restore " + Q("v.fbk") + " " + Q("out2")), 1);
    EXPECT_THAT(Err, HasSubstr("missing volume " + Dir / "v.001"));
    EXPECT_TRUE(FolderNames(Dir / "out2").size() <= 3);
}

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ctl(c.Args), c.Status) << c.Args;
        EXPECT_THAT(Err, HasSubstr(c.Message)) << c.Args;
    }
}

} // namespace

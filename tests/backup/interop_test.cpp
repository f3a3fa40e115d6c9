// Archives exchanged with an independent reader and writer (tests/backup/fbk.py).
#include "backup/Backup.h"
#include "backup/support/BackupTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Path of the independent Python reader and writer, run with the system interpreter.
const std::string Script = std::string(TUNORA_SOURCE_DIR) + "/tests/backup/fbk.py";

struct TSample {
    std::string Name;
    std::string Data;
};

// Rebuilt on each call with a fixed seed for the random bytes, so the files written and the files
// checked always match. The set covers an empty file, about 90000 bytes of repetitive text,
// incompressible bytes and a long run of zeros.
std::vector<TSample> Samples() {
    std::string text;
    for (int i = 0; text.size() < 90000; ++i)
        text += "DISCID=" + std::to_string(i * 31337) + "\r\nDTITLE=Artist / Album " +
                std::to_string(i % 13) + "\r\n";
    return {{"empty.dat", ""},
            {"text.txt", text},
            {"random.bin", RandomBytes(50000, 21)},
            {"zeros.bin", std::string(70000, '\0')}};
}

// The parameter chooses one volume (false) or volumes split at 40000 bytes (true).
class InteropTest : public testing::TestWithParam<bool> {
protected:
    std::vector<std::string> WriteSamples() {
        std::vector<std::string> paths;
        for (const auto& s : Samples()) {
            paths.push_back(Dir / ("src/" + s.Name));
            WriteBytes(paths.back(), s.Data);
            // A fixed modification time, so that ExpectSamplesIn can check that it came through
            // the archive.
            SetFileTime(paths.back(), 1500000000);
        }
        return paths;
    }
    void ExpectSamplesIn(const std::string& folder) {
        for (const auto& s : Samples()) {
            EXPECT_EQ(ReadBytes(folder + "/" + s.Name), s.Data) << s.Name;
            EXPECT_EQ(FileTime(folder + "/" + s.Name), 1500000000) << s.Name;
        }
    }
    TScratchDir Dir;
};

TEST_P(InteropTest, IndependentWriterArchivesRestore) {
    const bool volumes = GetParam();
    std::string command = "/usr/bin/python3 " + ShellQuote(Script) + " write " +
                          ShellQuote(Dir / "py.fbk") + (volumes ? " --max-size 40000" : "");
    for (const auto& path : WriteSamples())
        command += " " + ShellQuote(path);
    ASSERT_EQ(RunCommand(command), 0);
    // With 40000-byte volumes the samples must reach volume 002, which shows the split really
    // happened.
    if (volumes) {
        ASSERT_TRUE(PathExists(Dir / "py.002"));
    }
    TBackupFile archive;
    archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(archive.Restore(Dir / "py.fbk", Dir / "out"));
    ExpectSamplesIn(Dir / "out");
}

TEST_P(InteropTest, IndependentReaderReadsOurArchives) {
    WriteSamples();
    // Each codec writes its own archive and extracts into its own folder, named zlib or lzrw.
    for (bool lzrw : {false, true}) {
        TBackupFile archive;
        archive.CompressionLevel = clMax;
        archive.WriteLzrw1kh = lzrw;
        archive.SaveFileID = true;
        archive.MaxSize = GetParam() ? 40000 : 0;
        archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
        ASSERT_TRUE(archive.Backup(Dir / "ours.fbk", {Dir / "src/*"}));
        const std::string out = Dir / (lzrw ? "lzrw" : "zlib");
        std::string listing;
        ASSERT_EQ(RunCommand("/usr/bin/python3 " + ShellQuote(Script) + " extract " +
                                 ShellQuote(Dir / "ours.fbk") + " " + ShellQuote(out),
                             &listing),
                  0);
        // The reader's output must begin with its FILE:LIST line.
        EXPECT_THAT(listing, testing::StartsWith("FILE:LIST\t"));
        ExpectSamplesIn(out);
    }
}

INSTANTIATE_TEST_SUITE_P(OneVolumeAndSeveral, InteropTest, testing::Values(false, true));

} // namespace

/*
 * Checks TBackupFile end to end: it backs up files from a scratch folder into an archive, which
 * may be split into numbered volumes, then compares the bytes with archives built by TArchiveBytes
 * and lists and restores them. The BackupTest fixture owns the scratch folder and one TBackupFile
 * that SetUp configures. OnError feeds every reported error into the Errors and ErrorTexts
 * vectors, so tests check those vectors after their calls. Source stamps each file with
 * ArchivedTime, which keeps the packed dates in the archive predictable. Parameterised suites
 * cover volume limits, failed backups, replaced sets, restore modes and damaged archives.
 */
#include "backup/Backup.h"
#include "backup/support/BackupTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using testing::ElementsAre;

namespace {

// An even time: packed file dates have a 2-second step.
constexpr std::int64_t ArchivedTime = 1600000000;

// Expands one zlib stream into at most 16384 bytes, the chunk size these tests expect. A malformed
// stream, or one that expands past that size, makes uncompress fail. Inflate then returns a marker
// text, so the comparison fails visibly instead of throwing.
std::string Inflate(const std::string& stream) {
    std::string out(16384, '\0');
    // In, the capacity of the buffer; out, the number of bytes uncompress actually wrote.
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(stream.data()), uLong(stream.size())) != Z_OK)
        return "<bad stream>";
    // Trims to the expanded length; for the last chunk of a 16385-byte file that is 1.
    out.resize(size);
    return out;
}

// Fixture shared by every archive test: a fresh scratch folder, one configured archive and the
// errors it reported, in the order they came.
class BackupTest : public testing::Test {
protected:
    // Runs before each test body, so the parameterised fixtures derived from this one also start
    // from these settings.
    void SetUp() override {
        // Points the list of archive flags into this test's own scratch folder.
        Archive.ArchiveFlagsFile = Dir / "flags.lst";
        // The header stores this title; byte-exact expectations pass the same text to
        // TArchiveBytes::Header. Its 15 characters enter the offsets computed below.
        Archive.BackupTitle = "Tunora Database";
        Archive.CompressionLevel = clMax;
        // With SaveFileID on, Backup writes a FILE:LIST entry first. Tests that compare exact
        // bytes turn it off, because that entry carries the time of the backup.
        Archive.SaveFileID = true; // as the CD manager sets it
        // Appends code and text in step, so tests can match either vector with ElementsAre.
        Archive.OnError = [this](TBackupFile*, int error, const std::string& text) {
            Errors.push_back(error);
            ErrorTexts.push_back(text);
        };
    }

    // Writes the file under src/, sets its modification time to ArchivedTime and returns the full
    // path. That path is the entry name the archive stores.
    std::string Source(const std::string& name, const std::string& data) {
        const std::string path = Dir / ("src/" + name);
        WriteBytes(path, data);
        SetFileTime(path, ArchivedTime);
        return path;
    }

    // Continuation volumes take their names from this through TBackupFile::VolumeFileName; the
    // tests read volume 1 as the .001 file beside it.
    std::string ArchiveName() const { return Dir / "TUNORA.FBK"; }

    // Scratch folder for sources, archive and volumes.
    TScratchDir Dir;
    TBackupFile Archive;
    // Error codes in the order OnError received them.
    std::vector<int> Errors;
    std::vector<std::string> ErrorTexts;
};

// --- Layout, byte for byte -------------------------------------------------------------------

TEST_F(BackupTest, EmptyListWritesHeaderFileListAndEnd) {
    // The pattern matches nothing, so the archive holds only the FILE:LIST entry, with an empty
    // text.
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*.none"}));
    const std::string bytes = ReadBytes(ArchiveName());
    // 40 = 4-byte title length + 15-byte title + two 4-byte header ints + 4-byte name length + 9
    // bytes of "FILE:LIST". The backup time sits there, so the expectation reads it back.
    const std::size_t dateOffset = 4 + 15 + 8 + 4 + 9;
    // Header counting 0 bytes and 0 files, then the list entry: name, date, section signature, a 0
    // that ends its chunks, and a last 0 that ends the archive.
    const std::string expected = TArchiveBytes()
                                     .Header("Tunora Database", 0, 0)
                                     .Text("FILE:LIST")
                                     .Int(ReadInt(bytes, dateOffset))
                                     .Raw(std::string("EC2\0", 4))
                                     .Int(0)
                                     .Int(0)
                                     .Bytes();
    EXPECT_EQ(bytes, expected);

    // Without the file ID and with no patterns, only the header and the closing 0 remain.
    Archive.SaveFileID = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {}));
    EXPECT_EQ(ReadBytes(ArchiveName()),
              TArchiveBytes().Header("Tunora Database", 0, 0).Int(0).Bytes());
    EXPECT_TRUE(Errors.empty());
}

// Random bytes do not shrink under deflate, so the single 16384-byte chunk is stored as it is. Its
// length is written negated, as -16384, to mark it as not compressed.
TEST_F(BackupTest, IncompressibleChunkIsStoredWithNegativeLength) {
    const std::string data = RandomBytes(16384, 7);
    const std::string path = Source("random.bin", data);
    Archive.SaveFileID = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {path}));
    // The header counts 16384 bytes and 1 file, then the entry holds its path, date, signature,
    // the stored chunk and the two closing zeros.
    const std::string expected = TArchiveBytes()
                                     .Header("Tunora Database", 16384, 1)
                                     .Text(path)
                                     .Int(DateTimeToFileDate(ArchivedTime))
                                     .Raw(std::string("EC2\0", 4))
                                     .Int(-16384)
                                     .Raw(data)
                                     .Int(0)
                                     .Int(0)
                                     .Bytes();
    EXPECT_EQ(ReadBytes(ArchiveName()), expected);
}

TEST_F(BackupTest, ChunksAreIndependentZlibStreamsOf16384Bytes) {
    // 16385 bytes make one full chunk of 16384 and a second chunk of 1 byte.
    const std::string path = Source("zeros.bin", std::string(16385, '\0'));
    Archive.SaveFileID = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {path}));
    const std::string bytes = ReadBytes(ArchiveName());
    // Header (4 + 15 + 8), then the name length, the path bytes and the 4-byte date, which lands
    // on the signature.
    std::size_t pos = 4 + 15 + 8 + 4 + path.size() + 4;
    ASSERT_EQ(bytes.substr(pos, 4), std::string("EC2\0", 4));
    pos += 4;
    std::vector<std::string> chunks;
    // Each chunk has a length prefix. A 0 length ends the section and stops the loop, with pos on
    // that 0.
    while (std::int32_t n = ReadInt(bytes, pos)) {
        ASSERT_GT(n, 0);
        // Each chunk must expand on its own, which shows that every chunk is a separate zlib
        // stream.
        chunks.push_back(Inflate(bytes.substr(pos + 4, std::size_t(n))));
        pos += 4 + std::size_t(n);
    }
    EXPECT_THAT(chunks, ElementsAre(std::string(16384, '\0'), std::string(1, '\0')));
    // pos + 4 is the next name length; a 0 there ends the archive, and pos + 8 is the end of the
    // file.
    EXPECT_EQ(ReadInt(bytes, pos + 4), 0); // end of the archive
    EXPECT_EQ(pos + 8, bytes.size());
}

// The list text has one line per file: the path, a tab, the packed date, "=", the size and CRLF.
TEST_F(BackupTest, FileListDescribesEveryFileAndComesFirst) {
    const std::string a = Source("a.txt", "alpha");
    const std::string b = Source("b.txt", std::string(70000, 'b'));
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*.txt"}));
    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(Archive.ArchiveList(ArchiveName(), entries));
    // The list entry plus a.txt and b.txt.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "FILE:LIST");
    const std::string date = std::to_string(DateTimeToFileDate(ArchivedTime));
    // For a.txt the line reads path, tab, date, "=5", CRLF; for b.txt it is "=70000".
    const std::string list = a + "\t" + date + "=5\r\n" + b + "\t" + date + "=70000\r\n";
    EXPECT_EQ(entries[0].Size, list.size());
    EXPECT_EQ(entries[1].Name, a);
    EXPECT_EQ(entries[2].Size, 70000u);
    const std::string bytes = ReadBytes(ArchiveName());
    // The header's byte total includes the list text, 5 + 70000 + list length. The count at offset
    // 23 is 2, so the list entry is not counted as a file.
    EXPECT_EQ(ReadInt(bytes, 4 + 15), std::int32_t(5 + 70000 + list.size()));
    EXPECT_EQ(ReadInt(bytes, 4 + 15 + 4), 2);

    // The list text itself, restored through a handler that renames it.
    TScratchDir dest;
    // The handler changes neither the name nor the flag. Afterwards the folder holds only the two
    // files, so the list entry produces no file on restore.
    Archive.OnRestoreFile = [](TBackupFile*, std::string&, std::int32_t, bool&) {};
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_THAT(FolderNames(dest.Path()), ElementsAre("a.txt", "b.txt"));
}

// --- Volumes ---------------------------------------------------------------------------------

TEST_F(BackupTest, VolumesSwitchWithNextDiskEntryAndRestoreAcrossThem) {
    // 150000 bytes at 40000 per volume. The random part alone cannot shrink, so the set needs at
    // least two continuation volumes.
    const std::string big = RandomBytes(100000, 3);
    const std::string text(50000, 't');
    Source("big.bin", big);
    Source("text.txt", text);
    Archive.MaxSize = 40000;
    std::vector<int> disks;
    // Records each disk number the backup asks for; the first continuation is disk 1.
    Archive.OnNeedDisk = [&](TBackupFile*, std::uint16_t disk, bool&) { disks.push_back(disk); };
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    ASSERT_GE(disks.size(), 2u);
    EXPECT_EQ(disks[0], 1);
    EXPECT_EQ(disks[1], 2);

    const std::string first = ReadBytes(ArchiveName());
    // The first volume must end with a name entry, NEXT:DISK001, that points to the next volume.
    const std::string marker = TArchiveBytes().Text("NEXT:DISK001").Bytes();
    EXPECT_EQ(first.substr(first.size() - marker.size()), marker);
    // Four zero bytes come right before the marker and close the chunks of the section in
    // progress.
    EXPECT_EQ(first.substr(first.size() - marker.size() - 4, 4), std::string(4, '\0'));
    const std::string second = ReadBytes(Dir / "TUNORA.001");
    // A continuation volume has no header; it starts with the signature of the section it carries
    // on.
    EXPECT_EQ(second.substr(0, 4), std::string("EC2\0", 4));
    // v = 0 is the first file; v = 1 to disks.size() are the continuations. Every file must stay
    // within MaxSize.
    for (std::size_t v = 0; v <= disks.size(); ++v) {
        const std::string name =
            v == 0 ? ArchiveName() : TBackupFile::VolumeFileName(ArchiveName(), int(v));
        EXPECT_LE(fs::file_size(name), 40000u) << name;
    }

    std::vector<int> asked;
    // The restore must ask for the same disks, in the same order, as the backup did.
    Archive.OnNeedDisk = [&](TBackupFile*, std::uint16_t disk, bool&) { asked.push_back(disk); };
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(asked, disks);
    EXPECT_EQ(ReadBytes(dest / "big.bin"), big);
    EXPECT_EQ(ReadBytes(dest / "text.txt"), text);
    // The restored file gets back the archived modification time.
    EXPECT_EQ(FileTime(dest / "big.bin"), ArchivedTime);
    EXPECT_TRUE(Errors.empty());
}

// a.txt is finished in the first volume while big.bin spans into .001. Halving .001 must give one
// error 1, remove the partial big.bin and keep a.txt.
TEST_F(BackupTest, TruncatedContinuationVolumeRemovesTheFile) {
    Source("a.txt", "small");
    Source("big.bin", RandomBytes(100000, 3));
    Archive.MaxSize = 40000;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    const std::string second = ReadBytes(Dir / "TUNORA.001");
    WriteBytes(Dir / "TUNORA.001", second.substr(0, second.size() / 2));
    TScratchDir dest;
    EXPECT_FALSE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_THAT(Errors, ElementsAre(1));
    EXPECT_THAT(FolderNames(dest.Path()), ElementsAre("a.txt"));
}

TEST_F(BackupTest, ParallelCompressionWritesTheSequentialBytes) {
    Source("a.bin", RandomBytes(90000, 11));
    std::string mixed;
    // Line numbers cycle through 1000 values, which gives text that repeats enough to compress but
    // is not uniform.
    for (int i = 0; mixed.size() < 300000; ++i)
        mixed += "record " + std::to_string(i * 7919 % 1000) + " of the album table\n";
    Source("b.txt", mixed);
    Source("c.bin", std::string(40000, 'c'));
    Archive.MaxSize = 60000;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    // The file list carries the time of its backup, which may differ between the two runs.
    Archive.SaveFileID = false;
    // Reads the first file and every continuation that exists, and deletes the continuations so
    // the next run's set is read on its own.
    auto volumes = [&] {
        std::vector<std::string> all{ReadBytes(ArchiveName())};
        for (int v = 1; PathExists(TBackupFile::VolumeFileName(ArchiveName(), v)); ++v) {
            all.push_back(ReadBytes(TBackupFile::VolumeFileName(ArchiveName(), v)));
            fs::remove(TBackupFile::VolumeFileName(ArchiveName(), v));
        }
        return all;
    };
    // Runs both section formats, zlib and LZRW1-KH; for each, 1 thread and 4 threads must give
    // identical files.
    for (bool lzrw : {false, true}) {
        Archive.WriteLzrw1kh = lzrw;
        Archive.Threads = 1;
        ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
        const auto sequential = volumes();
        Archive.Threads = 4;
        ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
        const auto parallel = volumes();
        // At least two continuations, so the parallel writer must also cross volume boundaries.
        EXPECT_GT(sequential.size(), 2u);
        EXPECT_EQ(sequential, parallel) << "lzrw " << lzrw;
    }
}

TEST_F(BackupTest, TinyVolumeLimitStillMakesProgress) {
    // 3 * 16384 + 5 = 49157 random bytes, so three full chunks and one of 5 bytes.
    const std::string data = RandomBytes(3 * 16384 + 5, 4);
    Source("data.bin", data);
    Archive.SaveFileID = false;
    Archive.MaxSize = 300;
    int volumes = 0;
    // Counts continuation requests, one per volume after the first.
    Archive.OnNeedDisk = [&](TBackupFile*, std::uint16_t, bool&) { ++volumes; };
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/data.bin"})) << Archive.ErrorReason();
    // Chunks that do not fit are split: each volume is filled, none grows past the limit.
    EXPECT_GT(volumes, int(data.size() / 300));
    EXPECT_LT(volumes, int(data.size() / 200));
    // VolumeSet gives the first file and its continuations.
    for (const std::string& name : VolumeSet(ArchiveName()))
        ASSERT_LE(fs::file_size(name), 300u) << name;
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "data.bin"), data);
}

// One volume-limit scenario: the limit in bytes, whether LZRW1-KH sections are written, and how
// many random bytes go in.
struct TLimitCase {
    const char* Name;
    std::int32_t Limit;
    bool Lzrw;
    std::size_t RandomSize; // incompressible data; text and small files come with it
};
// Lets gtest print a case by its Name.
void PrintTo(const TLimitCase& c, std::ostream* os) {
    *os << c.Name;
}

// Parameterised form of BackupTest; each case keeps the fixture's SetUp.
class VolumeLimitTest : public BackupTest, public testing::WithParamInterface<TLimitCase> {};

TEST_P(VolumeLimitTest, NoVolumeExceedsTheLimitAndEveryFileComesBack) {
    std::string text;
    // Tab-separated lines with CRLF, cycling 211 album and 37 artist numbers, until the text
    // reaches 30000 bytes.
    for (int i = 0; text.size() < 30000; ++i)
        text += "Album " + std::to_string(i % 211) + "\tArtist " + std::to_string(i % 37) + "\r\n";
    // Includes an empty file and a 124-character name (120 'n' + ".txt"), so long entry headers
    // meet small limits too.
    const std::map<std::string, std::string> files = {
        {"random.bin", RandomBytes(GetParam().RandomSize, 21)},
        {"text.txt", text},
        {"empty.bin", ""},
        {"small.txt", "small"},
        {std::string(120, 'n') + ".txt", "a long name"}};
    for (const auto& [name, data] : files)
        Source(name, data);
    Archive.MaxSize = GetParam().Limit;
    Archive.WriteLzrw1kh = GetParam().Lzrw;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"})) << Archive.ErrorReason();
    const std::vector<std::string> volumes = VolumeSet(ArchiveName());
    EXPECT_GT(volumes.size(), 2u);
    for (const std::string& name : volumes)
        EXPECT_LE(fs::file_size(name), std::uintmax_t(GetParam().Limit)) << name;
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    // FolderFiles maps names to contents, so names and bytes must both match the source map.
    EXPECT_EQ(FolderFiles(dest.Path()), files);
    EXPECT_TRUE(Errors.empty());
}

// 400 is tiny; 8000 is below one 16384-byte chunk; 16484 is one chunk plus 100; 20011 is odd;
// 70001 holds several chunks.
INSTANTIATE_TEST_SUITE_P(Limits, VolumeLimitTest,
                         testing::Values(TLimitCase{"Tiny", 400, false, 3000},
                                         TLimitCase{"TinyLzrw", 400, true, 3000},
                                         TLimitCase{"BelowOneChunk", 8000, false, 60000},
                                         TLimitCase{"BelowOneChunkLzrw", 8000, true, 60000},
                                         TLimitCase{"AtTheMargin", 16484, false, 60000},
                                         TLimitCase{"OddSize", 20011, false, 100000},
                                         TLimitCase{"OddSizeLzrw", 20011, true, 100000},
                                         TLimitCase{"Large", 70001, false, 200000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first backup runs with the fixture's default MaxSize and must succeed. It gives a previous
// archive to compare against.
TEST_F(BackupTest, VolumeLimitBelowTheSmallestIsRefused) {
    const std::string data = RandomBytes(2000, 4);
    Source("data.bin", data);
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    const auto previous = FolderFiles(Dir.Path());

    // 40 bytes cannot hold the smallest volume. The backup must fail with error 4 and change
    // nothing in the folder.
    Archive.MaxSize = 40;
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    EXPECT_THAT(Errors, ElementsAre(4));
    std::smatch match;
    const std::string reason = Archive.ErrorReason();
    // The reason text names the smallest workable size; the capture group holds it.
    ASSERT_TRUE(std::regex_search(reason, match, std::regex("smallest volume size .* is ([0-9]+)")))
        << reason;
    EXPECT_EQ(FolderFiles(Dir.Path()), previous);

    // The size it names is the boundary: one byte less is refused, that size works.
    const int smallest = std::stoi(match[1].str());
    // One byte below the named size is refused; the size itself is accepted and respected by every
    // volume.
    Archive.MaxSize = smallest - 1;
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    Archive.MaxSize = smallest;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"})) << Archive.ErrorReason();
    for (const std::string& name : VolumeSet(ArchiveName()))
        EXPECT_LE(fs::file_size(name), std::uintmax_t(smallest)) << name;
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "data.bin"), data);
}

// A successful backup over volumes becomes the previous set that the refused run must leave
// intact.
TEST_F(BackupTest, CancelledVolumePromptKeepsThePreviousArchive) {
    Source("big.bin", RandomBytes(100000, 5));
    Archive.MaxSize = 40000;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    const auto previous = FolderFiles(Dir.Path());
    ASSERT_EQ(previous.size(), 4u);

    Source("big.bin", RandomBytes(120000, 6));
    // Refusing the very first continuation stops the backup. A refusal is not an error, so Errors
    // stays empty.
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool& cont) { cont = false; };
    int lastPercent = -1;
    // Keeps only the last percent reported; the test expects 100 even though the backup then
    // fails.
    Archive.OnProgress = [&](TBackupFile*, const std::string&, int percent, bool&) {
        lastPercent = percent;
    };
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    EXPECT_EQ(lastPercent, 100);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(FolderFiles(Dir.Path()), previous);

    // Restoring with the next volume refused removes the unfinished file instead of leaving it
    // truncated.
    TScratchDir dest;
    // OnNeedDisk still refuses, so the restore cannot reach big.bin's later volumes, and the
    // partial file must be gone.
    EXPECT_FALSE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_TRUE(FolderNames(dest.Path()).empty());
}

// A backup that does not complete leaves the previous archive and its volumes as they were,
// with nothing beside them.
struct TFailedBackupCase {
    const char* Name;
    std::function<void(TBackupFile& archive, const std::string& source)> Arrange;
    int Error; // 0: stopped in order
};
void PrintTo(const TFailedBackupCase& c, std::ostream* os) {
    *os << c.Name;
}

// Each failure runs twice: over a previous archive with MaxSize 0 and over one split at 40000.
class FailedBackupTest : public BackupTest,
                         public testing::WithParamInterface<std::tuple<TFailedBackupCase, int>> {};

TEST_P(FailedBackupTest, KeepsThePreviousArchive) {
    // previousLimit 0 yields the OverOneVolume names, 40000 the OverVolumes ones.
    const auto& [failure, previousLimit] = GetParam();
    Source("a.bin", RandomBytes(70000, 31));
    Source("b.txt", std::string(50000, 'b'));
    Archive.MaxSize = previousLimit;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    const auto previous = FolderFiles(Dir.Path());

    Source("a.bin", RandomBytes(90000, 32));
    // The new run is larger and split at 30000, so failures can strike after volumes have been
    // written.
    Archive.MaxSize = 30000;
    failure.Arrange(Archive, Dir / "src/b.txt");
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    if (failure.Error) {
        EXPECT_THAT(Errors, ElementsAre(failure.Error));
    } else {
        EXPECT_TRUE(Errors.empty());
    }
    EXPECT_EQ(FolderFiles(Dir.Path()), previous);
    std::vector<TArchiveEntry> entries;
    // The previous archive must still list without error after the failed run.
    EXPECT_TRUE(Archive.ArchiveList(ArchiveName(), entries));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedBackupTest,
    testing::Combine(
        testing::Values(
            TFailedBackupCase{"CancelledByProgress",
                              [](TBackupFile& archive, const std::string&) {
                                  // The counter lives on the heap and is shared by copies of the
                                  // handler. It outlives this Arrange call, and the 6th progress
                                  // call cancels.
                                  auto calls = std::make_shared<int>(0);
                                  archive.OnProgress = [calls](TBackupFile*, const std::string&,
                                                               int, bool& cont) {
                                      if (++*calls == 6)
                                          cont = false;
                                  };
                              },
                              0},
            TFailedBackupCase{"CancelledAtSecondVolume",
                              [](TBackupFile& archive, const std::string&) {
                                  // Disk 1 is accepted and disk 2 refused, so the run fails after
                                  // one continuation is written.
                                  archive.OnNeedDisk = [](TBackupFile*, std::uint16_t disk,
                                                          bool& cont) { cont = disk < 2; };
                              },
                              0},
            TFailedBackupCase{"SourceBecomesAPipe",
                              [](TBackupFile& archive, const std::string& source) {
                                  // On a progress call with an empty name, while b.txt still
                                  // exists, swaps it for a FIFO; reading the FIFO must give error
                                  // 1.
                                  archive.OnProgress =
                                      [source](TBackupFile*, const std::string& name, int, bool&) {
                                          if (name.empty() && PathExists(source)) {
                                              fs::remove(source);
                                              ::mkfifo(source.c_str(), 0600);
                                          }
                                      };
                              },
                              1},
            TFailedBackupCase{
                "LimitTooSmall",
                [](TBackupFile& archive, const std::string&) { archive.MaxSize = 30; }, 4}),
        testing::Values(0, 40000)),
    [](const auto& info) {
        // Case name plus the previous-set suffix, for example LimitTooSmallOverVolumes.
        return std::string(std::get<0>(info.param).Name) +
               (std::get<1>(info.param) ? "OverVolumes" : "OverOneVolume");
    });

// A new set takes the place of the old one whatever their numbers of volumes; old volumes
// past the new set's end go, other files named like volumes stay.
struct TReplaceCase {
    const char* Name;
    std::size_t OldSize;
    std::int32_t OldLimit;
    std::size_t NewSize;
    std::int32_t NewLimit;
};
void PrintTo(const TReplaceCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReplaceArchiveTest : public BackupTest, public testing::WithParamInterface<TReplaceCase> {};

TEST_P(ReplaceArchiveTest, NewSetReplacesTheOldOne) {
    const TReplaceCase& c = GetParam();
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    Source("data.bin", RandomBytes(c.OldSize, 41));
    Archive.MaxSize = c.OldLimit;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // Number of files in the old set, the first file included.
    const std::size_t oldCount = VolumeSet(ArchiveName()).size();
    // Not a volume: a neighbour that only shares the name pattern.
    const std::string neighbour = TBackupFile::VolumeFileName(ArchiveName(), int(oldCount) + 1);
    WriteBytes(neighbour, "not a volume");

    const std::string data = RandomBytes(c.NewSize, 42);
    Source("data.bin", data);
    Archive.MaxSize = c.NewLimit;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // After the new backup the folder must hold the archive, src, the new continuations and, in
    // some cases, the neighbour.
    std::vector<std::string> expected{"TUNORA.FBK", "src"};
    const std::vector<std::string> volumes = VolumeSet(ArchiveName());
    for (std::size_t v = 1; v < volumes.size(); ++v)
        expected.push_back(fs::path(volumes[v]).filename().string());
    // The neighbour is expected to remain only when the new set has no more files than the old
    // one.
    if (volumes.size() <= oldCount)
        expected.push_back(fs::path(neighbour).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(Dir.Path()), expected);
    // Each case changes the number of files, so a leftover old volume would show up in the folder
    // names.
    EXPECT_NE(volumes.size(), oldCount);
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "data.bin"), data);
}

// MoreVolumes and ManyAfterOne grow the set; FewerVolumes and OneAfterMany shrink it, OneAfterMany
// down to a single file.
INSTANTIATE_TEST_SUITE_P(Sets, ReplaceArchiveTest,
                         testing::Values(TReplaceCase{"FewerVolumes", 150000, 30000, 40000, 30000},
                                         TReplaceCase{"MoreVolumes", 40000, 30000, 150000, 30000},
                                         TReplaceCase{"OneAfterMany", 150000, 30000, 40000, 0},
                                         TReplaceCase{"ManyAfterOne", 40000, 0, 150000, 30000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// With OnError cleared and no OnNeedDisk set, the process-wide BackupPrompts take over the disk
// prompt and the error display.
TEST_F(BackupTest, WithoutHandlersTheProcessPromptsAreUsed) {
    Source("big.bin", RandomBytes(100000, 6));
    Archive.MaxSize = 40000;
    Archive.OnError = nullptr;
    std::vector<std::string> asked, shown;
    // Returning false is a Cancel at the disk 1 prompt; the test expects that to be the only
    // question asked.
    BackupPrompts().AskOkCancel = [&](const std::string& text) {
        asked.push_back(text);
        return false;
    };
    BackupPrompts().ShowError = [&](const std::string& text) { shown.push_back(text); };
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // The folder does not exist, so writing fails, and ShowError gets the text of error 4.
    EXPECT_FALSE(Archive.Backup(Dir / "none/x.fbk", {Dir / "src/*"}));
    // Resets the prompts; the lambdas refer to locals of this test that go out of scope when it
    // ends.
    BackupPrompts() = {};
    EXPECT_THAT(asked, ElementsAre("Please insert disk 1 and click OK to continue."));
    EXPECT_THAT(shown, ElementsAre("Cannot write to archive"));
}

// --- Restore modes and targets ---------------------------------------------------------------

struct TModeCase {
    // Restore mode under test, and whether the archived copy is expected to win in each target
    // state.
    TRestoreMode Mode;
    // Restored when the target is missing, older, of the same date, newer.
    bool Missing, Older, Same, Newer;
};
void PrintTo(const TModeCase& c, std::ostream* os) {
    *os << "mode " << int(c.Mode);
}

class RestoreModeTest : public BackupTest, public testing::WithParamInterface<TModeCase> {};

// Each target state gets a fresh destination, so the four checks cannot affect one another.
TEST_P(RestoreModeTest, DecidesByExistenceAndDate) {
    const std::string path = Source("song.txt", "archived");
    Archive.SaveFileID = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {path}));
    Archive.RestoreMode = GetParam().Mode;
    struct {
        const char* State;
        std::int64_t Offset; // of the disk copy's date; 0 with Missing
        bool Expected;
    } const states[] = {{"missing", 0, GetParam().Missing},
                        {"older", -3600, GetParam().Older},
                        {"same", 0, GetParam().Same},
                        {"newer", 3600, GetParam().Newer}};
    for (const auto& state : states) {
        TScratchDir dest;
        const std::string target = dest / "song.txt";
        if (std::string(state.State) != "missing") {
            WriteBytes(target, "on disk");
            // The disk copy is one hour older or newer than the archived date, or the same for
            // "same".
            SetFileTime(target, ArchivedTime + state.Offset);
        }
        // Skipping a file is not a failure: Restore returns true either way.
        EXPECT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
        const bool restored = PathExists(target) && ReadBytes(target) == "archived";
        EXPECT_EQ(restored, state.Expected) << state.State;
    }
}

// rmAll always restores. rmNoOverwrite restores only missing targets. rmNewer restores missing or
// older ones. rmExisting restores only existing targets. rmExistingNewer restores only existing,
// older ones.
INSTANTIATE_TEST_SUITE_P(Modes, RestoreModeTest,
                         testing::Values(TModeCase{rmAll, true, true, true, true},
                                         TModeCase{rmNoOverwrite, true, false, false, false},
                                         TModeCase{rmNewer, true, true, false, false},
                                         TModeCase{rmExisting, false, true, true, true},
                                         TModeCase{rmExistingNewer, false, true, false, false}));

// An empty destination writes back to the archived path, with the name's mixed case as stored.
TEST_F(BackupTest, RestoreWithoutDestinationWritesTheArchivedPath) {
    const std::string path = Source("MixedCase.TXT", "original");
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {path}));
    WriteBytes(path, "changed");
    ASSERT_TRUE(Archive.Restore(ArchiveName(), ""));
    EXPECT_EQ(ReadBytes(path), "original");
    // The archived modification time comes back as well.
    EXPECT_EQ(FileTime(path), ArchivedTime);
}

TEST_F(BackupTest, RestoreFullPathKeepsFoldersBelowDestination) {
    const std::string path = Source("data/albums.fdb", "albums");
    Archive.SaveFileID = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {path}));
    TScratchDir dest;
    Archive.RestoreFullPath = true;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    // The stored path is absolute, so appending it to the destination nests the whole folder chain
    // under dest.
    EXPECT_EQ(ReadBytes(dest.Path() + path), "albums"); // the leading "/" dropped

    // An archive made on the original platform: drive, colon and first backslash dropped.
    WriteBytes(ArchiveName(),
               TArchiveBytes()
                   .Header("t", 3, 1)
                   .ZlibEntry("c:\\data\\cd.fdb", DateTimeToFileDate(ArchivedTime), "abc")
                   .Int(0)
                   .Bytes());
    // The stored name uses backslashes; the restored file lands under dest/data/cd.fdb.
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "data/cd.fdb"), "abc");
    Archive.RestoreFullPath = false;
    // Without full paths only the file name is kept, and the file goes straight into the flat
    // folder.
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest / "flat"));
    EXPECT_EQ(ReadBytes(dest / "flat/cd.fdb"), "abc");
}

TEST_F(BackupTest, RestoreFileHandlerRenamesAndSkips) {
    Source("keep.txt", "keep");
    Source("skip.txt", "skip");
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*.txt"}));
    TScratchDir dest;
    std::vector<std::string> offered;
    // The handler gets the full name and packed date of each file. Clearing doRestore skips the
    // file; assigning to name redirects the write.
    Archive.OnRestoreFile = [&](TBackupFile*, std::string& name, std::int32_t date,
                                bool& doRestore) {
        offered.push_back(fs::path(name).filename().string());
        EXPECT_EQ(date, DateTimeToFileDate(ArchivedTime));
        if (name.ends_with("skip.txt"))
            doRestore = false;
        else
            name = dest / "renamed.txt";
    };
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_THAT(offered, ElementsAre("keep.txt", "skip.txt")); // never the file list
    EXPECT_THAT(FolderNames(dest.Path()), ElementsAre("renamed.txt"));
}

// The five entries try to climb out with "..", climb out past a drive prefix, write through a link
// that leads outside, hold a NUL in the name, and one is harmless.
TEST_F(BackupTest, NamesThatWouldLeaveTheDestinationAreSkipped) {
    TScratchDir outside;
    TScratchDir dest;
    // dest/link points to a separate scratch folder, so a write through it would land outside
    // dest.
    fs::create_symlink(outside.Path(), dest / "link");
    const std::int32_t date = DateTimeToFileDate(ArchivedTime);
    WriteBytes(ArchiveName(), TArchiveBytes()
                                  .Header("t", 0, 5)
                                  .ZlibEntry("/a/../../../evil1", date, "x")
                                  .ZlibEntry("c:\\..\\evil2", date, "x")
                                  .ZlibEntry("/link/evil3", date, "x")
                                  .ZlibEntry("/ok/fine.txt", date, "fine")
                                  .ZlibEntry(std::string("/nul\0l", 6), date, "x")
                                  .Int(0)
                                  .Bytes());
    Archive.RestoreFullPath = true;
    // Only /ok/fine.txt may be written. The run returns false with a single error 1, and nothing
    // may appear outside.
    EXPECT_FALSE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_THAT(Errors, ElementsAre(1));
    EXPECT_THAT(ErrorTexts, ElementsAre("Cannot read file"));
    EXPECT_EQ(ReadBytes(dest / "ok/fine.txt"), "fine");
    EXPECT_TRUE(FolderNames(outside.Path()).empty());
    EXPECT_THAT(FolderNames(dest.Path()), ElementsAre("link", "ok"));
    // FilesDone counts only the files actually restored.
    EXPECT_EQ(Archive.FilesDone(), 1);
}

// Temporary names have the form ".<name>.<pid>.<8 hex>.part". Restore must delete those whose
// process has ended and keep every other .part file.
TEST_F(BackupTest, RestoreRemovesTheTemporaryFilesOfEndedRestores) {
    Source("a.txt", "alpha");
    Source("sub/b.txt", "beta");
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/* /s"}));
    // The id of a process that has ended (a shell, collected by the time its output is read).
    std::string ended;
    // $$ is the shell's own process id; the shell has ended by the time its output is read.
    ASSERT_EQ(RunCommand("echo $$", &ended), 0);
    // Drops the trailing newline from the echoed id.
    ended.erase(ended.find_last_not_of('\n') + 1);
    const std::string running = std::to_string(::getpid());
    TScratchDir dest;
    // Both names carry the ended id and eight hex digits, so both count as stale.
    const std::vector<std::string> stale = {".a.txt." + ended + ".0123abcd.part",
                                            ".other.bin." + ended + ".89ABCDEF.part"};
    // Kept: the running id, no dot-name form, non-hex digits, an empty name part, and no process
    // id.
    const std::vector<std::string> kept = {".a.txt." + running +
                                               ".0123abcd.part", // a restore at work
                                           "notes.part", ".x." + ended + ".nothex!!.part",
                                           "." + ended + ".0123abcd.part", ".a.txt.0123abcd.part"};
    // The second folder is where the later full-path restore under dest/deep writes b.txt.
    for (const std::string& folder : {dest.Path(), dest / "deep" + Dir.Path() + "/src/sub"})
        for (const auto* names : {&stale, &kept})
            for (const std::string& name : *names)
                WriteBytes(folder + "/" + name, "left over");

    // The flat restore cleans only dest. The nested folder still holds its stale files until the
    // full-path run below.
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"a.txt", "b.txt", "deep"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dest.Path()), expected);

    // With full paths, each folder written to is cleaned.
    Archive.RestoreFullPath = true;
    // With full paths, b.txt is written into the nested sub folder, and that folder's stale files
    // are removed.
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest / "deep"));
    expected = kept;
    expected.push_back("b.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dest / "deep" + Dir.Path() + "/src/sub"), expected);
}

// --- Damaged archives ------------------------------------------------------------------------

struct TDamageCase {
    // Archive builds the damaged archive from the bytes of the header plus one intact entry; Error
    // is the code expected for it.
    const char* Name;
    std::function<std::string(const std::string& good)> Archive; // given the good first entry
    int Error;
};
void PrintTo(const TDamageCase& c, std::ostream* os) {
    *os << c.Name;
}

class DamagedArchiveTest : public BackupTest, public testing::WithParamInterface<TDamageCase> {};

// The intact first entry must come back, and the damaged second one must leave no file behind.
TEST_P(DamagedArchiveTest, FailsWithItsErrorAndLeavesNoPartialFile) {
    const std::int32_t date = DateTimeToFileDate(ArchivedTime);
    // The header announces two files; only the first entry is complete here.
    const std::string good =
        TArchiveBytes().Header("t", 0, 2).ZlibEntry("/x/first.txt", date, "first").Bytes();
    WriteBytes(ArchiveName(), GetParam().Archive(good));
    TScratchDir dest;
    EXPECT_FALSE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_THAT(Errors, ElementsAre(GetParam().Error));
    EXPECT_EQ(ErrorTexts.at(0), BackupErrorText(GetParam().Error));
    EXPECT_EQ(ReadBytes(dest / "first.txt"), "first");
    EXPECT_THAT(FolderNames(dest.Path()), ElementsAre("first.txt"));
}

// Appends the name and date of a second entry, followed by the caller's section bytes.
std::string SecondEntry(const std::string& good, const std::string& section) {
    return good + TArchiveBytes()
                      .Text("/x/second.txt")
                      .Int(DateTimeToFileDate(ArchivedTime))
                      .Raw(section)
                      .Bytes();
}

const std::string Ec2("EC2\0", 4);
// A complete chunk: the length prefix and the compressed form of 16384 's' bytes.
const std::string GoodChunk = TArchiveBytes()
                                  .Int(std::int32_t(ZlibCompress(std::string(16384, 's')).size()))
                                  .Raw(ZlibCompress(std::string(16384, 's')))
                                  .Bytes();

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedArchiveTest,
    testing::Values(
        TDamageCase{"ChunkLongerThanLimit",
                    [](const std::string& g) {
                        // A length prefix of 16385 is one past the chunk limit and must give error
                        // 1, even after a valid chunk.
                        return SecondEntry(g, Ec2 + GoodChunk + TArchiveBytes().Int(16385).Bytes() +
                                                  std::string(16385, 'x'));
                    },
                    1},
        TDamageCase{"StoredChunkLongerThanLimit",
                    [](const std::string& g) {
                        // The stored-chunk form, -16385, is also one past the limit.
                        return SecondEntry(g, Ec2 + TArchiveBytes().Int(-16385).Bytes() +
                                                  std::string(16385, 'x'));
                    },
                    1},
        TDamageCase{"ChunkInflatingPastLimit",
                    [](const std::string& g) {
                        // The compressed stream is short, but it expands to 16385 bytes; Text
                        // writes it with its length prefix, so it reads as an ordinary chunk and
                        // gives error 6.
                        const std::string big = ZlibCompress(std::string(16385, 'z'));
                        return SecondEntry(g, Ec2 + GoodChunk +
                                                  TArchiveBytes().Text(big).Int(0).Int(0).Bytes());
                    },
                    6},
        TDamageCase{"CorruptZlibStream",
                    [](const std::string& g) {
                        return SecondEntry(
                            g,
                            Ec2 + TArchiveBytes().Text("\x78\x9c garbage").Int(0).Int(0).Bytes());
                    },
                    6},
        // Chunks are expanded ahead on worker threads; the first fault still wins.
        TDamageCase{"CorruptStreamBeforeBadLength",
                    [](const std::string& g) {
                        // Corrupt stream first, bad length second: the error of the earlier chunk,
                        // 6, is the one reported.
                        return SecondEntry(
                            g, Ec2 + GoodChunk +
                                   TArchiveBytes().Text("\x78\x9c garbage").Int(16385).Bytes());
                    },
                    6},
        TDamageCase{"TruncatedInsideChunk",
                    [](const std::string& g) {
                        // The archive ends 20 bytes into a chunk, so the restore reads past the
                        // end.
                        return SecondEntry(g, Ec2 + GoodChunk + GoodChunk.substr(0, 20));
                    },
                    1},
        TDamageCase{"TruncatedBeforeSectionEnd",
                    [](const std::string& g) { return SecondEntry(g, Ec2 + GoodChunk); }, 1},
        TDamageCase{"UnknownSignature",
                    [](const std::string& g) {
                        // An unknown section signature gives error 1.
                        return SecondEntry(g, std::string("EC9\0", 4) +
                                                  TArchiveBytes().Int(0).Int(0).Bytes());
                    },
                    1},
        TDamageCase{"DamagedLzrwBlock",
                    [](const std::string& g) {
                        // A copy reaching before the start of the output.
                        const std::string block("\x00\x80\x00\x00\x1F", 5);
                        // 9 is written as an int right after the signature, followed by the
                        // length-prefixed block and a 0.
                        return SecondEntry(g,
                                           std::string("ECS\0", 4) +
                                               TArchiveBytes().Int(9).Text(block).Int(0).Bytes());
                    },
                    1},
        TDamageCase{"LzrwBlockPastSectionCount",
                    [](const std::string& g) {
                        return SecondEntry(
                            g, std::string("ECS\0", 4) +
                                   TArchiveBytes().Int(6).Text("\x80zz").Int(0).Bytes());
                    },
                    1},
        TDamageCase{
            "NameLengthBeyondLimit",
            [](const std::string& g) { return g + TArchiveBytes().Int(0x7FFFFFFF).Bytes(); }, 3},
        TDamageCase{"MissingEndRecord", [](const std::string& g) { return g; }, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// A negative header length is damage and gives error 3.
TEST_F(BackupTest, HeaderDamageIsReported) {
    WriteBytes(ArchiveName(), TArchiveBytes().Int(-5).Bytes());
    EXPECT_FALSE(Archive.Restore(ArchiveName(), Dir / "dest"));
    EXPECT_THAT(Errors, ElementsAre(3));
    EXPECT_FALSE(Archive.Restore(Dir / "missing.fbk", Dir / "dest"));
    // Errors still holds only the earlier 3: the missing file adds no code.
    EXPECT_THAT(Errors, ElementsAre(3)); // a missing archive only returns false
}

// --- Errors while writing --------------------------------------------------------------------

TEST_F(BackupTest, ArchiveAndItsVolumesAreLeftOutOfTheirOwnBackup) {
    const std::string data = RandomBytes(50000, 12);
    WriteBytes(Dir / "a.bin", data);
    WriteBytes(Dir / "TUNORA.001", "old volume");
    WriteBytes(ArchiveName(), "old archive");
    // A volume another backup of this archive is writing: neither taken nor removed while its
    // writer runs.
    const std::string other = ArchiveName() + ".new-" + std::to_string(::getpid()) + "-999";
    WriteBytes(other, "another backup at work");
    Archive.SaveFileID = false;
    // Without the file ID, the list holds only the files taken.
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "*"}));
    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(Archive.ArchiveList(ArchiveName(), entries));
    ASSERT_EQ(entries.size(), 1u);
    // Only a.bin is taken: neither the archive, its volume nor the other writer's file.
    EXPECT_EQ(entries[0].Name, Dir / "a.bin");
    EXPECT_EQ(ReadBytes(other), "another backup at work");
}

TEST_F(BackupTest, UnwritableArchiveIsError4) {
    Source("a.txt", "a");
    // The folder does not exist, so creating the archive fails with error 4, and the archive is no
    // longer busy afterwards.
    EXPECT_FALSE(Archive.Backup(Dir / "no/such/folder/x.fbk", {Dir / "src/*"}));
    EXPECT_THAT(Errors, ElementsAre(4));
    EXPECT_THAT(ErrorTexts, ElementsAre("Cannot write to archive"));
    EXPECT_FALSE(Archive.Busy());
}

TEST_F(BackupTest, SourceThatCannotBeReadIsError1) {
    Source("a.txt", "a");
    const std::string pipe = Dir / "src/b.fifo";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The pipe is not a regular file, so the search leaves it out; named directly it is still
    // not a file. A file replaced by a pipe after the search fails instead of hanging.
    EXPECT_TRUE(Archive.ExpandPatterns({pipe}).empty());
    // Written after the pipe check, so the search below still finds c.txt as a regular file.
    const std::string c = Source("c.txt", "c");
    // Replaced after the search, before the file is read.
    Archive.OnProgress = [&](TBackupFile*, const std::string& name, int percent, bool&) {
        // Empty name with 0 percent marks the first report, made after the search and before any
        // file is read.
        if (name.empty() && percent == 0) {
            fs::remove(c);
            ::mkfifo(c.c_str(), 0600);
        }
    };
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*.txt"}));
    EXPECT_THAT(Errors, ElementsAre(1));
    // ErrorFileName names the file that could not be read.
    EXPECT_EQ(Archive.ErrorFileName(), c);
}

// --- Progress and cancelling -----------------------------------------------------------------

TEST_F(BackupTest, ProgressRisesToHundredAndCanStopTheJob) {
    // Five chunks of random data give several progress reports.
    Source("a.bin", RandomBytes(5 * 16384, 9));
    std::vector<int> percents;
    Archive.OnProgress = [&](TBackupFile*, const std::string&, int percent, bool&) {
        percents.push_back(percent);
    };
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Percents may repeat but never go down.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    const std::string complete = ReadBytes(ArchiveName());
    // The first report that names a file cancels the backup.
    Archive.OnProgress = [&](TBackupFile*, const std::string& name, int, bool& cont) {
        if (!name.empty())
            cont = false;
    };
    EXPECT_FALSE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // The stopped backup leaves the complete archive as it was, and nothing beside it.
    EXPECT_EQ(ReadBytes(ArchiveName()), complete);
    EXPECT_THAT(FolderNames(Dir.Path()), ElementsAre("TUNORA.FBK", "src"));
    EXPECT_TRUE(Errors.empty());

    // Writes the complete bytes again so the restore below reads a known archive.
    WriteBytes(ArchiveName(), complete);
    TScratchDir dest;
    int calls = 0;
    // The third report that names a file stops the restore; any partially written file must be
    // removed.
    Archive.OnProgress = [&](TBackupFile*, const std::string& name, int, bool& cont) {
        if (!name.empty() && ++calls == 3)
            cont = false;
    };
    EXPECT_FALSE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_TRUE(FolderNames(dest.Path()).empty());
}

// --- Streams, LZRW1-KH sections, listing -----------------------------------------------------

TEST_F(BackupTest, StreamArchiveRoundTrip) {
    // 80000 bytes, half incompressible and half a single repeated byte.
    const std::string data = RandomBytes(40000, 1) + std::string(40000, 'q');
    Source("s.bin", data);
    std::stringstream stream;
    // BackupStreamName sends the archive to this stream instead of a file.
    Archive.OutputStream = &stream;
    Archive.MaxSize = 20000; // no volumes with streams
    ASSERT_TRUE(Archive.Backup(BackupStreamName, {Dir / "src/s.bin"}));
    // No NEXT:DISK entry appears: streams are never split into volumes.
    EXPECT_EQ(stream.str().find("NEXT:DISK"), std::string::npos);
    std::istringstream in(stream.str());
    // Restore reads the same bytes back through InputStream.
    Archive.InputStream = &in;
    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(BackupStreamName, dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "s.bin"), data);
}

TEST_F(BackupTest, LzrwSectionsRoundTripAcrossVolumes) {
    // Repeating CRLF lines of 97 track numbers until the text reaches 120000 bytes.
    std::string text;
    for (int i = 0; text.size() < 120000; ++i)
        text += "Track " + std::to_string(i % 97) + " - Some Title\r\n";
    const std::string random = RandomBytes(50000, 8);
    Source("t.txt", text);
    Source("r.bin", random);
    Source("e.bin", "");
    Archive.WriteLzrw1kh = true;
    // Splits at 30000, so LZRW1-KH sections also have to cross volumes.
    Archive.MaxSize = 30000;
    Archive.OnNeedDisk = [](TBackupFile*, std::uint16_t, bool&) {};
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // ECS is the LZRW1-KH section signature; it appears in the first file and opens .001.
    EXPECT_NE(ReadBytes(ArchiveName()).find(std::string("ECS\0", 4)), std::string::npos);
    EXPECT_EQ(ReadBytes(Dir / "TUNORA.001").substr(0, 4), std::string("ECS\0", 4));

    std::vector<TArchiveEntry> entries;
    ASSERT_TRUE(Archive.ArchiveList(ArchiveName(), entries));
    // The list entry plus the three files, in name order: e.bin, r.bin, t.txt.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].Size, 0u);
    EXPECT_EQ(entries[2].Size, random.size());
    EXPECT_EQ(entries[3].Size, text.size());

    TScratchDir dest;
    ASSERT_TRUE(Archive.Restore(ArchiveName(), dest.Path()));
    EXPECT_EQ(ReadBytes(dest / "t.txt"), text);
    EXPECT_EQ(ReadBytes(dest / "r.bin"), random);
    EXPECT_EQ(ReadBytes(dest / "e.bin"), "");
}

// --- Patterns and incremental mode ------------------------------------------------

TEST_F(BackupTest, PatternsMatchWildcardsAndSubfolders) {
    // Each file holds its own name as content, under src/.
    for (const char* name : {"a.txt", "b.dat", ".hidden.txt", "sub/c.txt", "sub/deep/d.txt",
                             "sub/e.TXT", "other/f.txt"})
        Source(name, name);
    const std::string src = Dir / "src/";
    // "/s" searches subfolders. Dot-files match, and *.txt does not match e.TXT. Results come back
    // sorted by full path.
    EXPECT_THAT(Archive.ExpandPatterns({src + "*.txt /s"}),
                ElementsAre(src + ".hidden.txt", src + "a.txt", src + "other/f.txt",
                            src + "sub/c.txt", src + "sub/deep/d.txt"));
    EXPECT_THAT(Archive.ExpandPatterns({src + "?.dat", src + "*.dat", src + "sub/*.*"}),
                ElementsAre(src + "b.dat", src + "sub/c.txt", src + "sub/e.TXT"));
    EXPECT_THAT(Archive.ExpandPatterns({src + "sub/*.TXT"}), ElementsAre(src + "sub/e.TXT"));
    // Relative patterns are expanded to full paths.
    const auto cwd = fs::current_path();
    // Relative patterns resolve against the current folder, which is restored afterwards for the
    // other tests.
    fs::current_path(Dir.Path());
    EXPECT_THAT(Archive.ExpandPatterns({"src/a.txt"}), ElementsAre(src + "a.txt"));
    fs::current_path(cwd);
}

TEST_F(BackupTest, IncrementalTakesOnlyChangedFiles) {
    const std::string a = Source("a.txt", "a");
    const std::string b = Source("b.txt", "b");
    // Incremental mode turns SetArchiveFlag on, and a newly written file already carries its flag.
    Archive.SetBackupMode(bmIncremental);
    EXPECT_TRUE(Archive.SetArchiveFlag);
    EXPECT_TRUE(Archive.HasArchiveFlag(a));
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // Both flagged files are taken, and a successful backup clears their flags.
    EXPECT_EQ(Archive.FileCount(), 2);
    EXPECT_FALSE(Archive.HasArchiveFlag(a));

    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // Nothing has changed, so nothing is taken.
    EXPECT_EQ(Archive.FileCount(), 0);

    WriteBytes(b, "b changed");                 // a write sets the flag again...
    const std::string c = Source("c.txt", "c"); // ...a new file has it...
    ::chmod(a.c_str(), 0600);                   // ...and so does a change of attributes
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    // b (written), c (new) and a (permissions changed) are taken.
    EXPECT_EQ(Archive.FileCount(), 3);

    // A backup that fails clears no flag.
    WriteBytes(a, "a again");
    // The folder does not exist, so the backup fails and a's flag survives until the next
    // successful run.
    EXPECT_FALSE(Archive.Backup(Dir / "none/x.fbk", {Dir / "src/*"}));
    EXPECT_TRUE(Archive.HasArchiveFlag(a));
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    EXPECT_EQ(Archive.FileCount(), 1);

    // A full backup without SetArchiveFlag leaves the flags alone.
    WriteBytes(a, "a changed");
    // A full backup takes every file but, with SetArchiveFlag off, neither clears a's flag nor
    // sets c's.
    Archive.SetBackupMode(bmAll);
    Archive.SetArchiveFlag = false;
    ASSERT_TRUE(Archive.Backup(ArchiveName(), {Dir / "src/*"}));
    EXPECT_TRUE(Archive.HasArchiveFlag(a));
    EXPECT_FALSE(Archive.HasArchiveFlag(c));
}

TEST(FileDate, PackedDatesRoundTripInTwoSecondSteps) {
    // Every value is even. Each must come back unchanged, t + 1 must round down to t, and t + 2
    // must pack to a larger unsigned value.
    for (std::int64_t t :
         {std::int64_t(315532800 + 86400 * 3), ArchivedTime, std::int64_t(2000000000)}) {
        const std::int32_t packed = DateTimeToFileDate(t);
        EXPECT_EQ(FileDateToDateTime(packed), t);
        EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate(t + 1)), t);
        EXPECT_LT(std::uint32_t(packed), std::uint32_t(DateTimeToFileDate(t + 2)));
    }
    // Before 1980 there is no packed form: the earliest date stands in.
    EXPECT_EQ(DateTimeToFileDate(0), DateTimeToFileDate(-100000));
}

} // namespace

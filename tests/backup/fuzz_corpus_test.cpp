// Replays the saved fuzz corpus (tests/backup/fuzz/corpus) through the fuzz targets.
#include "backup/support/BackupTestSupport.h"
#include "backup/support/FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Feeds every file in the target's corpus folder to the target function. The return value is
// ignored, because the targets report problems by aborting, and the trace names the file that was
// running.
void Replay(const std::string& target, int (*run)(const std::uint8_t*, std::size_t)) {
    const fs::path folder = fs::path(TUNORA_SOURCE_DIR) / "tests/backup/fuzz/corpus" / target;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string bytes = ReadBytes(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    // Without this check, an empty or misnamed corpus folder would pass without testing anything.
    EXPECT_GT(inputs, 0);
}

TEST(FuzzCorpus, RestoreInputs) {
    Replay("restore", FuzzRestore);
}
TEST(FuzzCorpus, Lzrw1khInputs) {
    Replay("lzrw1kh", FuzzLzrw1kh);
}

// The fuzzer build compiles the files its script names: they must all be there.
TEST(FuzzCorpus, FuzzBuildNamesExistingSources) {
    std::string listing;
    // Given --sources, the script prints one source path per line.
    ASSERT_EQ(RunCommand("bash " + ShellQuote(TUNORA_SOURCE_DIR "/tests/backup/fuzz/run_fuzz.sh") +
                             " --sources",
                         &listing),
              0);
    std::istringstream lines(listing);
    int sources = 0;
    for (std::string line; std::getline(lines, line); ++sources)
        EXPECT_TRUE(PathExists(line)) << line;
    // Requiring more than five catches a listing that is empty or nearly so.
    EXPECT_GT(sources, 5);
}

} // namespace

// Replacing a file: at every moment the file holds the old or the new contents whole, for a
// reader at work meanwhile and after the writer was killed.
#include "platform/PosixFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Two contents of different lengths; any mix or cut of them is neither.
const std::string Contents[2] = {std::string(300000, 'a') + "end of a",
                                 std::string(200000, 'b') + "end of b"};

// Writes in two halves with a pause between them, so that a reader or a kill has every chance
// to meet a half-written file.
bool WriteSlowly(int fd, const std::string& contents) {
    const std::size_t half = contents.size() / 2;
    if (!WriteFully(fd, contents.data(), half))
        return false;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return WriteFully(fd, contents.data() + half, contents.size() - half);
}

bool IsWhole(const std::string& seen) {
    return seen == Contents[0] || seen == Contents[1];
}

// Names in the folder other than the file and the temporary files of killed writers.
std::vector<std::string> Strays(const std::string& folder, const std::string& file) {
    std::vector<std::string> strays;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != file && name.rfind(file + TemporaryFileMark, 0) != 0)
            strays.push_back(name);
    }
    return strays;
}

TEST(ReplaceFileAtomically, AReaderSeesTheOldOrTheNewContentsWhole) {
    TTempDir dir;
    const std::string path = dir.File("state.dat");
    ASSERT_TRUE(WriteFileAtomically(path, Contents[0]));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            std::string seen;
            if (!ReadWholeFile(path, seen) || !IsWhole(seen))
                ++torn;
            ++reads;
        }
    });
    constexpr int Replacements = 150;
    for (int i = 1; i <= Replacements; ++i) {
        const std::string& next = Contents[i % 2];
        ASSERT_TRUE(ReplaceFileAtomically(path, [&](int fd) { return WriteSlowly(fd, next); }));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, Replacements);
    EXPECT_EQ(ReadFileText(path), Contents[Replacements % 2]);
    EXPECT_TRUE(Strays(dir.Path(), "state.dat").empty());
}

TEST(ReplaceFileAtomically, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewContents) {
    TTempDir dir;
    const std::string path = dir.File("state.dat");
    ASSERT_TRUE(WriteFileAtomically(path, Contents[0]));
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        if (child == 0) {
            for (int i = round;; ++i)
                ReplaceFileAtomically(path,
                                      [&](int fd) { return WriteSlowly(fd, Contents[i % 2]); });
        }
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 397 * (round % 23)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string seen;
        ASSERT_TRUE(ReadWholeFile(path, seen));
        ASSERT_TRUE(IsWhole(seen)) << seen.size() << " bytes";
    }
    EXPECT_TRUE(Strays(dir.Path(), "state.dat").empty());
}

TEST(ReplaceFileAtomically, AFailedReplacementChangesNothing) {
    TTempDir dir;
    const std::string path = dir.File("state.dat");
    ASSERT_TRUE(WriteFileAtomically(path, "old", 0600));
    struct {
        const char* Name;
        std::string Path;
        std::function<bool(int)> Write;
        const char* Error;
    } const cases[] = {
        {"writer gives up", path,
         [](int fd) {
             WriteFully(fd, "partial", 7);
             errno = ENOSPC;
             return false;
         },
         std::strerror(ENOSPC)},
        {"no such folder", dir.File("none/state.dat"), [](int) { return true; },
         std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error;
        EXPECT_FALSE(ReplaceFileAtomically(c.Path, c.Write, 0644, &error));
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(ReadFileText(path), "old");
        // Not even a temporary file is left.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // The replaced file has the mode asked for, whatever the umask.
    const mode_t mask = ::umask(0077);
    ASSERT_TRUE(WriteFileAtomically(path, "new", 0644));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFileText(path), "new");
}

TEST(ProcessIsRunning, TellsRunningFromEndedProcesses) {
    EXPECT_TRUE(ProcessIsRunning(::getpid()));
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    // Ended but not yet collected: a zombie writes nothing any more.
    EXPECT_TRUE(WaitUntil([&] { return !ProcessIsRunning(ended); }));
    ::waitpid(ended, nullptr, 0);
    EXPECT_FALSE(ProcessIsRunning(ended));
    EXPECT_FALSE(ProcessIsRunning(0));
    EXPECT_FALSE(ProcessIsRunning(-1));
}

} // namespace

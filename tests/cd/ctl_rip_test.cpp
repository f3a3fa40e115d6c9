// tunoractl rip end to end: a ten-track image ripped, judged by a local AccurateRip-like
// database, and a rip cancelled by Ctrl+C.
#include "cd/support/RipDisc.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Returns every regular file below folder, at any depth, sorted by full path, and an empty list
// when the folder does not exist. Callers filter for ".flac" themselves and index the sorted list
// by track number, so they rely on file names sorting in track order.
std::vector<std::string> FlacFilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Each test gets fresh Home and Work folders. Ctl is built from Home.Path(), so Home must stay
// declared before it, because members initialize in declaration order.
class CtlRipTest : public ::testing::Test {
protected:
    TTempDir Home, Work;
    TCtl Ctl{Home.Path()};
};

TEST_F(CtlRipTest, TenTracksAreRippedExactlyAndAccurately) {
    TRipDiscLayout disc;
    // Ten tracks of 120, 137, ... 273 sectors, each 17 longer than the one before, so every track
    // has a different length.
    for (int t = 0; t < 10; ++t)
        disc.Sectors.push_back(120 + 17 * t);
    const std::string cue = WriteRipDisc(Work.Path(), "ten", disc);
    fs::create_directories(Work.File("www"));
    TArTestServer server(Work.File("www"));
    ASSERT_TRUE(server.Running());
    Ctl.Set("Settings", "AccurateRipServer", server.Url());

    // Not in the database yet: files written, nothing verified.
    const TProcessResult first = Ctl({"--cd", cue, "rip", "--to", Work.File("first")});
    // The first rip runs while the server folder holds no entry for the disc. It must end with
    // status 4 and print no "Accurately" line, yet still write the ten files that the checksums
    // below are computed from.
    ASSERT_EQ(first.ExitCode, 4) << first.Err;
    EXPECT_EQ(first.Out.find("Accurately"), std::string::npos);
    std::vector<std::string> files = FlacFilesBelow(Work.File("first"));
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return f.find(".flac") == f.npos; }),
                files.end());
    ASSERT_EQ(files.size(), 10u);

    // The database learns the checksums the independent tool gives for these files.
    std::vector<std::pair<int, std::uint32_t>> entries;
    std::vector<std::string> toolCrcs;
    for (int t = 1; t <= 10; ++t) {
        // Each checksum is a hexadecimal string, read back with base 16. Each database entry pairs
        // it with 12, the confidence the second rip must then report.
        toolCrcs.push_back(ToolChecksum(files[std::size_t(t - 1)], t, 10, false));
        entries.push_back({12, std::uint32_t(std::stoul(toolCrcs.back(), nullptr, 16))});
    }
    TCdToc toc;
    // Track starts are absolute frames beginning at 150: track 1 at 150, track 2 at 270, track 3
    // at 407, and the lead-out at 150 + 1965 = 2115.
    std::int32_t start = 150;
    for (int sectors : disc.Sectors) {
        toc.Tracks.push_back({start, true});
        start += sectors;
    }
    toc.LeadOut = start;
    server.Serve(ArDiscIds(toc), ArPressingBytes(ArDiscIds(toc), entries));

    const std::string log = Work.File("copy.log");
    const TProcessResult second =
        Ctl({"--cd", cue, "rip", "--to", Work.File("second"), "--log", log});
    ASSERT_EQ(second.ExitCode, 0) << second.Err << second.Out;
    const std::vector<std::string> all = FlacFilesBelow(Work.File("second"));
    std::vector<std::string> flacs;
    for (const auto& f : all)
        if (f.size() > 5 && f.compare(f.size() - 5, 5, ".flac") == 0)
            flacs.push_back(f);
    ASSERT_EQ(flacs.size(), 10u);
    EXPECT_EQ(all.size(), 12u); // and the cue sheet and the log
    // flacs is sorted, so index t - 1 is track t. Each decoded file must equal the samples
    // RipTrackSpan marks for that track.
    for (int t = 1; t <= 10; ++t) {
        SCOPED_TRACE(t);
        const auto [from, count] = RipTrackSpan(disc, t);
        EXPECT_TRUE(DecodeFlac(flacs[std::size_t(t - 1)]) == RipTrackSamples(disc, from, count));
    }
    const std::string logText = ReadFileText(log);
    for (const std::string& crc : toolCrcs)
        EXPECT_NE(logText.find("AccurateRip v2 CRC: " + crc), std::string::npos) << crc;
    std::size_t accurate = 0;
    // Counts occurrences; ++at moves past the start of each match so the same match is not found
    // twice.
    for (std::size_t at = 0;
         (at = second.Out.find("Accurately ripped (confidence 12)", at)) != std::string::npos; ++at)
        ++accurate;
    EXPECT_EQ(accurate, 10u) << second.Out;
    EXPECT_NE(logText.find("All 10 tracks verified"), std::string::npos);
}

// Malformed --tracks or --offset values give status 2; asking for track 7 on a three-track disc
// gives status 1.
TEST_F(CtlRipTest, UsageAndOptions) {
    TRipDiscLayout disc;
    disc.Sectors = {200, 200, 200};
    const std::string cue = WriteRipDisc(Work.Path(), "three", disc, 30);
    EXPECT_EQ(Ctl({"--cd", cue, "rip", "--tracks", "x"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"--cd", cue, "rip", "--offset", "many"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"--cd", cue, "rip", "--tracks", "7", "--to", Work.File("none")}).ExitCode, 1);

    // With no database server set, only --test-and-copy can verify the rip, which is why status 0
    // is still expected.
    Ctl.Set("Settings", "AccurateRipServer", "");
    const TProcessResult run = Ctl({"--cd", cue, "rip", "--tracks", "2-3", "--offset", "+30",
                                    "--test-and-copy", "--to", Work.File("out")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err; // verified by test and copy
    std::vector<std::string> files;
    for (const auto& f : FlacFilesBelow(Work.File("out")))
        if (f.find(".flac") != std::string::npos)
            files.push_back(f);
    ASSERT_EQ(files.size(), 2u);
    // Only tracks 2 and 3 were ripped, so files[0] holds track 2.
    const auto [from, count] = RipTrackSpan(disc, 2);
    EXPECT_TRUE(DecodeFlac(files[0]) == RipTrackSamples(disc, from, count));
}

// Ctrl+C in the middle of a rip: exit status 1 and no file under a final name or a temporary
// one.
TEST_F(CtlRipTest, InterruptLeavesNoFile) {
    TRipDiscLayout disc;
    // Six tracks of 4000 sectors make the rip long enough to interrupt while track 2 is being
    // written.
    for (int t = 0; t < 6; ++t)
        disc.Sectors.push_back(4000);
    const std::string cue = WriteRipDisc(Work.Path(), "long", disc);
    Ctl.Set("Settings", "AccurateRipServer", "");
    const std::string out = Work.File("out");
    TChildProcess child(Ctl.Argv({"--cd", cue, "rip", "--to", out}), TCtl::Environment());
    // Waits until a file with "02 - " in its name exists, or the child has exited, before sending
    // SIGINT.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& f : FlacFilesBelow(out))
            if (f.find("02 - ") != std::string::npos)
                return true;
        return !child.Running();
    }));
    child.Signal(SIGINT);
    int code = 0;
    ASSERT_TRUE(child.Wait(std::chrono::seconds(60), &code));
    EXPECT_EQ(code, 1);
    // An empty list means no file of any kind remains below out, whether partial or final.
    EXPECT_EQ(FlacFilesBelow(out), std::vector<std::string>{});
}

} // namespace

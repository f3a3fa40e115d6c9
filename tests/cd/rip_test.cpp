// Ripping discs to FLAC: images with known samples ripped by the engine and by tunoractl,
// checked with the flac tools, the independent AccurateRip checksum and a local database.
#include "cd/AccurateRip.h"
#include "cd/RipJob.h"
#include "cd/support/RipDisc.h"
#include "gui/cd/RipPicture.h"
#include "support/TestSupport.h"
#include "tools/CtlPicture.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Every file below a folder, relative names.
std::vector<std::string> FilesBelow(const std::string& folder) {
    // A missing folder gives an empty list, so a cancelled rip that never made its output folder
    // passes the same check as one that made the folder and left it empty. The names are sorted so
    // that whole lists can be compared.
    std::vector<std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

TRipAlbum TestAlbum(int tracks) {
    TRipAlbum album;
    // The non-ASCII artist exercises UTF-8 in folder names and tags. The two-line comment checks
    // that a newline survives into the COMMENT tag.
    album.Artist = "Zoë Keating";
    album.Title = "Into the Trees";
    album.Genre = "Classical";
    album.Date = "2010";
    album.Comment = "Recorded live\nat home";
    for (int i = 1; i <= tracks; ++i) {
        album.TrackTitles.push_back("Song " + std::to_string(i));
        // An empty track artist leaves the track under the album artist. A named one moves that
        // track's file into its own artist folder, as the first test's file list shows.
        album.TrackArtists.push_back("");
    }
    return album;
}

class RipTest : public ::testing::Test {
protected:
    TTempDir Dir;

    // Every rip reads the image with TCdReadMode::Plain into the output folder. Tests that need a
    // database, an offset or chosen tracks change the copy returned here.
    TRipOptions Options(const std::string& cue, const std::string& out) const {
        TRipOptions options;
        options.Source = cue;
        options.Mode = TCdReadMode::Plain;
        options.Folder = out;
        options.AccurateRipServer = "";
        return options;
    }

    // Every ripped track decodes to the disc's own samples.
    static void ExpectTrueSamples(const TRipDiscLayout& disc, const TRipResult& result) {
        for (const TRipTrackResult& track : result.Tracks) {
            SCOPED_TRACE(track.File);
            // A span is a start and a count in stereo frames, 588 to a sector. A result for track
            // 0 is the hidden track, which starts at frame 0 and lasts HiddenSectors sectors.
            std::pair<std::int64_t, std::int64_t> span{0, std::int64_t(disc.HiddenSectors) * 588};
            if (track.Track > 0)
                span = RipTrackSpan(disc, track.Track);
            const std::vector<std::int16_t> decoded = DecodeFlac(track.File);
            // The decoded samples interleave the two channels, so there are two per frame.
            ASSERT_EQ(decoded.size(), std::size_t(span.second) * 2);
            EXPECT_TRUE(decoded == RipTrackSamples(disc, span.first, span.second));
        }
    }
};

TEST_F(RipTest, FilesDecodeToTheDiscsSamplesWithTagsPictureCueAndLog) {
    TRipDiscLayout disc;
    disc.Sectors = {700, 450, 820};
    // Only track 2 has pre-emphasis. It alone must carry PRE_EMPHASIS and FLAGS PRE, and the check
    // on track 1 below confirms the tag is absent there.
    disc.PreEmphasis = {false, true, false};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    TRipAlbum album = TestAlbum(3);
    // The slash in this name becomes an underscore. Track 3 goes to its own artist's folder, and
    // the cue sheet reaches it by a relative path.
    album.TrackArtists[2] = "Guest/Artist";
    album.MusicBrainzAlbumId = "9e8f1a2b-0000-4000-8000-000000000001";
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "BMP"));
    // The bitmap is converted to PNG and keeps its 16 by 8 size, as the metaflac listing below
    // checks.
    album.Picture = FlacPictureOfBitmap(bmp.toStdString());
    ASSERT_EQ(album.Picture.MimeType, "image/png");

    TRipJob job(Options(cue, Dir.File("out")), album);
    const TRipResult result = job.Run();
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(result.Tracks.size(), 3u);
    // Here nothing verified a track. The database cases show that a mismatch also gives 4.
    EXPECT_EQ(result.ExitCode(), 4); // nothing could verify the tracks
    ExpectTrueSamples(disc, result);

    const std::string folder = Dir.File("out/Zoë Keating/Into the Trees");
    EXPECT_EQ(FilesBelow(Dir.File("out")),
              (std::vector<std::string>{"Guest_Artist/Into the Trees/03 - Song 3.flac",
                                        "Zoë Keating/Into the Trees/01 - Song 1.flac",
                                        "Zoë Keating/Into the Trees/02 - Song 2.flac",
                                        "Zoë Keating/Into the Trees/Into the Trees.cue",
                                        "Zoë Keating/Into the Trees/Into the Trees.log"}));
    // flac -t decodes each file in test mode, and exit code 0 means the stream decoded without
    // error.
    for (const auto& track : result.Tracks)
        EXPECT_EQ(RunProcess({"/usr/bin/flac", "-t", "-s", track.File}).ExitCode, 0) << track.File;

    const TProcessResult list = RunProcess({"/usr/bin/metaflac", "--list", result.Tracks[1].File});
    ASSERT_EQ(list.ExitCode, 0);
    for (const char* expected :
         {"TITLE=Song 2", "ARTIST=Zoë Keating", "ALBUM=Into the Trees", "ALBUMARTIST=Zoë Keating",
          "TRACKNUMBER=2", "TRACKTOTAL=3", "DATE=2010", "GENRE=Classical",
          "COMMENT=Recorded live\nat home", "PRE_EMPHASIS=1",
          "MUSICBRAINZ_ALBUMID=9e8f1a2b-0000-4000-8000-000000000001", "type: 3 (Cover (front))",
          "MIME type: image/png", "width: 16", "height: 8"})
        EXPECT_NE(list.Out.find(expected), std::string::npos) << expected << "\n" << list.Out;
    // The CDDB_DISCID tag holds CddbId as eight lower-case hex digits.
    const std::string cddb = "CDDB_DISCID=" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", unsigned(result.DiscIds.CddbId));
        return std::string(text);
    }();
    EXPECT_NE(list.Out.find(cddb), std::string::npos);
    EXPECT_EQ(
        RunProcess({"/usr/bin/metaflac", "--list", result.Tracks[0].File}).Out.find("PRE_EMPHASIS"),
        std::string::npos);

    const std::string cueText = ReadFileText(folder + "/Into the Trees.cue");
    // Each track has its own FILE line, and the pre-emphasis flag follows the title of track 2.
    EXPECT_NE(cueText.find("FILE \"02 - Song 2.flac\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Song "
                           "2\"\n    FLAGS PRE\n"),
              std::string::npos)
        << cueText;
    EXPECT_NE(cueText.find("FILE \"../../Guest_Artist/Into the Trees/03 - Song 3.flac\""),
              std::string::npos)
        << cueText;
    const std::string log = ReadFileText(folder + "/Into the Trees.log");
    // An offset of 0 is logged without a sign. With no database answer, the log counts 0 of 3
    // tracks verified.
    for (const char* expected :
         {"Read offset correction: 0 samples", "Test and copy: off", "AccurateRip: Not in database",
          "Peak level:", "0 of 3 tracks verified"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}

// The checksums equal those of the independent tool, on the first, middle, last and only
// track.
TEST_F(RipTest, ChecksumsEqualTheIndependentTool) {
    // A track's checksum depends on whether it is first or last on the disc. The three-track disc
    // therefore covers a first, a middle and a last track, and the one-track disc covers a track
    // that is both.
    const std::vector<TRipDiscLayout> discs = {[] {
                                                   TRipDiscLayout d;
                                                   d.Sectors = {400, 300, 500};
                                                   return d;
                                               }(),
                                               [] {
                                                   TRipDiscLayout d;
                                                   d.Sectors = {900};
                                                   return d;
                                               }()};
    int n = 0;
    for (const TRipDiscLayout& disc : discs) {
        const std::string name = "disc" + std::to_string(++n);
        const std::string cue = WriteRipDisc(Dir.Path(), name, disc);
        TRipJob job(Options(cue, Dir.File(name)), TestAlbum(int(disc.Sectors.size())));
        const TRipResult result = job.Run();
        ASSERT_EQ(result.Error, "");
        const int tracks = int(disc.Sectors.size());
        for (const auto& track : result.Tracks) {
            SCOPED_TRACE(name + " track " + std::to_string(track.Track));
            // Both checksums are printed as eight upper-case hex digits to match the tool's text.
            // true asks the tool for the checksum paired with ArV1, and false for the one paired
            // with ArV2.
            char v1[16], v2[16];
            std::snprintf(v1, sizeof v1, "%08X", unsigned(track.ArV1));
            std::snprintf(v2, sizeof v2, "%08X", unsigned(track.ArV2));
            EXPECT_EQ(ToolChecksum(track.File, track.Track, tracks, true), v1);
            EXPECT_EQ(ToolChecksum(track.File, track.Track, tracks, false), v2);
        }
    }
}

// A drive that reads early or late by these many samples gives, corrected, the same files as
// a drive without offset; offsets beyond one sector (587) and negative ones included.
class RipOffsetTest : public RipTest, public ::testing::WithParamInterface<int> {};

TEST_P(RipOffsetTest, CorrectedReadsGiveTheOffsetFreeFiles) {
    TRipDiscLayout disc;
    disc.Sectors = {300, 260, 310};
    // The image is written shifted by the parameter's count of samples, and passing the same value
    // as ReadOffset must undo the shift.
    const std::string cue = WriteRipDisc(Dir.Path(), "shifted", disc, GetParam());
    TRipOptions options = Options(cue, Dir.File("out"));
    options.ReadOffset = GetParam();
    TRipJob job(options, TestAlbum(3));
    const TRipResult result = job.Run();
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(result.Tracks.size(), 3u);
    ExpectTrueSamples(disc, result);
    // A positive offset is logged with a plus sign, as "+6". std::to_string already supplies the
    // minus sign of -1164.
    EXPECT_NE(result.Log.find("Read offset correction: " + std::string(GetParam() > 0 ? "+" : "") +
                              std::to_string(GetParam())),
              std::string::npos);
}

// 667 is more than one sector of 588 samples, and -1164 is negative, so correction must cross
// sector boundaries in both directions.
INSTANTIATE_TEST_SUITE_P(Offsets, RipOffsetTest, ::testing::Values(6, 667, -1164));

TEST_F(RipTest, HiddenTrackIsRippedAsTrackZeroOnlyWhenItHoldsAudio) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "audible");
        TRipDiscLayout disc;
        disc.Sectors = {300, 200};
        disc.HiddenSectors = 150;
        disc.HiddenSilent = silent;
        const std::string name = silent ? "silent" : "audible";
        const std::string cue = WriteRipDisc(Dir.Path(), name, disc);
        TRipJob job(Options(cue, Dir.File(name)), TestAlbum(2));
        const TRipResult result = job.Run();
        ASSERT_EQ(result.Error, "");
        // An audible hidden track adds a third result, track 0, stored as "00 - Hidden
        // track.flac". A silent one is skipped, and track 1 comes first.
        ASSERT_EQ(result.Tracks.size(), silent ? 2u : 3u);
        EXPECT_EQ(result.Tracks[0].Track, silent ? 1 : 0);
        ExpectTrueSamples(disc, result);
        EXPECT_EQ(fs::exists(Dir.File(name + "/Zoë Keating/Into the Trees/00 - Hidden track.flac")),
                  !silent);
    }
}

// Files are cut at INDEX 01: a pregap is in the file before it, and the cue sheet says where,
// or gives it as silence before a first track whose gap has no file.
TEST_F(RipTest, CueSheetPlacesPregapsInTheFilesThatHoldThem) {
    struct TCase {
        const char* Name;
        bool HiddenSilent;
        std::vector<int> Tracks;
        std::vector<std::string> Expected, Absent;
    };
    // In the first case every track is ripped, and the audible 150-sector hidden track holds track
    // 1's INDEX 00, so no PREGAP line is written. In the second case only tracks 1 and 3 are
    // ripped. The silent 150 sectors become PREGAP 00:02:00, track 3 is renumbered 02, and its
    // gap, which lies in the unripped track 2, gets no INDEX 00.
    const std::vector<TCase> cases = {
        {"all",
         false,
         {},
         {"FILE \"00 - Hidden track.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Song 1\"\n"
          "    INDEX 00 00:00:00\nFILE \"01 - Song 1.flac\" WAVE\n    INDEX 01 00:00:00\n",
          "FILE \"02 - Song 2.flac\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Song 2\"\n"
          "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    TITLE \"Song 3\"\n    INDEX 00 00:01:50\n"
          "FILE \"03 - Song 3.flac\" WAVE\n    INDEX 01 00:00:00\n"},
         {"PREGAP"}},
        {"silent hidden track, tracks 1 and 3",
         true,
         {1, 3},
         {"FILE \"01 - Song 1.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Song 1\"\n"
          "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
          "FILE \"03 - Song 3.flac\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Song 3\"\n"
          "    INDEX 01 00:00:00\n"},
         {"INDEX 00"}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRipDiscLayout disc;
        disc.Sectors = {300, 200, 250};
        disc.HiddenSectors = 150;
        disc.HiddenSilent = c.HiddenSilent;
        // Track 3's 75-sector pregap takes the end of track 2's 200 sectors. Its INDEX 00
        // therefore lies 125 sectors into file 02, which at 75 sectors a second reads 00:01:50.
        disc.Pregaps = {0, 0, 75};
        const std::string name = "pregaps" + std::to_string(++n);
        const std::string cue = WriteRipDisc(Dir.Path(), name, disc);
        TRipOptions options = Options(cue, Dir.File(name));
        // An empty list rips every track, as the first case's four files show.
        options.Tracks = c.Tracks;
        const TRipResult result = TRipJob(options, TestAlbum(3)).Run();
        ASSERT_EQ(result.Error, "");
        ExpectTrueSamples(disc, result);
        const std::string text = ReadFileText(result.CueFile);
        for (const std::string& expected : c.Expected)
            EXPECT_NE(text.find(expected), std::string::npos) << text;
        for (const std::string& absent : c.Absent)
            EXPECT_EQ(text.find(absent), std::string::npos) << text;
    }
}

// An Enhanced CD: the data track is skipped, the last audio track ends with the audio session,
// and the disc's AccurateRip identifiers count the audio tracks but end at the disc's end.
TEST_F(RipTest, EnhancedCdSkipsItsDataTrack) {
    TRipDiscLayout disc;
    disc.Sectors = {300, 250};
    // A data track of 500 sectors follows the audio session.
    disc.DataSectors = 500;
    const std::string cue = WriteRipDisc(Dir.Path(), "enhanced", disc);
    TRipJob job(Options(cue, Dir.File("out")), TestAlbum(3));
    const TRipResult result = job.Run();
    ASSERT_EQ(result.Error, "");
    ASSERT_EQ(result.Tracks.size(), 2u);
    EXPECT_EQ(result.SkippedDataTracks, std::vector<int>{3});
    ExpectTrueSamples(disc, result);
    EXPECT_EQ(result.DiscIds.AudioTracks, 2);
    // The lead-out follows the data track's 500 sectors. Id1 sums the audio offsets 0 and 300 with
    // this lead-out, and Id2 weights each by its position, counting an offset of 0 as 1.
    const std::uint32_t dataStart = 300 + 250 + 11400, leadOut = dataStart + 500;
    EXPECT_EQ(result.DiscIds.Id1, 0 + 300 + leadOut);
    EXPECT_EQ(result.DiscIds.Id2, 1 * 1 + 300 * 2 + leadOut * 3);
    EXPECT_EQ(result.DiscIds.CddbId & 0xFF, 3u); // the CDDB identifier counts the data track
}

TEST_F(RipTest, TestAndCopyVerifiesTracksWithoutTheDatabase) {
    TRipDiscLayout disc;
    disc.Sectors = {200, 180};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    TRipOptions options = Options(cue, Dir.File("out"));
    // Test and copy reads each track twice and compares the CRCs. A match verifies the track, so
    // the exit code is 0 without any database.
    options.TestAndCopy = true;
    TRipJob job(options, TestAlbum(2));
    const TRipResult result = job.Run();
    ASSERT_EQ(result.Error, "");
    for (const auto& track : result.Tracks) {
        EXPECT_TRUE(track.Tested);
        EXPECT_TRUE(track.TestMatched);
        EXPECT_EQ(track.TestCrc, track.CopyCrc);
    }
    EXPECT_EQ(result.ExitCode(), 0);
    EXPECT_NE(result.Log.find("Test and copy: CRCs match"), std::string::npos);
}

// A cancel at any moment leaves no file under a final name and no temporary file.
TEST_F(RipTest, CancelLeavesNoFile) {
    TRipDiscLayout disc;
    disc.Sectors = {200, 180, 220};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    // A first, uncancelled rip counts the progress calls. The cancel points below can then include
    // the first call, the second, the middle one, the one before last and the last.
    int calls = 0;
    {
        TRipJob counting(Options(cue, Dir.File("count")), TestAlbum(3));
        counting.OnProgress = [&calls](const TRipProgress&) { ++calls; };
        ASSERT_EQ(counting.Run().Error, "");
    }
    ASSERT_GT(calls, 4);
    for (const int at : {1, 2, calls / 2, calls - 1, calls}) {
        SCOPED_TRACE(at);
        const std::string out = Dir.File("cancel" + std::to_string(at));
        TRipJob job(Options(cue, out), TestAlbum(3));
        int seen = 0;
        job.OnProgress = [&](const TRipProgress&) {
            // Cancelling from inside the progress callback stops this same Run. It must still
            // report Cancelled, return exit code 1 and leave nothing under its output folder.
            if (++seen == at)
                job.Cancel();
        };
        const TRipResult result = job.Run();
        EXPECT_TRUE(result.Cancelled);
        EXPECT_EQ(result.ExitCode(), 1);
        EXPECT_EQ(FilesBelow(out), std::vector<std::string>{});
    }
}

// A database that takes the request and never answers: a cancel ends the rip at once, not
// when the time-out runs out, and nothing is read or written.
TEST_F(RipTest, CancelWhileTheDatabaseIsAskedEndsTheRip) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // A zeroed address has port 0, so bind picks a free port on the loopback address, and
    // getsockname reads it back for the server URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // The socket listens but is never accepted from, so a connection completes in the backlog and
    // the request gets no answer.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    TRipDiscLayout disc;
    disc.Sectors = {200, 180};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    TRipOptions options = Options(cue, Dir.File("out"));
    options.AccurateRipServer = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // A 600-second time-out, set against the 300-second limit below, shows whether the cancel
    // waited for the time-out.
    options.TimeoutSeconds = 600;
    TRipJob job(options, TestAlbum(2));
    bool asking = false, readAfterwards = false;
    // Once a stage names the database, asking is set. Any later progress with another stage would
    // mean the rip went on reading.
    job.OnProgress = [&](const TRipProgress& progress) {
        if (progress.Stage.find("AccurateRip database") != std::string::npos)
            asking = true;
        else if (asking)
            readAfterwards = true;
    };
    // The job polls CancelRequested, which turns true as soon as the database stage has been
    // reported.
    job.CancelRequested = [&] { return asking; };
    const auto started = std::chrono::steady_clock::now();
    const TRipResult result = job.Run();
    ::close(listener);
    EXPECT_TRUE(asking);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_FALSE(readAfterwards);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300))
        << "the cancel waited for the time-out";
    EXPECT_EQ(FilesBelow(Dir.File("out")), std::vector<std::string>{});
}

TEST_F(RipTest, ExistingFilesAreNotOverwritten) {
    TRipDiscLayout disc;
    disc.Sectors = {200};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    const std::string folder = Dir.File("out/Zoë Keating/Into the Trees");
    fs::create_directories(folder);
    // A file with other content stands where track 1 would go. The rip must fail with an error
    // saying the file exists already, and must leave the text "mine" in place.
    WriteFileText(folder + "/01 - Song 1.flac", "mine");
    TRipJob job(Options(cue, Dir.File("out")), TestAlbum(1));
    const TRipResult result = job.Run();
    EXPECT_NE(result.Error.find("exists already"), std::string::npos);
    EXPECT_EQ(ReadFileText(folder + "/01 - Song 1.flac"), "mine");
}

// ---- the database

struct TDatabaseCase {
    const char* Name;
    // The answer served for the disc; empty: none (404).
    std::string (*Answer)(const TArDiscIds& ids, const std::vector<TRipTrackResult>& tracks);
    const char* Verdict; // of every track
    int ExitCode;
};

// Builds one (confidence, checksum) pair per track, in track order, from either the ArV1 or the
// ArV2 checksums. spoil adds 1 to each checksum so that none of them matches.
std::vector<std::pair<int, std::uint32_t>> Entries(const std::vector<TRipTrackResult>& tracks,
                                                   int confidence, bool v1, bool spoil = false) {
    std::vector<std::pair<int, std::uint32_t>> entries;
    for (const auto& track : tracks)
        entries.push_back({confidence, (v1 ? track.ArV1 : track.ArV2) + (spoil ? 1 : 0)});
    return entries;
}

// Each answer is built from the checksums of an earlier rip, so whether tracks match depends only
// on how the answer is formed.
const TDatabaseCase DatabaseCases[] = {
    {"MatchAtConfidence12",
     [](const TArDiscIds& ids, const std::vector<TRipTrackResult>& t) {
         return ArPressingBytes(ids, Entries(t, 12, false));
     },
     "Accurately ripped (confidence 12)", 0},
    {"MatchOfV1Checksums",
     [](const TArDiscIds& ids, const std::vector<TRipTrackResult>& t) {
         return ArPressingBytes(ids, Entries(t, 7, true));
     },
     "Accurately ripped (confidence 7)", 0},
    {"SecondPressingMatches",
     [](const TArDiscIds& ids, const std::vector<TRipTrackResult>& t) {
         // A spoiled pressing with confidence 20 comes before a matching one with confidence 3.
         // The verdict reports 3, the confidence of the pressing that matches.
         return ArPressingBytes(ids, Entries(t, 20, false, true)) +
                ArPressingBytes(ids, Entries(t, 3, false));
     },
     "Accurately ripped (confidence 3)", 0},
    {"Mismatch",
     [](const TArDiscIds& ids, const std::vector<TRipTrackResult>& t) {
         return ArPressingBytes(ids, Entries(t, 12, false, true));
     },
     "Not accurate", 4},
    {"TruncatedAnswer",
     [](const TArDiscIds& ids, const std::vector<TRipTrackResult>& t) {
         const std::string whole = ArPressingBytes(ids, Entries(t, 12, false));
         // Cutting the last 5 bytes makes the whole answer count as no entry, not as a partial
         // match.
         return whole.substr(0, whole.size() - 5);
     },
     "Not in database", 4},
    {"NotFound",
     [](const TArDiscIds&, const std::vector<TRipTrackResult>&) { return std::string(); },
     "Not in database", 4},
    {"HtmlPage",
     [](const TArDiscIds&, const std::vector<TRipTrackResult>&) {
         // A page that is not AccurateRip data, padded with 900 spaces, must be judged as not in
         // the database.
         return std::string("<!DOCTYPE html><html><head><title>Not Found</title></head><body>"
                            "The page you asked for is not here.</body></html>\n") +
                std::string(900, ' ');
     },
     "Not in database", 4},
};

class RipDatabaseTest : public RipTest, public ::testing::WithParamInterface<TDatabaseCase> {};

TEST_P(RipDatabaseTest, TracksAreJudgedByTheDatabasesAnswer) {
    TRipDiscLayout disc;
    disc.Sectors = {260, 200, 240};
    const std::string cue = WriteRipDisc(Dir.Path(), "disc", disc);
    // The checksums, from a rip without the database.
    TRipJob first(Options(cue, Dir.File("first")), TestAlbum(3));
    const TRipResult plain = first.Run();
    ASSERT_EQ(plain.Error, "");

    fs::create_directories(Dir.File("www"));
    TArTestServer server(Dir.File("www"));
    ASSERT_TRUE(server.Running());
    const std::string answer = GetParam().Answer(plain.DiscIds, plain.Tracks);
    // An empty answer is not served, so the server has no file for the disc.
    if (!answer.empty())
        server.Serve(plain.DiscIds, answer);
    TRipOptions options = Options(cue, Dir.File("out"));
    // The trailing slash checks that a server URL ending in one is accepted.
    options.AccurateRipServer = server.Url() + "/";
    TRipJob job(options, TestAlbum(3));
    const TRipResult result = job.Run();
    ASSERT_EQ(result.Error, "");
    for (const auto& track : result.Tracks)
        EXPECT_EQ(track.Verdict.Text(), GetParam().Verdict) << track.Track;
    EXPECT_EQ(result.ExitCode(), GetParam().ExitCode);
    EXPECT_NE(result.Log.find(std::string("AccurateRip: ") + GetParam().Verdict),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, RipDatabaseTest, ::testing::ValuesIn(DatabaseCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(AccurateRipTest, DiscIdentifiersAndAddress) {
    // Three tracks at 0, 12617 and 25000 sectors, lead-out at 40000 (all after the lead-in).
    TCdToc toc;
    // The start sectors include the 150-sector lead-in. The identifiers work from the offsets 0,
    // 12617 and 25000 and the lead-out offset 40000.
    toc.Tracks = {{150, true}, {150 + 12617, true}, {150 + 25000, true}};
    toc.LeadOut = 150 + 40000;
    const TArDiscIds ids = ArDiscIds(toc);
    EXPECT_EQ(ids.Id1, 0u + 12617 + 25000 + 40000);
    // Id1 is 77617, and Id2 is 1 + 25234 + 75000 + 160000 = 260235, with track 1's offset of 0
    // counted as 1.
    EXPECT_EQ(ids.Id2, 1u * 1 + 12617 * 2 + 25000 * 3 + 40000 * 4);
    EXPECT_EQ(ids.AudioTracks, 3);
    char expected[128];
    // The folder names are the low three hex digits of Id1, least significant first. 77617 is
    // 0x12F31, which gives 1/3/f.
    std::snprintf(expected, sizeof expected,
                  "http://www.accuraterip.com/accuraterip/%x/%x/%x/dBAR-003-%08x-%08x-%08x.bin",
                  ids.Id1 & 0xF, ids.Id1 >> 4 & 0xF, ids.Id1 >> 8 & 0xF, ids.Id1, ids.Id2,
                  ids.CddbId);
    EXPECT_EQ(ids.Url("http://www.accuraterip.com"), expected);
    // A trailing slash on the base gives the same address.
    EXPECT_EQ(ids.Url("http://www.accuraterip.com/"), expected);
}

TEST(RipNamesTest, RefusedCharactersAndTemplates) {
    // Slashes, backslashes, ?, *, :, |, quotes, < and > and tabs become underscores, and
    // surrounding spaces and dots are trimmed. A name that trims to nothing, such as "..", or an
    // empty name becomes a single underscore. UTF-8 letters are kept.
    const std::pair<const char*, const char*> parts[] = {
        {"AC/DC", "AC_DC"},
        {"What?*", "What__"},
        {"..", "_"},
        {"  .hidden. ", "hidden"},
        {"a\\b:c|d\"e<f>", "a_b_c_d_e_f_"},
        {"", "_"},
        {"Tab\there", "Tab_here"},
        {"Zoë", "Zoë"},
    };
    for (const auto& [text, expected] : parts)
        EXPECT_EQ(SafeFileNamePart(text), expected) << text;
    // A 250-byte name is cut to at most 200 bytes.
    EXPECT_LE(SafeFileNamePart(std::string(150, 'a') + std::string(100, '\xC3')).size(), 200u);

    TRipAlbum album = TestAlbum(2);
    album.TrackTitles[1] = "../../etc/passwd";
    // Slashes inside the title become underscores, and the leading dots are then trimmed.
    // "../../etc/passwd" becomes ".._.._etc_passwd" and then "_.._etc_passwd", so the file stays
    // inside the album folder.
    EXPECT_EQ(RipFileName("ARTIST/ALBUM/NN - TITLE.flac", album, 2),
              "Zoë Keating/Into the Trees/02 - _.._etc_passwd.flac");
    // A ".." folder in the template itself is dropped. ALBUMARTIST, YEAR, GENRE and NN fill in as
    // "Zoë Keating", "2010", "Classical" and "01".
    EXPECT_EQ(RipFileName("../ALBUMARTIST - YEAR/GENRE NN.flac", album, 1),
              "Zoë Keating - 2010/Classical 01.flac");
}

TEST(RipSettingsTest, ReadOffsetOfTheDriveModel) {
    // Entries are model=offset pairs separated by semicolons. Spaces around the parts are ignored,
    // models match without regard to case and a leading plus is read. An unreadable value or an
    // unknown model gives 0.
    const std::string list = "HL-DT-ST DVDRAM GH24NSD1=+6; PLEXTOR DVDR PX-716A = 30;BAD=x";
    EXPECT_EQ(ReadOffsetOfModel(list, "HL-DT-ST DVDRAM GH24NSD1"), 6);
    EXPECT_EQ(ReadOffsetOfModel(list, "plextor dvdr px-716a"), 30);
    EXPECT_EQ(ReadOffsetOfModel(list, "BAD"), 0);
    EXPECT_EQ(ReadOffsetOfModel(list, "OTHER"), 0);
    EXPECT_EQ(ReadOffsetOfModel("X=-1164", "X"), -1164);

    // Setting a model's offset keeps the others, and replaces or drops its own entry.
    const struct {
        const char* List;
        const char* Model;
        int Offset;
        const char* Expected;
    } sets[] = {
        {"", "NEW DRIVE", 6, "NEW DRIVE=6"},
        {"A=1;B=2", "b", -30, "A=1;b=-30"},
        {"A=1; B = 2 ;C=3", "B", 0, "A=1;C=3"},
        {"A=1;;", "A", 0, ""},
        {"A=1", "", 5, "A=1"},
    };
    for (const auto& set : sets) {
        // A new model is appended, and a matching entry is replaced under the new spelling. An
        // offset of 0 drops the entry. Empty entries and stray spaces vanish from the result, and
        // an empty model leaves the list as it was.
        const std::string list = ListWithReadOffset(set.List, set.Model, set.Offset);
        EXPECT_EQ(list, set.Expected) << set.List << " / " << set.Model;
        // The empty model has no entry to read back.
        if (*set.Model) {
            EXPECT_EQ(ReadOffsetOfModel(list, set.Model), set.Offset) << list;
        }
    }
}

TEST(RipAlbumTest, TagsComeFromTheLibrarysAlbum) {
    TBands bands;
    TMusicCategories genres;
    const std::int32_t artist = bands.AddName("Nils Frahm")->ID;
    const std::int32_t guest = bands.AddName("Ólafur Arnalds")->ID;
    const std::int32_t genre = genres.AddName("Ambient")->ID;
    TAlbumEntry album;
    album.Title = "Collaborative Works";
    album.ArtistID = artist;
    album.GenreID = genre;
    album.Year = 2021;
    // The CRLF line end becomes a plain newline in the Comment.
    album.ExtendedData = "Line one\r\nLine two";
    album.Tracks.Add().Title = "a";
    TTrackEntry& second = album.Tracks.Add();
    second.Title = "b";
    second.ArtistID = guest;
    const TRipAlbum rip = RipAlbumOf(album, &bands, &genres, nullptr);
    EXPECT_EQ(rip.Artist, "Nils Frahm");
    EXPECT_EQ(rip.Genre, "Ambient");
    EXPECT_EQ(rip.Date, "2021");
    EXPECT_EQ(rip.Comment, "Line one\nLine two");
    EXPECT_EQ(rip.TrackTitles, (std::vector<std::string>{"a", "b"}));
    // The first track has no artist of its own and gets an empty name. The second gets the guest's
    // name, looked up in bands.
    EXPECT_EQ(rip.TrackArtists, (std::vector<std::string>{"", "Ólafur Arnalds"}));
}

} // namespace

// tunoractl's rip converts the picture through its module, which must give what the rip
// window gives; a folder without the module is a failure that names it.
TEST(CtlPictureModuleTest, GivesThePictureOfTheWindowsAndNamesWhatIsMissing) {
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "BMP"));
    // The module is looked for next to the tunoractl executable, in the folder given by the path
    // up to its last slash.
    const std::string ctl = TUNORACTL_EXE;
    TFlacPictureFunction* convert = nullptr;
    // Folders are searched in order, so the missing first one is passed over.
    ASSERT_NO_THROW(convert =
                        LoadFlacPictureFunction({"/nonexistent", ctl.substr(0, ctl.rfind('/'))}));
    // Both a real bitmap and text that is no picture must give the same fields from the module as
    // from the in-process conversion.
    for (const std::string& input : {bmp.toStdString(), std::string("not a picture")}) {
        TFlacPicture fromModule;
        convert(input, fromModule);
        const TFlacPicture inProcess = FlacPictureOfBitmap(input);
        EXPECT_EQ(fromModule.Data, inProcess.Data);
        EXPECT_EQ(fromModule.MimeType, inProcess.MimeType);
        EXPECT_EQ(fromModule.Width, inProcess.Width);
        EXPECT_EQ(fromModule.Height, inProcess.Height);
    }
    // The comparison above would pass if both sides were empty, so the real bitmap is checked to
    // give a 20-pixel-wide PNG.
    TFlacPicture png;
    convert(bmp.toStdString(), png);
    EXPECT_EQ(png.MimeType, "image/png");
    EXPECT_EQ(png.Width, 20);
    try {
        LoadFlacPictureFunction({"/nonexistent"});
        ADD_FAILURE() << "loaded from a folder without the module";
    } catch (const std::runtime_error& e) {
        // The error names the module file that could not be found.
        EXPECT_NE(std::string(e.what()).find(FlacPictureModule), std::string::npos) << e.what();
    }
}

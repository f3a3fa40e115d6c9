/*
 * Tests the cue-sheet parser, the virtual drive that plays from its table, the mapping of a frame
 * range to stretches of bin files, and the ALSA output that streams those stretches. Each test
 * writes sheets into a temporary directory next to bin files made only to a given size, because
 * the parser places later files and the lead-out from file sizes. Refused sheets run as one
 * parameterized test that checks the message prefix, the quoted fragment and the escaping of
 * control bytes. Drive tests step a manual clock so positions and play ends fall on exact
 * milliseconds; one test uses the real clock and pumps the Qt event loop.
 */
#include "platform/VirtualCdDrive.h"

#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Creates the file empty, then resizes it; the parser only looks at the size, so the contents do
// not matter.
void Sized(const std::string& path, std::uintmax_t bytes) {
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, bytes);
}

TEST(CueSheet, TracksStartAtIndexOneAndTheLeadOutFollowsTheBinFile) {
    TTempDir dir;
    // 10000 whole sectors plus 100 stray bytes. The lead-out counts only the whole sectors, plus
    // the 150-frame offset every address carries.
    Sized(dir.File("disc one.bin"), 10000 * 2352 + 100); // a partial sector is dropped
    // A byte-order mark, CRLF endings, lower-case commands, REM, PERFORMER and TITLE lines all
    // have to be tolerated.
    WriteFileText(dir.File("disc.cue"), "\xEF\xBB\xBFREM COMMENT \"x\"\r\n"
                                        "PERFORMER \"Someone\"\r\n"
                                        "file \"disc one.bin\" binary\r\n"
                                        "  track 01 audio\r\n"
                                        "    TITLE \"First\"\r\n"
                                        "    INDEX 01 00:00:00\r\n"
                                        "  TRACK 02 AUDIO\r\n"
                                        "    INDEX 00 00:30:00\r\n"
                                        "    INDEX 01 00:32:00\r\n"
                                        "  TRACK 03 MODE1/2352\r\n"
                                        "    INDEX 01 01:00:10\r\n");
    const TCueSheet sheet = ParseCueSheet(dir.File("disc.cue"));
    ASSERT_EQ(sheet.Toc.Tracks.size(), 3u);
    EXPECT_EQ(sheet.Toc.FirstTrack, 1);
    EXPECT_EQ(sheet.Toc.Tracks[0].Start, 150);
    // INDEX 00 does not move the start. INDEX 01 at 00:32:00 is 32 * 75 = 2400 frames, so the
    // start is 2550.
    EXPECT_EQ(sheet.Toc.Tracks[1].Start, 150 + 32 * 75);
    // 01:00:10 is 60 * 75 + 10 = 4510 frames into the file. A MODE1/2352 track still gets an
    // address, only Audio is false.
    EXPECT_EQ(sheet.Toc.Tracks[2].Start, 150 + 60 * 75 + 10);
    EXPECT_TRUE(sheet.Toc.Tracks[0].Audio);
    EXPECT_TRUE(sheet.Toc.Tracks[1].Audio);
    EXPECT_FALSE(sheet.Toc.Tracks[2].Audio);
    EXPECT_EQ(sheet.Toc.LeadOut, 10000 + 150);
    EXPECT_EQ(sheet.DataFile, dir.File("disc one.bin"));
}

TEST(CueSheet, FilesFollowEachOtherAndGapsMoveLaterTracks) {
    TTempDir dir;
    Sized(dir.File("a.bin"), 1000 * 2352);
    Sized(dir.File("b.bin"), 500 * 2352);
    WriteFileText(dir.File("two.cue"), "FILE a.bin BINARY\n"
                                       "TRACK 01 AUDIO\n"
                                       "INDEX 01 00:00:00\n"
                                       "POSTGAP 00:01:00\n"
                                       "FILE \"b.bin\" BINARY\n"
                                       "TRACK 02 AUDIO\n"
                                       "PREGAP 00:02:00\n"
                                       "INDEX 01 00:00:00\n"
                                       "TRACK 03 AUDIO\n"
                                       "INDEX 01 00:04:00\n");
    const TCueSheet sheet = ParseCueSheet(dir.File("two.cue"));
    ASSERT_EQ(sheet.Toc.Tracks.size(), 3u);
    EXPECT_EQ(sheet.Toc.Tracks[0].Start, 150);
    // a.bin holds 1000 frames. The POSTGAP adds 75 frames and track 2's PREGAP adds 150, so
    // b.bin's INDEX 01 00:00:00 lands at 1375.
    EXPECT_EQ(sheet.Toc.Tracks[1].Start, 150 + 1000 + 75 + 150);
    // Gap frames lie in no file yet still shift every later address; track 3 sits 300 frames
    // (00:04:00) after track 2.
    EXPECT_EQ(sheet.Toc.Tracks[2].Start, 150 + 1000 + 75 + 150 + 300);
    // 1500 frames of files plus 225 of gaps.
    EXPECT_EQ(sheet.Toc.LeadOut, 150 + 1500 + 225);
}

struct TBadCue {
    const char* Name;
    const char* Text;
    // When Line is 0, the message starts with just the path and a colon.
    int Line; // 0: the message names no line
    const char* Fragment;
};

class BadCueSheet : public ::testing::TestWithParam<TBadCue> {};

TEST_P(BadCueSheet, IsRefusedNamingTheFileAndLine) {
    TTempDir dir;
    Sized(dir.File("d.bin"), 3000 * 2352);
    Sized(dir.File("tiny.bin"), 100);
    WriteFileText(dir.File("bad.cue"), GetParam().Text);
    try {
        ParseCueSheet(dir.File("bad.cue"));
        FAIL() << "accepted";
    } catch (const ECueSheetError& e) {
        // Builds the prefix "path:N:" or "path:" that the message has to start with.
        const std::string where =
            dir.File("bad.cue") +
            (GetParam().Line ? ":" + std::to_string(GetParam().Line) + ":" : std::string(":"));
        // rfind with position 0 only matches at the start, so this checks a prefix.
        EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().Fragment), std::string::npos) << e.what();
        // What the sheet holds is quoted with its control bytes escaped.
        for (const char c : std::string(e.what()))
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << e.what();
    }
}

// Sheets whose gaps add up beyond any CD; 60 gaps of 9999:59:74 also pass 2^31 frames.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}
const std::string hugePregaps = "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "TRACK 02 AUDIO\n" +
                                Repeated("PREGAP 9999:59:74\n", 60) + "INDEX 01 00:10:00\n";
// The disc's end is only known after the last line, so this case names no line.
const std::string hugePostgaps =
    "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n" + Repeated("POSTGAP 9999:59:74\n", 60);

// Each row gives the line the error is expected to name. For a track without INDEX 01, that is the
// track's own TRACK line. d.bin is 3000 sectors, so INDEX 01 00:40:00 (3000 frames) already lies
// beyond its end. PREGAP 99:18:00 is 446850 frames; with 150 + 3000 the lead-out is 450000, one
// past 449999 (99:59:74). The escape and bell bytes must come back written as \x sequences.
const TBadCue badCues[] = {
    {"MissingBin", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 1, "gone.bin"},
    {"TrackBeforeFile", "TRACK 01 AUDIO\n", 1, "TRACK before FILE"},
    {"IndexBeforeTrack", "FILE d.bin BINARY\nINDEX 01 00:00:00\n", 2, "INDEX before TRACK"},
    {"TrackNumberZero", "FILE d.bin BINARY\nTRACK 00 AUDIO\n", 2, "not 1 to 99"},
    {"TrackNumberText", "FILE d.bin BINARY\nTRACK one AUDIO\n", 2, "not 1 to 99"},
    {"TrackSkipped",
     "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n", 4,
     "does not follow"},
    {"SecondsOver59", "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", 3, "bad time"},
    {"FramesOver74", "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", 3, "bad time"},
    {"TimeWithoutFrames", "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00\n", 3, "bad time"},
    {"UnknownCommand", "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nSPEED 2\n", 4,
     "unknown command SPEED"},
    {"UnknownMode", "FILE d.bin BINARY\nTRACK 01 VIDEO\n", 2, "unknown track mode"},
    {"WaveFile", "FILE d.bin WAVE\n", 1, "unsupported file type"},
    {"OpenQuote", "FILE \"d.bin BINARY\n", 1, "missing closing quote"},
    {"TrackWithoutIndex", "FILE d.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", 2,
     "without INDEX 01"},
    {"LastTrackWithoutIndex", "FILE d.bin BINARY\nTRACK 01 AUDIO\n", 2, "without INDEX 01"},
    {"IndexBeyondFile", "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:40:00\n", 2,
     "beyond the end"},
    {"IndexBackwards",
     "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n", 5,
     "back in time"},
    {"NoTracks", "REM nothing\n", 0, "no TRACK"},
    {"TrackStartsBeyondACd", hugePregaps.c_str(), 4, "beyond the 99:59:74"},
    {"DiscEndsBeyondACd", hugePostgaps.c_str(), 0, "ends beyond the 99:59:74"},
    {"LeadOutOneFramePastACd",
     "FILE d.bin BINARY\nTRACK 01 AUDIO\nPREGAP 99:18:00\nINDEX 01 00:00:00\n", 0,
     "ends beyond the 99:59:74"},
    {"BinShorterThanASector", "FILE tiny.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", 1,
     "holds no whole sector"},
    {"TrackWithoutASector",
     "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n", 5,
     "without a sector"},
    {"ControlBytesInALine",
     "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n\x1b[2J\x07"
     "beep 1\n",
     4, "unknown command \\x1b[2J\\x07beep"},
};

// Each case is named after its Name field, so a failure shows which sheet was refused.
INSTANTIATE_TEST_SUITE_P(Cases, BadCueSheet, ::testing::ValuesIn(badCues),
                         [](const auto& info) { return std::string(info.param.Name); });

// The largest disc a CD can address ends at 99:59:74, and its tracks may be numbered from
// above 1.
TEST(CueSheet, AcceptsADiscUpToTheLastAddressAndTracksNumberedFromAbove1) {
    TTempDir dir;
    Sized(dir.File("d.bin"), 3000 * 2352);
    // 150 + 446849 + 3000 frames: a lead-out at 99:59:74.
    WriteFileText(dir.File("full.cue"), "FILE d.bin BINARY\nTRACK 05 AUDIO\nINDEX 01 00:00:00\n"
                                        "TRACK 06 AUDIO\nPREGAP 99:17:74\nINDEX 01 00:20:00\n");
    // PREGAP 99:17:74 is 5957 * 75 + 74 = 446849 frames; track 6 adds 00:20:00, which is 1500
    // frames into d.bin.
    const TCueSheet sheet = ParseCueSheet(dir.File("full.cue"));
    EXPECT_EQ(sheet.Toc.FirstTrack, 5);
    EXPECT_EQ(sheet.Toc.LastTrack(), 6);
    ASSERT_EQ(sheet.Toc.Tracks.size(), 2u);
    EXPECT_EQ(sheet.Toc.Tracks[1].Start, 150 + 446849 + 1500);
    // 150 + 446849 + 3000 = 449999, which is exactly (99 * 60 + 59) * 75 + 74.
    EXPECT_EQ(sheet.Toc.LeadOut, (99 * 60 + 59) * 75 + 74);
}

TEST(CueSheet, UnreadableSheetIsRefusedNamingTheFile) {
    TTempDir dir;
    try {
        ParseCueSheet(dir.File("missing.cue"));
        FAIL() << "accepted";
    } catch (const ECueSheetError& e) {
        // A sheet that cannot be opened is reported with the path and "cannot read", with no line
        // number.
        EXPECT_EQ(std::string(e.what()).rfind(dir.File("missing.cue") + ": cannot read", 0), 0u)
            << e.what();
    }
}

TEST(CueSheet, OversizedSheetIsRefusedWithoutReadingItAll) {
    TTempDir dir;
    // An 8 MiB sheet made of zero bytes; the only check is that it is refused.
    Sized(dir.File("huge.cue"), 8u << 20);
    EXPECT_THROW(ParseCueSheet(dir.File("huge.cue")), ECueSheetError);
}

TEST(VirtualCdDrive, DataDiscReportsItsFileSystemLabelAndAudioDiscAudioCD) {
    TTempDir dir;
    const std::string audio = WriteCdImage(dir.Path(), "audio", {{300}, {300}});
    const std::string data = WriteCdImage(dir.Path(), "data", {{300, false}, {300}});
    // A primary volume descriptor in sector 16 of the data track (user data at byte 16).
    {
        std::fstream bin(dir.File("data.bin"), std::ios::in | std::ios::out | std::ios::binary);
        // ISO 9660 primary volume descriptor: type 1, the "CD001" identifier at byte 1, and a
        // 32-byte space-padded volume identifier at byte 40.
        char descriptor[2048] = {};
        descriptor[0] = 1;
        std::memcpy(descriptor + 1, "CD001", 5);
        std::memset(descriptor + 40, ' ', 32);
        std::memcpy(descriptor + 40, "MY_BACKUP", 9);
        // Sector 16 in raw 2352-byte sectors, 16 bytes in, past the sync and header to where the
        // user data starts.
        bin.seekp(16 * 2352 + 16);
        bin.write(descriptor, sizeof descriptor);
    }
    // With the manual clock, time moves only through Advance, so play positions are exact.
    auto clock = std::make_shared<TManualCdClock>();
    TVirtualCdDrive drive(clock);
    drive.Insert(audio);
    EXPECT_EQ(drive.VolumeLabel(), "Audio CD");
    drive.Insert(data);
    EXPECT_EQ(drive.VolumeLabel(), "MY_BACKUP");
    // Opening the door drops the disc, so the label goes empty.
    drive.OpenDoor();
    EXPECT_EQ(drive.VolumeLabel(), "");
    EXPECT_EQ(drive.Status().State, TCdState::DoorOpen);
}

TEST(VirtualCdDrive, PlaysInTimeAndReportsTheEndOnce) {
    auto clock = std::make_shared<TManualCdClock>();
    TVirtualCdDrive drive(clock);
    drive.Insert(MakeToc({150, 900}, 2000));
    int ends = 0;
    drive.SetPlayEndHandler([&] { ++ends; });
    ASSERT_TRUE(drive.Play(150, 900)); // 750 frames: 10 seconds
    // 4000 ms at 75 frames per second is 300 frames, so the position is 450.
    clock->Advance(4000);
    EXPECT_EQ(drive.Status().State, TCdState::Playing);
    EXPECT_EQ(drive.Status().Position, 150 + 300);
    ASSERT_TRUE(drive.Pause());
    clock->Advance(60000); // time stands still while paused
    EXPECT_EQ(drive.Status().Position, 450);
    EXPECT_EQ(ends, 0);
    ASSERT_TRUE(drive.Resume());
    // 450 frames remain, which is 6000 ms. At 5999 ms the play has not ended; one more millisecond
    // ends it.
    clock->Advance(5999);
    EXPECT_EQ(ends, 0);
    clock->Advance(1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(drive.Status().State, TCdState::Stopped);
    EXPECT_EQ(drive.Status().Position, 900);
    // The end was reported once; more time brings no second report.
    clock->Advance(100000);
    EXPECT_EQ(ends, 1);
}

TEST(VirtualCdDrive, WithTheRealClockAPlayEndsFromTheEventLoop) {
    // With the real clock, the end arrives through the Qt event loop, so the wait has to process
    // events.
    TVirtualCdDrive drive(MakeRealCdClock());
    drive.Insert(MakeToc({150}, 1000));
    int ends = 0;
    drive.SetPlayEndHandler([&] { ++ends; });
    // 4 frames at 75 per second take about 53 ms.
    ASSERT_TRUE(drive.Play(150, 154)); // 4 frames: about 53 ms
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return ends > 0;
    }));
    EXPECT_EQ(drive.Status().Position, 154);
    // A stopped play never ends.
    ASSERT_TRUE(drive.Play(150, 152));
    ASSERT_TRUE(drive.Stop());
    // About 80 ms of pumping, well past the 2-frame play's 27 ms, so a pending end would have
    // shown.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 1);
}

} // namespace

namespace {

TEST(AudioPieces, MapFramesToFileBytesAndDataTracksToSilence) {
    TTempDir dir;
    Sized(dir.File("a.bin"), 1000 * 2352);
    Sized(dir.File("b.bin"), 500 * 2352);
    WriteFileText(dir.File("mix.cue"), "FILE a.bin BINARY\n"
                                       "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                       "TRACK 02 MODE1/2352\nINDEX 01 00:04:00\n"
                                       "FILE b.bin BINARY\n"
                                       "TRACK 03 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:01:00\n");
    const TCueSheet sheet = ParseCueSheet(dir.File("mix.cue"));
    // a.bin's 1000 frames plus track 3's 75-frame INDEX 00 gap in b.bin.
    ASSERT_EQ(sheet.Toc.Tracks[2].Start, 150 + 1000 + 75);
    // From 100 frames into track 1 to 10 frames into track 3.
    const auto pieces = AudioPieces(sheet, 250, 150 + 1000 + 75 + 10);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].File, dir.File("a.bin"));
    EXPECT_EQ(pieces[0].Offset, 100 * 2352);
    // Track 2 starts at 150 + 300 = 450, so the audio runs from 250 to 450, which is 200 frames.
    EXPECT_EQ(pieces[0].Bytes, 200 * 2352);
    // The data track, up to track 3's INDEX 01 (its INDEX 00 pregap lies in the data track).
    EXPECT_TRUE(pieces[1].Silent);
    // 700 frames of data track in a.bin, plus the 75-frame INDEX 00 stretch at the start of b.bin.
    EXPECT_EQ(pieces[1].Bytes, 775 * 2352);
    EXPECT_EQ(pieces[2].File, dir.File("b.bin"));
    EXPECT_EQ(pieces[2].Offset, 75 * 2352);
    EXPECT_EQ(pieces[2].Bytes, 10 * 2352);
}

TEST(AlsaCdAudioOutput, StreamsTheFileStretchesAndSilenceInOrder) {
    TTempDir dir;
    std::string tone(20 * 2352, '\0');
    // Each byte is between 1 and 251 and never 0, so played audio can be told apart from the
    // silent piece.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = char(i * 7 % 251 + 1);
    WriteFileText(dir.File("tone.bin"), tone);
    // ALSA's file device writes the stream to a file instead of a sound card.
    auto output = MakeAlsaCdAudioOutput("file:FILE=" + dir.File("out.raw") + ",FORMAT=raw");
    // 15 sectors starting 3 sectors into the file, then 5 sectors of silence: 20 sectors of output
    // in total.
    output->Start({TCdAudioPiece{dir.File("tone.bin"), 3 * 2352, 15 * 2352, false},
                   TCdAudioPiece{"", 0, 5 * 2352, true}});
    // Running turns false once every piece has been streamed; the wait gives up after 20 seconds.
    ASSERT_TRUE(WaitUntil([&] { return !output->Running(); }, std::chrono::seconds(20)));
    const std::string played = ReadFileText(dir.File("out.raw"));
    ASSERT_EQ(played.size(), 20u * 2352);
    EXPECT_EQ(played.substr(0, 15 * 2352), tone.substr(3 * 2352, 15 * 2352));
    EXPECT_EQ(played.substr(15 * 2352), std::string(5 * 2352, '\0'));
}

} // namespace

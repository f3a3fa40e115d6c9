/*
 * Checks the disc identifier and the values around it, computed from a player opened on a virtual
 * drive. The identifier packs three numbers: the top byte is the total of the decimal digits of
 * each track's start second, modulo 255; the middle bits are the seconds from the first track to
 * the lead-out; the low byte is the track count. The fixture registers one virtual drive on a
 * manual clock as drive D, and Load swaps the disc in it, opening the player only once.
 * TrackOffsets gives start frames followed by the lead-out in seconds, and NewAlbumFromDisc gives
 * an album entry. 400 generated discs are compared against libcddb's identifier.
 */
#include "cd/DiscId.h"

#include "albumdb/AlbumRecord.h"

#include "cd/CDPlayer.h"
#include "platform/Drives.h"
#include "platform/VirtualCdDrive.h"

#include "platform/support/CdImage.h"

#include <QCoreApplication>

#include <cddb/cddb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>

namespace {

// Reads the block as native-order 32-bit integers; a trailing partial word is dropped.
std::vector<std::int32_t> Ints(const std::string& block) {
    std::vector<std::int32_t> values(block.size() / 4);
    std::memcpy(values.data(), block.data(), values.size() * 4);
    return values;
}

// The player opened on a virtual drive whose disc the test chooses.
class DiscIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider->AddVirtualDrive(drive);
        SetDriveProvider(provider);
    }
    void TearDown() override {
        if (player.Opened)
            player.Close();
        QCoreApplication::sendPostedEvents();
        SetDriveProvider(nullptr);
    }
    // The first call opens the player on drive D; later calls only change the disc, so one test
    // can load several.
    void Load(const TCdToc& toc) {
        drive->Insert(toc);
        if (!player.Opened) {
            player.SetDriveLetter('D');
            player.Open();
        }
    }

    std::shared_ptr<TManualCdClock> clock = std::make_shared<TManualCdClock>();
    std::shared_ptr<TVirtualCdDrive> drive = std::make_shared<TVirtualCdDrive>(clock);
    std::shared_ptr<TStandardDriveProvider> provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    TCDPlayer player;
};

// Frames are ms * 75 / 1000, with exact halves going to the even frame: 20 ms is 1.5 → 2, 60 ms is
// 4.5 → 4, 100 ms is 7.5 → 8, and 2001 ms is 150.075 → 150.
TEST(FrameOfMs, RoundsHalvesToEven) {
    struct {
        std::uint32_t Ms;
        std::int32_t Frame;
    } cases[] = {{0, 0}, {20, 2}, {60, 4}, {100, 8}, {2000, 150}, {2001, 150}, {572000, 42900}};
    for (const auto& c : cases)
        EXPECT_EQ(FrameOfMs(c.Ms), c.Frame) << c.Ms;
}

TEST(DigitSum, AddsDecimalDigits) {
    EXPECT_EQ(DigitSum(1234), 10);
    EXPECT_EQ(DigitSum(0), 0);
    EXPECT_EQ(DigitSum(185), 14);
    EXPECT_EQ(DigitSum(4799), 29);
}

TEST_F(DiscIdTest, ThreeTrackDiscFromItsMillisecondPositions) {
    // Tracks at 2000, 185000 and 372000 ms, the last 200000 ms long.
    Load(MakeToc({150, 13875, 27900}, 42901));
    // The end of track 3 in milliseconds must round back to frame 42900, which is 572 s, the
    // lead-out second the identifier uses.
    player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    ASSERT_EQ(FrameOfMs(player.GetTrackPosition(3) + player.GetTrackLength(3)), 42900);
    player.SetTimeFormat(MCI_FORMAT_TMSF);

    // 150, 13875 and 27900 frames are 2, 185 and 372 s. The digit sums give 2 + 14 + 12 = 28 =
    // 0x1c, the length is 572 - 2 = 570 = 0x23a, and there are three tracks.
    EXPECT_EQ(DiscIdText(ComputeDiscId(player)), "1c023a03");
    // Both calls must leave the player in TMSF, the format it had before.
    EXPECT_EQ(player.TimeFormat, MCI_FORMAT_TMSF);
    EXPECT_EQ(Ints(TrackOffsets(player)), (std::vector<std::int32_t>{150, 13875, 27900, 572}));
    EXPECT_EQ(player.TimeFormat, MCI_FORMAT_TMSF);
}

TEST_F(DiscIdTest, OneTrackDiscHasTwoOffsets) {
    Load(MakeToc({150}, 150 + 75 * 300));
    EXPECT_EQ(Ints(TrackOffsets(player)), (std::vector<std::int32_t>{150, 302}));
    // 150 frames is 2 s with digit sum 2, the length is 302 - 2 = 300 s, and there is one track.
    EXPECT_EQ(ComputeDiscId(player), (2u << 24) | (300u << 8) | 1u);
}

TEST_F(DiscIdTest, ChecksumIsTheDigitTotalModulo255) {
    // 28 tracks whose start seconds have the digit sum 9, and one with 3: a total of 255.
    const int seconds[] = {9,   18,  27,  36,  45,  54,  63,  72,  81,  90,
                           108, 117, 126, 135, 144, 153, 162, 171, 180, 207,
                           216, 225, 234, 243, 252, 261, 270, 300, 306};
    std::vector<std::int32_t> starts;
    int total = 0;
    for (int s : seconds) {
        starts.push_back(s * 75);
        total += DigitSum(s);
    }
    ASSERT_EQ(total, 255);
    Load(MakeToc(starts, 320 * 75));
    // The digit sums total 255, which wraps to 0 in the top byte. The length is 320 - 9 = 311 s
    // and the count is 29.
    EXPECT_EQ(ComputeDiscId(player), (311u << 8) | 29u);
}

TEST_F(DiscIdTest, NoDiscGivesTheIdentifierOfEmptySums) {
    Load(MakeToc({150, 1000}, 5000));
    drive->Remove();
    EXPECT_EQ(player.GetNumberOfTracks(), 0);
    // With no disc the sums, length and count are all zero, and the offsets hold a single 0 for
    // the lead-out.
    EXPECT_EQ(ComputeDiscId(player), 0u);
    EXPECT_EQ(Ints(TrackOffsets(player)), std::vector<std::int32_t>{0});
}

TEST_F(DiscIdTest, NewAlbumFromDiscDescribesTheDiscInTheDrive) {
    Load(MakeToc({150, 13875, 27900}, 42901));
    const auto album = NewAlbumFromDisc(player);
    ASSERT_TRUE(album);
    EXPECT_EQ(player.TimeFormat, MCI_FORMAT_TMSF);
    EXPECT_EQ(std::uint32_t(album->DiscID), 0x1c023a03u);
    EXPECT_EQ(std::to_string(album->ID), player.MediaIdentity());
    EXPECT_EQ(album->StoredID, album->ID);
    EXPECT_EQ(album->Title, player.MediaIdentity());
    EXPECT_TRUE(album->HasFlag(AlbumFlags::HasTracks));
    EXPECT_TRUE(album->HasFlag(AlbumFlags::HasTOC));
    EXPECT_EQ(album->TrackCount, 3);
    EXPECT_EQ(album->Rate, 50);
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(album->Year, std::localtime(&now)->tm_year + 1900);
    // 183 s, 187 s and 200 s (the lead-out is one frame past 572 s).
    const MinSec lengths[] = {PackMinSec(3, 3), PackMinSec(3, 7), PackMinSec(3, 20)};
    // The tracks span 13725, 14025 and 15001 frames, which are 183, 187 and 200 whole seconds, for
    // a total of 570 s, or 9:30.
    ASSERT_EQ(album->Tracks.Count(), 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(album->Tracks.Track(i).Number, i);
        EXPECT_EQ(album->Tracks.Track(i).Title, "Track " + std::to_string(i));
        EXPECT_EQ(album->Tracks.Track(i).Length, lengths[i - 1]);
        EXPECT_TRUE(album->Tracks.Track(i).Selected());
    }
    EXPECT_EQ(album->Tracks.PlayOrder.Items, "1,2,3");
    EXPECT_EQ(album->TotalTime, PackMinSec(9, 30));
    EXPECT_EQ(album->TOC, (std::vector<std::int32_t>{150, 13875, 27900, 572}));
}

// Track numbers may start above 1: the identifier, the offsets and the album are those of the
// tracks the disc holds, whatever their numbers.
TEST_F(DiscIdTest, ADiscWhoseFirstTrackIsAbove1) {
    // Each case expects the same identifier, offsets and lengths as numbering from 1 gives. The
    // single 22500-frame track is expected as 4:59.
    struct Case {
        int first;
        std::vector<std::int32_t> starts;
        std::int32_t leadOut;
        std::uint32_t id;
        std::vector<std::int32_t> offsets;
        std::vector<MinSec> lengths;
    } cases[] = {
        {5,
         {150, 13875, 27900},
         42901,
         0x1c023a03u,
         {150, 13875, 27900, 572},
         {PackMinSec(3, 3), PackMinSec(3, 7), PackMinSec(3, 20)}},
        {99, {150}, 150 + 75 * 300, (2u << 24) | (300u << 8) | 1u, {150, 302}, {PackMinSec(4, 59)}},
    };
    for (const Case& c : cases) {
        TCdToc toc = MakeToc(c.starts, c.leadOut);
        toc.FirstTrack = c.first;
        Load(toc);
        EXPECT_EQ(ComputeDiscId(player), c.id) << c.first;
        EXPECT_EQ(Ints(TrackOffsets(player)), c.offsets) << c.first;
        const auto album = NewAlbumFromDisc(player);
        ASSERT_TRUE(album) << c.first;
        EXPECT_EQ(std::uint32_t(album->DiscID), c.id);
        EXPECT_EQ(album->TOC, c.offsets);
        ASSERT_EQ(album->Tracks.Count(), int(c.lengths.size()));
        for (int i = 1; i <= album->Tracks.Count(); ++i)
            EXPECT_EQ(album->Tracks.Track(i).Length, c.lengths[std::size_t(i - 1)]) << i;
        EXPECT_EQ(player.TimeFormat, MCI_FORMAT_TMSF);
    }
}

TEST_F(DiscIdTest, NewAlbumFromDiscGivesNoneWithoutADisc) {
    Load(MakeToc({150}, 5000));
    drive->Remove();
    EXPECT_EQ(NewAlbumFromDisc(player), nullptr);
}

// The identifier of libcddb for the same table of contents.
std::uint32_t LibcddbDiscId(const TCdToc& toc) {
    // Only start frames and the lead-out in whole seconds reach libcddb; the audio flag is not
    // passed, so data tracks count like audio ones.
    cddb_disc_t* disc = cddb_disc_new();
    for (const auto& track : toc.Tracks) {
        cddb_track_t* t = cddb_track_new();
        cddb_track_set_frame_offset(t, track.Start);
        cddb_disc_add_track(disc, t);
    }
    cddb_disc_set_length(disc, unsigned(toc.LeadOut / 75));
    cddb_disc_calc_discid(disc);
    const std::uint32_t id = cddb_disc_get_discid(disc);
    cddb_disc_destroy(disc);
    return id;
}

TEST_F(DiscIdTest, MatchesLibcddbOverManyDiscs) {
    // The fixed seed makes the 400 discs the same on every run. The first 99 discs have 1 to 99
    // tracks, and the rest a random count.
    std::mt19937 random(20261212);
    for (int disc = 0; disc < 400; ++disc) {
        const int tracks = disc < 99 ? disc + 1 : int(random() % 99) + 1;
        TCdToc toc;
        // About a third of the discs start past frame 150, by up to 1999 frames.
        std::int32_t frame = 150 + std::int32_t(random() % 3 == 0 ? random() % 2000 : 0);
        for (int t = 0; t < tracks; ++t) {
            TCdTrack track;
            track.Start = frame;
            // Roughly one track in seven is marked as data; the identifier and offsets still
            // include it.
            track.Audio = random() % 7 != 0;
            toc.Tracks.push_back(track);
            // Above 40 tracks each gap is at most 6000 frames, so 99 tracks span at most 594000
            // frames; otherwise a gap can reach 30000.
            frame += 1 + std::int32_t(random() % (tracks > 40 ? 6000 : 30000));
        }
        toc.LeadOut = frame + std::int32_t(random() % 200);
        Load(toc);
        ASSERT_EQ(DiscIdText(ComputeDiscId(player)), DiscIdText(LibcddbDiscId(toc)))
            << "disc " << disc << " with " << tracks << " tracks, lead-out " << toc.LeadOut;
        const auto offsets = Ints(TrackOffsets(player));
        ASSERT_EQ(offsets.size(), toc.Tracks.size() + 1);
        for (std::size_t t = 0; t < toc.Tracks.size(); ++t)
            ASSERT_EQ(offsets[t], toc.Tracks[t].Start);
        // The last offset is the lead-out in whole seconds, truncated.
        ASSERT_EQ(offsets.back(), toc.LeadOut / 75);
    }
}

} // namespace

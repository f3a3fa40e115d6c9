/*
 * Tests the cdaudio MCI emulation against a virtual CD drive that runs on a manual clock. Time
 * conversions and media identity are checked as free functions; everything else goes through
 * mciSendCommand to a device opened on that drive. The fixture installs the drive through a drive
 * provider before opening the device, then closes the device and clears the provider afterwards.
 * Completion notices are posted Qt events, which reach the TSink only when posted events are sent.
 */
#include "platform/Mci.h"

#include "platform/Drives.h"
#include "platform/VirtualCdDrive.h"

#include "platform/support/CdImage.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

namespace {

TEST(MciTime, MillisecondsAndFramesConvertAsTheDriverDoes) {
    // Each pair holds in both directions. As these cases show, milliseconds are frames times
    // 1000/75 rounded down, plus one; for example, 74 frames give 986 + 1 = 987.
    struct {
        std::int32_t Frame;
        std::uint32_t Ms;
    } cases[] = {{0, 1}, {1, 14}, {74, 987}, {75, 1001}, {150, 2001}, {13875, 185001}};
    for (const auto& c : cases) {
        EXPECT_EQ(MciFramesToMs(c.Frame), c.Ms) << c.Frame;
        EXPECT_EQ(MciMsToFrames(c.Ms), c.Frame) << c.Ms;
    }
    EXPECT_EQ(MciMsToFrames(2000), 150); // ((2000 - 1) * 75 + 500) div 1000
    EXPECT_EQ(MciMsToFrames(2007), 150);
    // 2008 is the first value that reaches frame 151: (2007 * 75 + 500) div 1000 = 151025 div 1000
    // = 151, while 2007 gives 150950 div 1000 = 150.
    EXPECT_EQ(MciMsToFrames(2008), 151);
    // Every seventh frame up to 450000 must come back unchanged after a trip through milliseconds.
    for (std::int32_t frame = 0; frame < 450000; frame += 7)
        ASSERT_EQ(MciMsToFrames(MciFramesToMs(frame)), frame);
}

TEST(MciIdentity, DiscsWithFewerThanThreeTracksAddTheirLength) {
    // 0:02:00 = 512, plus frame field 0, plus 4500 frames to the lead-out.
    EXPECT_EQ(MciMediaIdentity(MakeToc({150}, 4650)), 512u + 4500u);
    // 0:02:33 = 545 and 0:13:25 = 3353, plus frame field 33, plus 1817 frames.
    EXPECT_EQ(MciMediaIdentity(MakeToc({183, 1000}, 2000)), 545u + 3353u + 33u + 1817u);
    // With three tracks only the packed start positions are summed. Track 3 at frame 1500 is
    // 0:20:00, and neither a frame field nor a lead-out length is added.
    EXPECT_EQ(MciMediaIdentity(MakeToc({150, 1000, 1500}, 2000)),
              512u + (13u << 8 | 25u) + (20u << 8));
}

// A receiver of completion notices.
class TSink : public QObject {
public:
    // Takes only MCI notice events and keeps their codes and devices in arrival order. Any other
    // event goes on to QObject.
    bool event(QEvent* event) override {
        if (event->type() != TMciNotifyEvent::EventType())
            return QObject::event(event);
        auto* notice = static_cast<TMciNotifyEvent*>(event);
        codes.push_back(notice->Code);
        devices.push_back(notice->Device);
        return true;
    }
    std::vector<std::uint16_t> codes;
    std::vector<MCIDEVICEID> devices;
};

class MciTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tracks start at frames 150, 1000 and 5000, with the lead-out at 9000. Track 3, the one
        // in the last list, reads below as a non-audio track.
        drive->Insert(MakeToc({150, 1000, 5000}, 9000, {3}));
        provider->AddVirtualDrive(drive);
        SetDriveProvider(provider);
        MCI_OPEN_PARMS open;
        open.lpstrDeviceType = "cdaudio";
        open.lpstrElementName = "d:";
        // The element names the drive, and the id written back in wDeviceID is used by every later
        // command.
        ASSERT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open), 0u);
        id = open.wDeviceID;
    }
    void TearDown() override {
        MCI_GENERIC_PARMS close;
        mciSendCommand(id, MCI_CLOSE, 0, &close);
        // Clearing the provider after the close keeps this drive out of later tests.
        SetDriveProvider(nullptr);
    }

    // When error is given, a failure is handed back to the caller instead of failing the test, so
    // the error tests can ask for items that must fail.
    std::uint32_t Status(std::uint32_t item, std::uint32_t flags = 0, std::uint32_t track = 0,
                         MCIERROR* error = nullptr) {
        MCI_STATUS_PARMS params;
        params.dwItem = item;
        params.dwTrack = track;
        const MCIERROR result = mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | flags, &params);
        if (error)
            *error = result;
        else
            EXPECT_EQ(result, 0u) << "item " << item;
        return std::uint32_t(params.dwReturn);
    }
    MCIERROR SetFormat(std::uint32_t format) {
        MCI_SET_PARMS params;
        params.dwTimeFormat = format;
        return mciSendCommand(id, MCI_SET, MCI_SET_TIME_FORMAT, &params);
    }
    // The sink's address goes into dwCallback, and the notices of the play tests arrive at this
    // sink.
    std::uintptr_t Callback() { return reinterpret_cast<std::uintptr_t>(&sink); }

    // Playback advances only when a test calls Advance, which makes the end of a play exact to the
    // millisecond.
    std::shared_ptr<TManualCdClock> clock = std::make_shared<TManualCdClock>();
    std::shared_ptr<TVirtualCdDrive> drive = std::make_shared<TVirtualCdDrive>(clock);
    std::shared_ptr<TStandardDriveProvider> provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    MCIDEVICEID id = 0;
    TSink sink;
};

TEST_F(MciTest, LengthsAndPositionsInEachTimeFormat) {
    EXPECT_EQ(Status(MCI_STATUS_TIME_FORMAT), MCI_FORMAT_MSF); // the driver's default
    // Track lengths: 850 and 4000 frames; the last track is one frame short (3999).
    EXPECT_EQ(Status(MCI_STATUS_LENGTH, MCI_TRACK, 1), MciMakeMsf(0, 11, 25));
    EXPECT_EQ(Status(MCI_STATUS_LENGTH, MCI_TRACK, 3), MciMakeMsf(0, 53, 24));
    EXPECT_EQ(Status(MCI_STATUS_LENGTH), MciMakeMsf(1, 57, 74)); // 9000 - 150 - 1
    ASSERT_EQ(SetFormat(MCI_FORMAT_MILLISECONDS), 0u);
    EXPECT_EQ(Status(MCI_STATUS_LENGTH, MCI_TRACK, 3), MciFramesToMs(3999));
    // Positions count from frame 0: track 2 at frame 1000 gives 1000 * 1000 / 75 = 13333, plus
    // one, which is 13334 ms.
    EXPECT_EQ(Status(MCI_STATUS_POSITION, MCI_TRACK, 2), 13334u);
    // The current position is the start of track 1, frame 150, which is 2000 + 1 ms.
    EXPECT_EQ(Status(MCI_STATUS_POSITION), 2001u);
    ASSERT_EQ(SetFormat(MCI_FORMAT_TMSF), 0u);
    EXPECT_EQ(Status(MCI_STATUS_POSITION, MCI_TRACK, 3), MciMakeTmsf(3, 0, 0, 0));
    // Under TMSF a track length is still reported as MSF: 4000 frames are 53 s and 25 frames.
    EXPECT_EQ(Status(MCI_STATUS_LENGTH, MCI_TRACK, 2), MciMakeMsf(0, 53, 25));
    EXPECT_EQ(Status(MCI_STATUS_NUMBER_OF_TRACKS), 3u);
    EXPECT_EQ(Status(MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, 2), MCI_CDA_TRACK_AUDIO);
    EXPECT_EQ(Status(MCI_CDA_STATUS_TYPE_TRACK, MCI_TRACK, 3), MCI_CDA_TRACK_OTHER);
    EXPECT_EQ(SetFormat(3), MCIERR_BAD_TIME_FORMAT);
}

TEST_F(MciTest, PlayInTmsfNotifiesAtTheToPosition) {
    ASSERT_EQ(SetFormat(MCI_FORMAT_TMSF), 0u);
    MCI_PLAY_PARMS play;
    play.dwCallback = Callback();
    // Plays from 10 s into track 1 (frame 150 + 750 = 900) to the start of track 2 (frame 1000),
    // which is 100 frames.
    play.dwFrom = MciMakeTmsf(1, 0, 10, 0);
    play.dwTo = MciMakeTmsf(2, 0, 0, 0);
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &play), 0u);
    EXPECT_EQ(Status(MCI_STATUS_POSITION), MciMakeTmsf(1, 0, 10, 0));
    clock->Advance(1333); // 100 frames last 1333.3 ms
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(sink.codes.empty());
    EXPECT_EQ(Status(MCI_STATUS_MODE), MCI_MODE_PLAY);
    // One more millisecond, 1334 in all, passes the 1333.3 ms the play needs, so it ends now with
    // a single successful notice.
    clock->Advance(1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sink.codes, std::vector<std::uint16_t>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_EQ(sink.devices, std::vector<MCIDEVICEID>{id});
    EXPECT_EQ(Status(MCI_STATUS_POSITION), MciMakeTmsf(2, 0, 0, 0));
}

TEST_F(MciTest, CommandErrors) {
    ASSERT_EQ(SetFormat(MCI_FORMAT_TMSF), 0u);
    MCI_PLAY_PARMS play;
    play.dwFrom = MciMakeTmsf(2, 0, 0, 0);
    play.dwTo = MciMakeTmsf(1, 0, 0, 0);
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, MCI_FROM | MCI_TO, &play), MCIERR_OUTOFRANGE);
    play.dwFrom = MciMakeTmsf(7, 0, 0, 0);
    // A three-track disc has no track 7.
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, MCI_FROM, &play), MCIERR_OUTOFRANGE);
    EXPECT_EQ(mciSendCommand(id + 100, MCI_PLAY, 0, &play), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommand(id, 0x0999, 0, &play), MCIERR_UNRECOGNIZED_COMMAND);
    MCIERROR error = 0;
    Status(MCI_STATUS_LENGTH, MCI_TRACK, 4, &error);
    EXPECT_EQ(error, MCIERR_OUTOFRANGE);

    char small[4];
    MCI_INFO_PARMS info;
    info.lpstrReturn = small;
    info.dwRetSize = sizeof small;
    // Four bytes cannot hold the identity text, so the call fails with an overflow.
    EXPECT_EQ(mciSendCommand(id, MCI_INFO, MCI_INFO_MEDIA_IDENTITY, &info), MCIERR_PARAM_OVERFLOW);

    MCI_OPEN_PARMS open;
    open.lpstrDeviceType = "waveaudio";
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE, &open), MCIERR_INVALID_DEVICE_NAME);

    // With the door open, queries that need the disc fail as a hardware error, but the
    // media-present item still answers, with 0.
    drive->OpenDoor();
    Status(MCI_STATUS_NUMBER_OF_TRACKS, 0, 0, &error);
    EXPECT_EQ(error, MCIERR_HARDWARE);
    EXPECT_EQ(Status(MCI_STATUS_MEDIA_PRESENT), 0u);
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, 0, &play), MCIERR_HARDWARE);
}

TEST_F(MciTest, ClosingTheDeviceAbortsItsPlayAndTheDriveStaysFree) {
    MCI_PLAY_PARMS play;
    play.dwCallback = Callback();
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, &play), 0u);
    MCI_GENERIC_PARMS close;
    close.dwCallback = Callback();
    // Closing during the play ends it. The play's notice comes first, as aborted, then the close's
    // own success.
    ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_NOTIFY, &close), 0u);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sink.codes, (std::vector<std::uint16_t>{MCI_NOTIFY_ABORTED, MCI_NOTIFY_SUCCESSFUL}));
    // The drive goes on playing without a device, as a real drive does; it can be opened again.
    EXPECT_EQ(drive->Status().State, TCdState::Playing);
    MCI_OPEN_PARMS open;
    // The type matches in any letter case, and the device opens again without an element.
    open.lpstrDeviceType = "CDAudio";
    ASSERT_EQ(mciSendCommand(0, MCI_OPEN, MCI_OPEN_TYPE, &open), 0u);
    EXPECT_NE(open.wDeviceID, id);
    id = open.wDeviceID;
    EXPECT_EQ(Status(MCI_STATUS_MODE), MCI_MODE_PLAY);
}

} // namespace

// A drive read on a thread of its own: it answers at once from what that thread read, a
// command shows its effect at once, and the end of a play reaches the owner's thread unless
// a later command took the drive.
#include "platform/BackgroundCdDrive.h"
#include "platform/Thread.h"
#include "platform/VirtualDrives.h"

#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(BackgroundCdDriveTest, AnswersFromItsReadingAndReportsOnlyTheLastPlaysEnd) {
    TTempDir dir;
    const std::string cue = WriteCdImage(dir.Path(), "two", {{75}, {75}}); // two 1 s tracks
    auto drive = MakeBackgroundImageCdDrive(cue, 0);
    auto& background = static_cast<TBackgroundCdDrive&>(*drive);
    ASSERT_TRUE(PumpUntil([&] { return background.Ready(); }, 10000));
    TCdToc toc;
    ASSERT_TRUE(drive->ReadToc(toc));
    EXPECT_EQ(toc.Tracks.size(), 2u);
    EXPECT_EQ(toc.LeadOut, 300);
    EXPECT_EQ(drive->VolumeLabel(), "Audio CD");
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);

    int ended = 0;
    drive->SetPlayEndHandler([&] { ++ended; });
    // The first play is taken over by the second before it ends: one end only, the second's.
    ASSERT_TRUE(drive->Play(150, 300));
    ASSERT_TRUE(drive->Play(225, 300));
    EXPECT_EQ(drive->Status().State, TCdState::Playing);
    EXPECT_GE(drive->Status().Position, 225);
    ASSERT_TRUE(PumpUntil([&] { return ended > 0; }, 10000));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);
    EXPECT_EQ(drive->Status().Position, 300);

    // A play stopped before its end reports nothing.
    ASSERT_TRUE(drive->Play(150, 225));
    ASSERT_TRUE(drive->Stop());
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(ended, 1);

    // The door opens at once for the asker; the disc is gone with it.
    ASSERT_TRUE(drive->OpenDoor());
    EXPECT_EQ(drive->Status().State, TCdState::DoorOpen);
    EXPECT_FALSE(drive->ReadToc(toc));
    EXPECT_EQ(drive->VolumeLabel(), "");
    // Closing it, the disc is read again on the drive's thread.
    ASSERT_TRUE(drive->CloseDoor());
    ASSERT_TRUE(PumpUntil([&] { return drive->ReadToc(toc); }, 10000));
    EXPECT_EQ(drive->Status().State, TCdState::Stopped);
}

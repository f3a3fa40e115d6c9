#include "foundation/TunoraUtils.h"
#include "platform/Drives.h"
#include "platform/LinuxCdDrive.h"
#include "platform/VirtualCdDrive.h"
#include "platform/VirtualDrives.h"
#include "platform/VolumeWatcher.h"

#include "platform/support/CdImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Two real drives that cannot be opened (their devices do not exist) and two virtual ones.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        provider = std::make_shared<TStandardDriveProvider>([this] { return realDevices; });
        audio = std::make_shared<TVirtualCdDrive>(clock);
        audio->Insert(MakeToc({150, 5000}, 9000));
        data = std::make_shared<TVirtualCdDrive>(clock);
        data->Insert(MakeToc({150}, 9000, {1}));
        provider->AddVirtualDrive(audio);
        provider->AddVirtualDrive(data);
        SetDriveProvider(provider);
    }
    void TearDown() override { SetDriveProvider(nullptr); }

    std::vector<std::string> realDevices{"/nonexistent/sr0", "/nonexistent/sr1"};
    std::shared_ptr<TManualCdClock> clock = std::make_shared<TManualCdClock>();
    std::shared_ptr<TStandardDriveProvider> provider;
    std::shared_ptr<TVirtualCdDrive> audio, data;
};

TEST_F(DrivesTest, LettersRunFromDWithRealDrivesBeforeVirtualOnes) {
    EXPECT_EQ(ListCDDrives(), "DEFG");
    EXPECT_EQ(ListLogicalDrives(), "DEFG");
    const auto drives = provider->Drives();
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].Device, "/nonexistent/sr0");
    EXPECT_EQ(drives[1].Device, "/nonexistent/sr1");
    EXPECT_EQ(provider->CdDrive('F'), audio);
    EXPECT_EQ(provider->CdDrive('g'), data);
    EXPECT_EQ(provider->CdDrive('H'), nullptr);
    EXPECT_EQ(provider->CdDrive('C'), nullptr);

    // A drive that is unplugged gives its letter to the next one.
    realDevices.pop_back();
    EXPECT_EQ(ListCDDrives(), "DEF");
    EXPECT_EQ(provider->CdDrive('E'), audio);
}

TEST_F(DrivesTest, MediaAndAudioLabelFollowTheDiscInEachDrive) {
    struct {
        char Letter;
        bool Media, Audio;
    } cases[] = {{'D', false, false}, {'F', true, true}, {'G', true, false}, {'Z', false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CDDriveHasMedia(c.Letter), c.Media) << c.Letter;
        EXPECT_EQ(IsAudioCDVolume(c.Letter), c.Audio) << c.Letter;
    }
    EXPECT_TRUE(IsAudioCDVolume('f'));
    audio->OpenDoor();
    EXPECT_FALSE(CDDriveHasMedia('F'));
    EXPECT_FALSE(IsAudioCDVolume('F'));
    EXPECT_TRUE(IsCDROMDrive('F'));
    EXPECT_FALSE(IsCDROMDrive('C'));
}

TEST_F(DrivesTest, WatcherReportsArrivalAndRemovalWithTheDrivesUnitMask) {
    TVolumeWatcher watcher(nullptr, 60000);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notices;
    watcher.OnDeviceChange = [&](std::uint32_t event, std::uint32_t mask) {
        notices.emplace_back(event, mask);
    };
    watcher.Poll();
    EXPECT_TRUE(notices.empty()); // nothing changed since the first look

    audio->OpenDoor();
    watcher.Poll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(DriveLetterFromMask(notices[0].second), 'F');
    EXPECT_EQ(notices[0].second, 1u << 5);

    audio->CloseDoor();
    data->Remove();
    watcher.Poll();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1], std::make_pair(DBT_DEVICEREMOVECOMPLETE, 1u << 6));
    EXPECT_EQ(notices[2], std::make_pair(DBT_DEVICEARRIVAL, 1u << 5));
}

// A window's provider looks through /dev on a thread of its own: after the first list every
// call answers from the last one, and a drive plugged in later still appears.
TEST(BackgroundDriveProvider, LooksForDevicesOffTheAskingThread) {
    std::mutex mutex;
    std::vector<std::thread::id> lookers;
    std::vector<std::string> devices;
    auto provider = std::make_shared<TStandardDriveProvider>(
        [&] {
            std::lock_guard lock(mutex);
            lookers.push_back(std::this_thread::get_id());
            return devices;
        },
        TDriveAccess::Background);
    auto virtualDrive = std::make_shared<TVirtualCdDrive>(std::make_shared<TManualCdClock>());
    provider->AddVirtualDrive(virtualDrive);
    EXPECT_EQ(provider->Drives().size(), 1u);
    {
        std::lock_guard lock(mutex);
        devices = {"/nonexistent/sr0"};
    }
    // The device appears within a few seconds, in front of the virtual drive.
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = provider->CdDrive('E') == virtualDrive;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    std::lock_guard lock(mutex);
    ASSERT_GE(lookers.size(), 2u);
    EXPECT_EQ(lookers[0], std::this_thread::get_id()); // the first list, needed at once
    for (std::size_t i = 1; i < lookers.size(); ++i)
        EXPECT_NE(lookers[i], std::this_thread::get_id()) << i;
}

TEST(VirtualDriveImages, CommandLineOptionsComeBeforeTheEnvironment) {
    ::setenv("TUNORA_VIRTUAL_CD", "/x/one.cue::/x/two.cue", 1);
    const auto images =
        VirtualDriveImages({"tunora", "--cd", "/a.cue", "--log", "--cd=/b.cue", "--cd"});
    ::unsetenv("TUNORA_VIRTUAL_CD");
    EXPECT_EQ(images, (std::vector<std::string>{"/a.cue", "/b.cue", "/x/one.cue", "/x/two.cue"}));
}

TEST(VirtualDriveImages, ConfigureAddsOneDrivePerImageAndRefusesABadOne) {
    ::unsetenv("TUNORA_VIRTUAL_CD");
    TTempDir dir;
    const std::string one = WriteCdImage(dir.Path(), "one", {{750}, {750}});
    const std::string two = WriteCdImage(dir.Path(), "two", {{750, false}});
    ConfigureVirtualDrives({"tunora", "--cd", one, "--cd", two}, false);
    const auto provider = CurrentDriveProvider();
    const std::string letters = ListCDDrives();
    ASSERT_GE(letters.size(), 2u);
    EXPECT_EQ(provider->CdDrive(letters[letters.size() - 2])->Device(), one);
    EXPECT_EQ(provider->CdDrive(letters.back())->Device(), two);

    WriteFileText(dir.File("bad.cue"), "FILE one.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 xx\n");
    EXPECT_THROW(ConfigureVirtualDrives({"tunora", "--cd", dir.File("bad.cue")}, false),
                 ECueSheetError);
    SetDriveProvider(nullptr);
}

TEST(LinuxCdDrive, ADriveThatCannotBeOpenedIsNamedWithTheRemedy) {
    TTempDir dir;
    WriteFileText(dir.File("sr9"), "");
    const std::string denied = TLinuxCdDrive::OpenFailureText(dir.File("sr9"), EACCES);
    EXPECT_NE(denied.find(dir.File("sr9")), std::string::npos) << denied;
    EXPECT_NE(denied.find("usermod -aG"), std::string::npos) << denied;

    TLinuxCdDrive missing(dir.File("sr8"));
    try {
        missing.Acquire();
        FAIL() << "opened a missing device";
    } catch (const ECdDriveError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("sr8")), std::string::npos) << e.what();
    }
    EXPECT_EQ(missing.Status().State, TCdState::NoDisc);
    TCdToc toc;
    EXPECT_FALSE(missing.ReadToc(toc));
}

} // namespace

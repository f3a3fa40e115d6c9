// The volume mixer over a virtual mixer: the choice of device and line with its fall-backs and
// settings, the volume and mute calls without controls, switching and change notices.
#include "cd/MixerVolume.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using TLine = TVirtualMixerSystem::TLineState;

// Each test builds its mixers over the same four virtual devices. Device 0 "Card A" has Master
// (volume 30000, not muted) and PCM (volume 1000). Device 1's name can't be read. Device 2 "Card
// C" has Speaker (muted, no volume) and Front (65535). Device 3 can't be opened. The flags follow
// the tests below: a device's are readable name, then opens; a line's are has volume, then has
// mute.
class MixerVolumeTest : public ::testing::Test {
protected:
    // dir is declared before settings, so it is constructed first and dir.File can name the
    // settings file inside the fresh temporary folder.
    MixerVolumeTest() : settings("Software\\KYTSoft\\Tunora", dir.File("settings")) {
        system = std::make_shared<TVirtualMixerSystem>();
        system->Devices = {
            {"Card A",
             true,
             true,
             {TLine{{"Master", true, true}, 30000, false}, TLine{{"PCM", true, false}, 1000}}},
            {"Unreadable", false, true, {TLine{{"Hidden", true, true}}}},
            {"Card C",
             true,
             true,
             {TLine{{"Speaker", false, true}, 0, true}, TLine{{"Front", true, true}, 65535}}},
            {"Gone", true, false, {TLine{{"Line", true, true}}}},
        };
    }
    // The default -99 lies outside every device and line number, so a test can tell an unwritten
    // setting from a written 0.
    int Setting(const char* name) { return settings.ReadInteger(SettingsSection, name, -99); }

    TTempDir dir;
    TRegSettings settings;
    std::shared_ptr<TVirtualMixerSystem> system;
};

TEST_F(MixerVolumeTest, MenuListsReadableDevicesWithTheirLinesAndChecksTheChosenOne) {
    settings.WriteInteger(SettingsSection, "MixerNum", 2);
    settings.WriteInteger(SettingsSection, "MixerLineNum", 1);
    TKYTMixer mixer(settings, system);
    const auto& menu = mixer.Menu();
    // The device that can't be opened is still listed, so the menu holds devices 0, 2 and 3.
    ASSERT_EQ(menu.size(), 3u); // the device whose name cannot be read is left out
    EXPECT_EQ(menu[0].Name, "Mixer_0");
    // Entries are named by device number, not menu position: the second entry is "Mixer_2" because
    // device 1 is skipped.
    EXPECT_EQ(menu[1].Name, "Mixer_2");
    EXPECT_EQ(menu[1].Caption, "Card C");
    ASSERT_EQ(menu[1].Lines.size(), 2u);
    EXPECT_EQ(menu[1].Lines[1].Name, "Line_1");
    EXPECT_EQ(menu[1].Lines[1].Caption, "Front");
    // Counts checked lines over every device, so exactly one line may carry the mark.
    int checked = 0;
    for (const auto& device : menu)
        for (const auto& line : device.Lines)
            checked += line.Checked;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(menu[1].Lines[1].Checked);
    EXPECT_EQ(mixer.SourceCaption(), "Front");
    EXPECT_EQ(mixer.GetVolume(), 65535u);
}

TEST_F(MixerVolumeTest, OutOfRangeSettingsFallBackToZeroAndAreWrittenBack) {
    struct {
        int Device, Line;
        int WantDevice, WantLine;
    } cases[] = {{4, 1, 0, 1}, {-1, 0, 0, 0}, {2, 2, 2, 0}, {0, 7, 0, 0}};
    for (const auto& c : cases) {
        settings.WriteInteger(SettingsSection, "MixerNum", c.Device);
        settings.WriteInteger(SettingsSection, "MixerLineNum", c.Line);
        TKYTMixer mixer(settings, system);
        EXPECT_EQ(mixer.DeviceNum(), c.WantDevice) << c.Device;
        EXPECT_EQ(mixer.LineNum(), c.WantLine) << c.Line;
        // The corrected numbers are stored back, so the next start reads valid values.
        EXPECT_EQ(Setting("MixerNum"), c.WantDevice);
        EXPECT_EQ(Setting("MixerLineNum"), c.WantLine);
    }
}

// No devices, an only device that can't be opened, and a device without lines each make the
// constructor throw EMixerException with its own text.
TEST_F(MixerVolumeTest, CreationFailuresRaiseTheirTexts) {
    struct {
        std::vector<TVirtualMixerSystem::TDeviceState> Devices;
        const char* Text;
    } cases[] = {
        {{}, "No devices found"},
        {{{"Closed", true, false, {TLine{{"Master", true, true}}}}}, "Cannot open mixing device"},
        {{{"Empty", true, true, {}}}, "Cannot get mixing line controls"},
    };
    for (const auto& c : cases) {
        // The device list is swapped before construction, since the mixer reads it when built.
        system->Devices = c.Devices;
        try {
            TKYTMixer mixer(settings, system);
            // Reached only if the constructor returned without throwing.
            ADD_FAILURE() << "no exception for " << c.Text;
        } catch (const EMixerException& e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
    }
}

TEST_F(MixerVolumeTest, VolumeAndMuteWithAndWithoutTheirControls) {
    settings.WriteInteger(SettingsSection, "MixerNum", 2);
    // MixerLineNum is unwritten in this fixture's fresh settings file, so the line falls back to
    // 0, which is "Speaker".
    TKYTMixer mixer(settings, system); // "Speaker": a mute switch, no volume
    EXPECT_FALSE(mixer.HasVolume());
    // Without a volume control, SetVolume returns -1 and GetVolume reports 0.
    EXPECT_EQ(mixer.SetVolume(100), -1);
    EXPECT_EQ(mixer.GetVolume(), 0u);
    EXPECT_TRUE(mixer.HasMute());
    EXPECT_TRUE(mixer.GetMute());
    mixer.SetMute(false);
    // The mute change reaches the virtual device's own state, not only the mixer.
    EXPECT_FALSE(system->Devices[2].Lines[0].Muted);

    ASSERT_TRUE(mixer.SelectMixerLine(0, 1)); // "PCM": a volume, no mute
    // 70000 is above 65535, so the stored value is capped and the call still reports 0.
    EXPECT_EQ(mixer.SetVolume(70000), 0);     // capped at the top of the range
    EXPECT_EQ(system->Devices[0].Lines[1].Volume, 65535u);
    EXPECT_FALSE(mixer.HasMute());
    // The system's write counter shows that SetMute issues no write when the line has no mute
    // control.
    const int writes = system->Writes;
    mixer.SetMute(true); // nothing to set
    EXPECT_EQ(system->Writes, writes);
    EXPECT_FALSE(mixer.GetMute()); // the cached state
}

TEST_F(MixerVolumeTest, ChoosingTheChosenLineWritesNothing) {
    TKYTMixer mixer(settings, system);
    settings.WriteInteger(SettingsSection, "MixerNum", 77); // a change would overwrite these
    settings.WriteInteger(SettingsSection, "MixerLineNum", 77);
    // Reselecting the current line leaves the 77s in place, so no setting was written.
    EXPECT_TRUE(mixer.SelectMixerLine(0, 0));
    EXPECT_EQ(Setting("MixerNum"), 77);
    EXPECT_EQ(Setting("MixerLineNum"), 77);
    // A real change stores both numbers, replacing the 77s.
    EXPECT_TRUE(mixer.SelectMixerLine(2, 1));
    EXPECT_EQ(Setting("MixerNum"), 2);
    EXPECT_EQ(Setting("MixerLineNum"), 1);
    EXPECT_EQ(mixer.SourceCaption(), "Front");
}

TEST_F(MixerVolumeTest, ADeviceThatCannotBeOpenedShowsTheErrorAndLeavesNoDevice) {
    TKYTMixer mixer(settings, system);
    std::vector<std::string> errors;
    mixer.ShowError = [&](const std::string& text) { errors.push_back(text); };
    // Device 3 is listed but can't be opened, so the switch fails and reports through ShowError
    // instead of throwing.
    EXPECT_FALSE(mixer.SelectMixerLine(3, 0));
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot switching mixing device"});
    // After the failure no device is selected: DeviceNum is -1, there are no controls, and no menu
    // line is checked.
    EXPECT_EQ(mixer.DeviceNum(), -1);
    EXPECT_FALSE(mixer.HasVolume());
    EXPECT_EQ(mixer.GetVolume(), 0u);
    for (const auto& device : mixer.Menu())
        for (const auto& line : device.Lines)
            EXPECT_FALSE(line.Checked);
    EXPECT_EQ(Setting("MixerNum"), 0); // as written at creation
    // Another device can be chosen afterwards.
    EXPECT_TRUE(mixer.SelectMixerLine(0, 1));
    EXPECT_TRUE(mixer.HasVolume());
}

TEST_F(MixerVolumeTest, ChangesOfTheChosenLineAreNoticedOthersNot) {
    TKYTMixer mixer(settings, system);
    int notices = 0;
    mixer.OnLineChange = [&] { ++notices; };
    system->ChangeFromOutside(0, 1, 5, false); // another line of the device
    system->ChangeFromOutside(2, 0, 5, false); // another device
    EXPECT_EQ(notices, 0);
    // A change to the chosen line calls OnLineChange once, and the mixer rereads the volume and
    // mute the change set.
    system->ChangeFromOutside(0, 0, 12345, true);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(mixer.GetVolume(), 12345u);
    EXPECT_TRUE(mixer.GetMute());
    EXPECT_TRUE(mixer.IsLineControl(0));
    EXPECT_FALSE(mixer.IsLineControl(1));
}

} // namespace

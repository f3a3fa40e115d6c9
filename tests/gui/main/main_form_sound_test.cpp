// The main window's sound controls over a virtual mixer: volume buttons and keys, the meter,
// the mute box and tray item, the volume-source menu, notices from other programs and the
// "--novolume" switch.
#include "gui/main/TunoraMainFormUnit.h"

#include "cd/MixerVolume.h"
#include "foundation/TunoraSettings.h"
#include "gui/widgets/PlayerWidgets.h"
#include "support/MainWindowTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// Builds its form directly, not through the shared start-up, so that each test can set the command
// line first. The three-track rig comes with a virtual mixer, and the mixer's first device and
// line are the volume source until a test picks another.
class MainFormSoundTest : public TMainWindowTest {
protected:
    // OnLoadingCD 0 sets none of the on-load bits, so loading the disc starts neither playback nor
    // a lookup. SetCommandLine comes before the form is made because switches such as --novolume
    // decide whether the form takes a mixer at all.
    void Make(TStringList args = {"tunora"}) {
        MakeRig(3);
        rig->Set("OnLoadingCD", 0);
        SetCommandLine(std::move(args));
        form = std::make_unique<TTunoraMainForm>();
        TPlayerRig::Deliver();
    }
    // This line starts at 30000. The meter shows that as 45 percent, and the no-mixer cases expect
    // to find it untouched.
    TVirtualMixerSystem::TLineState& Master() { return rig->mixer->Devices[0].Lines[0]; }
    // Searches the menu and its submenus depth-first by object name. The first match wins, and
    // nullptr means no action has that name.
    QAction* Find(QMenu* menu, const QString& name) {
        for (QAction* action : menu->actions()) {
            if (action->objectName() == name)
                return action;
            if (action->menu())
                if (QAction* inner = Find(action->menu(), name))
                    return inner;
        }
        return nullptr;
    }
};

// 30000 of 65535 is 45.8 percent, and the meter truncates it to 45.
TEST_F(MainFormSoundTest, VolumeButtonsAndKeysSetTheMixerInStepsOfFive) {
    Make();
    ASSERT_TRUE(form->VolumeAvailable());
    EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 45); // 30000 of 65535
    EXPECT_TRUE(form->VolumeUpExplorerButton->isEnabled());
    // A step starts from the shown percent, not from 45.8: 45 plus 5 gives 50. Half of 65535 is
    // 32767.5, which is stored truncated.
    form->VolumeUpExplorerButton->click();
    EXPECT_EQ(form->VolumePercent(), 50);
    EXPECT_EQ(Master().Volume, 32767u); // PercentOf(50, 65535)
    Key(Qt::Key_Minus, Qt::KeypadModifier);
    Key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(form->VolumePercent(), 40);
    // Thirty steps would pass 200, but the percent stops at 100 and the line at 65535.
    for (int i = 0; i < 30; ++i)
        Key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(form->VolumePercent(), 100);
    EXPECT_EQ(Master().Volume, 65535u);
    // From 3, a step down would give -2, which the form clamps.
    form->SetVolumePercent(3);
    form->VolumeDownExplorerButton->click(); // below 1 becomes 0
    EXPECT_EQ(form->VolumePercent(), 0);
    EXPECT_EQ(Master().Volume, 0u);
    EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 0);
}

// Each of the three controls flips the master line's one mute flag, and the other two follow that
// flag.
TEST_F(MainFormSoundTest, MuteBoxTrayItemAndKeyAgree) {
    Make();
    ASSERT_TRUE(form->MuteCheckBox->isEnabled());
    ASSERT_TRUE(form->TrayMuteItem->isEnabled());
    form->MuteCheckBox->click();
    EXPECT_TRUE(Master().Muted);
    EXPECT_TRUE(form->TrayMuteItem->isChecked());
    EXPECT_TRUE(form->Muted());
    Key(Qt::Key_M);
    EXPECT_FALSE(Master().Muted);
    EXPECT_FALSE(form->MuteCheckBox->isChecked());
    form->TrayMuteItem->trigger();
    EXPECT_TRUE(Master().Muted);
    EXPECT_TRUE(form->MuteCheckBox->isChecked());
}

TEST_F(MainFormSoundTest, AChangeByAnotherProgramRefreshesTheControlsWithoutWritingBack) {
    Make();
    // Writes counts the form's writes to the mixer. An outside change must leave it as it was, so
    // refreshing the controls never sends the value back.
    const int writes = rig->mixer->Writes;
    rig->mixer->ChangeFromOutside(0, 0, 65535, true);
    EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 100);
    EXPECT_TRUE(form->MuteCheckBox->isChecked());
    EXPECT_TRUE(form->TrayMuteItem->isChecked());
    EXPECT_EQ(rig->mixer->Writes, writes);
    rig->mixer->ChangeFromOutside(0, 1, 0, false); // not the volume source
    EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 100);
}

TEST_F(MainFormSoundTest, TheSoundMenuChangesTheVolumeSource) {
    Make();
    // The sound menu names devices Mixer_N and lines Line_N; Line_1 is the PCM line.
    QAction* pcm = Find(form->SoundMenu, "Line_1");
    ASSERT_TRUE(pcm);
    EXPECT_TRUE(Find(form->SoundMenu, "Mixer_0"));
    EXPECT_TRUE(Find(form->SoundMenu, "Line_0")->isChecked());
    EXPECT_EQ(pcm->text(), "PCM");
    // The chosen line is stored as MixerLineNum, and the controls follow it. Its volume shows as
    // 100, and since it has no mute switch, both mute controls are disabled.
    pcm->trigger();
    TPlayerRig::Deliver();
    EXPECT_EQ(form->Mixer()->SourceCaption(), "PCM");
    EXPECT_TRUE(Find(form->SoundMenu, "Line_1")->isChecked());
    EXPECT_FALSE(Find(form->SoundMenu, "Line_0")->isChecked());
    EXPECT_FALSE(form->MuteCheckBox->isEnabled()); // PCM has no mute switch
    EXPECT_FALSE(form->TrayMuteItem->isEnabled());
    EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 100);
    EXPECT_TRUE(form->VolumeSourceLabel->toolTip().startsWith("PCM"));
    EXPECT_EQ(RegSettings->ReadInteger(SettingsSection, "MixerLineNum", -1), 1);
}

TEST_F(MainFormSoundTest, WithoutAMixerTheControlsStayOff) {
    struct {
        TStringList Args;
        bool EmptyMixer;
    } cases[] = {
        {{"tunora", "--novolume"}, false}, {{"tunora", "/NOVOLUME"}, false}, {{"tunora"}, true}};
    // The first two cases turn the volume off by the switch, in both spellings; the third does it
    // with a mixer that has no devices. Each case starts from a fresh rig and form.
    for (const auto& c : cases) {
        form.reset();
        rig.reset();
        MakeRig(3);
        rig->Set("OnLoadingCD", 0);
        if (c.EmptyMixer)
            rig->mixer->Devices.clear(); // "No devices found"
        SetCommandLine(c.Args);
        form = std::make_unique<TTunoraMainForm>();
        EXPECT_FALSE(form->VolumeAvailable());
        EXPECT_EQ(form->Mixer(), nullptr);
        EXPECT_FALSE(form->MuteCheckBox->isEnabled());
        EXPECT_FALSE(form->VolumeUpExplorerButton->isEnabled());
        EXPECT_FALSE(form->VolumeDownExplorerButton->isEnabled());
        EXPECT_EQ(form->VolumeMeterPaintBox->Volume(), 0);
        Key(Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_EQ(form->VolumePercent(), 0);
        // With no devices, Master() would index an empty list, so the untouched 30000 is checked
        // only where the mixer exists.
        if (!c.EmptyMixer) {
            EXPECT_EQ(Master().Volume, 30000u);
        }
    }
}

} // namespace

// The main window on the offscreen platform over a virtual drive with a manual clock.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "cd/OptionsModel.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/support/MailPeer.h"
#include "foundation/TunoraSettings.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/EditMusicGenresFormUnit.h"
#include "gui/albumdb/EditTrackDataFormUnit.h"
#include "gui/albumdb/NewBandEditorFormUnit.h"
#include "gui/albumdb/SearchFormUnit.h"
#include "gui/cd/ProgramTracksFormUnit.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"
#include "gui/cddb/TestingServerFormUnit.h"
#include "gui/library/CDManagerFormUnit.h"
#include "gui/library/SearchLyricsFormUnit.h"
#include "gui/main/OptionsDialogUnit.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/WindowPlacement.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"
#include "support/MainWindowTest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Fixture over a rig of identical 20-second tracks. The helpers read the controller, the current
// album's play order and the virtual drive's mode.
class MainFormTest : public TMainWindowTest {
protected:
    // A form over one drive holding a disc of the given number of 20-second tracks.
    void Make(int tracks, int onStartup = 2) {
        // onStartup 2 leaves the drive playing once the form is up, as
        // StartsShownWithTheDiscPlaying expects. Tests that need a stopped drive, such as the
        // keyboard and tray ones, pass 1.
        MakeRig(tracks);
        rig->Set("OnStartup", onStartup);
        // No automatic CDDB query: the tests that want one start it against their own server.
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        StartForm();
    }
    TPlaybackController& c() { return form->Controller(); }
    // Returns the play order as a comma list of 1-based positions on the disc, for example
    // "1,5,3,4,2" after tracks 2 and 5 swap.
    std::string Order() const { return CurrentAlbum->Tracks.PlayOrder.Items; }
    bool DrivePlays() { return CDPlayer->GetMode() == MCI_MODE_PLAY; }
    // A click in the middle of widget.
    static void Click(QWidget* widget) {
        TMainWindowTest::Click(widget, QPointF(widget->width() / 2.0, widget->height() / 2.0));
    }
    // Returns 1-based button slots, not track numbers: after scrolling, slot 1 may show track 6.
    std::vector<int> VisibleButtons() {
        std::vector<int> shown;
        for (int i = 0; i < 15; ++i)
            if (form->TrackButtons[std::size_t(i)]->isVisible())
                shown.push_back(i + 1);
        return shown;
    }
};

// 350 by 350 is the design size at factor 1. The tooltip's 00:20 is the rig's track length.
TEST_F(MainFormTest, StartsShownWithTheDiscPlaying) {
    Make(3);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), "Tunora");
    EXPECT_EQ(form->size(), QSize(350, 350));
    EXPECT_TRUE(DrivePlays());
    EXPECT_TRUE(form->PlayExplorerButton->isEnabled());
    EXPECT_EQ(form->TrackButtons[0]->text(), "1");
    EXPECT_EQ(form->TrackButtons[0]->toolTip(), "Track 1 (00:20)");
    EXPECT_EQ(form->DiscTitleLabel->text().toStdString(), CurrentAlbum->Title);
    // The song title and the timer fill in only after a tick of the controller.
    c().Tick();
    EXPECT_EQ(form->SongTitleLabel->text(), "Track 1");
    EXPECT_EQ(form->TimerLabel->text(), "-00:20") << "the default mode is track remaining";
    EXPECT_EQ(form->CDROMsMenu->actions().size(), 1);
    EXPECT_EQ(form->CDROMsMenu->actions()[0]->objectName(), "Drive_D");
    EXPECT_TRUE(form->CDROMsMenu->actions()[0]->isChecked());
    // Submitting is offered with the disc, in both menus.
    EXPECT_TRUE(form->MainSubmitItem->isEnabled());
    EXPECT_TRUE(form->TraySubmitItem->isEnabled());
    EXPECT_TRUE(form->MainCDDBMenu->isEnabled());
}

// A new size keeps the window's centre where it was.
TEST_F(MainFormTest, ANewSizeKeepsTheWindowsCentre) {
    // Skipped where the platform decides window positions, because there the test could not hold
    // the centre.
    if (!WindowsCanBePlaced())
        GTEST_SKIP() << "the compositor places windows";
    Make(3);
    form->show();
    form->move(200, 120);
    // Under a window manager the window is where the manager put it once it answered.
    PumpUntil([&] { return form->pos() == QPoint(200, 120); }, 5000, 20);
    const QPoint centre = form->geometry().center();
    // Widths are round(350 × factor): 525, 438 for 437.5, 263 for 262.5, and 350. That rounding is
    // why the centre may move by up to 2 pixels.
    for (const char* factor : {"1.5", "1.25", "0.75", "1"}) {
        SCOPED_TRACE(factor);
        RegSettings->WriteString("Settings", "StretchFactor", factor);
        form->ApplySettings();
        const int width = int(std::lround(350 * std::atof(factor)));
        const auto keptCentre = [&] {
            return form->width() == width &&
                   (form->geometry().center() - centre).manhattanLength() <= 2;
        };
        // The result of the wait is not asserted, so the EXPECTs below report the size and centre
        // actually reached.
        PumpUntil(keptCentre, 10000, 20);
        EXPECT_EQ(form->width(), width);
        EXPECT_LE((form->geometry().center() - centre).manhattanLength(), 2)
            << "centre " << form->geometry().center().x() << "," << form->geometry().center().y()
            << " instead of " << centre.x() << "," << centre.y();
    }
}

// The status line under the time ends before the track well, at every size.
TEST_F(MainFormTest, TheStatusLineEndsBeforeTheTrackWell) {
    Make(3);
    for (const char* factor : {"1", "1.5", "0.75"}) {
        SCOPED_TRACE(factor);
        RegSettings->WriteString("Settings", "StretchFactor", factor);
        form->ApplySettings();
        // At 0.75 the right edge must stay under int(182.25), that is 182.
        const double scale = std::atof(factor);
        // The well begins at 243 design pixels; its track buttons at 248.
        EXPECT_LT(form->StatusLabel->geometry().right(), int(243 * scale));
        EXPECT_LT(form->StatusLabel->geometry().right(), form->TrackButtons[0]->geometry().left());
    }
}

// With twenty tracks over fifteen slots, the first visible track can go up to 20 − 15 + 1 = 6, so
// ten clicks down stop there. After one click up, 5 is first and slot 3 holds track 7.
TEST_F(MainFormTest, TwentyTracksScrollToTheLastFifteen) {
    Make(20, 1);
    EXPECT_TRUE(form->TracksUpExplorerButton->isVisible());
    EXPECT_TRUE(form->TracksDownExplorerButton->isVisible());
    EXPECT_EQ(VisibleButtons().size(), 15u);
    for (int i = 0; i < 10; ++i)
        Click(form->TracksDownExplorerButton);
    EXPECT_EQ(c().FirstVisible, 6);
    EXPECT_EQ(form->TrackButtons[0]->text(), "6");
    EXPECT_EQ(form->TrackButtons[14]->text(), "20");
    Click(form->TracksUpExplorerButton);
    EXPECT_EQ(c().FirstVisible, 5);
    EXPECT_EQ(form->TrackButtons[0]->text(), "5");
    // A click on a button plays its entry.
    Click(form->TrackButtons[2]);
    EXPECT_EQ(c().CurrentTrack(), 7);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 7);
}

// Nine tracks fit in the slots. A click sent to the hidden down button leaves FirstVisible at 1.
TEST_F(MainFormTest, NineTracksHideTheRestOfTheButtons) {
    Make(9);
    EXPECT_EQ(VisibleButtons(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(form->TracksUpExplorerButton->isVisible());
    EXPECT_FALSE(form->TracksDownExplorerButton->isVisible());
    Click(form->TracksDownExplorerButton);
    EXPECT_EQ(c().FirstVisible, 1);
}

TEST_F(MainFormTest, KeyboardTable) {
    Make(5, 1);
    int programDialogs = 0;
    // OpenProgramTracks is swapped for a counter, so Ctrl+P can be checked without a modal dialog.
    form->OpenProgramTracks = [&] { ++programDialogs; };
    Key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(programDialogs, 1);
    EXPECT_FALSE(DrivePlays()) << "Ctrl+P does not play";
    Key(Qt::Key_P, Qt::ShiftModifier);
    EXPECT_TRUE(DrivePlays()) << "Shift+P plays";
    EXPECT_EQ(programDialogs, 1);

    struct Step {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int Track;
        std::uint32_t Mode;
    };
    // F and B move forward and back. A 0 alone leaves track 2 playing, and the keypad 5 that
    // follows plays track 5. U toggles pause, and S stops and returns to track 1.
    const Step steps[] = {
        {Qt::Key_F, Qt::NoModifier, 2, MCI_MODE_PLAY},
        {Qt::Key_F, Qt::NoModifier, 3, MCI_MODE_PLAY},
        {Qt::Key_B, Qt::NoModifier, 2, MCI_MODE_PLAY},
        {Qt::Key_0, Qt::NoModifier, 2, MCI_MODE_PLAY},
        {Qt::Key_5, Qt::KeypadModifier, 5, MCI_MODE_PLAY},
        {Qt::Key_U, Qt::NoModifier, 5, MCI_MODE_PAUSE},
        {Qt::Key_U, Qt::NoModifier, 5, MCI_MODE_PLAY},
        {Qt::Key_S, Qt::NoModifier, 1, MCI_MODE_STOP},
    };
    for (const Step& step : steps) {
        Key(step.Key, step.Modifiers);
        EXPECT_EQ(c().CurrentTrack(), step.Track) << step.Key;
        EXPECT_EQ(CDPlayer->GetMode(), step.Mode) << step.Key;
    }
    // E opens the door of the virtual drive.
    Key(Qt::Key_E);
    EXPECT_TRUE(rig->drives[0]->DoorOpen());
}

// "Rip CD" opens from Ctrl+R, the tray menu and the disc title menu, and only with a disc.
TEST_F(MainFormTest, RipCDOpensFromTheKeyAndTheMenus) {
    Make(3, 1);
    int ripDialogs = 0;
    // OpenRipCD is replaced by a counter, so the three routes should count three.
    form->OpenRipCD = [&] { ++ripDialogs; };
    Key(Qt::Key_R, Qt::ControlModifier);
    form->TrayRipItem->trigger();
    form->DiscTitleRipItem->trigger();
    EXPECT_EQ(ripDialogs, 3);
    Key(Qt::Key_R);
    EXPECT_EQ(ripDialogs, 3) << "R alone does nothing";
    Key(Qt::Key_E); // the disc goes
    ASSERT_TRUE(rig->drives[0]->DoorOpen());
    // The eject reaches the controller later, so the test waits for the disc state to leave
    // AudioDisc before it tries the routes again.
    ASSERT_TRUE(PumpUntil([&] { return c().DiscState != TDiscState::AudioDisc; }, 10000));
    Key(Qt::Key_R, Qt::ControlModifier);
    form->TrayRipItem->trigger();
    EXPECT_EQ(ripDialogs, 3);
}

TEST_F(MainFormTest, SkippingFiveSecondsWithCtrlArrows) {
    Make(3);
    // Time mode 0 shows elapsed track time, so 8 seconds plus a 5-second skip reads 00:13.
    c().SetTimeShow(0);
    rig->Advance(8000);
    c().Tick();
    Key(Qt::Key_Right, Qt::ControlModifier);
    c().Tick();
    EXPECT_EQ(form->TimerLabel->text(), "00:13");
    Key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    c().Tick();
    EXPECT_EQ(form->TimerLabel->text(), "00:13") << "Ctrl must be alone";
    Key(Qt::Key_Left, Qt::ControlModifier);
    c().Tick();
    EXPECT_EQ(form->TimerLabel->text(), "00:08");
    // Moving the slider seeks; the ticks' own updates of it do not.
    form->TimerKYTSlider->setValue(15);
    c().Tick();
    EXPECT_EQ(form->TimerLabel->text(), "00:15");
    EXPECT_EQ(form->TimerKYTSlider->value(), 15);
}

TEST_F(MainFormTest, DraggingTrackButtons) {
    Make(5, 1);
    // Drags name 1-based slots. Dropping slot 2 on slot 5 swaps those two entries of the order
    // rather than moving one. A drop on the delete label removes the dragged entry, which leaves
    // four buttons and a modified album.
    form->BeginTrackDrag(2);
    form->DropOnTrackButton(2);
    EXPECT_EQ(Order(), "1,2,3,4,5") << "a track dropped on itself stays";
    form->BeginTrackDrag(2);
    form->DropOnTrackButton(5);
    EXPECT_EQ(Order(), "1,5,3,4,2");
    EXPECT_EQ(form->TrackButtons[1]->text(), "5");
    form->BeginTrackDrag(1);
    form->DropOnDeleteLabel();
    EXPECT_EQ(Order(), "5,3,4,2");
    EXPECT_EQ(VisibleButtons().size(), 4u);
    EXPECT_TRUE(CurrentAlbum->IsModified());
}

// A disc numbered 5 to 9: buttons and menus show the disc's numbers, and the button, menu item
// or typed number of 7 plays the disc's track 7; dragging exchanges the tracks shown.
TEST_F(MainFormTest, ADiscNumberedFrom5ShowsAndPlaysItsOwnNumbers) {
    TCdToc toc = EvenDisc(5);
    // FirstTrack 5 numbers the disc's tracks 5 to 9, while the play order keeps 1-based positions.
    // So dragging slot 5 onto slot 1 gives 5,2,3,4,1, and the first button then shows disc track
    // 9.
    toc.FirstTrack = 5;
    rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{toc});
    StartPlaying();
    ASSERT_TRUE(CurrentAlbum);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(form->TrackButtons[std::size_t(i)]->text(), QString::number(5 + i));
    for (QMenu* menu : {form->SongTitlesMenu, form->MainFastTrackMenu, form->TrayFastTrackMenu,
                        form->ProgramMenu}) {
        ASSERT_EQ(menu->actions().size(), 5);
        EXPECT_EQ(menu->actions()[2]->text(), "07. Track 7");
    }
    Click(form->TrackButtons[2]);
    EXPECT_TRUE(DrivePlays());
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 7);
    c().Tick();
    EXPECT_EQ(form->SongTitleLabel->text(), "Track 7");
    // Menu entry 4, counting from 0, is the last track, disc number 9. Deliver runs before the
    // drive is read.
    form->MainFastTrackMenu->actions()[4]->trigger();
    TPlayerRig::Deliver();
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 9);
    // Typing 0 then 7 addresses disc number 7, not position 7.
    Key(Qt::Key_0);
    Key(Qt::Key_7);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 7);
    form->BeginTrackDrag(5);
    form->DropOnTrackButton(1);
    EXPECT_EQ(Order(), "5,2,3,4,1");
    EXPECT_EQ(form->TrackButtons[0]->text(), "9");
    EXPECT_EQ(form->TrackButtons[4]->text(), "5");
}

TEST_F(MainFormTest, AmpersandsInTitlesShowInTheMenus) {
    Make(2);
    // The menus show the & doubled, because a single & would mark a shortcut key in Qt; the object
    // name keeps the track's number.
    CurrentAlbum->Tracks.Track(1).Title = "Rock & Roll";
    form->RebuildTrackMenus();
    for (QMenu* menu : {form->SongTitlesMenu, form->MainFastTrackMenu, form->TrayFastTrackMenu,
                        form->ProgramMenu}) {
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), "01. Rock && Roll");
        EXPECT_EQ(menu->actions()[0]->objectName(), "Track_1");
    }
    // A checked Program entry means the track is in the order. Triggering entry 2 takes track 2
    // out, leaving "1".
    EXPECT_TRUE(form->ProgramMenu->actions()[1]->isChecked());
    form->ProgramMenu->actions()[1]->trigger();
    EXPECT_EQ(Order(), "1");
    EXPECT_FALSE(form->ProgramMenu->actions()[1]->isChecked());
    form->MainFastTrackMenu->actions()[0]->trigger();
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 1);
}

TEST_F(MainFormTest, SizeFactorsNeverDrift) {
    Make(3);
    struct Control {
        QWidget* Widget;
        QRect Design;
    };
    const std::vector<Control> controls = {
        {form->TimerLabel, {124, 160, 101, 33}},
        {form->PlayExplorerButton, {240, 280, 49, 25}},
        {form->TrackButtons[14], {296, 200, 25, 25}},
        {form->TimerKYTSlider, {32, 260, 285, 10}},
        {form->ProgramTracksExplorerButton, {320, 116, 15, 113}},
    };
    // The factors grow, shrink and return to 1 and 0.75. Each layout must come from the design
    // rectangles, not from the previous size: at 1.5 the timer is 186,240,152,50, with 151.5 and
    // 49.5 rounded up.
    for (double factor : {1.5, 0.5, 1.0, 0.75}) {
        RegSettings->WriteFloat("Settings", "StretchFactor", factor);
        form->ApplySettings();
        const auto scaled = [&](int v) { return int(std::lround(v * factor)); };
        EXPECT_EQ(form->size(), QSize(scaled(350), scaled(350))) << factor;
        for (const auto& control : controls) {
            const QRect& d = control.Design;
            EXPECT_EQ(control.Widget->geometry(),
                      QRect(scaled(d.x()), scaled(d.y()), scaled(d.width()), scaled(d.height())))
                << control.Widget->objectName().toStdString() << " at " << factor;
        }
        // The look's background picture is rescaled with the window, in device-independent pixels.
        EXPECT_EQ(form->Look().FirstPicture.deviceIndependentSize().toSize(), form->size())
            << factor;
    }
    // ExitClicked stores the factor last applied, 0.75.
    form->ExitClicked();
    EXPECT_EQ(RegSettings->ReadFloat("Settings", "StretchFactor", 0), 0.75);
}

// The size factor outside the options dialog's 50 to 150 percent, or not a number, gives the
// normal size, both when the window is made and when the settings are applied again; the exit
// then stores the factor in use.
TEST_F(MainFormTest, SizeFactorsOutsideTheDialogsRangeGiveTheNormalSize) {
    struct Case {
        const char* Stored;
        double Factor;
    };
    // Values outside 0.5 to 1.5, non-numbers and overflowing ones such as 1E300 fall back to 1.0.
    // The bounds 0.5 and 1.5 themselves are kept.
    const Case cases[] = {
        {"100", 1.0},  {"32767", 1.0}, {"1E300", 1.0}, {"-1", 1.0},  {"0", 1.0},
        {"0.49", 1.0}, {"1.51", 1.0},  {"nan", 1.0},   {"inf", 1.0}, {"big", 1.0},
        {"0.5", 0.5},  {"1.5", 1.5},   {"0.75", 0.75}, {"1", 1.0},
    };
    for (const Case& k : cases) {
        // Each case gets a fresh rig and writes the stored string before the form exists, so the
        // check made at construction is exercised.
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{EvenDisc(1)});
        RegSettings->WriteString("Settings", "StretchFactor", k.Stored);
        form = std::make_unique<TTunoraMainForm>();
        const int side = int(std::lround(350 * k.Factor));
        EXPECT_EQ(form->size(), QSize(side, side)) << k.Stored;
        EXPECT_EQ(form->AppliedFactor(), k.Factor) << k.Stored;

        // 1.25 gives 438 (437.5 rounded), a size no case produces, so the next apply has to change
        // the size for the check to pass.
        RegSettings->WriteFloat("Settings", "StretchFactor", 1.25);
        form->ApplySettings();
        ASSERT_EQ(form->width(), 438) << k.Stored;
        RegSettings->WriteString("Settings", "StretchFactor", k.Stored);
        form->ApplySettings();
        EXPECT_EQ(form->size(), QSize(side, side)) << k.Stored << " applied again";

        form->ExitClicked();
        // The exit writes the factor in use, so a rejected stored value such as "big" is replaced
        // by 1.0.
        EXPECT_EQ(RegSettings->ReadFloat("Settings", "StretchFactor", -1), k.Factor) << k.Stored;
        form.reset();
        rig.reset();
    }
}

TEST_F(MainFormTest, TheBackgroundIsTheLooksPicture) {
    Make(3);
    // The grab and the look's first picture must match at this point, so at factor 1 nothing there
    // is drawn over the background.
    const QPoint free(175, 232);
    QImage shown = form->grab().toImage();
    EXPECT_EQ(shown.pixelColor(free), form->Look().FirstPicture.pixelColor(free));
    RegSettings->WriteInteger("Settings", "TunoraLook", 2);
    form->ApplySettings();
    shown = form->grab().toImage();
    // With look 2 the same point shows a flat colour made from the look's first resource instead
    // of a picture.
    EXPECT_EQ(shown.pixelColor(free), WinColour(form->Look().FirstResource));
    EXPECT_EQ(form->Look().Name, "Low Quality");
}

TEST_F(MainFormTest, AMissingLookFileFallsBackToTheBuiltInLook) {
    Make(1);
    RegSettings->WriteInteger("Settings", "TunoraLook", 1);
    // A path under the rig's home that does not exist. The form keeps the built-in look instead.
    RegSettings->WriteString("Settings", "TunoraLookFile", rig->home.File("gone.look"));
    form->ApplySettings();
    EXPECT_EQ(form->Look().Name, "Cool Blue");
}

TEST_F(MainFormTest, WithoutADiscTheDiscControlsAreOff) {
    Make(4);
    rig->drives[0]->Remove();
    // 1 << ('D' - 'A') is 8, the bit of drive D. false reports the removal here, and true reports
    // the insert further down.
    c().VolumeNotice(false, 1u << ('D' - 'A'));
    EXPECT_EQ(form->TimerLabel->text(), "no disc");
    EXPECT_TRUE(VisibleButtons().empty());
    EXPECT_FALSE(form->PlayExplorerButton->isEnabled());
    EXPECT_TRUE(form->EjectExplorerButton->isEnabled());
    EXPECT_FALSE(form->TimerKYTSlider->isVisible());
    EXPECT_FALSE(form->ProgramTracksExplorerButton->isVisible());
    EXPECT_TRUE(form->SongTitlesMenu->isEmpty());
    EXPECT_FALSE(form->TrayPlayItem->isEnabled());
    // P does nothing without a disc.
    Key(Qt::Key_P);
    EXPECT_FALSE(DrivePlays());
    rig->drives[0]->Insert(EvenDisc(2));
    c().VolumeNotice(true, 1u << ('D' - 'A'));
    EXPECT_EQ(VisibleButtons(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(form->PlayExplorerButton->isEnabled());
}

TEST_F(MainFormTest, TimeLabelClicksAndMenu) {
    Make(2);
    // Clicks on the timer step the mode from 1 to 0 to 3. Opening the time menu refreshes which
    // mode item is checked.
    EXPECT_EQ(c().TimeShow, 1);
    Click(form->TimerLabel);
    EXPECT_EQ(c().TimeShow, 0);
    Click(form->TimerLabel);
    EXPECT_EQ(c().TimeShow, 3);
    emit form->TimeMenu->aboutToShow();
    EXPECT_TRUE(form->TimeModeItems[3]->isChecked());
    form->TimeModeItems[2]->trigger();
    EXPECT_EQ(c().TimeShow, 2);
}

// The options items of both menus open the dialog at their page; OK applies the look, the
// size and the tray hint parts to the running window, Cancel changes nothing.
TEST_F(MainFormTest, OptionsMenusOpenTheirPageAndOKApplies) {
    Make(3);
    // Returns the items of the &Options submenu, or an empty list if the menu has none.
    auto optionsItems = [](QMenu* menu) {
        for (QAction* item : menu->actions())
            if (item->menu() && item->text() == "&Options")
                return item->menu()->actions();
        return QList<QAction*>();
    };
    const std::vector<TOptionsPage> pages = {TOptionsPage::StartupShutdown,
                                             TOptionsPage::GUIOptions, TOptionsPage::CDDBOptions,
                                             TOptionsPage::TextExport, TOptionsPage::HTMLExport};
    // Runs item while the dialog is open, hands the dialog to use (which must close it).
    auto withDialog = [](QAction* item, const std::function<void(TOptionsDialog&)>& use) {
        bool opened = false;
        // The zero-delay timer fires inside the dialog's own event loop. A modal of another type
        // is closed, so trigger returns instead of hanging.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TOptionsDialog*>(QApplication::activeModalWidget());
            opened = dialog != nullptr;
            if (dialog)
                use(*dialog);
            else if (QApplication::activeModalWidget())
                QApplication::activeModalWidget()->close();
        });
        item->trigger();
        TPlayerRig::Deliver();
        return opened;
    };
    for (QMenu* menu : {form->MainPopupMenu, form->TrayMenu}) {
        const auto items = optionsItems(menu);
        ASSERT_EQ(items.size(), 5);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_TRUE(items[qsizetype(i)]->isEnabled());
            TOptionsPage shown{};
            EXPECT_TRUE(withDialog(items[qsizetype(i)], [&](TOptionsDialog& d) {
                shown = d.CurrentPage();
                // Size 150 is set before Cancel, so a Cancel that applied anything would show as a
                // 525-pixel window.
                d.TunoraSizeSpinEdit->setValue(150);
                d.CancelBitBtn->click();
            }));
            EXPECT_EQ(shown, pages[i]) << items[qsizetype(i)]->text().toStdString();
        }
    }
    EXPECT_EQ(form->size(), QSize(350, 350)) << "Cancel applies nothing";

    const QAction* gui = optionsItems(form->MainPopupMenu)[1];
    EXPECT_TRUE(withDialog(const_cast<QAction*>(gui), [](TOptionsDialog& d) {
        // OK with look 2, 50 percent and the time hint off gives Low Quality, a 175-pixel square
        // window, and tray hint parts of only the disc and track titles.
        d.TunoraLookComboBox->setCurrentIndex(2);
        d.TunoraSizeSpinEdit->setValue(50);
        d.ShowTimeCheckBox->setChecked(false);
        d.OKBitBtn->click();
    }));
    EXPECT_EQ(form->Look().Name, "Low Quality");
    EXPECT_EQ(form->size(), QSize(175, 175));
    EXPECT_EQ(form->AppliedFactor(), 0.5);
    EXPECT_EQ(c().TrayHintParts, ShowOnTrayBits::DiscTitle | ShowOnTrayBits::TrackTitle);
    EXPECT_TRUE(form->isVisible());
    form->ExitClicked();
    // The factor is stored as the string "0.5".
    EXPECT_EQ(RegSettings->ReadString("Settings", "StretchFactor", ""), "0.5");
}

TEST_F(MainFormTest, TrayClickRules) {
    Make(4, 1);
    // From stop a plain click plays, and further plain clicks toggle pause. Ctrl moves to the next
    // track and Alt back to the previous one.
    form->TrayClicked(Qt::NoModifier);
    EXPECT_TRUE(DrivePlays()) << "stopped: a click plays";
    form->TrayClicked(Qt::NoModifier);
    EXPECT_EQ(CDPlayer->GetMode(), MCI_MODE_PAUSE);
    EXPECT_TRUE(form->TrayPauseItem->isChecked());
    form->TrayClicked(Qt::NoModifier);
    EXPECT_TRUE(DrivePlays());
    form->TrayClicked(Qt::ControlModifier);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 2);
    form->TrayClicked(Qt::AltModifier);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 1);
}

TEST_F(MainFormTest, MinimisingWithoutATrayFallsBackToTheTaskbar) {
    Make(1);
    // Runs only without a tray icon; there Minimise must fall back to an ordinary minimised
    // window.
    if (form->TrayIcon())
        GTEST_SKIP() << "this desktop has a tray";
    form->Minimise();
    EXPECT_FALSE(form->MinimisedToTray());
    EXPECT_TRUE(form->windowState() & Qt::WindowMinimized);
    form->RestoreOrRaise();
    EXPECT_FALSE(form->windowState() & Qt::WindowMinimized);
}

TEST_F(MainFormTest, HelpTextShowsInTheHelpWindow) {
    QString shown;
    QString title;
    // The timer fires once ShowHelpText has opened its modal window. It reads the window and
    // accepts it, so the call returns.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        shown = dialog->findChild<QPlainTextEdit*>("HelpMemo")->toPlainText();
        dialog->accept();
    });
    // The & stays single because the help window shows plain text, not a menu label.
    ShowHelpText({"First line", "Second & last"});
    EXPECT_EQ(title, "Help");
    EXPECT_EQ(shown, "First line\nSecond & last");
}

// Each help line is a paragraph that the help window wraps to its width: a line that ends in
// the middle of a sentence would break the text raggedly.
TEST(HelpTextsTest, EveryLineIsAWholeParagraph) {
    // Collects every dialog's help lines. Each non-empty line must end in one of . : ? !, and
    // empty lines are allowed.
    const std::pair<const char*, TStringList> texts[] = {
        {"disc editor", EditDiscDataHelpLines()},   {"search", SearchFormHelpLines()},
        {"track editor", EditTrackDataHelpLines()}, {"genres editor", EditMusicGenresHelpLines()},
        {"lyrics search", SearchLyricsHelpLines()}, {"close matches", CloseMatchesHelpLines()},
        {"server test", TestingServerHelpLines()},  {"options", TOptionsModel::HelpLines()},
    };
    for (const auto& [name, lines] : texts) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            if (!line.empty()) {
                EXPECT_NE(std::string(".:?!").find(line.back()), std::string::npos) << line;
            }
        }
    }
}

// The query of the main window: nothing while another job runs; a double click on the
// status line cancels; a close match chosen in the dialog fills the album and the titles.
class MainFormQueryTest : public MainFormTest {
protected:
    // Points the server list at the local test server and makes it the default.
    void UseServer(const TCddbServerOptions& options = {}) {
        server = std::make_unique<TCddbTestServer>(options);
        ASSERT_TRUE(server->Running());
        RegSettings->WriteString(ServersSection, "Server0",
                                 "127.0.0.1 cddbp " + std::to_string(server->CddbpPort()) +
                                     " - Test");
        RegSettings->WriteInteger(ServersSection, "DefaultServer", 1);
        RegSettings->WriteInteger(SettingsSection, "Timeout", 20);
    }
    // Builds an xmcd record with three titled tracks. DTITLE is artist / title: the title label
    // shows it whole, and the album stores only the title part.
    static std::string Record(const std::string& discId, const std::string& title) {
        return "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 62 seconds\n#\n"
               "# Revision: 1\n#\nDISCID=" +
               discId + "\nDTITLE=Someone / " + title +
               "\nTTITLE0=A\nTTITLE1=B\nTTITLE2=C\nEXTD=\nEXTT0=\nEXTT1=\nEXTT2=\n"
               "PLAYORDER=\n";
    }
    bool WaitIdle() {
        return PumpUntil([] { return !TunoraDataModule.Busy; }, 20000);
    }
    // The tooltip holds the whole status text, while the label itself may be cut to fit.
    std::string Status() { return form->StatusLabel->toolTip().toStdString(); }

    std::unique_ptr<TCddbTestServer> server;
};

TEST_F(MainFormQueryTest, NothingStartsWhileAnotherJobRuns) {
    Make(3);
    UseServer();
    form->SetStatusText("");
    // Busy is global and would block every later query, so it is cleared right after the call. The
    // checks then show that no status, no thread and no query came from the call.
    TunoraDataModule.Busy = true;
    form->QueryCDDB();
    TunoraDataModule.Busy = false;
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(TunoraDataModule.QueryThread, nullptr);
    EXPECT_EQ(server->Log().find("cddb query"), std::string::npos);
}

// The status line is narrow: a long problem text must read from its beginning, whole on hover.
TEST_F(MainFormQueryTest, ALongStatusShowsItsBeginningAndAllOfItOnHover) {
    Make(3);
    const std::string text =
        "No sound, the CD plays silently: the sound device \"default\" cannot be used "
        "(No such file or directory).";
    // The label shows a prefix that fits its width, starting from the beginning; a short text
    // afterwards shows whole.
    form->SetStatusText(text);
    EXPECT_EQ(Status(), text);
    const QString shown = form->StatusLabel->text();
    EXPECT_LT(shown.size(), int(text.size()));
    EXPECT_TRUE(shown.startsWith("No sound")) << shown.toStdString();
    EXPECT_LE(form->StatusLabel->fontMetrics().horizontalAdvance(shown),
              form->StatusLabel->width());
    form->SetStatusText("Connection Canceled");
    EXPECT_EQ(form->StatusLabel->text(), "Connection Canceled");
}

TEST_F(MainFormQueryTest, ADoubleClickOnTheStatusLineCancels) {
    Make(3);
    TCddbServerOptions options;
    // The server stops answering after the query, so the job stays busy until it is cancelled. The
    // test waits for the query in the log so that the cancel meets a running connection.
    options.Fault = TCddbFault::SilentAfterQuery;
    UseServer(options);
    const std::string title = CurrentAlbum->Title;
    form->QueryCDDB();
    EXPECT_TRUE(TunoraDataModule.Busy);
    ASSERT_TRUE(
        PumpUntil([&] { return server->Log().find("cddb query") != std::string::npos; }, 10000));
    const QPointF at(5, 5);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, form->StatusLabel->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->StatusLabel, &click);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Connection Canceled");
    EXPECT_EQ(CurrentAlbum->Title, title);
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Title, title);
}

// A failed query keeps "Connection Failed" at the start of the status line; why it failed
// (here the time-out) is there too, whole on hover.
TEST_F(MainFormQueryTest, AFailedQueryTellsWhyOnHover) {
    Make(3);
    TCddbServerOptions options;
    options.Fault = TCddbFault::SilentAfterQuery;
    UseServer(options);
    // One second against a silent server produces the time-out message, with "second" in the
    // singular.
    RegSettings->WriteInteger(SettingsSection, "Timeout", 1);
    form->QueryCDDB();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Connection Failed: the server did not answer within 1 second");
    EXPECT_TRUE(form->StatusLabel->text().startsWith("Connection Failed"))
        << form->StatusLabel->text().toStdString();
}

TEST_F(MainFormQueryTest, AChosenCloseMatchFillsTheAlbumAndTheTitles) {
    Make(3);
    UseServer();
    char discId[16];
    std::snprintf(discId, sizeof discId, "%08x", std::uint32_t(CurrentAlbum->DiscID));
    // Two close matches in different categories; the chooser below picks row 1, the jazz record.
    server->AddRecord("rock", "0a0b0c0d", Record("0a0b0c0d", "First Match"));
    server->AddRecord("jazz", "1a2b3c4d", Record("1a2b3c4d", "Second Match"));
    server->AddCloseMatch(discId, "rock", "0a0b0c0d");
    server->AddCloseMatch(discId, "jazz", "1a2b3c4d");
    int listed = 0;
    // A repeating 20 ms timer is used because the dialog opens from the running job at a time the
    // test cannot know. It does nothing while no close-matches dialog is up.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TCDDBCloseMatchesForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        listed = dialog->CloseMatchesListBox->count();
        dialog->CloseMatchesListBox->setCurrentRow(1);
        dialog->findChild<QPushButton*>("OKBitBtn")->click();
    });
    chooser.start(20);
    form->QueryCDDB();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(Status(), "Disc Queried Successfully");
    EXPECT_EQ(form->DiscTitleLabel->text(), "Someone / Second Match");
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Title, "Second Match");
}

// "&Submit CD": an album nobody described is not sent; a described one is mailed, and the
// album stays as it was.
TEST_F(MainFormQueryTest, SubmitMailsOnlyADescribedAlbum) {
    Make(3);
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    RegSettings->WriteString(SettingsSection, "MailAddress", "jo@example.org");
    RegSettings->WriteString(SettingsSection, "MailSMTPServer",
                             "127.0.0.1:" + std::to_string(mail.Port()));
    RegSettings->WriteString(SettingsSection, "CDDBSubmitAddress", "test@cddb.example");
    RegSettings->WriteInteger(SettingsSection, "Timeout", 5);
    // Revision 255 marks an undescribed album, so the submit refuses it at once without starting a
    // job.
    ASSERT_EQ(CurrentAlbum->Revision, 255);
    form->MainSubmitItem->trigger();
    EXPECT_EQ(Status(), "Useless Submission");
    EXPECT_FALSE(TunoraDataModule.Busy);

    // Revision 0 counts as described, and the tray item then submits by mail in the background.
    CurrentAlbum->Revision = 0;
    const std::string title = CurrentAlbum->Title;
    form->TraySubmitItem->trigger();
    EXPECT_TRUE(TunoraDataModule.Busy);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "Submission Succeeded");
    EXPECT_EQ(TunoraDataModule.SubmitThread, nullptr);
    ASSERT_TRUE(mail.WaitForMails(1));
    char discId[16];
    std::snprintf(discId, sizeof discId, "%08x", std::uint32_t(CurrentAlbum->DiscID));
    // The subject carries the category misc and the disc id as eight hex digits.
    EXPECT_EQ(mail.Mails().at(0).Header("Subject"), std::string("cddb misc ") + discId);
    EXPECT_EQ(mail.Mails().at(0).Header("X-RcptTo"), "test@cddb.example");
    EXPECT_EQ(CurrentAlbum->Title, title);
}

// The options dialog's "Get Servers" refills the list from the CDDB service over the protocol
// chosen, and the list shows in the dialog at once.
TEST_F(MainFormQueryTest, GetServersInTheOptionsDialogRefillsTheList) {
    Make(3);
    TCddbServerOptions options;
    // Two sites, one per protocol. The stored line below keeps host, protocol, port and path but
    // drops the coordinates, which leaves two spaces.
    options.Sites = {"cddb.example.org cddbp 8880 - N000.00 W000.00 Example, somewhere.",
                     "cddb.example.org http 80 /~cddb/cddb.cgi N000.00 W000.00 Example, web."};
    UseServer(options);
    RegSettings->WriteString(SettingsSection, "CDDBSitesServer",
                             "127.0.0.1 cddbp " + std::to_string(server->CddbpPort()) + " - Test");
    int rows = -1;
    std::string firstHost;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TOptionsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->GetServersButton->isEnabled());
        dialog->GetServersButton->click(); // runs the fetch's own modal window to its end
        rows = dialog->CDDBServersListView->topLevelItemCount();
        if (rows > 0)
            firstHost = dialog->CDDBServersListView->topLevelItem(0)->text(0).toStdString();
        // reject closes the options dialog so that ShowOptions returns. The registry check below
        // shows that the fetched list was stored even though the dialog was rejected.
        dialog->reject();
    });
    form->ShowOptions(TOptionsPage::CDDBOptions);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(firstHost, "cddb.example.org");
    EXPECT_EQ(RegSettings->ReadString(ServersSection, "Server0", ""),
              "cddb.example.org cddbp 8880 -  Example, somewhere."); // the stored form
    EXPECT_NE(server->Log().find("sites"), std::string::npos);
}

// Runs open while a modal dialog of type T is up and hands it to use, which must close it.
template <class T>
bool WithModal(const std::function<void()>& open, const std::function<void(T&)>& use) {
    // The zero-delay timer runs inside the dialog's modal loop. A modal of another type is closed
    // so open returns, and opened reports the mismatch.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        opened = dialog != nullptr;
        if (dialog)
            use(*dialog);
        else if (QApplication::activeModalWidget())
            QApplication::activeModalWidget()->close();
    });
    open();
    TPlayerRig::Deliver();
    return opened;
}

TEST_F(MainFormTest, TheProgramDialogSetsTheOrderThatPlays) {
    Make(5);
    ASSERT_TRUE(DrivePlays());
    ASSERT_EQ(c().CurrentTrack(), 1);
    // Clears the program, then includes source row 3 (track 4) and then row 1 (track 2), giving
    // 4,2.
    const auto program = [&](TProgramTracksForm& dialog) {
        dialog.RemoveAllButton->click();
        dialog.SourceListView->topLevelItem(3)->setSelected(true);
        dialog.IncludeButton->click();
        dialog.SourceListView->clearSelection();
        dialog.SourceListView->topLevelItem(1)->setSelected(true);
        dialog.IncludeButton->click();
    };
    ASSERT_TRUE(WithModal<TProgramTracksForm>([&] { Key(Qt::Key_P, Qt::ControlModifier); },
                                              [&](TProgramTracksForm& dialog) {
                                                  program(dialog);
                                                  dialog.OKBitBtn->click();
                                              }));
    EXPECT_EQ(Order(), "4,2");
    EXPECT_TRUE(DrivePlays()) << "the playing track left the program: its first track plays";
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 4);
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Tracks.PlayOrder.Items, "4,2") << "stored";
    EXPECT_EQ(form->TrackButtons[0]->text(), "4");

    // Cancel changes nothing; the program button opens the dialog as well.
    ASSERT_TRUE(WithModal<TProgramTracksForm>([&] { Click(form->ProgramTracksExplorerButton); },
                                              [&](TProgramTracksForm& dialog) {
                                                  dialog.RemoveAllButton->click();
                                                  dialog.CancelBitBtn->click();
                                              }));
    EXPECT_EQ(Order(), "4,2");
    // The program decides what follows.
    rig->Advance(21000);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 2);
    EXPECT_TRUE(DrivePlays());
}

TEST_F(MainFormTest, ARestoreFromTheCDManagerShowsInTheMainWindowAndPlaysOn) {
    Make(3);
    const std::int32_t id = CurrentAlbum->ID;
    const std::string title = CurrentAlbum->Title;
    TCDManagerView quiet;
    // The quiet view shows nothing on screen. The backup holds the original title, which the
    // restore brings back.
    ASSERT_TRUE(TCDManager(*AlbumDB, quiet).Backup());
    EXPECT_TRUE(DrivePlays()) << "the player plays on through a backup";
    auto stored = AlbumDB->GetAlbum(id);
    stored->Title = "Changed meanwhile";
    stored->SetModified();
    AlbumDB->UpdateAlbum(*stored);
    ASSERT_TRUE(AlbumDB->Maintain());
    // AlbumChanged makes the window show the changed stored title before the restore.
    c().AlbumChanged();
    ASSERT_EQ(form->DiscTitleLabel->text(), "Changed meanwhile");

    const auto restore = [&] {
        return WithModal<TCDManagerForm>([&] { form->CDManagerItem->trigger(); },
                                         [&](TCDManagerForm& manager) {
                                             // Every question the manager asks is answered yes.
                                             manager.AnswerQuestion = [](const std::string&) {
                                                 return true; // yes, restore
                                             };
                                             manager.RestoreClick();
                                             manager.CloseItem->trigger();
                                         });
    };
    ASSERT_TRUE(restore());
    EXPECT_EQ(CurrentAlbum->Title, title);
    EXPECT_EQ(form->DiscTitleLabel->text().toStdString(), title);
    EXPECT_TRUE(DrivePlays()) << "a restore stops nothing but the library";

    // A restored library that lacks the disc in the drive gets it back.
    AlbumDB->DeleteAlbum(id);
    ASSERT_TRUE(AlbumDB->Maintain());
    ASSERT_TRUE(TCDManager(*AlbumDB, quiet).Backup());
    ASSERT_TRUE(restore());
    // The album was missing from the restored library, yet it exists afterwards, and the current
    // album keeps its title.
    EXPECT_TRUE(AlbumDB->AlbumExists(id));
    EXPECT_EQ(CurrentAlbum->Title, title);
    EXPECT_TRUE(DrivePlays());
}

} // namespace

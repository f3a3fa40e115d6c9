// The main window without a mouse: Tab reaches every control in a sensible order, Space and
// Enter press what has the focus, and every menu's mnemonics are unique.
#include "support/MainWindowTest.h"

#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/widgets/PlayerWidgets.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>

#include <map>
#include <set>

namespace {

class KeyboardTest : public TMainWindowTest {
protected:
    void SetUp() override {
        MakeRig(4);
        StartForm();
        form->show();
        QApplication::setActiveWindow(form.get());
        form->setFocus();
    }
    // A key on the control that has the focus, as the keyboard sends it.
    void FocusKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : target,
                                &release);
        TPlayerRig::Deliver();
    }
    // Tabs until the focus is on widget; false when a whole round never reaches it.
    bool TabTo(QWidget* widget) {
        for (int i = 0; i < 60; ++i) {
            if (QApplication::focusWidget() == widget)
                return true;
            FocusKey(Qt::Key_Tab);
        }
        return false;
    }
};

// The mnemonic letter of a caption ("Fast &Track": t), 0 without one.
QChar Mnemonic(const QString& caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        return caption[i + 1].toLower();
    }
    return QChar();
}

// Every menu under menu (itself included) whose items share a mnemonic, with the items.
void DuplicateMnemonics(QMenu* menu, const QString& path, std::vector<std::string>& found) {
    std::map<QChar, QStringList> items;
    for (QAction* item : menu->actions()) {
        if (const QChar letter = Mnemonic(item->text()); !letter.isNull())
            items[letter] << item->text();
        if (item->menu())
            DuplicateMnemonics(item->menu(), path + " > " + item->text(), found);
    }
    for (const auto& [letter, captions] : items)
        if (captions.size() > 1)
            found.push_back((path + ": " + captions.join(", ")).toStdString());
}

} // namespace

TEST_F(KeyboardTest, TabReachesEveryControlInOrder) {
    // Playback first, in the order of the buttons; the track buttons and volume later.
    ASSERT_TRUE(TabTo(form->PlayExplorerButton));
    const std::vector<QWidget*> start = {form->PauseExplorerButton, form->StopExplorerButton,
                                         form->EjectExplorerButton, form->PrevExplorerButton,
                                         form->NextExplorerButton,  form->TimerKYTSlider,
                                         form->TimerLabel};
    for (QWidget* next : start) {
        FocusKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Every visible control is reached by Tab alone.
    std::vector<QWidget*> controls = {form->RepeatLabel,
                                      form->ShuffleLabel,
                                      form->SongTitleLabel,
                                      form->DiscTitleLabel,
                                      form->VolumeMeterPaintBox,
                                      form->MuteCheckBox,
                                      form->HelpExplorerButton,
                                      form->RefreshExplorerButton,
                                      form->ExitExplorerButton,
                                      form->MinimizeExplorerButton,
                                      form->VolumeUpExplorerButton,
                                      form->ProgramTracksExplorerButton};
    for (int i = 0; i < 4; ++i)
        controls.push_back(form->TrackButtons[std::size_t(i)]);
    for (QWidget* control : controls)
        EXPECT_TRUE(TabTo(control)) << control->objectName().toStdString();
}

TEST_F(KeyboardTest, SpaceAndEnterPressTheFocusedControl) {
    auto& c = form->Controller();
    ASSERT_TRUE(TabTo(form->PlayExplorerButton));
    FocusKey(Qt::Key_Space);
    EXPECT_TRUE(c.IsPlaying());
    ASSERT_TRUE(TabTo(form->StopExplorerButton));
    FocusKey(Qt::Key_Return);
    EXPECT_FALSE(c.IsPlaying());

    // A track button plays its track; Delete drops it from the play order.
    ASSERT_TRUE(TabTo(form->TrackButtons[2]));
    FocusKey(Qt::Key_Space);
    EXPECT_TRUE(c.IsPlaying());
    EXPECT_EQ(c.CurrentTrack(), 3);
    ASSERT_TRUE(TabTo(form->TrackButtons[1]));
    FocusKey(Qt::Key_Delete);
    EXPECT_FALSE(c.PlayOrder()->Contains(2));
    EXPECT_EQ(c.PlayOrder()->Count(), 3);

    // The labels that act on a click act on Enter.
    const bool repeat = c.Repeat;
    ASSERT_TRUE(TabTo(form->RepeatLabel));
    FocusKey(Qt::Key_Return);
    EXPECT_NE(c.Repeat, repeat);
    EXPECT_EQ(form->RepeatLabel->accessibleName(),
              c.Repeat ? QString("Repeat: on") : QString("Repeat: off"));
    // Keys of the window's table still work from a focused control.
    ASSERT_TRUE(TabTo(form->PauseExplorerButton));
    FocusKey(Qt::Key_S);
    EXPECT_FALSE(c.IsPlaying());
}

TEST_F(KeyboardTest, TheFocusIsVisible) {
    ASSERT_TRUE(TabTo(form->NextExplorerButton));
    // A ring is drawn around the focused control, above it.
    TFocusRing* ring = form->findChild<TFocusRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->Target(), form->NextExplorerButton);
    EXPECT_TRUE(ring->geometry().contains(form->NextExplorerButton->geometry()));
}

TEST_F(KeyboardTest, EveryMenuHasUniqueMnemonics) {
    std::vector<std::string> found;
    for (QMenu* menu : form->findChildren<QMenu*>())
        if (!menu->menuAction() || menu->parent() == form.get())
            DuplicateMnemonics(menu, menu->objectName(), found);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST_F(KeyboardTest, TheHelpShowsTheKeys) {
    // The manual and the about box's "Using" page (F1) list the keys of the window.
    const QString keys = TTunoraAboutForm::UsingText();
    for (const char* key : {"Tab", "Space", "Shift+F10", "Delete", "F1", "Ctrl+M"})
        EXPECT_TRUE(keys.contains(key)) << key;
    const std::string manual = ReadFileText(TUNORA_SOURCE_DIR "/resources/manual.htm");
    for (const char* key : {"<kbd>Tab</kbd>", "<kbd>F1</kbd>", "<kbd>Delete</kbd>"})
        EXPECT_NE(manual.find(key), std::string::npos) << key;
}

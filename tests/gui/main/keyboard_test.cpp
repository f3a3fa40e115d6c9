// The player without a mouse: in the main window Tab reaches every control in a sensible order,
// Space and Enter press what has the focus and every menu's mnemonics are unique; every dialog
// opens from the main window by keys, Tab reaches its controls and Escape closes it.
#include "support/MainWindowTest.h"

#include "cd/DiscId.h"
#include "foundation/SettingsTable.h"
#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/widgets/PlayerWidgets.h"
#include "support/CddbTestServer.h"
#include "support/ModalRunner.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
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

// ---- every dialog by the keyboard alone ----------------------------------------------------

namespace {

// One dialog and the keys that reach it from the main window. Each level is typed on what has
// the keyboard (an open menu, else the focused control of the active window) and opens the
// next window; "tab:NAME" presses Tab until the control of that object name has the focus.
struct TKeyWalk {
    const char* Title;
    std::vector<std::vector<std::string>> Levels;
    // A local CDDB server (a close match for the disc, a server list never sent) is the
    // player's server.
    bool Cddb = false;
    // Where the first Escape stops what the window does (a fetch) and the window then shows
    // this button, a second Escape closes it.
    const char* AfterEscape = nullptr;
};

std::ostream& operator<<(std::ostream& out, const TKeyWalk& walk) {
    return out << walk.Title;
}

// The main window, which has the keyboard when nothing else has.
QWidget* MainWindow = nullptr;

// What has the keyboard: an open menu, the focused control, or the window in front.
QWidget* KeyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup;
    if (QWidget* focus = QApplication::focusWidget())
        return focus;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow() ? QApplication::activeWindow() : MainWindow;
}

// A key as the keyboard sends it to what has the keyboard (press, then release).
void TypeKey(QKeyCombination key) {
    QWidget* target = KeyTarget();
    if (!target)
        return;
    QPointer<QWidget> pressed(target);
    // A letter carries its text: menus find their mnemonics by it.
    QString text;
    if (key.key() >= Qt::Key_Space && key.key() <= Qt::Key_AsciiTilde &&
        !(key.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        text = QString(QChar(int(key.key()))).toLower();
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers(), text);
    QApplication::sendEvent(target, &press);
    QWidget* after = pressed ? pressed.data() : KeyTarget();
    if (after) {
        QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers(), text);
        QApplication::sendEvent(after, &release);
    }
    TPlayerRig::Deliver();
}

// Runs the event loop until condition holds (at most ten seconds).
bool ProcessUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Tabs until the control named name has the focus; false after a whole round without it.
bool TabToNamed(const QString& name) {
    for (int i = 0; i < 80; ++i) {
        if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name)
            return true;
        TypeKey(Qt::Key_Tab);
    }
    return false;
}

void TypeStep(const std::string& step) {
    if (step.rfind("tab:", 0) == 0) {
        EXPECT_TRUE(TabToNamed(QString::fromStdString(step.substr(4))))
            << "Tab never reaches " << step.substr(4);
        return;
    }
    const QKeySequence keys = QKeySequence::fromString(QString::fromStdString(step));
    ASSERT_EQ(keys.count(), 1) << step;
    TypeKey(keys[0]);
}

// The controls of window that take the focus by Tab and can have it now.
std::vector<QWidget*> TabControls(QWidget* window) {
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->window() == window && w->isVisible() && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            controls.push_back(w);
    return controls;
}

// Tab from the focused control round the window: the controls it never reaches.
std::vector<std::string> Unreached(QWidget* window) {
    std::vector<QWidget*> reached;
    for (std::size_t i = 0; i < TabControls(window).size() * 2 + 4; ++i) {
        if (QWidget* focus = QApplication::focusWidget())
            reached.push_back(focus);
        TypeKey(Qt::Key_Tab);
    }
    std::vector<std::string> missing;
    for (QWidget* control : TabControls(window)) {
        const bool got = std::any_of(reached.begin(), reached.end(), [&](QWidget* r) {
            return r == control || control->isAncestorOf(r) || r->focusProxy() == control;
        });
        if (!got)
            missing.push_back(control->metaObject()->className() + std::string(" ") +
                              control->objectName().toStdString() + " \"" +
                              control->accessibleName().toStdString() + "\"");
    }
    return missing;
}

// The mnemonics the window's shown controls answer to, with the captions that share one.
std::vector<std::string> SharedMnemonics(QWidget* window) {
    std::map<QChar, QStringList> captions;
    const auto add = [&](const QString& caption) {
        if (const QChar letter = Mnemonic(caption); !letter.isNull())
            captions[letter] << caption;
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible())
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text());
        else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            add(label->text());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add(group->title());
        else if (auto* tabs = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        else if (auto* bar = qobject_cast<QMenuBar*>(w))
            for (QAction* item : bar->actions())
                add(item->text());
    }
    std::vector<std::string> shared;
    for (const auto& [letter, list] : captions)
        if (list.size() > 1)
            shared.push_back(list.join(", ").toStdString());
    return shared;
}

class KeyboardDialogTest : public KeyboardTest, public ::testing::WithParamInterface<TKeyWalk> {
protected:
    void SetUp() override {
        if (GetParam().Cddb) {
            TCddbServerOptions options;
            options.Fault = TCddbFault::SilentAtSites;
            Cddb = std::make_unique<TCddbTestServer>(options);
            ASSERT_TRUE(Cddb->Running());
        }
        MakeRig(4);
        // No lookup when the disc loads: a running one would keep the editors shut.
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        if (Cddb) {
            const std::string entry =
                "127.0.0.1 cddbp " + std::to_string(Cddb->CddbpPort()) + " - Test";
            RegSettings->WriteString(ServersSection, "Server0", entry);
            RegSettings->WriteInteger(ServersSection, "NumServers", 1);
            RegSettings->WriteInteger(ServersSection, "DefaultServer", 1);
            RegSettings->WriteString(SettingsSection, "CDDBSitesServer", entry);
            RegSettings->WriteInteger(SettingsSection, "Timeout", 20);
        }
        StartForm();
        form->show();
        QApplication::setActiveWindow(form.get());
        form->setFocus();
        MainWindow = form.get();
        if (Cddb) {
            const std::string otherId = "0badc0de";
            Cddb->AddRecord("rock", otherId,
                            "# xmcd\n#\nDISCID=" + otherId +
                                "\nDTITLE=Near Artist / Near Album\nTTITLE0=One\nTTITLE1=Two\n"
                                "TTITLE2=Three\nTTITLE3=Four\nEXTD=\nPLAYORDER=\n");
            Cddb->AddCloseMatch(DiscIdText(ComputeDiscId(*CDPlayer)), "rock", otherId);
        }
    }
    // Opens the window of levels[level] from what has the keyboard, and the levels after it
    // from that window; the last window is walked. Every window on the way is closed by
    // Escape. The titles of the windows opened, in order, go to opened.
    void Walk(const std::vector<std::vector<std::string>>& levels, std::size_t level,
              QStringList& opened) {
        bool shown = false;
        QWidget* outer = QApplication::activeModalWidget();
        TModalWatcher* watcher = WhenModalOpens(
            [&, level](QWidget* window) {
                shown = true;
                QPointer<QWidget> guard(window);
                opened << window->windowTitle();
                ASSERT_TRUE(ProcessUntil([&] { return window->isActiveWindow(); }))
                    << "the window did not take the keyboard";
                if (level + 1 < levels.size()) {
                    Walk(levels, level + 1, opened);
                } else {
                    const auto shared = SharedMnemonics(window);
                    EXPECT_TRUE(shared.empty())
                        << "mnemonics used twice: " << ::testing::PrintToString(shared);
                    const auto missing = Unreached(window);
                    EXPECT_TRUE(missing.empty())
                        << "Tab never reaches: " << ::testing::PrintToString(missing);
                }
                if (!guard)
                    return;
                if (const char* shown = level + 1 == levels.size() ? AfterEscape : nullptr) {
                    TypeKey(Qt::Key_Escape);
                    EXPECT_TRUE(ProcessUntil([&] {
                        for (auto* button : window->findChildren<QAbstractButton*>())
                            if (button->isVisible() && button->text() == shown)
                                return true;
                        return false;
                    })) << "Escape does not stop what the window does";
                }
                TypeKey(Qt::Key_Escape);
                EXPECT_TRUE(ProcessUntil([&] { return !guard || !guard->isVisible(); }))
                    << window->windowTitle().toStdString() << ": Escape does not close it";
            },
            outer);
        QPointer<TModalWatcher> pending(watcher);
        // Each step is typed from the event loop, after the one before it: a key that opens a
        // menu with its own loop (a button's menu) returns only when the menu closes, and the
        // next key is typed on the menu from within that loop. (A timer, not a posted call:
        // the keys deliver posted events.)
        auto steps = std::make_shared<std::vector<std::string>>(levels[level]);
        auto typeNext = std::make_shared<std::function<void(std::size_t)>>();
        *typeNext = [steps, weak = std::weak_ptr(typeNext)](std::size_t i) {
            if (i >= steps->size())
                return;
            if (auto next = weak.lock())
                QTimer::singleShot(1, qApp, [next, i] {
                    if (*next)
                        (*next)(i + 1);
                });
            TypeStep((*steps)[i]);
        };
        (*typeNext)(0);
        // A window opened by a menu item or a button runs its own loop inside the key; one
        // opened later (a query's answer) opens within this wait.
        EXPECT_TRUE(ProcessUntil([&] { return shown; }))
            << "no window opened by " << ::testing::PrintToString(levels[level]);
        if (pending)
            delete pending.data();
        *typeNext = nullptr;
    }
    void TearDown() override {
        MainWindow = nullptr;
        KeyboardTest::TearDown();
    }
    std::unique_ptr<TCddbTestServer> Cddb;
    const char* AfterEscape = nullptr;
};

} // namespace

// Each dialog is reached from the main window by keys alone; Tab reaches each of its controls,
// its mnemonics are unique and Escape closes it.
TEST_P(KeyboardDialogTest, ReachedWalkedAndClosedByKeys) {
    const TKeyWalk& walk = GetParam();
    AfterEscape = walk.AfterEscape;
    QStringList opened;
    Walk(walk.Levels, 0, opened);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.last().toStdString(), walk.Title) << opened.join(" > ").toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a window stayed open";
}

using TLevels = std::vector<std::vector<std::string>>;
INSTANTIATE_TEST_SUITE_P(
    Dialogs, KeyboardDialogTest,
    ::testing::Values(
        TKeyWalk{"About Tunora", TLevels{{"Ctrl+M", "T"}}},
        TKeyWalk{"About Tunora", TLevels{{"F1"}}},
        TKeyWalk{"CD Manager", TLevels{{"Ctrl+M", "L", "D"}}},
        TKeyWalk{"CD Library", TLevels{{"Ctrl+M", "L", "L"}}},
        TKeyWalk{"Search for", TLevels{{"Ctrl+M", "L", "L"}, {"tab:SearchBitBtn", "Space", "S"}}},
        TKeyWalk{"Edit Disc Data", TLevels{{"Ctrl+M", "L", "C"}}},
        TKeyWalk{"Edit Track Data", TLevels{{"Ctrl+D"}, {"tab:EditButton1", "Space"}}},
        TKeyWalk{"Artist Editor", TLevels{{"Ctrl+M", "L", "A"}}},
        TKeyWalk{"Add Artist", TLevels{{"Ctrl+M", "L", "A"}, {"tab:AddArtistButton", "Space"}}},
        TKeyWalk{"Edit Music Genres", TLevels{{"Ctrl+M", "L", "M"}}},
        TKeyWalk{"Search Lyrics", TLevels{{"Ctrl+M", "L", "Y"}}},
        TKeyWalk{"Program Tracks", TLevels{{"tab:ProgramTracksExplorerButton", "Space"}}},
        TKeyWalk{"Tunora Options", TLevels{{"Ctrl+M", "O", "S"}}},
        TKeyWalk{"Tunora Options", TLevels{{"Ctrl+M", "O", "G"}}},
        TKeyWalk{"Tunora Options", TLevels{{"Ctrl+M", "O", "C"}}},
        TKeyWalk{"Tunora Options", TLevels{{"Ctrl+M", "O", "T"}}},
        TKeyWalk{"Tunora Options", TLevels{{"Ctrl+M", "O", "H"}}},
        TKeyWalk{"Help", TLevels{{"Ctrl+M", "O", "S"}, {"tab:HelpBitBtn", "Space"}}},
        TKeyWalk{"Getting Servers List",
                 TLevels{{"Ctrl+M", "O", "C"}, {"tab:GetServersButton", "Space"}}, true, "OK"},
        TKeyWalk{"Testing Server...",
                 TLevels{{"Ctrl+M", "O", "C"},
                         {"tab:CDDBServersListView", "Space", "tab:TestServerButton", "Space"}},
                 true},
        TKeyWalk{"Disc Query Close Matches", TLevels{{"Ctrl+M", "D", "Q"}}, true},
        TKeyWalk{"Rip CD", TLevels{{"Ctrl+R"}}}));

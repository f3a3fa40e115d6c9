// Dialogs and notices on a real desktop (an X server with a window manager, as the ctest
// gui.Desktop.DialogsInFrontOfTheirOwnersOnX11 provides): each opens from the window that
// owns it in front of that window as the window manager stacks them, centred on it and wholly
// on the screen. Elsewhere (offscreen) these tests skip: there is no stacking to read.
#include "albumdb/AlbumDB.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "gui/main/OptionsDialogUnit.h"
#include "gui/widgets/WindowPlacement.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

bool OnX11WithAWindowManager() {
    return QGuiApplication::platformName() == "xcb" &&
           RunProcess({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                   .Out.find("window id") != std::string::npos;
}

// The managed windows from bottom to top, as the window manager stacks them.
std::vector<unsigned long> Stacking() {
    const std::string out =
        RunProcess({"/usr/bin/xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).Out;
    std::vector<unsigned long> ids;
    const QRegularExpression hex("0x[0-9a-fA-F]+");
    for (auto match = hex.globalMatch(QString::fromStdString(out)); match.hasNext();)
        ids.push_back(match.next().captured().toULong(nullptr, 16));
    return ids;
}

int StackIndex(const std::vector<unsigned long>& stacking, unsigned long id) {
    const auto at = std::find(stacking.begin(), stacking.end(), id);
    return at == stacking.end() ? -1 : int(at - stacking.begin());
}

// Runs the event loop for ms milliseconds.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the window manager frame, place and stack window (at most five seconds), and the
// window settle after it.
void Settle(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (StackIndex(Stacking(), window.winId()) >= 0 &&
            window.frameGeometry() != window.geometry())
            break;
    }
    RunFor(1000);
}

// window is in front of owner, centred on it (as far as the screen allows) and wholly on the
// screen, title bar included.
void ExpectPlacedFor(QWidget& window, QWidget& owner, const char* what) {
    SCOPED_TRACE(what);
    Settle(window);
    const auto stacking = Stacking();
    const int windowAt = StackIndex(stacking, window.winId());
    const int ownerAt = StackIndex(stacking, owner.winId());
    ASSERT_GE(windowAt, 0) << "not managed by the window manager";
    ASSERT_GE(ownerAt, 0) << "owner not managed by the window manager";
    EXPECT_GT(windowAt, ownerAt) << "behind its owner";

    const QRect screen = owner.screen()->geometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " "
                                        << frame.width() << "x" << frame.height();
    // Centred, unless keeping it on the screen moved it.
    const QRect centred(frame.translated(owner.frameGeometry().center() - frame.center()));
    if (screen.contains(centred)) {
        const QPoint offset = frame.center() - owner.frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 4)
            << "off centre by " << offset.x() << "," << offset.y();
    }
}

QWidget* VisibleProblemBox() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "ProblemBox" && top->isVisible())
            return top;
    return nullptr;
}

class DesktopTest : public TMainWindowTest {
protected:
    void SetUp() override {
        if (!OnX11WithAWindowManager())
            GTEST_SKIP() << "needs an X server with a window manager";
        InstallWindowPlacement(*qApp); // as the player's application does
        MakeRig(4);
        rig->Set("OnStartup", 1);
        StartForm();
        form->show();
        Settle(*form);
    }
    // Opens the library window from the main window's menu and hands it to act.
    void InLibrary(const std::function<void(TCDLibraryForm&)>& act) {
        QAction* item = LibraryItem("Show &Library info");
        ASSERT_NE(item, nullptr);
        bool opened = false;
        WhenModalOpens([&](QWidget* window) {
            auto* library = qobject_cast<TCDLibraryForm*>(window);
            ASSERT_NE(library, nullptr);
            opened = true;
            Settle(*library);
            act(*library);
            library->DoneBitBtn->click();
        });
        item->trigger();
        EXPECT_TRUE(opened);
    }
};

} // namespace

TEST_F(DesktopTest, OptionsHelpOpensInFrontOfTheOptionsDialog) {
    bool helped = false;
    WhenModalOpens([&](QWidget* window) {
        auto* options = qobject_cast<TOptionsDialog*>(window);
        ASSERT_NE(options, nullptr);
        Settle(*options);
        ExpectPlacedFor(*options, *form, "options");
        WhenModalOpens(
            [&](QWidget* help) {
                helped = true;
                ExpectPlacedFor(*help, *options, "help");
                help->close();
            },
            options);
        options->HelpBitBtn->click();
        options->reject();
    });
    form->ShowOptions(TOptionsPage::StartupShutdown);
    EXPECT_TRUE(helped);
}

TEST_F(DesktopTest, TheCataloguesNoBrowserNoticeOpensInFrontOfTheLibrary) {
    // No program takes the catalogue.
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("BROWSER", "false");
    TTempDir dir;
    WriteFileText(dir.File("index.html"), "<html></html>");
    InLibrary([&](TCDLibraryForm& library) {
        library.OpenDocument(dir.File("index.html"));
        QElapsedTimer clock;
        clock.start();
        while (!VisibleProblemBox() && clock.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QWidget* notice = VisibleProblemBox();
        ASSERT_NE(notice, nullptr) << "no notice";
        ExpectPlacedFor(*notice, library, "notice");
        notice->close();
    });
    qputenv("BROWSER", browser);
}

TEST_F(DesktopTest, TheDiscEditorOpenedByADoubleClickInTheLibraryOpensInFrontOfIt) {
    bool edited = false;
    InLibrary([&](TCDLibraryForm& library) {
        QTreeView* tree = library.CDLibraryTreeView;
        tree->expandAll();
        const QModelIndex album = library.TreeModel().index(0, 0, library.TreeModel().index(0, 0));
        ASSERT_TRUE(album.isValid());
        tree->scrollTo(album);
        const QPoint at = tree->visualRect(album).center();
        WhenModalOpens(
            [&](QWidget* editor) {
                ASSERT_NE(qobject_cast<TEditDiscDataForm*>(editor), nullptr);
                edited = true;
                ExpectPlacedFor(*editor, library, "disc editor");
                editor->close();
            },
            &library);
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                          QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &event);
        }
    });
    EXPECT_TRUE(edited);
}

// The player started with a disc image that is not there: the notice stays in front of the
// round window that comes up after it.
TEST(DesktopPlayerTest, TheMissingCueNoticeAtStartUpStaysInFrontOfTheRoundWindow) {
    if (!OnX11WithAWindowManager())
        GTEST_SKIP() << "needs an X server with a window manager";
    TTempDir home;
    TChildProcess player({TUNORA_EXE, "--cd", home.File("missing.cue")},
                         {{"TUNORA_HOME", home.Path()},
                          {"HOME", home.Path()},
                          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.File("no-bus")}});
    auto windowOf = [](const std::string& name) -> unsigned long {
        const auto found =
            RunProcess({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", name});
        return std::strtoul(found.Out.c_str(), nullptr, 10);
    };
    unsigned long main = 0, notice = 0;
    ASSERT_TRUE(WaitUntil([&] {
        main = windowOf("^Tunora$");
        notice = windowOf("^Warning$");
        return main != 0 && notice != 0;
    })) << "the round window or the notice did not show";
    // Both as the window manager has them, a moment after the window came up.
    RunFor(1500);
    const auto stacking = Stacking();
    EXPECT_GT(StackIndex(stacking, notice), StackIndex(stacking, main))
        << "the notice is behind the round window";
    // The client area on the root window.
    auto geometry = [](unsigned long id) {
        const std::string out = RunProcess({"/usr/bin/xwininfo", "-id", std::to_string(id)}).Out;
        auto value = [&](const char* key) {
            const auto at = out.find(key);
            return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + strlen(key));
        };
        return QRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"),
                     value("Width:"), value("Height:"));
    };
    const QRect round = geometry(main), box = geometry(notice);
    const QRect screen(0, 0, 1366, 768);
    EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y();
    EXPECT_GE(box.top(), 16) << "no room for the title bar above the notice";
    const QPoint offset = box.center() - round.center();
    EXPECT_LE(std::abs(offset.x()), 4) << "off centre by " << offset.x();
    EXPECT_LE(std::abs(offset.y()), 30) << "off centre by " << offset.y();
    player.Signal(SIGTERM);
    player.Wait(std::chrono::seconds(10));
}

// Dialogs and notices open in front of the window that opened them, centred on it and wholly
// on its screen (offscreen platform, whose screen is the whole desktop; on Wayland, where the
// compositor places windows, only the owner is named).
#include "gui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class WindowPlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallWindowPlacement(*qApp);
        owner.setObjectName("Owner");
        owner.setGeometry(200, 150, 420, 320);
        owner.show();
        owner.activateWindow();
        QApplication::processEvents();
    }
    QRect Screen() const { return owner.screen()->availableGeometry(); }

    QDialog owner;
};

} // namespace

TEST_F(WindowPlacementTest, ANoticeWithoutAParentOpensInFrontOfTheActiveWindowCentredOnIt) {
    // As a problem notice is made: no parent at all.
    QMessageBox notice(QMessageBox::Warning, "Warning", "Something happened", QMessageBox::Ok);
    notice.setModal(false);
    QApplication::setActiveWindow(&owner);
    notice.show();
    QApplication::processEvents();
    ASSERT_NE(notice.windowHandle(), nullptr);
    EXPECT_EQ(notice.windowHandle()->transientParent(), owner.windowHandle());
    if (!WindowsCanBePlaced())
        return; // the compositor places it by its owner
    const QPoint offset = notice.frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

TEST_F(WindowPlacementTest, AWindowPlacedOffTheScreenIsMovedWhollyOntoIt) {
    if (!WindowsCanBePlaced())
        GTEST_SKIP() << "the compositor places windows";
    const int titleBar = owner.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    struct Case {
        const char* name;
        QPoint at;
    };
    const Case cases[] = {
        {"title bar above the screen", {55, 4}},
        {"past the right edge", {Screen().right() - 50, 100}},
        {"past the bottom", {100, Screen().bottom() - 20}},
        {"left of the screen", {-300, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog(&owner);
        dialog.resize(300, 200);
        dialog.move(c.at);
        dialog.show();
        QApplication::processEvents();
        const QRect placed = dialog.geometry();
        EXPECT_GE(placed.top() - titleBar, Screen().top());
        EXPECT_GE(placed.left(), Screen().left());
        EXPECT_LE(placed.right(), Screen().right());
        EXPECT_LE(placed.bottom(), Screen().bottom());
    }
}

TEST_F(WindowPlacementTest, ADialogOfAnOwnerIsCentredOnItsOwner) {
    QDialog dialog(&owner);
    dialog.resize(200, 120);
    dialog.show();
    QApplication::processEvents();
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_EQ(dialog.windowHandle()->transientParent(), owner.windowHandle());
    if (!WindowsCanBePlaced())
        return; // the compositor places it by its owner
    const QPoint offset = dialog.frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
}

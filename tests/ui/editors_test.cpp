// The library's editors opened from the main window's menu, offscreen, on the library of a
// loaded disc: what they save reaches the files, as tunoractl reads them back.
#include "ui/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/EditDiscDataFormUnit.h"
#include "cd/support/PlayerRig.h"
#include "support/ModalRunner.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// Each test loads one 14-track disc through a player rig, turns the controller's waits into
// no-ops, runs its deferred action and delivers pending events, so CurrentAlbum is set before the
// test begins.
class MainFormEditorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{EvenDisc(14)});
        rig->Set("OnStartup", 1);
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        form = std::make_unique<TTunoraMainForm>();
        form->Controller().Wait = [](int) {};
        form->Controller().DeferredAction();
        TPlayerRig::Deliver();
        ASSERT_TRUE(CurrentAlbum);
        id = CurrentAlbum->ID;
    }
    // The form goes before the rig it was built on.
    void TearDown() override {
        form.reset();
        rig.reset();
    }
    // An item of the main menu's "CD &Library" submenu.
    QAction* LibraryItem(const QString& caption) {
        // Searches one level only, and captions must match with their ampersands; nullptr when no
        // item matches.
        for (QAction* item : form->MainPopupMenu->actions())
            if (item->menu() && item->text() == "CD &Library")
                for (QAction* sub : item->menu()->actions())
                    if (sub->text() == caption)
                        return sub;
        return nullptr;
    }
    // tunoractl's view of the album in the player's library.
    std::string Show() {
        // tunoractl runs as its own process on the rig's folder through TUNORA_HOME, so it sees
        // only what reached the files.
        const auto shown = RunProcess({TUNORACTL_EXE, "db", "show", std::to_string(id)},
                                      {{"TUNORA_HOME", rig->home.Path()}});
        EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
        return shown.Out;
    }

    std::unique_ptr<TPlayerRig> rig;
    std::unique_ptr<TTunoraMainForm> form;
    std::int32_t id = 0;
};

TEST_F(MainFormEditorsTest, ShowCDInfoSavesTheAlbumAndShowsTheNewTitles) {
    QAction* item = LibraryItem("Show &CD info");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    // The callback runs when the editor opens as a modal window inside trigger(), edits the fields
    // and saves before trigger() returns.
    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TEditDiscDataForm*>(window);
        ASSERT_NE(f, nullptr);
        f->DiscNameEdit->setText("Edited Title");
        f->ArtistComboBox->setCurrentText("New Artist");
        // With the scroll value at 2 the first row is track 3, so row 10 is track 13 (10 + 2 + 1).
        f->TracksScrollBar->setValue(2); // rows show tracks 3 to 14
        f->TitleEdits[10]->setText("Thirteenth");
        f->SaveButton->click();
    });
    item->trigger();
    EXPECT_EQ(form->DiscTitleLabel->text(), "New Artist / Edited Title");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(13).Title, "Thirteenth");
    bool inMenu = false;
    for (QAction* track : form->SongTitlesMenu->actions())
        inMenu = inMenu || track->text().contains("Thirteenth");
    EXPECT_TRUE(inMenu) << "the track menus are rebuilt";

    const std::string shown = Show();
    for (const char* part : {"Title: Edited Title", "Artist: New Artist [51]",
                             "13. [00:20] Thirteenth", "Revision: 0"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
}

TEST_F(MainFormEditorsTest, DoubleClickOnTheDiscTitleOpensTheEditorAndCancelStoresNothing) {
    const std::string before = Show();
    bool opened = false;
    WhenModalOpens([&](QWidget* window) {
        auto* f = qobject_cast<TEditDiscDataForm*>(window);
        ASSERT_NE(f, nullptr);
        opened = true;
        f->DiscNameEdit->setText("Never stored");
        f->CancelButton->click();
    });
    // A double click at (5, 5) in the label's own coordinates, with the global point mapped from
    // it, sent straight to the label.
    const QPointF at(5, 5);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, form->DiscTitleLabel->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->DiscTitleLabel, &click);
    EXPECT_TRUE(opened);
    // After Cancel, tunoractl's view of the album must be unchanged byte for byte.
    EXPECT_EQ(Show(), before);
}

} // namespace

// The library window opened from the main window's menu, offscreen, on the real library of a
// player with a disc loaded: editing through the disc editor, the current album's delete
// warning and searching through the search dialog, as a user does them.
#include "gui/library/CDLibraryFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/SearchFormUnit.h"
#include "gui/main/TunoraMainFormUnit.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class LibraryFromMainWindowTest : public TMainWindowTest {
protected:
    void SetUp() override {
        // Playing sets CurrentAlbum, which the delete check below needs; the search criteria are
        // reset so an earlier search does not carry over.
        MakeRig(14);
        StartPlaying();
        ASSERT_TRUE(CurrentAlbum);
        SearchFormCriteria = {};
    }
    void AddAlbum(std::int32_t id, const std::string& title) {
        TAlbumEntry album;
        // ID and StoredID are the same; the band is looked up by name and added only when missing,
        // so repeated calls share one band.
        album.ID = album.StoredID = id;
        album.Title = title;
        const TBandEntry* band = Bands->FindByName("Other Band");
        album.ArtistID = (band ? band : Bands->AddName("Other Band"))->ID;
        AlbumDB->AddAlbum(album);
    }
    static std::vector<std::string> Titles(TCDLibraryForm& library) {
        // Walks the model's two levels and collects album rows only; the heading rows themselves
        // are skipped.
        std::vector<std::string> titles;
        auto& model = library.TreeModel();
        for (int h = 0; h < model.rowCount(); ++h) {
            const QModelIndex heading = model.index(h, 0);
            for (int a = 0; a < model.rowCount(heading); ++a)
                titles.push_back(model.index(a, 0, heading).data().toString().toStdString());
        }
        return titles;
    }
    static void Select(TCDLibraryForm& library, std::int32_t id) {
        // Finds the album by its place in the engine's tree and selects that node. If the album is
        // absent it records a failure instead of selecting anything.
        const auto& tree = library.Engine().Tree();
        for (std::size_t h = 0; h < tree.size(); ++h)
            for (std::size_t a = 0; a < tree[h].Albums.size(); ++a)
                if (tree[h].Albums[a].ID == id) {
                    library.SelectNode(int(h), int(a));
                    return;
                }
        ADD_FAILURE() << "album " << id << " is not in the tree";
    }
    // Runs the search dialog from the library window with an album-name criterion.
    static void SearchFor(TCDLibraryForm& library, const std::string& name) {
        // Registered before the trigger, because triggering blocks in the search dialog's modal
        // loop.
        WhenModalOpens(
            [name](QWidget* window) {
                auto* search = qobject_cast<TSearchForm*>(window);
                ASSERT_NE(search, nullptr);
                search->AlbumNameCheckBox->setChecked(true);
                search->AlbumNameEdit->setText(QString::fromStdString(name));
                search->SearchBitBtn->click();
            },
            &library);
        library.SearchItem->trigger();
    }
};

TEST_F(LibraryFromMainWindowTest, EditsAnAlbumThroughTheDiscEditorAndSearches) {
    AddAlbum(501, "Second Album");
    AddAlbum(502, "Third Album");
    const std::int32_t current = CurrentAlbum->ID;
    QAction* item = LibraryItem("Show &Library info");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());

    bool opened = false;
    WhenModalOpens([&](QWidget* window) {
        auto* library = qobject_cast<TCDLibraryForm*>(window);
        ASSERT_NE(library, nullptr);
        opened = true;
        std::vector<std::string> messages;
        // Records each message as caption and text and returns false, which the library is handed
        // in place of a message box.
        library->MessageHook = [&](const std::string& text, const std::string& caption) {
            messages.push_back(caption + ": " + text);
            return false;
        };
        EXPECT_EQ(library->windowTitle(), "CD Library");
        // Three entries: the playing album and the two added ones.
        EXPECT_EQ(library->EntriesCountLanel->text(), "3");
        EXPECT_FALSE(library->EditEntryBitBtn->isEnabled()) << "nothing selected yet";

        Select(*library, 501);
        EXPECT_TRUE(library->EditEntryBitBtn->isEnabled());
        // The editor is modal too, so its handler is registered before the trigger.
        WhenModalOpens(
            [](QWidget* editor) {
                auto* disc = qobject_cast<TEditDiscDataForm*>(editor);
                ASSERT_NE(disc, nullptr);
                EXPECT_EQ(disc->DiscNameEdit->text(), "Second Album");
                disc->DiscNameEdit->setText("Renamed Album");
                disc->SaveButton->click();
            },
            library);
        library->EditEntryItem->trigger();
        const auto titles = Titles(*library);
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Renamed Album"), titles.end());
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "Second Album"), titles.end());
        // After saving, the current index stays on the edited album under its new name.
        EXPECT_EQ(library->CDLibraryTreeView->currentIndex().data().toString(), "Renamed Album");

        Select(*library, current);
        library->DeleteEntryItem->trigger();
        EXPECT_EQ(messages, std::vector<std::string>{"Warning: Cannot delete current album"});

        // A search with no match reports it and leaves the tree unfiltered.
        SearchFor(*library, "nothing like this");
        EXPECT_EQ(messages.back(), "Information: No matching albums found");
        EXPECT_EQ(Titles(*library), titles) << "the tree stays as it was";

        SearchFor(*library, "renamed");
        EXPECT_EQ(Titles(*library), std::vector<std::string>{"Renamed Album"});
        // A filtered tree shows its count against the total.
        EXPECT_EQ(library->EntriesCountLanel->text(), "1 of 3");
        library->ShowAllItem->trigger();
        EXPECT_EQ(Titles(*library).size(), 3u);
        EXPECT_EQ(library->EntriesCountLanel->text(), "3");
        library->DoneBitBtn->click();
    });
    // Blocks until the handler clicks Done.
    item->trigger();
    EXPECT_TRUE(opened);
    EXPECT_EQ(AlbumDB->GetAlbum(501)->Title, "Renamed Album");
    EXPECT_TRUE(AlbumDB->AlbumExists(current));
    EXPECT_TRUE(LibraryChanged);
}

} // namespace

// The window resizes (the tree and the batch list take the room, the buttons keep their
// size), the zoom shows and hides the batch list, and the size and place come back at the
// next opening.
TEST_F(LibraryFromMainWindowTest, TheWindowResizesAndRemembersItsSizeAndPlace) {
    QAction* item = LibraryItem("Show &Library info");
    ASSERT_NE(item, nullptr);
    // A place and size that differ from the default, so the reopened window must have restored
    // them.
    const QRect wanted(60, 50, 700, 520);
    WhenModalOpens([&](QWidget* window) {
        auto* library = qobject_cast<TCDLibraryForm*>(window);
        ASSERT_NE(library, nullptr);
        const int tree = library->CDLibraryTreeView->height();
        const int button = library->DoneBitBtn->width();
        library->setGeometry(wanted);
        QApplication::processEvents();
        // The tree takes the new height; the Done button keeps its width.
        EXPECT_GT(library->CDLibraryTreeView->height(), tree + 100);
        EXPECT_EQ(library->DoneBitBtn->width(), button);

        EXPECT_FALSE(library->BatchContainerListView->isVisible());
        const int before = library->width();
        // The zoom button shows the batch list and widens the window; a second click hides it and
        // restores the width.
        library->ZoomInOutBitBtn->click();
        QApplication::processEvents();
        EXPECT_TRUE(library->BatchContainerListView->isVisible());
        EXPECT_GT(library->width(), before);
        library->ZoomInOutBitBtn->click();
        QApplication::processEvents();
        EXPECT_FALSE(library->BatchContainerListView->isVisible());
        EXPECT_EQ(library->width(), before);
        library->DoneBitBtn->click();
    });
    item->trigger();

    QRect reopened;
    WhenModalOpens([&](QWidget* window) {
        reopened = window->geometry();
        // Closing instead of pressing Done; the size and place checked below were kept from the
        // first opening.
        window->close();
    });
    item->trigger();
    EXPECT_EQ(reopened.size(), wanted.size());
    EXPECT_EQ(reopened.topLeft(), wanted.topLeft());
}

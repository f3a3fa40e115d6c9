// The lyrics search from the main window, offscreen, on the demo disc's image: a double click
// on the song title fills the fields from the album and its current track, the menu's item
// opens it empty, and "&Search" reaches the desktop's opener.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "gui/library/SearchLyricsFormUnit.h"
#include "support/FakeBrowser.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class LyricsSearchTest : public TMainWindowTest {
protected:
    void SetUp() override {
        rig = std::make_unique<TPlayerRig>(
            std::vector<TCdToc>{},
            std::vector<std::string>{TUNORA_BINARY_DIR "/resources/demo/TunoraDemo.cue"});
        rig->Set("OnStartup", OnStartupAction::Play);
        // The titles come from the disc's own text (CD-Text), nothing from a CDDB server.
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play | OnLoadingCDBits::AutoObtain);
        RegSettings->WriteString(SettingsSection, "LyricsQueryBase", "lyrics.example.org");
        StartForm();
        form->Controller().Tick(); // shows the song title
        ASSERT_TRUE(CurrentAlbum);
    }
    void DoubleClickSongTitle() {
        const QPointF at(5, 5);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, form->SongTitleLabel->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->SongTitleLabel, &click);
    }
    // Runs action and answers the lyrics dialog it opens: its fields, then "&Search" or Cancel.
    TLyricsFields Shown(const std::function<void()>& action, bool search) {
        TLyricsFields shown{"-", "-", "-"};
        WhenModalOpens([&](QWidget* window) {
            auto* f = qobject_cast<TSearchLyricsForm*>(window);
            ASSERT_NE(f, nullptr);
            shown = f->Fields();
            (search ? f->SearchBitBtn : f->CancelBitBtn)->click();
        });
        action();
        return shown;
    }

    TFakeBrowser browser;
};

} // namespace

TEST_F(LyricsSearchTest, DoubleClickOnTheSongTitleFillsTheFieldsFromTheDisc) {
    ASSERT_EQ(form->SongTitleLabel->text(), "Low Tone");
    TLyricsFields shown = Shown([&] { DoubleClickSongTitle(); }, true);
    EXPECT_EQ(shown.Artist, "Tunora");
    EXPECT_EQ(shown.Album, "Tunora Demo Disc");
    EXPECT_EQ(shown.Song, "Low Tone");
    EXPECT_EQ(browser.Opened(),
              (std::vector<std::string>{"http://lyrics.example.org/query/normal?artist=Tunora&"
                                        "album=Tunora+Demo+Disc&song=Low+Tone"}));

    // The next track, and an album without an artist: the artist's field stays empty.
    form->Controller().Next();
    TPlayerRig::Deliver();
    form->Controller().Tick();
    ASSERT_EQ(form->SongTitleLabel->text(), "Middle Tone");
    CurrentAlbum->ArtistID = -1;
    shown = Shown([&] { DoubleClickSongTitle(); }, false);
    EXPECT_EQ(shown.Artist, "");
    EXPECT_EQ(shown.Album, "Tunora Demo Disc");
    EXPECT_EQ(shown.Song, "Middle Tone");
}

TEST_F(LyricsSearchTest, TheMenuItemOpensTheSearchWithEmptyFields) {
    QAction* item = nullptr;
    for (QAction* menu : form->MainPopupMenu->actions())
        if (menu->menu() && menu->text() == "CD &Library")
            for (QAction* sub : menu->menu()->actions())
                if (sub->text() == "Search L&yrics")
                    item = sub;
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    const TLyricsFields shown = Shown([&] { item->trigger(); }, false);
    EXPECT_EQ(shown.Artist, "");
    EXPECT_EQ(shown.Album, "");
    EXPECT_EQ(shown.Song, "");
}

// While a CDDB job fills the album, the double click waits as the editors do.
TEST_F(LyricsSearchTest, NoSearchWhileACDDBJobFillsTheAlbum) {
    TunoraDataModule.Busy = true;
    bool opened = false;
    auto* watcher = WhenModalOpens([&](QWidget* window) {
        opened = true;
        window->close();
    });
    DoubleClickSongTitle();
    TunoraDataModule.Busy = false;
    EXPECT_FALSE(opened);
    EXPECT_EQ(form->StatusLabel->text(), "CDDB job running, try later");
    delete watcher;
}

// The library's editors opened from the main window's menu, offscreen, on the library of a
// loaded disc: what they save reaches the files, as tunoractl reads them back.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/EditMusicGenresFormUnit.h"
#include "gui/albumdb/NewBandEditorFormUnit.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// Fixture for the editor tests: each test starts with a disc playing, and checks what the editors
// saved both in memory and through tunoractl, so a change only counts once it reaches the library
// files.
class MainFormEditorsTest : public TMainWindowTest {
protected:
    // Plays the rig's disc and keeps its album ID; the ASSERT stops the test before its body when
    // no album is current, since every test edits CurrentAlbum.
    void SetUp() override {
        MakeRig(14);
        StartPlaying();
        ASSERT_TRUE(CurrentAlbum);
        id = CurrentAlbum->ID;
    }
    // tunoractl's view of the album in the player's library.
    std::string Show() { return Ctl({"db", "show", std::to_string(id)}).Out; }
    // Runs tunoractl with TUNORA_HOME set to the rig's home, so it reads the player's own library
    // files; a wrong exit code is a non-fatal failure that prints stdout and stderr, and the
    // result is returned either way so callers can search its output. Callers pass 1 where they
    // expect db check to find errors.
    TProcessResult Ctl(const std::vector<std::string>& args, int exitCode = 0) {
        const auto result = RunCtl(args, {{"TUNORA_HOME", rig->home.Path()}});
        EXPECT_EQ(result.ExitCode, exitCode) << result.Out << result.Err;
        return result;
    }
    // Gives the current album (and its second track) the artist of that name, stored.
    std::int32_t GiveArtist(const std::string& name) {
        // The new artist's ID goes on the album and on Track(2), so two records name it; the album
        // is marked modified and passed to UpdateAlbum and Maintain before any editor opens.
        const std::int32_t artist = Bands->AddName(name)->ID;
        CurrentAlbum->ArtistID = artist;
        CurrentAlbum->Tracks.Track(2).ArtistID = artist;
        CurrentAlbum->SetModified();
        AlbumDB->UpdateAlbum(*CurrentAlbum);
        AlbumDB->Maintain();
        // The title label is set again from the controller so it shows the new artist at once; the
        // rename test expects "Old Name / <title>" before it opens the editor.
        form->SetDiscTitle(form->Controller().DiscTitleText());
        return artist;
    }

    // The current album's ID as it was at SetUp; every Show asks tunoractl about this album.
    std::int32_t id = 0;
};

TEST_F(MainFormEditorsTest, ShowCDInfoSavesTheAlbumAndShowsTheNewTitles) {
    QAction* item = LibraryItem("Show &CD info");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TEditDiscDataForm*>(window);
        ASSERT_NE(f, nullptr);
        f->DiscNameEdit->setText("Edited Title");
        f->ArtistComboBox->setCurrentText("New Artist");
        f->TracksScrollBar->setValue(2); // rows show tracks 3 to 14
        // With the scroll bar at 2, row 10 shows track 10 + 2 + 1 = 13, which the checks below
        // read back as Track(13) and as "13. ..." in tunoractl's output.
        f->TitleEdits[10]->setText("Thirteenth");
        f->SaveButton->click();
    });
    // The checks after trigger rely on the handler having edited and saved before trigger returns.
    item->trigger();
    EXPECT_EQ(form->DiscTitleLabel->text(), "New Artist / Edited Title");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(13).Title, "Thirteenth");
    bool inMenu = false;
    // inMenu stays true after the first title that matches.
    for (QAction* track : form->SongTitlesMenu->actions())
        inMenu = inMenu || track->text().contains("Thirteenth");
    EXPECT_TRUE(inMenu) << "the track menus are rebuilt";

    const std::string shown = Show();
    for (const char* part : {"Title: Edited Title", "Artist: New Artist [51]",
                             "13. [00:20] Thirteenth", "Revision: 0"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
}

// The editor is opened by a double-click on the title label rather than from the menu; tunoractl's
// whole output, compared before and after, shows that Cancel stored nothing.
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
    const QPointF at(5, 5);
    // The event is built by hand and sent straight to the label, at local point (5, 5) with its
    // global position mapped from the label, so no window-system input is needed.
    QMouseEvent click(QEvent::MouseButtonDblClick, at, form->DiscTitleLabel->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->DiscTitleLabel, &click);
    EXPECT_TRUE(opened);
    EXPECT_EQ(Show(), before);
}

TEST_F(MainFormEditorsTest, EditArtistsRenamesAndTheArtistsFileIsSaved) {
    const std::int32_t artist = GiveArtist("Old Name");
    EXPECT_EQ(form->DiscTitleLabel->text().toStdString(), "Old Name / " + CurrentAlbum->Title);
    QAction* item = LibraryItem("Edit &Artists");
    ASSERT_NE(item, nullptr);
    WhenModalOpens([](QWidget* window) {
        auto* editor = qobject_cast<TNewBandEditorForm*>(window);
        ASSERT_NE(editor, nullptr);
        editor->ChooseArtist("Old Name");
        editor->ArtistNameEdit->setText("New Name");
        // The confirmation is watched as a modal over the editor and registered before the Rename
        // click that opens it; answering Yes lets the rename go ahead, and Update is clicked only
        // after that.
        WhenModalOpens(
            [](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), "Rename Artist");
                EXPECT_EQ(MessageText(box),
                          "Are you sure you want to rename Old Name to New Name?");
                Answer(box, QMessageBox::Yes);
            },
            editor);
        editor->RenameArtistButton->click();
        editor->UpdateButton->click();
    });
    item->trigger();
    EXPECT_EQ(form->DiscTitleLabel->text().toStdString(), "New Name / " + CurrentAlbum->Title);
    const std::string shown = Show();
    // The artist keeps its ID through the rename: only the name beside the same key changes.
    EXPECT_NE(shown.find("Artist: New Name [" + std::to_string(artist) + "]"), std::string::npos)
        << shown;
}

TEST_F(MainFormEditorsTest, DeletingAnArtistAlbumsUseWarnsRemindsAndFixRepairsTheKeys) {
    const std::int32_t artist = GiveArtist("Doomed");
    QString question, reminder;
    WhenModalOpens([&](QWidget* window) {
        auto* editor = qobject_cast<TNewBandEditorForm*>(window);
        ASSERT_NE(editor, nullptr);
        editor->ChooseArtist("Doomed");
        WhenModalOpens(
            [&](QWidget* box) {
                question = box->windowTitle() + ": " + MessageText(box);
                auto* message = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(message, nullptr);
                // The confirmation defaults to No, so Enter alone does not delete an artist that
                // still has albums.
                EXPECT_EQ(message->defaultButton(), message->button(QMessageBox::No));
                Answer(box, QMessageBox::Yes);
            },
            editor);
        editor->DeleteArtistButton->click();
        // A second watcher catches the reminder that the Update click brings up; both texts are
        // kept and compared only after the editor has gone, outside the nested handlers.
        WhenModalOpens(
            [&](QWidget* box) {
                reminder = box->windowTitle() + ": " + MessageText(box);
                Answer(box, QMessageBox::Ok);
            },
            editor);
        editor->UpdateButton->click();
    });
    LibraryItem("Edit &Artists")->trigger();
    EXPECT_EQ(question.toStdString(),
              "Delete Artist: Artist Doomed has albums in database, deleting it is not "
              "recommended and will require running \"fix database\" function.\nAre you sure "
              "you want to delete it ?");
    EXPECT_EQ(reminder.toStdString(),
              "Information: Please rememeber that your operation here, require you to run \"fix "
              "database\" function!");
    // With the artist gone the title label shows the album title alone, with no artist part.
    EXPECT_EQ(form->DiscTitleLabel->text().toStdString(), CurrentAlbum->Title);

    // The album keeps the dangling key until the library is fixed.
    const std::string key = std::to_string(artist);
    EXPECT_NE(Show().find("Artist: (missing) [" + key + "]"), std::string::npos) << Show();
    // db check exits with 1 while the dangling key is there; after fix the album has no artist and
    // the last check must exit 0.
    const auto check = Ctl({"db", "check"}, 1);
    EXPECT_NE(check.Out.find("names artist " + key + ", which does not exist"), std::string::npos);
    // GiveArtist put the key on two records, the album and its second track, and fix reports two
    // errors.
    EXPECT_NE(Ctl({"db", "fix"}).Out.find("2 errors found and fixed"), std::string::npos);
    const std::string shown = Show();
    EXPECT_NE(shown.find("Artist: none"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("(missing)"), std::string::npos) << shown;
    Ctl({"db", "check"});
}

TEST_F(MainFormEditorsTest, EditMusicGenresAddsAGenreTheDiscEditorThenUses) {
    QAction* item = LibraryItem("Edit &Music Genres");
    ASSERT_NE(item, nullptr);
    WhenModalOpens([](QWidget* window) {
        auto* genres = qobject_cast<TEditMusicGenresForm*>(window);
        ASSERT_NE(genres, nullptr);
        genres->GenreNameEdit->setText("Trip Hop");
        genres->AddButton->click();
        genres->DoneButton->click();
    });
    item->trigger();
    const TMusicCategoryEntry* added = MusicCategories->FindByName("Trip Hop");
    ASSERT_NE(added, nullptr);
    // The genres file has it at once.
    TMusicCategories saved;
    saved.LoadFromFile(GenresFileName);
    EXPECT_NE(saved.FindByName("Trip Hop"), nullptr);

    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TEditDiscDataForm*>(window);
        ASSERT_NE(f, nullptr);
        // The disc editor opened after the genre editor already lists the new genre; the stored
        // album then names it by the ID it was given.
        EXPECT_GE(f->GenreComboBox->findText("Trip Hop"), 0);
        f->GenreComboBox->setCurrentText("Trip Hop");
        f->SaveButton->click();
    });
    LibraryItem("Show &CD info")->trigger();
    const std::string shown = Show();
    EXPECT_NE(shown.find("Genre: Trip Hop [" + std::to_string(added->ID) + "]"), std::string::npos)
        << shown;
}

// Enter in the name field adds and empties it; Add empties it too, so the next name does not
// run on from the last; Escape closes the window.
TEST_F(MainFormEditorsTest, EditMusicGenresTakesEnterAndEscapeFromTheKeyboard) {
    // Sends only a key press, with no release, straight to the target widget.
    const auto key = [](QWidget* target, int code) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    };
    // Read inside the handler, because after Escape the window is closed by the time trigger
    // returns.
    bool stillOpenAfterEnter = false;
    WhenModalOpens([&](QWidget* window) {
        auto* genres = qobject_cast<TEditMusicGenresForm*>(window);
        ASSERT_NE(genres, nullptr);
        QLineEdit* edit = genres->GenreNameEdit;
        edit->setFocus();
        // insert types at the cursor, so had Enter or Add left the old text in place the names
        // would join into "Jazz FusionKrautrock", which the last check rules out.
        edit->insert("Jazz Fusion");
        key(edit, Qt::Key_Return);
        stillOpenAfterEnter = genres->isVisible();
        EXPECT_EQ(edit->text(), "");
        // Exactly one list entry shows that Enter added the name once.
        EXPECT_EQ(genres->GenresListBox->findItems("Jazz Fusion", Qt::MatchExactly).size(), 1);
        edit->insert("Krautrock");
        genres->AddButton->click();
        EXPECT_EQ(edit->text(), "");
        key(edit, Qt::Key_Escape);
    });
    LibraryItem("Edit &Music Genres")->trigger();
    EXPECT_TRUE(stillOpenAfterEnter) << "Enter with a name typed adds, it does not close";
    EXPECT_NE(MusicCategories->FindByName("Jazz Fusion"), nullptr);
    EXPECT_NE(MusicCategories->FindByName("Krautrock"), nullptr);
    EXPECT_EQ(MusicCategories->FindByName("Jazz FusionKrautrock"), nullptr);
}

TEST_F(MainFormEditorsTest, EditorsWaitForARunningCDDBJob) {
    TunoraDataModule.Busy = true; // a query is filling the current album
    // The count lives in a shared int that the handler copies, so it stays valid for as long as
    // the watcher keeps the handler; the handler closes any window that does open, so a wrongly
    // opened editor cannot block the test.
    auto opened = std::make_shared<int>(0);
    QPointer<TModalWatcher> watcher = WhenModalOpens([opened](QWidget* window) {
        ++*opened;
        window->close();
    });
    for (const char* caption : {"Show &CD info", "Edit &Artists", "Edit &Music Genres"}) {
        LibraryItem(caption)->trigger();
        // Each item is refused with this tooltip on the status label instead of opening an editor.
        EXPECT_EQ(form->StatusLabel->toolTip(), "CDDB job running, try later") << caption;
    }
    // Busy is global state, reset here so later tests start with no job running.
    TunoraDataModule.Busy = false;
    EXPECT_EQ(*opened, 0);
    // The watcher is removed so it cannot catch a modal of a later test; through the QPointer the
    // delete is a no-op if it is already gone.
    delete watcher.data();
}

} // namespace

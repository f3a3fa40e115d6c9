// The disc editor and the track dialog as windows, offscreen: the rows, the keyboard walk,
// pictures through the real clipboard and saving into the album.
#include "albumdb/LibraryGlobals.h"
#include "albumdb/support/AlbumTestSupport.h"
#include "gui/albumdb/AlbumEditorsGui.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/EditTrackDataFormUnit.h"
#include "gui/albumdb/ImagedFormUnit.h"
#include "support/ModalRunner.h"

#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Each test starts with fresh Bands and MusicCategories lists, each holding "Unknown" first and
// one more name; the first test's album with ArtistID 51 shows "Band A", so the second name added
// here ends up under key 51.
class DiscEditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bands = std::make_unique<TBands>();
        Bands->AddName("Unknown");
        Bands->AddName("Band A");
        MusicCategories = std::make_unique<TMusicCategories>();
        MusicCategories->AddName("Unknown");
        MusicCategories->AddName("Rock");
    }
    // Clearing the clipboard keeps a picture pasted, cut or set in one test from enabling Paste in
    // the next; the lists are dropped so the next SetUp builds them anew.
    void TearDown() override {
        QApplication::clipboard()->clear();
        Bands.reset();
        MusicCategories.reset();
    }
    // Runs the disc editor on album; check gets the form while it is shown.
    bool Edit(TAlbumEntry& album, const std::function<void(TEditDiscDataForm&)>& check) {
        // The callback is registered before EditAlbumData because that call runs the editor
        // modally and returns only once the window closes; Cancel is clicked only if the check
        // left the form open, so a check that saved or cancelled is not followed by a second
        // close, and the returned bool reflects the test's own button.
        WhenModalOpens([&](QWidget* window) {
            auto* form = qobject_cast<TEditDiscDataForm*>(window);
            ASSERT_NE(form, nullptr);
            check(*form);
            if (form->isVisible())
                form->CancelButton->click();
        });
        return EditAlbumData(nullptr, album);
    }
    // Sends only a key press, with no release, straight to the widget through sendEvent, so its
    // handling has finished when Key returns and the rows can be checked at once.
    static void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(widget, &press);
    }
    // Encodes a width × height PNG filled with colour (200, 40, 40) except for a fully transparent
    // pixel at (0, 0); the paste test reads that pixel back as white and pixel (5, 5) as the fill
    // colour after the round trip.
    static QByteArray Png(int width, int height) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 40, 255));
        image.setPixelColor(0, 0, QColor(0, 0, 0, 0)); // transparent: stored on white
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
};

// As the checks show, MakeAlbum(0x123, 9) gives nine tracks and a title from the decimal key,
// 0x123 being 291, hence "Album 291", while the serial label shows the same key as eight hex
// digits, "00000123"; with nine tracks rows 0 to 8 are visible, row 9 is hidden and no scroll bar
// is needed.
TEST_F(DiscEditorWindowTest, ShowsTheAlbumAndSavesTheForm) {
    TAlbumEntry album = MakeAlbum(0x123, 9);
    album.ArtistID = 51;
    album.Revision = 255;
    const bool saved = Edit(album, [](TEditDiscDataForm& f) {
        EXPECT_EQ(f.windowTitle(), "Edit Disc Data");
        EXPECT_EQ(f.DiscNameEdit->text(), "Album 291");
        EXPECT_EQ(f.ArtistComboBox->currentText(), "Band A");
        EXPECT_EQ(f.GenreComboBox->currentText(), "Unknown");
        EXPECT_EQ(f.SerialLabel->text(), "00000123");
        EXPECT_EQ(f.RateGauge->value(), 50);
        EXPECT_EQ(f.RateLabel->text(), "50%");
        EXPECT_FALSE(f.RateGauge->isTextVisible()) << "no text for the fill to run through";
        EXPECT_EQ(f.CommentsMemo->toPlainText(), "Recorded live\nSecond line");
        EXPECT_TRUE(f.TitleEdits[8]->isVisible());
        EXPECT_FALSE(f.TitleEdits[9]->isVisible());
        EXPECT_FALSE(f.TracksScrollBar->isVisible());
        EXPECT_EQ(f.LengthLabels[2]->text(), "03:03");
        f.TitleEdits[3]->setFocus();
        f.TitleEdits[3]->setText("Fourth");
        f.DiscNameEdit->setFocus(); // leaving the box takes the title
        // "Ambient" is not among the categories from SetUp; the GenreID check after saving looks
        // it up by name, so saving with a new genre text adds it to MusicCategories.
        f.GenreComboBox->setCurrentText("Ambient");
        // One click of the up button moves the rate from 50 to 51, the value checked after saving.
        f.RateUpButton->click();
        f.CommentsMemo->setPlainText("One\nTwo");
        f.SaveButton->click();
    });
    EXPECT_TRUE(saved);
    EXPECT_EQ(EditedAlbum, nullptr);
    EXPECT_EQ(album.Tracks.Track(4).Title, "Fourth");
    EXPECT_EQ(album.Revision, 0);
    EXPECT_EQ(album.Rate, 51);
    EXPECT_EQ(album.ExtendedData, "One\r\nTwo");
    EXPECT_EQ(album.GenreID, MusicCategories->FindByName("Ambient")->ID);
    EXPECT_EQ(album.ArtistID, 51);
    EXPECT_TRUE(album.IsModified());
}

// Modified is cleared first so that IsModified() being false afterwards shows the cancelled editor
// neither copied the typed title nor flagged the album.
TEST_F(DiscEditorWindowTest, CancelLeavesTheAlbum) {
    TAlbumEntry album = MakeAlbum(5, 3);
    album.Flags &= ~AlbumFlags::Modified;
    const bool saved = Edit(album, [](TEditDiscDataForm& f) {
        f.DiscNameEdit->setText("Not kept");
        f.CancelButton->click();
    });
    EXPECT_FALSE(saved);
    EXPECT_EQ(album.Title, "Album 5");
    EXPECT_FALSE(album.IsModified());
}

// Twenty tracks on twelve rows (TitleEdits 0 to 11) give a scroll range of 0 to 8, 20 − 12 = 8.
// Tab in row 10 at scroll 0 shifts the rows by one track instead of moving focus: focus stays in
// row 10, which now shows track 12, and the typed "Eleven" moves up to row 9 with track 11.
TEST_F(DiscEditorWindowTest, TabWalksTheRowsOfTwentyTracks) {
    TAlbumEntry album = MakeAlbum(6, 20);
    Edit(album, [](TEditDiscDataForm& f) {
        EXPECT_TRUE(f.TracksScrollBar->isVisible());
        EXPECT_EQ(f.TracksScrollBar->maximum(), 8);
        f.TitleEdits[10]->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), f.TitleEdits[10]);
        f.TitleEdits[10]->setText("Eleven");
        Key(f.TitleEdits[10], Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), f.TitleEdits[10]);
        EXPECT_EQ(f.NumberLabels[0]->text(), "2");
        EXPECT_EQ(f.NumberLabels[11]->text(), "13");
        EXPECT_EQ(f.TitleEdits[9]->text(), "Eleven");
        EXPECT_EQ(f.TitleEdits[10]->text(), "Track 12");
        EXPECT_EQ(f.TracksScrollBar->value(), 1);
        // The scroll bar moves the rows too.
        f.TracksScrollBar->setValue(8);
        EXPECT_EQ(f.NumberLabels[0]->text(), "9");
        EXPECT_EQ(f.TitleEdits[11]->text(), "Track 20");
        // Shift+Tab from row 1 scrolls back up one track at a time.
        f.TitleEdits[0]->setFocus();
        // Backtab in row 0 scrolls from 8 to 7 and keeps focus there, so row 0 then shows track 8.
        Key(f.TitleEdits[0], Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), f.TitleEdits[0]);
        EXPECT_EQ(f.NumberLabels[0]->text(), "8");
        f.SaveButton->click();
    });
    EXPECT_EQ(album.Tracks.Track(11).Title, "Eleven");
}

// At scroll 8 row i shows track i + 9, so row 4's button belongs to track 13. Focus moves with
// MouseFocusReason, as a click would, so leaving row 11 does not scroll the rows; the track
// dialog's number label tells which track was opened, and it is rejected at once.
TEST_F(DiscEditorWindowTest, AClickOnAnEditButtonEditsTheTrackItShows) {
    TAlbumEntry album = MakeAlbum(12, 20);
    Edit(album, [](TEditDiscDataForm& f) {
        f.TracksScrollBar->setValue(8); // rows show tracks 9 to 20
        f.TitleEdits[11]->setFocus(Qt::MouseFocusReason);
        int edited = 0;
        WhenModalOpens(
            [&](QWidget* window) {
                auto* track = qobject_cast<TEditTrackDataForm*>(window);
                ASSERT_NE(track, nullptr);
                edited = track->TrackNumberLabel->text().toInt();
                track->reject();
            },
            &f);
        // Leaving row 12 by a click keeps the rows: the button hit is the track shown.
        f.EditButtons[4]->setFocus(Qt::MouseFocusReason);
        f.EditButtons[4]->click();
        EXPECT_EQ(edited, 13);
        EXPECT_EQ(f.NumberLabels[0]->text(), "9");
    });
}

TEST_F(DiscEditorWindowTest, PastedPngIsStoredAsABitmapTheAlbumFileReadsBack) {
    TAlbumEntry album = MakeAlbum(7, 2);
    // QClipboard::setMimeData takes ownership of mime, so it is not deleted here; the clipboard
    // holds only "image/png" bytes, no decoded image, so the paste has to decode them.
    auto* mime = new QMimeData;
    mime->setData("image/png", Png(40, 30)); // what a browser puts there
    QApplication::clipboard()->setMimeData(mime);
    Edit(album, [](TEditDiscDataForm& f) {
        // PopupMenu() sets the items' enabled states for the current picture, which is why it is
        // called again after the paste before CutItem is checked.
        QMenu* menu = f.PictureImage->PopupMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(f.PictureImage->PasteItem->isEnabled());
        EXPECT_FALSE(f.PictureImage->CopyItem->isEnabled()) << "the placeholder is no picture";
        EXPECT_FALSE(f.PictureImage->DeleteItem->isEnabled());
        f.PictureImage->PasteItem->trigger();
        EXPECT_FALSE(f.Editor().DummyImage);
        f.PictureImage->PopupMenu();
        EXPECT_TRUE(f.PictureImage->CutItem->isEnabled());
        f.SaveButton->click();
    });
    ASSERT_TRUE(album.HasFlag(AlbumFlags::HasPicture));
    EXPECT_EQ(album.Picture.Data().substr(0, 2), "BM");
    TMemoryStream stream;
    album.SaveToStream(stream);
    stream.Seek(0);
    TAlbumEntry read;
    read.LoadFromStream(stream, true);
    ASSERT_TRUE(read.HasFlag(AlbumFlags::HasPicture));
    EXPECT_EQ(read.Picture.Width(), 40);
    EXPECT_EQ(read.Picture.Height(), 30);
    // The saved and reloaded picture keeps 40 × 30 and is a BMP; its transparent pixel at (0, 0)
    // was flattened onto white, while the rest keeps the fill colour.
    const QImage image = QImage::fromData(QByteArray::fromStdString(read.Picture.Data()), "BMP");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(5, 5), QColor(200, 40, 40));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
}

// Cut puts the 6 × 4 picture on the clipboard and brings back the placeholder; saving then clears
// HasPicture and empties the album's picture.
TEST_F(DiscEditorWindowTest, CopyCutAndDeleteThePicture) {
    TAlbumEntry album = MakeAlbum(8, 2);
    album.Picture.Assign(MakeBitmap(6, 4));
    album.Flags |= AlbumFlags::HasPicture;
    Edit(album, [](TEditDiscDataForm& f) {
        f.PictureImage->PopupMenu();
        EXPECT_TRUE(f.PictureImage->CopyItem->isEnabled());
        f.PictureImage->CutItem->trigger();
        EXPECT_TRUE(f.Editor().DummyImage);
        const QImage copied = QApplication::clipboard()->image();
        EXPECT_EQ(copied.size(), QSize(6, 4));
        f.SaveButton->click();
    });
    EXPECT_FALSE(album.HasFlag(AlbumFlags::HasPicture));
    EXPECT_TRUE(album.Picture.Empty());
}

TEST_F(DiscEditorWindowTest, EnlargedViewPastesAndDeletes) {
    TAlbumEntry album = MakeAlbum(9, 2);
    album.Picture.Assign(MakeBitmap(30, 20));
    album.Flags |= AlbumFlags::HasPicture;
    Edit(album, [](TEditDiscDataForm& f) {
        // The image goes on the clipboard inside the check, before ShowEnlarged, so the enlarged
        // view's Paste item is enabled when its menu is built.
        QApplication::clipboard()->setImage(QImage(50, 60, QImage::Format_RGB32));
        // The enlarged view opens at the picture's own size, 30 × 20; pasting the 50 × 60 image
        // resizes it around the same centre, within two pixels by Manhattan distance, and Delete
        // closes it, leaving the editor with the placeholder.
        WhenModalOpens(
            [&](QWidget* window) {
                auto* view = qobject_cast<TImagedForm*>(window);
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(view->size(), QSize(30, 20));
                const QPoint centre = view->geometry().center();
                view->PopupMenu();
                EXPECT_TRUE(view->PasteItem->isEnabled());
                view->PasteItem->trigger();
                EXPECT_EQ(view->size(), QSize(50, 60));
                EXPECT_LE((view->geometry().center() - centre).manhattanLength(), 2);
                view->DeleteItem->trigger();
                EXPECT_FALSE(view->isVisible());
            },
            &f);
        f.ShowEnlarged();
        EXPECT_TRUE(f.Editor().DummyImage);
        f.SaveButton->click();
    });
    EXPECT_FALSE(album.HasFlag(AlbumFlags::HasPicture));
}

// Three files: a JPEG brought in by dragging and dropping its URL, an indexed-colour PNG through
// "Load from file...", and a text file with a .png name that must be refused.
TEST_F(DiscEditorWindowTest, PictureFilesDroppedOrLoaded) {
    TTempDir dir;
    QImage jpeg(24, 16, QImage::Format_RGB32);
    jpeg.fill(QColor(20, 120, 220));
    ASSERT_TRUE(jpeg.save(QString::fromStdString(dir.File("cover.jpg")), "JPEG"));
    QImage indexed(8, 9, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 0)});
    indexed.fill(1);
    ASSERT_TRUE(indexed.save(QString::fromStdString(dir.File("back.png")), "PNG"));
    WriteFileText(dir.File("broken.png"), "not a picture");
    TAlbumEntry album = MakeAlbum(11, 2);
    Edit(album, [&](TEditDiscDataForm& f) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("cover.jpg")))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The drag-enter event has to be accepted, or no drop follows; the drop then replaces the
        // placeholder with the 24 × 16 picture.
        QApplication::sendEvent(f.PictureImage, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.PictureImage, &drop);
        ASSERT_FALSE(f.Editor().DummyImage);
        EXPECT_EQ(BitmapToImage(f.Editor().Picture).size(), QSize(24, 16));

        // "Load from file..." takes the file chosen in the file dialog.
        QString chosen = QString::fromStdString(dir.File("back.png"));
        // Replacing ChoosePictureFile skips the file dialog; the lambda captures chosen by
        // reference, so assigning a new path below changes what the next Load gets.
        f.ChoosePictureFile = [&] { return chosen; };
        f.PictureImage->PopupMenu();
        EXPECT_TRUE(f.PictureImage->LoadItem->isEnabled());
        f.PictureImage->LoadItem->trigger();
        EXPECT_EQ(BitmapToImage(f.Editor().Picture).size(), QSize(8, 9));

        // A file that is no picture is refused with a message and changes nothing.
        chosen = QString::fromStdString(dir.File("broken.png"));
        QString said;
        WhenModalOpens(
            [&](QWidget* box) {
                said = MessageText(box);
                Answer(box, QMessageBox::Ok);
            },
            &f);
        f.PictureImage->LoadItem->trigger();
        EXPECT_TRUE(said.contains("broken.png")) << said.toStdString();
        EXPECT_EQ(BitmapToImage(f.Editor().Picture).size(), QSize(8, 9));
        f.SaveButton->click();
    });
    EXPECT_EQ(album.Picture.Width(), 8);
    EXPECT_EQ(album.Picture.Height(), 9);
}

TEST_F(DiscEditorWindowTest, TooLargePictureIsRefusedWithAMessage) {
    std::string bmp;
    QString error;
    // A 5000-pixel-wide image is refused with a "too large" error and leaves bmp empty; a 3 × 2
    // image gives 54 bytes of headers plus 12 bytes for each of its 2 rows, 78 bytes in all.
    EXPECT_FALSE(ImageToBitmap(QImage(5000, 10, QImage::Format_RGB32), bmp, error));
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
    EXPECT_TRUE(bmp.empty());
    EXPECT_TRUE(ImageToBitmap(QImage(3, 2, QImage::Format_RGB32), bmp, error));
    EXPECT_EQ(bmp.size(), 54u + 2 * 12);
}

// OK in the track dialog writes artist and notes into the album at once, so they stay though the
// editor is cancelled; the title typed in row 2 shows in the dialog but reaches the album only on
// Save, so track 3 keeps "Track 3". "Guest" is not yet in Bands, and the check after finds it by
// name, so OK adds it.
TEST_F(DiscEditorWindowTest, TrackDialogTakesArtistAndNotesEvenWhenTheEditorIsCancelled) {
    TAlbumEntry album = MakeAlbum(10, 3);
    album.Flags &= ~AlbumFlags::Modified;
    const bool saved = Edit(album, [](TEditDiscDataForm& f) {
        WhenModalOpens(
            [](QWidget* window) {
                auto* track = qobject_cast<TEditTrackDataForm*>(window);
                ASSERT_NE(track, nullptr);
                EXPECT_EQ(track->windowTitle(), "Edit Track Data");
                EXPECT_EQ(track->TrackNumberLabel->text(), "3");
                EXPECT_EQ(track->TrackNameLabel->text(), "Typed");
                EXPECT_EQ(track->ArtistComboBox->currentText(), "Unknown");
                track->ArtistComboBox->setCurrentText("Guest");
                track->NotesMemo->setPlainText("Live\nTake two");
                track->OkClicked();
            },
            &f);
        f.TitleEdits[2]->setText("Typed");
        f.EditButtons[2]->click();
        f.CancelButton->click();
    });
    EXPECT_FALSE(saved);
    const TTrackEntry& track = album.Tracks.Track(3);
    EXPECT_EQ(track.ArtistID, Bands->FindByName("Guest")->ID);
    EXPECT_EQ(track.ExtendedData, "Live\r\nTake two");
    EXPECT_EQ(track.Title, "Track 3") << "titles wait for \"&Save\"";
}

} // namespace

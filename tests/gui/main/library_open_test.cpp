// The main window opening a library whose index cannot be read: it offers to rebuild the
// index from the data file and then opens the library.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "cd/support/PlayerRig.h"
#include "foundation/TunoraSettings.h"
#include "support/ModalRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(MainFormLibraryTest, ADamagedIndexIsRebuiltWhenTheUserAgrees) {
    TPlayerRig rig({EvenDisc(3)});
    rig.Set("OnLoadingCD", OnLoadingCDBits::Play);
    AlbumDB->Open();
    for (const std::int32_t id : {101, 102}) {
        TAlbumEntry album;
        album.ID = album.StoredID = id;
        album.Title = "Album " + std::to_string(id);
        AlbumDB->AddAlbum(album);
    }
    AlbumDB->DeleteAlbum(101);
    AlbumDB->Release(); // the delete is still pending in the update file
    const std::string idx = AlbumDB->FileName(".IDX");
    std::filesystem::resize_file(idx, 47);

    QString asked;
    WhenModalOpens([&](QWidget* box) {
        asked = MessageText(box);
        auto* message = qobject_cast<QMessageBox*>(box);
        if (message && message->button(QMessageBox::Yes))
            Answer(box, QMessageBox::Yes);
        else
            box->close(); // any other box: the question was not asked
    });
    auto form = std::make_unique<TTunoraMainForm>();
    EXPECT_TRUE(asked.contains(QString::fromStdString(idx))) << asked.toStdString();
    EXPECT_TRUE(asked.contains("Rebuild it from the library's data file now?"))
        << asked.toStdString();
    ASSERT_TRUE(AlbumDB->Opened());
    EXPECT_EQ(AlbumDB->AlbumCount(), 1);
    EXPECT_TRUE(AlbumDB->AlbumExists(102));
    EXPECT_FALSE(AlbumDB->AlbumExists(101));
    EXPECT_EQ(AlbumDB->GetAlbum(102)->Title, "Album 102");
    form.reset();
}

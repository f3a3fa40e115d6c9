// The real player program on the offscreen platform: without a CD drive it loads the demo
// disc, files it in the library and keeps the settings at exit.
#include "albumdb/AlbumDB.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

TEST(PlayerProcessTest, WithoutADriveTheDemoDiscLoadsIntoTheLibrary) {
    TTempDir home;
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    TChildProcess player({TUNORA_EXE, "/log"}, env);
    // The disc is filed in the library when it loads, a quarter second after the start.
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFileText(home.File("Tunora.UPD")).size() > 64 ||
               ReadFileText(home.File("Tunora.FDB")).size() > 64;
    }));
    player.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);

    TMusicCategories genres;
    TBands bands;
    TAlbumDB db;
    db.Directory = home.Path();
    db.SetMusicCategories(&genres);
    db.SetBands(&bands);
    db.SetName("Tunora");
    db.SetPassword("Lq8vRn");
    db.Open();
    ASSERT_EQ(db.AlbumCount(), 1);
    const auto album = db.GetAlbum(db.IndexEntry(0).ID);
    EXPECT_EQ(album->TrackCount, 3);
    EXPECT_EQ(album->Tracks.PlayOrder.Items, "1,2,3");
    db.Close(false);
    EXPECT_NE(ReadFileText(home.File("settings.reg")).find("\"StretchFactor\"=\"1\""),
              std::string::npos);
}

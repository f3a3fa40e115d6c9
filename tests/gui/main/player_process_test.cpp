// The real player program on the offscreen platform: without a CD drive it loads the demo
// disc, files it in the library and keeps the settings at exit.
#include "foundation/TunoraUtils.h"
#include "support/CddbTestServer.h"
#include "support/PlayerLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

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

    TPlayerLibrary library(home.Path());
    TAlbumDB& db = library.DB;
    ASSERT_EQ(db.AlbumCount(), 1);
    const auto album = db.GetAlbum(db.IndexEntry(0).ID);
    EXPECT_EQ(album->TrackCount, 3);
    EXPECT_EQ(album->Tracks.PlayOrder.Items, "1,2,3");
    db.Close(false);
    EXPECT_NE(ReadFileText(home.File("settings.reg")).find("\"StretchFactor\"=\"1\""),
              std::string::npos);
}

// A change made with tunoractl while the player runs outlives the player's own changes and
// its exit, and the player's changes are kept too.
TEST(PlayerProcessTest, AChangeMadeWhileThePlayerRunsIsKept) {
    TTempDir home;
    {
        TPlayerLibrary library(home.Path());
        for (const std::int32_t id : {101, 102, 103}) {
            TAlbumEntry album;
            album.ID = album.StoredID = id;
            album.Title = "Album " + std::to_string(id);
            library.DB.AddAlbum(album);
        }
        library.DB.Close(true);
    }
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    TChildProcess player({TUNORA_EXE}, env);
    // The player files the demo disc (key 14336) once it has loaded it; the change may already
    // be merged into the library, so ask the library rather than look at the update file.
    ASSERT_TRUE(WaitUntil([&] {
        return RunCtl({"db", "list"}, env).Out.find("14336\t") != std::string::npos;
    }));
    const auto deleted = RunCtl({"db", "delete", "102"}, env);
    EXPECT_EQ(deleted.ExitCode, 0) << deleted.Err;
    player.Signal(SIGTERM); // the player stores its album and maintains at exit
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);

    const auto list = RunCtl({"db", "list"}, env);
    ASSERT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_EQ(list.Out.find("\tAlbum 102\t"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("\tAlbum 101\t"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("\tAlbum 103\t"), std::string::npos) << list.Out;
    EXPECT_EQ(std::count(list.Out.begin(), list.Out.end(), '\n'), 3) << list.Out; // + the demo
    EXPECT_EQ(RunCtl({"db", "check"}, env).ExitCode, 0);
}

// A new disc takes its titles from the CD player's INI file in the data folder, and the
// library keeps them.
TEST(PlayerProcessTest, ANewDiscTakesItsTitlesFromTheIniFile) {
    TTempDir home;
    // The demo disc's key is its media identity, 14336: section "3800".
    WriteFileText(home.File("CDPLAYER.INI"), "[3800]\r\nEntryType=1\r\nartist=Ini Artist\r\n"
                                             "title=Ini Title\r\nnumtracks=3\r\n0=Ini One\r\n"
                                             "1=Ini Two\r\n2=Ini Three\r\n");
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    TChildProcess player({TUNORA_EXE}, env);
    ASSERT_TRUE(WaitUntil([&] {
        return RunCtl({"db", "show", "14336"}, env).Out.find("Ini Title") != std::string::npos;
    }));
    player.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    const auto shown = RunCtl({"db", "show", "14336"}, env);
    for (const char* part : {"Title: Ini Title", "Artist: Ini Artist", "Ini One", "Ini Three"})
        EXPECT_NE(shown.Out.find(part), std::string::npos) << part << "\n" << shown.Out;
}

// A new disc is looked up on the CDDB server when it loads; the window shows the server's
// titles and the library keeps them after a restart.
TEST(PlayerProcessTest, ANewDiscIsLookedUpOnTheCddbServer) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    TTempDir home;
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    const auto ctl = [&](const std::vector<std::string>& args) { return RunCtl(args, env); };
    // The demo disc's audio without its CD-Text, which would otherwise take the place of CDDB.
    const std::string demoCue = home.File("untitled.cue");
    WriteFileText(demoCue, "FILE \"" + std::string(TUNORA_BINARY_DIR) +
                               "/resources/demo/TunoraDemo.bin\" BINARY\n"
                               "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                               "INDEX 01 00:15:00\nTRACK 03 AUDIO\nINDEX 01 00:35:00\n");
    const std::string discId = Trim(ctl({"--cd", demoCue, "cd", "discid"}).Out);
    ASSERT_EQ(discId.size(), 8u);
    server.AddRecord("rock", discId,
                     "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 62 seconds\n"
                     "#\n# Revision: 2\n#\nDISCID=" +
                         discId +
                         "\nDTITLE=Server Artist / Server Album\nTTITLE0=Server One\n"
                         "TTITLE1=Server Two\nTTITLE2=Server Three\nEXTD=\nEXTT0=\nEXTT1=\n"
                         "EXTT2=\nPLAYORDER=\n");
    const std::string entry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " - Test";
    ASSERT_EQ(ctl({"settings", "set", "CDDB\\Servers", "Server0", entry}).ExitCode, 0);
    ASSERT_EQ(ctl({"settings", "set", "CDDB\\Servers", "DefaultServer", "1"}).ExitCode, 0);
    ASSERT_EQ(ctl({"settings", "set", "Settings", "Timeout", "5"}).ExitCode, 0);

    const auto shows = [&](const char* text) {
        return ctl({"db", "show", "14336"}).Out.find(text) != std::string::npos;
    };
    {
        TChildProcess player({TUNORA_EXE, "--cd", demoCue}, env);
        ASSERT_TRUE(WaitUntil([&] { return shows("Server Album"); })) << server.Log();
        player.Signal(SIGTERM);
        int exitCode = -1;
        ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
        EXPECT_EQ(exitCode, 0);
    }
    EXPECT_NE(server.Log().find("cddb read rock " + discId), std::string::npos) << server.Log();
    // Started again, the player finds the album in the library and asks no server.
    const std::size_t reads = server.Log().size();
    {
        TChildProcess player({TUNORA_EXE, "--cd", demoCue}, env);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        player.Signal(SIGTERM);
        ASSERT_TRUE(player.Wait(std::chrono::seconds(20)));
    }
    EXPECT_EQ(server.Log().size(), reads);
    const auto shown = ctl({"db", "show", "14336"}).Out;
    for (const char* part : {"Title: Server Album", "Artist: Server Artist", "Server One"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
}

// A second start with a disc image hands it to the running player, which loads it as a new
// drive (and files the disc in the library); the image is named relative to the second
// start's own folder.
TEST(PlayerProcessTest, ASecondStartHandsItsDiscImageToTheRunningPlayer) {
    TTempDir home;
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable}};
    const auto albums = [&] {
        const std::string list = RunCtl({"db", "list"}, env).Out;
        return std::count(list.begin(), list.end(), '\n');
    };
    TChildProcess player({TUNORA_EXE}, env);
    ASSERT_TRUE(WaitUntil([&] { return albums() == 1; })) << "the demo disc is filed";

    // Two tracks of the demo disc's audio: another disc.
    const std::string folder = home.File("images");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    WriteFileText(folder + "/two.cue", "FILE \"" + std::string(TUNORA_BINARY_DIR) +
                                           "/resources/demo/TunoraDemo.bin\" BINARY\n"
                                           "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                                           "INDEX 01 00:35:00\n");
    const auto second = RunProcess(
        {"/bin/sh", "-c", "cd '" + folder + "' && exec '" + TUNORA_EXE + "' --cd two.cue"}, env);
    EXPECT_EQ(second.ExitCode, 0) << second.Err;
    EXPECT_TRUE(WaitUntil([&] { return albums() == 2; })) << RunCtl({"db", "list"}, env).Out;
    EXPECT_TRUE(player.Running());
    player.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
}

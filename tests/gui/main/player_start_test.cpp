// The real player and tunoractl started on a data folder they cannot write, or on a library
// whose files cannot be written: they say which folder or file and why, and end or go on
// cleanly instead of aborting.
#include "support/PlayerLibrary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>

namespace {

// A path made immutable for as long as the object lives (root is stopped by it too); false
// from Set when the file system or the machine does not support it.
class TImmutable {
public:
    bool Set(const std::string& path) {
        m_path = path;
        m_set = std::filesystem::exists(kChattr) && RunProcess({kChattr, "+i", path}).ExitCode == 0;
        return m_set;
    }
    ~TImmutable() {
        if (m_set)
            RunProcess({kChattr, "-i", m_path});
    }

private:
    static constexpr const char* kChattr = "/usr/bin/chattr";
    std::string m_path;
    bool m_set = false;
};

// The player on the offscreen platform with its stderr kept in a file.
class TPlayer {
public:
    explicit TPlayer(const std::string& home)
        : m_child({"/bin/sh", "-c", "exec \"$1\" 2>\"$2\"", "sh", TUNORA_EXE, m_out.File("err")},
                  {{"TUNORA_HOME", home},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"TUNORA_VIRTUAL_CD", UnsetVariable}}) {}
    std::string Err() const { return ReadFileText(m_out.File("err")); }
    bool Says(const std::string& text) {
        return WaitUntil([&] { return Err().find(text) != std::string::npos; },
                         std::chrono::seconds(60));
    }
    // Asks the player to end as the desktop does; its exit status, -1 when it did not end.
    int End() {
        m_child.Signal(SIGTERM);
        int status = -1;
        m_child.Wait(std::chrono::seconds(30), &status);
        return status;
    }
    bool Running() { return m_child.Running(); }

private:
    TTempDir m_out;
    TChildProcess m_child;
};

void ExpectNoCrash(const std::string& err, const std::string& name) {
    for (const char* crash : {"terminate called", "AddressSanitizer", "runtime error"})
        EXPECT_EQ(err.find(crash), std::string::npos) << name << ":\n" << err;
}

} // namespace

TEST(PlayerStartTest, AnUnwritableDataFolderIsNamedAndThePlayerEndsCleanly) {
    TTempDir root;
    WriteFileText(root.File("plain"), "a file, not a folder");
    std::filesystem::create_directory(root.File("frozen"));
    TImmutable frozen;
    const bool canFreeze = frozen.Set(root.File("frozen"));
    const struct {
        const char* name;
        std::string home;
        const char* reason;
    } cases[] = {
        {"below a file", root.File("plain") + "/home", "Not a directory"},
        {"cannot be made", "/proc/tunora-test-home", "No such file or directory"},
        {"immutable", root.File("frozen"), "Operation not permitted"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "immutable" && !canFreeze)
            continue; // the file system has no immutable folders
        TPlayer player(c.home);
        const std::string said = "its data folder " + c.home + " cannot be written (" + c.reason;
        EXPECT_TRUE(player.Says(said)) << c.name << ":\n" << player.Err();
        EXPECT_TRUE(player.Running()) << c.name << ": the message box is gone";
        EXPECT_EQ(player.End(), 1) << c.name;
        ExpectNoCrash(player.Err(), c.name);

        const auto ctl = RunCtl({"db", "delete", "1"}, {{"TUNORA_HOME", c.home}});
        EXPECT_EQ(ctl.ExitCode, 1) << c.name;
        EXPECT_NE(ctl.Err.find("the data folder " + c.home + " cannot be written: " + c.reason),
                  std::string::npos)
            << c.name << ": " << ctl.Err;
        ExpectNoCrash(ctl.Err, c.name);
        // A reader of a folder that cannot even exist hears why it finds no library.
        const auto list = RunCtl({"db", "list"}, {{"TUNORA_HOME", c.home}});
        if (std::string(c.name) != "immutable") {
            EXPECT_NE(list.Err.find("the data folder " + c.home + " cannot be used: " + c.reason),
                      std::string::npos)
                << c.name << ": " << list.Err;
        }
        ExpectNoCrash(list.Err, c.name);
    }
}

// A library whose data file cannot be written is said to be read-only; the player runs
// without it, and tunoractl still reads it.
TEST(PlayerStartTest, AReadOnlyLibraryIsSaidToBeReadOnly) {
    TTempDir home;
    {
        TPlayerLibrary library(home.Path());
        TAlbumEntry album;
        album.ID = album.StoredID = 101;
        album.Title = "Kept";
        library.DB.AddAlbum(album);
        library.DB.Close(true);
    }
    TImmutable frozen;
    if (!frozen.Set(home.File("Tunora.FDB")))
        GTEST_SKIP() << "the file system has no immutable files";

    TPlayer player(home.Path());
    EXPECT_TRUE(player.Says("The library is read-only")) << player.Err();
    const std::string err = player.Err();
    EXPECT_NE(err.find(home.File("Tunora.FDB") + ": Operation not permitted"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("Error opening database"), std::string::npos) << err;
    EXPECT_EQ(player.End(), 0);
    ExpectNoCrash(player.Err(), "player");

    const TEnvironment env{{"TUNORA_HOME", home.Path()}};
    const auto deleted = RunCtl({"db", "delete", "101"}, env);
    EXPECT_EQ(deleted.ExitCode, 1);
    EXPECT_NE(deleted.Err.find("The library is read-only: " + home.File("Tunora.FDB") +
                               ": Operation not permitted"),
              std::string::npos)
        << deleted.Err;
    const auto list = RunCtl({"db", "list"}, env);
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_NE(list.Out.find("101\t"), std::string::npos) << list.Out;
}

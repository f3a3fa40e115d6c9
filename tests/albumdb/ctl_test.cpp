// tunoractl db ... on a real library in a temporary data folder.
#include "albumdb/support/AlbumTestSupport.h"
#include "platform/FileLock.h"
#include "support/PlayerLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class DbCtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys are handed out in the order of AddName, which is why the existing comments read 50,
        // 51 and so on. Album 1003 below names genre 99, which this list never gets, so that album
        // is the one error that "db check" reports throughout.
        TMusicCategories genres;
        genres.AddName("Unknown"); // 50
        genres.AddName("Jazz");    // 51
        genres.SaveToFile(m_home.File("MCAT.MCF"));
        TBands bands;
        bands.AddName("Unknown");       // 50
        bands.AddName("Miles Davis");   // 51
        bands.AddName("John Coltrane"); // 52
        bands.SaveToFile(m_home.File("BANDS.BND"));

        TAlbumDB db;
        db.SetMusicCategories(&genres);
        db.SetBands(&bands);
        // The genre and artist lists are attached before the library opens. Each row's ArtistID
        // and GenreID refer to keys in those lists, and "db list" and "db show" print the names
        // those keys resolve to.
        OpenPlayerLibrary(db, m_home.Path());
        const struct {
            int id;
            const char* title;
            int artist, genre, rate;
            const char* track;
        } rows[] = {
            {1001, "Kind of Blue", 51, 51, 90, "So What"},
            {1002, "Blue Train", 52, 51, 70, "Locomotion"},
            {1003, "Giant Steps", 52, 99, 80, "Naima"}, // genre 99 does not exist
            {1004, "Untitled", -1, -1, 50, "Blue in Green"},
        };
        // Each album is built with two tracks, so the last column of "db list" reads 2 for every
        // album added here.
        for (const auto& r : rows) {
            TAlbumEntry album = MakeAlbum(r.id, 2, r.title);
            album.ArtistID = r.artist;
            album.GenreID = r.genre;
            album.Rate = std::uint8_t(r.rate);
            // This gives each album a distinct disc ID. For example, 1002 % 100 = 2, so album 1002
            // gets 0x0a0b0c02, which "db list" prints as 0a0b0c02.
            album.DiscID = 0x0a0b0c00 + r.id % 100;
            album.Tracks.Track(1).Title = r.track;
            album.Tracks.Track(2).ArtistID = -1;
            // Album 1002 is the only album with a picture. So "db show 1002" prints "Picture: 3 x
            // 2 BMP", and "db remove-pictures" later reports exactly one item removed.
            if (r.id == 1002) {
                album.Picture.Assign(MakeBitmap(3, 2));
                album.Flags |= AlbumFlags::HasPicture;
            }
            db.AddAlbum(album);
        }
        db.Close(true); // every album in the data file
    }

    // The library as a killed player leaves it: changes still in the update file (an album
    // added, one changed, one deleted), none merged into the data file.
    void LeavePendingChanges() {
        // Fresh, empty lists are filled from the same files that SetUp saved. The shared file
        // names must be set before LoadSharedLists reads them, and the lists must be loaded before
        // the library opens.
        TMusicCategories genres;
        TBands bands;
        TAlbumDB db;
        db.SetMusicCategories(&genres);
        db.SetBands(&bands);
        db.SharedGenresFileName = m_home.File("MCAT.MCF");
        db.SharedBandsFileName = m_home.File("BANDS.BND");
        db.LoadSharedLists();
        OpenPlayerLibrary(db, m_home.Path());
        // Album 1005 is built with three tracks, which is why its line in kPendingList ends in 3.
        TAlbumEntry added = MakeAlbum(1005, 3, "A Love Supreme");
        added.ArtistID = 52;
        db.AddAlbum(added);
        auto changed = db.GetAlbum(1001);
        changed->Title = "Kind of Blue (Legacy)";
        // The Modified flag is set before UpdateAlbum, matching how the other tests change an
        // album before updating it.
        changed->SetFlag(AlbumFlags::Modified, true);
        db.UpdateAlbum(*changed);
        // Album 1004 is gone only through the pending changes. Later "db delete 1004" must
        // therefore fail, and kPendingList has no line for it.
        db.DeleteAlbum(1004);
        // The update file must exist at this point. Otherwise the tests that rely on pending
        // changes would only be exercising a fully merged library.
        ASSERT_TRUE(FileExists(m_home.File("Tunora.UPD")));
    } // released without maintaining

    // Every file of the data folder: its bytes and modification time.
    std::map<std::string, std::pair<std::string, std::int64_t>> Snapshot() {
        // Files are keyed by file name. Each entry pairs the bytes with the modification time in
        // nanoseconds; for example, 2 s and 5 ns gives 2000000005. Comparing both catches a file
        // that is rewritten with identical bytes.
        std::map<std::string, std::pair<std::string, std::int64_t>> files;
        for (const auto& item : std::filesystem::directory_iterator(m_home.Path())) {
            struct stat st {};
            ::stat(item.path().c_str(), &st);
            files[item.path().filename()] = {ReadFileText(item.path()),
                                             std::int64_t(st.st_mtim.tv_sec) * 1000000000 +
                                                 st.st_mtim.tv_nsec};
        }
        return files;
    }

    // This is what "db list" prints after LeavePendingChanges. Album 1004 is absent, 1005 appears
    // with its three tracks, and 1001 carries its changed title. Every failing or reading command
    // must leave this output unchanged.
    static constexpr const char* kPendingList =
        "1002\t0a0b0c02\tJohn Coltrane\tBlue Train\t2\n"
        "1003\t0a0b0c03\tJohn Coltrane\tGiant Steps\t2\n"
        "1005\t9a0b1c03\tJohn Coltrane\tA Love Supreme\t3\n"
        "1001\t0a0b0c01\tMiles Davis\tKind of Blue (Legacy)\t2\n";

    // m_home is declared before Ctl, so it is constructed first and its Path() is ready when Ctl
    // is built from it.
    TTempDir m_home;
    TCtl Ctl{m_home.Path()};
};

} // namespace

TEST_F(DbCtlTest, ListAndShow) {
    // Each line holds the key, the disc ID in hex, the artist name, the title and the track count.
    // Album 1004 has ArtistID -1 and is listed as "Unknown".
    const auto list = Ctl({"db", "list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_EQ(list.Out, "1001\t0a0b0c01\tMiles Davis\tKind of Blue\t2\n"
                        "1002\t0a0b0c02\tJohn Coltrane\tBlue Train\t2\n"
                        "1003\t0a0b0c03\tJohn Coltrane\tGiant Steps\t2\n"
                        "1004\t0a0b0c04\tUnknown\tUntitled\t2\n");
    const auto show = Ctl({"db", "show", "1002"});
    EXPECT_EQ(show.ExitCode, 0) << show.Err;
    for (const char* part :
         {"Title: Blue Train\n", "Disc ID: 0a0b0c02\n", "Artist: John Coltrane [52]\n",
          "Genre: Jazz [51]\n", "Picture: 3 x 2 BMP", "  1. [03:01] Locomotion\n",
          "Play order: 1,2 (wrap)\n", "  Recorded live\n"})
        EXPECT_NE(show.Out.find(part), std::string::npos) << part << "\n" << show.Out;
    // A missing album exits with 1 and a message on stderr. A key that is not a number, or an
    // unknown subcommand, exits with 2.
    const auto missing = Ctl({"db", "show", "7"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Err, "tunoractl: Album doesn't exist\n");
    EXPECT_EQ(Ctl({"db", "show", "x"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"db", "frobnicate"}).ExitCode, 2);
}

TEST_F(DbCtlTest, Search) {
    // The cases show the search rules. Criteria are joined by "or" unless --and is given, text
    // matches ignore case, and both rate bounds are strict. For example, title "blue" with
    // --rate-above 79 gives 1001 and 1002 by title plus 1003 (rate 80), while --rate-above 80 with
    // --and keeps only 1001 (rate 90).
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        {{"--title", "blue"}, 0, "1001\n1002\n"},
        {{"--title", "blue", "--track", "blue"}, 0, "1001\n1002\n1004\n"},
        {{"--title", "blue", "--rate-above", "80", "--and"}, 0, "1001\n"},
        {{"--title", "blue", "--rate-above", "79"}, 0, "1001\n1002\n1003\n"},
        {{"--rate-below", "70"}, 0, "1004\n"},
        {{"--artist", "john coltrane"}, 0, "1002\n1003\n"},
        {{"--genre", "Jazz", "--artist", "John Coltrane", "--and"}, 0, "1002\n"},
        {{"--track", "NAIMA"}, 0, "1003\n"},
        {{}, 0, ""},
        {{"--genre", "Polka"}, 1, ""},
        {{"--rate-above", "101"}, 2, ""},
        {{"--rate-above", "5", "--rate-below", "9"}, 2, ""},
        {{"--title"}, 2, ""},
    };
    // Every search runs through "db search" with that case's arguments appended, and both exit
    // code and stdout are compared. An unknown genre gives 1, and malformed or out-of-range
    // arguments give 2.
    for (const auto& c : cases) {
        std::vector<std::string> args{"db", "search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = Ctl(args);
        EXPECT_EQ(result.ExitCode, c.exitCode) << ::testing::PrintToString(c.args) << result.Err;
        EXPECT_EQ(result.Out, c.out) << ::testing::PrintToString(c.args);
    }
}

TEST_F(DbCtlTest, ChangingCommandsMaintainTheLibrary) {
    // Before any fix, the only error is the missing genre 99 of album 1003, so check exits with 1.
    auto check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Out, "album 1003: names music genre 99, which does not exist\n");

    const auto fix = Ctl({"db", "fix"});
    EXPECT_EQ(fix.ExitCode, 0) << fix.Err;
    EXPECT_EQ(fix.Out, "1 errors found and fixed\n");
    // The fix also merges the update file away, so Tunora.UPD no longer exists afterwards.
    EXPECT_FALSE(FileExists(m_home.File("Tunora.UPD")));
    check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 0);
    EXPECT_EQ(check.Out, "OK\n");

    // Only album 1002 had a picture. Removing it must shrink the data file itself, not just record
    // a change.
    const auto before = FileSizeOf(m_home.File("Tunora.FDB"));
    const auto slim = Ctl({"db", "remove-pictures"});
    EXPECT_EQ(slim.Out, "1 items removed\n");
    EXPECT_LT(FileSizeOf(m_home.File("Tunora.FDB")), before);

    // The second delete of the same key must fail with the same message as showing a missing
    // album.
    EXPECT_EQ(Ctl({"db", "delete", "1001"}).ExitCode, 0);
    EXPECT_EQ(Ctl({"db", "delete", "1001"}).Err, "tunoractl: Album doesn't exist\n");
    EXPECT_EQ(Ctl({"db", "maintain"}).ExitCode, 0);
    const auto list = Ctl({"db", "list"});
    EXPECT_EQ(list.Out.find("1001"), std::string::npos);
    EXPECT_NE(list.Out.find("1004"), std::string::npos);
}

TEST_F(DbCtlTest, CheckReportsUnreadableAlbums) {
    std::string fdb = ReadFileText(m_home.File("Tunora.FDB"));
    // Album 1004 was added last, so cutting the final 10 bytes of the data file damages only its
    // record.
    fdb.resize(fdb.size() - 10); // the last album is cut short
    WriteFileText(m_home.File("Tunora.FDB"), fdb);
    const auto check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_NE(check.Out.find("album 1004: Bad Album Data! Album 1004 in Tunora.FDB"),
              std::string::npos)
        << check.Out;
    // The fix pass stores album 1003, then stops at the damaged album.
    const auto fix = Ctl({"db", "fix"});
    EXPECT_EQ(fix.ExitCode, 1);
    // rfind with position 0 only matches at the start, so this checks that stderr begins with the
    // bad-data message.
    EXPECT_EQ(fix.Err.rfind("tunoractl: Bad Album Data! Album 1004", 0), 0u) << fix.Err;
    const auto maintain = Ctl({"db", "maintain"});
    EXPECT_EQ(maintain.ExitCode, 1);
    EXPECT_NE(maintain.Err.find("Couldn't maintain database"), std::string::npos);
    // Album 1003 shows no genre even though the fix failed. The repair made before the damaged
    // album was reached stays in the library.
    EXPECT_NE(Ctl({"db", "show", "1003"}).Out.find("Genre: none"), std::string::npos);
    EXPECT_EQ(Ctl({"db", "show", "1001"}).ExitCode, 0); // the rest stays readable
}

// Lists that two programs merged without care: a key given twice, a name given twice, a key
// the list would give again.
TEST_F(DbCtlTest, CheckReportsKeysAndNamesGivenTwice) {
    TBands bands;
    // AddName gives Unknown 50, Miles Davis 51, Someone 52, John Coltrane 53 and Other 54 before
    // the lines below overwrite keys and names.
    for (const char* name : {"Unknown", "Miles Davis", "Someone", "John Coltrane", "Other"})
        bands.AddName(name);
    bands.Item(2).ID = 51;              // "Someone" shares key 51 with "Miles Davis"
    // Without this line John Coltrane would keep key 53. Setting 52 keeps albums 1002 and 1003
    // pointing at him, so check reports nothing about those albums.
    bands.Item(3).ID = 52;              // "John Coltrane" as before
    bands.Item(4).Name = "MILES DAVIS"; // key 54
    // The next key equals a key already in use, which is the third report line check must give.
    bands.NextID = 54;
    bands.SaveToFile(m_home.File("BANDS.BND"));
    const auto check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 1);
    // The list problems are reported before the album problem, each on its own line, and check
    // exits with 1.
    EXPECT_EQ(check.Out,
              "the artists list gives key 51 to both \"Miles Davis\" and \"Someone\"\n"
              "the artists list holds \"MILES DAVIS\" twice, as 51 and 54\n"
              "the artists list would give key 54 of \"MILES DAVIS\" again (next key 54)\n"
              "album 1003: names music genre 99, which does not exist\n");
}

TEST_F(DbCtlTest, WrongPasswordIsAnOpeningError) {
    std::string fdb = ReadFileText(m_home.File("Tunora.FDB"));
    // A single bit at offset 54 of the data file is flipped. Opening must then fail with the
    // password error and exit code 1.
    fdb[54] ^= 1;
    WriteFileText(m_home.File("Tunora.FDB"), fdb);
    const auto list = Ctl({"db", "list"});
    EXPECT_EQ(list.ExitCode, 1);
    EXPECT_EQ(list.Err, "tunoractl: Error opening database: Password is invalid\n");
}

// Each command here fails, by exit code 1 or 2, on a library that still has changes in its update
// file. After every one, "db list" must show exactly kPendingList again.
TEST_F(DbCtlTest, FailingCommandsLeaveALibraryWithPendingChangesWhole) {
    LeavePendingChanges();
    const auto before = Ctl({"db", "list"});
    ASSERT_EQ(before.ExitCode, 0) << before.Err;
    ASSERT_EQ(before.Out, kPendingList);
    TTempDir out;
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"db", "show", "999999"}, 1},
        {{"db", "delete", "999999"}, 1},
        {{"db", "delete", "1004"}, 1}, // deleted by the pending changes
        {{"db", "search", "--genre", "Polka"}, 1},
        {{"db", "search", "--artist", "Nobody"}, 1},
        {{"db", "show", "x"}, 2},
        {{"xmcd", "999999"}, 1},
        {{"export", "text", out.File("out.txt"), "999999"}, 1},
        {{"export", "xmcd", out.Path() + "/missing/out.txt"}, 1},
        {{"import-ini", out.File("none.ini")}, 1},
    };
    for (const auto& c : cases) {
        const auto result = Ctl(c.args);
        EXPECT_EQ(result.ExitCode, c.exitCode) << ::testing::PrintToString(c.args) << result.Err;
        const auto after = Ctl({"db", "list"});
        EXPECT_EQ(after.ExitCode, 0) << ::testing::PrintToString(c.args) << after.Err;
        EXPECT_EQ(after.Out, kPendingList) << ::testing::PrintToString(c.args);
    }
    // A change still works afterwards, and a maintain merges everything.
    EXPECT_EQ(Ctl({"db", "delete", "1003"}).ExitCode, 0);
    EXPECT_EQ(Ctl({"db", "list"}).Out.find("1003"), std::string::npos);
    EXPECT_EQ(Ctl({"db", "maintain"}).ExitCode, 0);
    EXPECT_FALSE(FileExists(m_home.File("Tunora.UPD")));
    EXPECT_EQ(Ctl({"db", "list"}).Out.find("1003"), std::string::npos);
    EXPECT_NE(Ctl({"db", "list"}).Out.find("Kind of Blue (Legacy)"), std::string::npos);
}

TEST_F(DbCtlTest, ReadingCommandsWriteNothing) {
    LeavePendingChanges();
    TTempDir out;
    // Settings are installed on the first run; from then on nothing is written.
    ASSERT_EQ(Ctl({"settings", "list"}).ExitCode, 0);
    // The snapshot is taken after the settings have been installed, so only writes by the reading
    // commands below would change it.
    const auto before = Snapshot();
    ASSERT_TRUE(before.count("Tunora.UPD"));
    // Output files go into the separate folder out, so exports do not change the snapshot of
    // m_home.
    const std::vector<std::vector<std::string>> commands = {
        {"db", "list"},
        {"db", "show", "1001"},
        {"db", "show", "1005"},
        {"db", "search", "--title", "blue"},
        {"db", "search", "--genre", "Polka"},
        {"db", "check"},
        {"xmcd", "1001"},
        {"export", "text", out.File("all.txt")},
        {"export", "delimited", out.File("all.csv"), "1002", "1005"},
        {"export-html", out.File("site")},
        {"export-cddb", out.File("cddb")},
        {"settings", "list"},
        {"settings", "get", "Settings", "TimeOut"},
        {"version"},
    };
    for (const auto& command : commands) {
        const auto result = Ctl(command);
        // Exit code 1 is allowed because "db search --genre Polka" fails without being a wrong use
        // of the command.
        EXPECT_LE(result.ExitCode, 1) << ::testing::PrintToString(command) << result.Err;
        const auto after = Snapshot();
        EXPECT_EQ(after.size(), before.size()) << ::testing::PrintToString(command);
        for (const auto& [name, file] : before) {
            const auto it = after.find(name);
            ASSERT_NE(it, after.end())
                << name << " gone after " << ::testing::PrintToString(command);
            EXPECT_EQ(it->second.first, file.first)
                << name << " rewritten by " << ::testing::PrintToString(command);
            EXPECT_EQ(it->second.second, file.second)
                << name << " touched by " << ::testing::PrintToString(command);
        }
    }
    // The text export includes album 1005, which exists only in the update file, so exports read
    // the pending changes as well.
    EXPECT_NE(ReadFileText(out.File("all.txt")).find("A Love Supreme"), std::string::npos);
}

TEST_F(DbCtlTest, AChangeWaitsForAnotherAndThenRefusesNamingIt) {
    // The test process itself holds the library lock exclusively.
    TFileLock held(m_home.File("Tunora.LCK"));
    held.Lock(TFileLock::TMode::Exclusive, std::chrono::seconds(1));
    // The expected message below names this process by its pid, so the record written here is what
    // the refused command reports as the holder.
    held.WriteRecord(held.ReadCounter() + 1);
    const std::vector<std::string> args = Ctl.Argv({"db", "delete", "1001"});
    // TUNORA_LOCK_WAIT_MS shortens the wait, so this delete gives up while the lock is still held.
    const auto refused = RunProcess(args, TCtl::Environment({{"TUNORA_LOCK_WAIT_MS", "300"}}));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("The library is busy: test_albumdb (process " +
                               std::to_string(::getpid()) + ") is changing it"),
              std::string::npos)
        << refused.Err;
    // Released while the next one waits: it goes ahead.
    TChildProcess waiting(args, TCtl::Environment());
    // After 200 ms the second delete, started with the default environment, must still be waiting.
    // Unlocking then lets it finish with exit code 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(waiting.Running());
    held.Unlock();
    int exitCode = -1;
    ASSERT_TRUE(waiting.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(Ctl({"db", "list"}).Out.find("1001"), std::string::npos);
}

TEST_F(DbCtlTest, ChangesOfSeveralProgramsAtOnceAreAllKept) {
    {
        // The nine added albums stay in the update file when this scope closes. The concurrent
        // commands below therefore start from a library with pending changes.
        TTestLibrary lib(m_home.Path(), false);
        lib.DB.SetPassword("Lq8vRn");
        lib.DB.Open();
        for (int id = 2001; id <= 2009; ++id) {
            TAlbumEntry album = MakeAlbum(id, 2, "Album " + std::to_string(id));
            lib.DB.AddAlbum(album);
        }
    } // left with pending changes
    std::set<std::string> remaining = {"1001", "1002", "1003", "1004"};
    for (int id = 2001; id <= 2009; ++id)
        remaining.insert(std::to_string(id));
    // Each round starts three deletes and two readers at the same time. Every child must exit with
    // 0, and afterwards the list must hold exactly the keys not yet deleted.
    const std::vector<std::vector<std::string>> rounds = {
        {"2001", "2002", "1001"}, {"2003", "1002", "2004"}, {"2005", "2006", "2007"}};
    for (const auto& round : rounds) {
        std::vector<std::unique_ptr<TChildProcess>> children;
        for (const auto& id : round)
            children.push_back(std::make_unique<TChildProcess>(Ctl.Argv({"db", "delete", id}),
                                                               TCtl::Environment()));
        for (int i = 0; i < 2; ++i) {
            // With sh -c, the first argument after the script becomes $0 and the rest become $@.
            // So exec runs the tunoractl command line unchanged, with its stdout thrown away.
            std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"};
            for (auto& arg : Ctl.Argv({"db", "list"}))
                argv.push_back(std::move(arg));
            children.push_back(std::make_unique<TChildProcess>(argv, TCtl::Environment()));
        }
        for (auto& child : children) {
            int exitCode = -1;
            ASSERT_TRUE(child->Wait(std::chrono::seconds(60), &exitCode));
            EXPECT_EQ(exitCode, 0) << ::testing::PrintToString(round);
        }
        for (const auto& id : round)
            remaining.erase(id);
        const auto list = Ctl({"db", "list"});
        ASSERT_EQ(list.ExitCode, 0) << list.Err;
        std::set<std::string> listed;
        std::istringstream lines(list.Out);
        // Only the key before the first tab of each line is kept, so the comparison ignores titles
        // and artists.
        for (std::string line; std::getline(lines, line);)
            listed.insert(line.substr(0, line.find('\t')));
        EXPECT_EQ(listed, remaining) << ::testing::PrintToString(round);
        // The albums in the library change from round to round, but the check output must stay the
        // same. Album 1003 is never deleted, so its missing genre is still the only error.
        EXPECT_EQ(Ctl({"db", "check"}).Out,
                  "album 1003: names music genre 99, which does not exist\n");
    }
    // No temporary file is left behind.
    for (const auto& item : std::filesystem::directory_iterator(m_home.Path()))
        EXPECT_EQ(item.path().string().find(".tmp-"), std::string::npos) << item.path();
}

// An index that cannot be read, or that leads nowhere, leaves the library whole: reading
// commands say what to do and write nothing, "db fix" and "db maintain" rebuild it from the
// data file and the pending changes of the update file, and then do their own work as on an
// undamaged copy.
TEST_F(DbCtlTest, FixAndMaintainRebuildADamagedIndex) {
    struct TCase {
        const char* name;
        std::function<void(const std::string& idx)> damage;
        // When readable is true, the reading-command checks are skipped and the loop goes straight
        // to fix or maintain.
        bool readable; // the damaged index still opens
    };
    const TCase cases[] = {
        {"cut short", [](const std::string& idx) { std::filesystem::resize_file(idx, 60); }, false},
        {"garbage", [](const std::string& idx) { WriteFileText(idx, std::string(500, '\x5a')); },
         false},
        {"missing", [](const std::string& idx) { std::filesystem::remove(idx); }, false},
        {"leads nowhere",
         [](const std::string& idx) {
             std::string bytes = ReadFileText(idx);
             // Starting at byte 48 and stepping 12 bytes at a time, every position with at least
             // four bytes left gets 3 added to its first byte.
             for (std::size_t at = 48; at + 4 <= bytes.size(); at += 12)
                 bytes[at] = char(bytes[at] + 3); // every offset off by three bytes
             WriteFileText(idx, bytes);
         },
         true},
    };
    // This runs tunoractl against a different data folder than m_home. It is used for the
    // undamaged reference copy.
    const auto ctlIn = [](const std::string& home, const std::vector<std::string>& args) {
        return TCtl(home)(args);
    };
    LeavePendingChanges();
    ASSERT_EQ(Ctl({"settings", "list"}).ExitCode, 0); // settings installed on the first run
    TTempDir pending;
    CopyFolder(m_home.Path(), pending.Path());
    // Both commands meet all four kinds of damage, giving 8 runs. Each run starts from the same
    // copy of the library with pending changes.
    for (const char* command : {"fix", "maintain"})
        for (const auto& c : cases) {
            const std::string name = std::string(command) + ", " + c.name;
            TTempDir reference;
            CopyFolder(pending.Path(), reference.Path());
            // The same command on an undamaged copy gives the output that the repaired library
            // must match.
            ASSERT_EQ(ctlIn(reference.Path(), {"db", command}).ExitCode, 0) << name;
            // m_home is emptied and refilled from the pending copy, so each run starts from that
            // state and not from the previous run's repair.
            for (const auto& item : std::filesystem::directory_iterator(m_home.Path()))
                std::filesystem::remove_all(item.path());
            CopyFolder(pending.Path(), m_home.Path());
            c.damage(m_home.File("Tunora.IDX"));
            if (!c.readable) {
                const auto before = Snapshot();
                const auto list = Ctl({"db", "list"});
                EXPECT_EQ(list.ExitCode, 1) << name;
                EXPECT_NE(list.Err.find("The index is damaged; run tunoractl db fix"),
                          std::string::npos)
                    << name << ": " << list.Err;
                const auto after = Snapshot();
                EXPECT_EQ(after.size(), before.size()) << name;
                for (const auto& [file, state] : before) {
                    ASSERT_TRUE(after.count(file)) << name << ": " << file;
                    EXPECT_EQ(after.at(file), state) << name << ": " << file << " changed";
                }
                const auto deleting = Ctl({"db", "delete", "1002"});
                EXPECT_EQ(deleting.ExitCode, 1) << name;
                EXPECT_NE(deleting.Err.find("run tunoractl db fix"), std::string::npos) << name;
            }
            // The reported count is the number of albums after the pending changes are applied.
            // The data file holds 1001 to 1004, 1005 is added and 1004 is deleted, which leaves 4.
            const auto fixed = Ctl({"db", command});
            EXPECT_EQ(fixed.ExitCode, 0) << name << ": " << fixed.Err;
            EXPECT_NE(fixed.Out.find("Index rebuilt from the data file: 4 albums"),
                      std::string::npos)
                << name << ": " << fixed.Out;
            EXPECT_FALSE(FileExists(m_home.File("Tunora.UPD"))) << name; // merged
            // The repaired library is compared with the reference by both list and check output,
            // exit codes included.
            for (const char* reader : {"list", "check"}) {
                const auto ours = Ctl({"db", reader});
                const auto theirs = ctlIn(reference.Path(), {"db", reader});
                EXPECT_EQ(ours.ExitCode, theirs.ExitCode) << name << ", " << reader;
                EXPECT_EQ(ours.Out, theirs.Out) << name << ", " << reader;
            }
            // Nothing left to repair: a second run only does its own work.
            const auto again = Ctl({"db", command});
            EXPECT_EQ(again.ExitCode, 0) << name;
            EXPECT_EQ(again.Out.find("Index rebuilt"), std::string::npos) << name;
        }
}

// A library as the original program leaves it (Windows-1252, format version 500, changes
// pending in the update file): the reading commands show its texts as they are, the changing
// ones convert it, and an index it lost is rebuilt.
TEST(DbCtlOldForm, CommandsReadAnOldLibraryAndConvertItWhenTheyChangeIt) {
    // This writes the library in the old form, with the data and update records and with both
    // lists written byte by byte at version 500.
    const auto writeLibrary = [](const std::string& home) {
        WriteOldFormLibrary(home,
                            {{1001, "Les \xC9toiles Filantes", "", {"Caf\xE9"}, true},
                             {1002, "Chansons d'\xE9t\xE9", "Notes \x96 two", {"A", "B"}, false}},
                            {{1003, "\x80uro", "", {"\x9Cuvre"}, false}});
        WriteFileText(home + "/BANDS.BND", TBytes()
                                               .Raw("Tunora DB Bands")
                                               .I32(500)
                                               .I32(52)
                                               .I32(1)
                                               .I32(51)
                                               .I32(1)
                                               .Text("Bj\xF6rk")
                                               .Text("")
                                               .Str());
        WriteFileText(home + "/MCAT.MCF", TBytes()
                                              .Raw("Tunora DB Music Categories")
                                              .I32(500)
                                              .I32(51)
                                              .I32(1)
                                              .I32(50)
                                              .Text("Chanson fran\xE7"
                                                    "aise")
                                              .Text("")
                                              .Str());
    };
    const std::string list = "1001\t0a0b0ce9\tBjörk\tLes Étoiles Filantes\t1\n"
                             "1002\t0a0b0cea\tBjörk\tChansons d'été\t2\n"
                             "1003\t0a0b0ceb\tBjörk\t€uro\t1\n";
    // The UTF-8 locale is passed to every command, and the expected texts below are in UTF-8.
    const TEnvironment utf8{{"LC_ALL", "C.UTF-8"}};
    TTempDir home;
    writeLibrary(home.Path());
    TCtl ctl(home.Path());
    // The same checks run on the library in the old form and again after conversion, so the output
    // must not depend on which form is on disk.
    const auto showsAndLists = [&](const char* when) {
        const auto listed = ctl({"db", "list"}, utf8);
        EXPECT_EQ(listed.ExitCode, 0) << when << listed.Err;
        EXPECT_EQ(listed.Out, list) << when;
        const auto show = ctl({"db", "show", "1001"}, utf8);
        for (const char* part :
             {"Title: Les Étoiles Filantes\n", "Artist: Björk [51]\n",
              "Genre: Chanson française [50]\n", "  1. [03:01] Café\n", "Picture: 4 x 4 BMP"})
            EXPECT_NE(show.Out.find(part), std::string::npos) << when << ": " << part << show.Out;
        // Searches in upper case still match the accented lower-case letters of the old-form
        // titles and tracks.
        EXPECT_EQ(ctl({"db", "search", "--title", "ÉTÉ"}, utf8).Out, "1002\n") << when;
        EXPECT_EQ(ctl({"db", "search", "--track", "ŒUVRE"}, utf8).Out, "1003\n") << when;
        const auto check = ctl({"db", "check"}, utf8);
        EXPECT_EQ(check.ExitCode, 0) << when << check.Out << check.Err;
    };
    showsAndLists("old form");
    // Every reading command above left the data file at version 500.
    EXPECT_EQ(FileVersion(home.File("Tunora.FDB")), 500); // reading changed nothing

    const auto maintain = ctl({"db", "maintain"}, utf8);
    EXPECT_EQ(maintain.ExitCode, 0) << maintain.Err;
    // Maintain rewrites both the data file and the index at the current version. It keeps the old
    // data file under a .windows-1252 name.
    EXPECT_EQ(FileVersion(home.File("Tunora.FDB")), DatabaseVersion);
    EXPECT_EQ(FileVersion(home.File("Tunora.IDX")), DatabaseVersion);
    EXPECT_TRUE(FileExists(home.File("Tunora.FDB.windows-1252")));
    showsAndLists("converted");
    // A clean library's maintain does nothing; the next one that rewrites it lets the old
    // form go.
    EXPECT_EQ(ctl({"db", "fix"}, utf8).Out, "0 errors found and fixed\n");
    EXPECT_TRUE(FileExists(home.File("Tunora.FDB.windows-1252")));
    // A delete only goes to the update file: the library is not rewritten yet.
    EXPECT_EQ(ctl({"db", "delete", "1003"}, utf8).ExitCode, 0);
    EXPECT_TRUE(FileExists(home.File("Tunora.FDB.windows-1252")));
    // The next maintain that rewrites the library removes the backups of both the data file and
    // the artists list.
    EXPECT_EQ(ctl({"db", "maintain"}, utf8).ExitCode, 0);
    EXPECT_FALSE(FileExists(home.File("Tunora.FDB.windows-1252")));
    EXPECT_FALSE(FileExists(home.File("BANDS.BND.windows-1252")));

    // An old library whose index is lost: rebuilt from its records, then converted.
    TTempDir damaged;
    writeLibrary(damaged.Path());
    std::filesystem::remove(damaged.File("Tunora.IDX"));
    TCtl ctlDamaged(damaged.Path());
    const auto fix = ctlDamaged({"db", "fix"}, utf8);
    EXPECT_EQ(fix.ExitCode, 0) << fix.Err;
    // The count is the two albums of the data file plus album 1003, which is only in the update
    // file, giving 3.
    EXPECT_NE(fix.Out.find("Index rebuilt from the data file: 3 albums"), std::string::npos)
        << fix.Out;
    // The same fix converts the library as well, bringing the data file to the current version.
    EXPECT_EQ(FileVersion(damaged.File("Tunora.FDB")), DatabaseVersion);
    EXPECT_EQ(ctlDamaged({"db", "list"}, utf8).Out, list);
}

// A child process is killed (SIGKILL) at every file-changing step of each operation; the files
// it leaves must open and hold the state before or after the operation, album by album.
#include "albumdb/support/AlbumTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using TState = std::map<std::int32_t, std::string>; // album key -> its record

constexpr std::int32_t kDanglingArtist = 99;

std::string Record(TAlbumEntry album) {
    TMemoryStream stream;
    album.SaveToStream(stream);
    return stream.Data();
}

TState ReadState(TAlbumDB& db) {
    TState state;
    for (int i = 0; i < db.AlbumCount(); ++i) {
        const std::int32_t id = db.IndexEntry(i).ID;
        EXPECT_EQ(state.count(id), 0u) << "album " << id << " listed twice";
        state[id] = Record(*db.GetAlbum(id));
    }
    return state;
}

// A library with records in the data file and in the update file, pictures, and an album
// that names an artist no longer in the list.
void BuildBase(const std::string& dir) {
    const std::string live = dir + ".live";
    TTestLibrary lib(live);
    for (int id = 1; id <= 6; ++id) {
        TAlbumEntry album = MakeAlbum(id, 2 + id % 3);
        if (id % 2 == 0) {
            album.Picture.Assign(MakeBitmap(8, 8, std::uint8_t(id)));
            album.Flags |= AlbumFlags::HasPicture;
        }
        if (id == 5)
            album.ArtistID = kDanglingArtist;
        lib.DB.AddAlbum(album);
        if (id == 4)
            lib.DB.Maintain();
    }
    CopyFolder(live, dir); // as if the program had been killed here
}

struct TOperation {
    const char* name;
    std::function<void(TAlbumDB&)> run;
};

const TOperation kOperations[] = {
    {"AddAlbum",
     [](TAlbumDB& db) {
         TAlbumEntry album = MakeAlbum(7, 5);
         album.Picture.Assign(MakeBitmap(16, 16));
         album.Flags |= AlbumFlags::HasPicture;
         db.AddAlbum(album);
     }},
    {"UpdateAlbum",
     [](TAlbumDB& db) {
         auto album = db.GetAlbum(2);
         album->Title = "Changed";
         album->SetModified();
         db.UpdateAlbum(*album);
     }},
    {"DeleteAlbum", [](TAlbumDB& db) { db.DeleteAlbum(3); }},
    {"Maintain", [](TAlbumDB& db) { ASSERT_TRUE(db.Maintain()); }},
    {"FixDatabase", [](TAlbumDB& db) { ASSERT_EQ(db.FixDatabase(3), 1); }},
    {"RemovePictures", [](TAlbumDB& db) { ASSERT_EQ(db.RemovePictures(1), 3); }},
    {"RemovePictures and Maintain",
     [](TAlbumDB& db) {
         db.RemovePictures(1);
         db.Maintain();
     }},
    // A batch commits all of its changes or none of them.
    {"a batch of an add, an update and a delete",
     [](TAlbumDB& db) {
         TAlbumDB::TChangeBatch batch(db);
         TAlbumEntry album = MakeAlbum(8, 2);
         db.AddAlbum(album);
         auto changed = db.GetAlbum(6);
         changed->Title = "Changed in a batch";
         changed->SetModified();
         db.UpdateAlbum(*changed);
         db.DeleteAlbum(1);
         batch.Commit();
     }},
};

// The albums of the database in dir, read from a copy (closing a database maintains it).
TState StateOf(const std::string& dir) {
    const std::string copy = dir + ".state";
    CopyFolder(dir, copy);
    TState state;
    {
        TTestLibrary lib(copy);
        state = ReadState(lib.DB);
    }
    std::filesystem::remove_all(copy);
    return state;
}

// Runs the operation in a child that kills itself at its k-th file change. True when the
// child was killed, false when it finished first.
bool RunKilledAt(const TOperation& op, const std::string& dir, int k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        TTestLibrary lib(dir);
        SetFileOperationFault(k);
        op.run(lib.DB);
        ::_exit(0); // no destructors: the database stays as the operation left it
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op.name;
    return false;
}

} // namespace

TEST(CrashSafety, EveryOperationLeavesTheStateBeforeOrAfter) {
    TTempDir root;
    const std::string base = root.Path() + "/base";
    BuildBase(base);
    const TState before = StateOf(base);
    ASSERT_EQ(before.size(), 6u);
    ASSERT_TRUE(FileExists(base + "/Tunora.UPD")); // records in both files
    for (const auto& op : kOperations) {
        const std::string reference = root.Path() + "/reference";
        std::filesystem::remove_all(reference);
        CopyFolder(base, reference);
        TState after;
        {
            TTestLibrary lib(reference);
            op.run(lib.DB);
            after = ReadState(lib.DB);
            lib.DB.SetOptions(lib.DB.Options() & ~DBOptions::MaintainOnClose);
        }
        const bool changes = before != after; // Maintain only moves records
        int kills = 0;
        int sawBefore = 0, sawAfter = 0;
        for (int k = 1; k < 200; ++k) {
            const std::string work = root.Path() + "/work";
            std::filesystem::remove_all(work);
            CopyFolder(base, work);
            const bool killed = RunKilledAt(op, work, k);
            TState state;
            try {
                TTestLibrary lib(work);
                state = ReadState(lib.DB);
                // What Open recovered must also survive the next maintain.
                EXPECT_TRUE(lib.DB.Maintain()) << op.name << " k=" << k;
                EXPECT_TRUE(ReadState(lib.DB) == state) << op.name << " k=" << k;
            } catch (const std::exception& e) {
                ADD_FAILURE() << op.name << " killed at step " << k << ": " << e.what();
                break;
            }
            const bool isBefore = state == before;
            const bool isAfter = state == after;
            EXPECT_TRUE(isBefore || isAfter) << op.name << " killed at step " << k;
            sawBefore += isBefore;
            sawAfter += isAfter;
            if (!killed)
                break;
            ++kills;
        }
        EXPECT_GE(kills, 2) << op.name; // at least the write of its frames and their flush
        std::printf("%s: killed at %d points\n", op.name, kills);
        EXPECT_GT(sawAfter, 0) << op.name;
        if (changes) {
            EXPECT_GT(sawBefore, 0) << op.name;
        }
    }
}

TEST(CrashSafety, ArtistsFileIsNeverLeftTruncated) {
    TTempDir dir;
    TBands bands;
    for (int i = 0; i < 50; ++i)
        bands.AddName("Artist " + std::to_string(i))->URLs.push_back("Home||http://example/");
    bands.SaveToFile(dir.File("BANDS.BND"));
    const std::string before = ReadFileText(dir.File("BANDS.BND"));
    bands.AddName("One more");
    TMemoryStream expected;
    bands.SaveToStream(expected);
    const std::string after = expected.Data();
    for (int k = 1;; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            SetFileOperationFault(k);
            bands.SaveToFile(dir.File("BANDS.BND"));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        TBands loaded;
        ASSERT_NO_THROW(loaded.LoadFromFile(dir.File("BANDS.BND"))) << "k=" << k;
        EXPECT_TRUE(loaded.Count() == 50 || loaded.Count() == 51) << "k=" << k;
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(loaded.Count(), 51);
            EXPECT_GE(k, 3);
            break;
        }
        const std::string now = ReadFileText(dir.File("BANDS.BND"));
        EXPECT_TRUE(now == before || now == after) << "k=" << k;
    }
}

// Converting a library in the old form (Windows-1252), killed at every file change: the
// library opens with every album, read the same whether it stays old or became new, and the
// change that caused the conversion is there or not.
TEST(CrashSafety, ConvertingAnOldLibraryLeavesTheOldOrTheNewForm) {
    TTempDir root;
    const std::string base = root.Path() + "/old";
    std::vector<TOldAlbum> data, update;
    for (int id = 1; id <= 6; ++id)
        (id <= 4 ? data : update)
            .push_back({id,
                        "\xC9t\xE9 " + std::to_string(id),
                        "Notes \x80",
                        {"Caf\xE9", "Na\xEFve"},
                        id % 2 == 0});
    WriteOldFormLibrary(base, data, update);
    const TState before = StateOf(base);
    ASSERT_EQ(before.size(), 6u);
    const TOperation operations[] = {
        {"Maintain", [](TAlbumDB& db) { ASSERT_TRUE(db.Maintain()); }},
        {"AddAlbum", kOperations[0].run},
        {"DeleteAlbum", kOperations[2].run},
    };
    for (const auto& op : operations) {
        const std::string reference = root.Path() + "/reference";
        std::filesystem::remove_all(reference);
        CopyFolder(base, reference);
        TState after;
        {
            TTestLibrary lib(reference);
            op.run(lib.DB);
            ASSERT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
            after = ReadState(lib.DB);
        }
        int kills = 0, sawOld = 0, sawNew = 0;
        for (int k = 1; k < 200; ++k) {
            const std::string work = root.Path() + "/work";
            std::filesystem::remove_all(work);
            CopyFolder(base, work);
            const bool killed = RunKilledAt(op, work, k);
            try {
                TTestLibrary lib(work);
                (lib.DB.TextForm() == TTextForm::Utf8 ? sawNew : sawOld)++;
                const TState state = ReadState(lib.DB);
                EXPECT_TRUE(state == before || state == after) << op.name << " killed at " << k;
                EXPECT_TRUE(lib.DB.Maintain()) << op.name << " k=" << k;
                EXPECT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
                EXPECT_TRUE(ReadState(lib.DB) == state) << op.name << " k=" << k;
            } catch (const std::exception& e) {
                ADD_FAILURE() << op.name << " killed at step " << k << ": " << e.what();
                break;
            }
            if (!killed)
                break;
            ++kills;
        }
        std::printf("%s of an old library: killed at %d points\n", op.name, kills);
        EXPECT_GE(kills, 5) << op.name;
        EXPECT_GT(sawOld, 0) << op.name;
        EXPECT_GT(sawNew, 0) << op.name;
    }
}

// Albums added one after another, the program killed at every file change: the library opens
// with every album whose AddAlbum had returned, in order, and at most the one under way
// besides. The library starts with more than a thousand changes that its index file lacks, so
// that the adds also write the index file again (and are killed while doing so).
TEST(CrashSafety, EveryCommittedAlbumSurvivesAKillDuringAdds) {
    TTempDir root;
    const std::string base = root.Path() + "/base";
    {
        TTestLibrary lib(base);
        for (int id = 1; id <= 1020; ++id) {
            TAlbumEntry album = MakeAlbum(id, 1);
            lib.DB.AddAlbum(album);
        }
        lib.DB.Release();
    }
    constexpr int kAdds = 8;
    int kills = 0;
    bool indexWritten = false;
    const std::string indexBefore = ReadFileText(base + "/Tunora.IDX");
    for (int k = 1; k < 200; ++k) {
        const std::string work = root.Path() + "/work";
        std::filesystem::remove_all(work);
        CopyFolder(base, work);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            TTestLibrary lib(work);
            SetFileOperationFault(k);
            for (int n = 0; n < kAdds; ++n) {
                TAlbumEntry album = MakeAlbum(2001 + n, 2);
                lib.DB.AddAlbum(album);
                const char done = char(n); // told only once AddAlbum returned
                if (::write(pipeFds[1], &done, 1) != 1)
                    ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        int returned = 0;
        char byte;
        while (::read(pipeFds[0], &byte, 1) == 1)
            ++returned;
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool killed = WIFSIGNALED(status);
        if (!killed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        indexWritten = indexWritten || ReadFileText(work + "/Tunora.IDX") != indexBefore;
        try {
            TTestLibrary lib(work);
            const int added = lib.DB.AlbumCount() - 1020;
            ASSERT_GE(added, returned) << "killed at step " << k << ": the adds that returned";
            EXPECT_LE(added, returned + 1) << "killed at step " << k;
            for (int n = 0; n < added; ++n)
                EXPECT_TRUE(lib.DB.AlbumExists(2001 + n)) << "killed at step " << k;
            EXPECT_TRUE(lib.DB.AlbumExists(1) && lib.DB.AlbumExists(1020));
            ExpectSameAlbum(MakeAlbum(1020, 1), *lib.DB.GetAlbum(1020));
            if (added > 0)
                ExpectSameAlbum(MakeAlbum(2000 + added, 2), *lib.DB.GetAlbum(2000 + added));
            // The next program adds after what the killed one left.
            TAlbumEntry next = MakeAlbum(3000, 1);
            lib.DB.AddAlbum(next);
            lib.DB.Release();
            TTestLibrary again(work);
            EXPECT_EQ(again.DB.AlbumCount(), 1020 + added + 1) << "killed at step " << k;
            EXPECT_TRUE(again.DB.AlbumExists(3000));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "killed at step " << k << ": " << e.what();
            break;
        }
        if (!killed)
            break;
        ++kills;
    }
    std::printf("adds: killed at %d points\n", kills);
    EXPECT_GE(kills, 2 * kAdds);
    EXPECT_TRUE(indexWritten); // the adds passed the bound of changes the index may lack
}

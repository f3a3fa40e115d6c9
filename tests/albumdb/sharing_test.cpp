// Several tunoractl processes on one library at once: new artists given by two programs at the
// same time, readers while artists are added, and an album deleted under a running import.
// What each program wrote is compared with what the library holds afterwards: an album whose
// artist changed without anyone editing it cannot be seen by a check of the library alone.
#include "albumdb/support/AlbumTestSupport.h"
#include "platform/FileLock.h"
#include "support/PlayerLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

class LibrarySharingTest : public ::testing::Test {
protected:
    // A library of albums 1..count, all in the data file, with lists that hold "Unknown" only.
    void MakeLibrary(int count, int pictureSide = 0) {
        TMusicCategories genres;
        genres.AddName("Unknown");
        genres.SaveToFile(m_home.File("MCAT.MCF"));
        TBands bands;
        bands.AddName("Unknown");
        bands.SaveToFile(m_home.File("BANDS.BND"));
        {
            TAlbumDB db;
            db.SetMusicCategories(&genres);
            db.SetBands(&bands);
            OpenPlayerLibrary(db, m_home.Path());
            db.Close(true);
        }
        // Written straight into the files: storing thousands of albums one by one would take
        // most of the test's time.
        std::string data = ReadFileText(m_home.File("Tunora.FDB")).substr(0, DataFileHeaderSize);
        TIndexes index;
        for (int id = 1; id <= count; ++id) {
            TAlbumEntry album = MakeAlbum(id, 2);
            album.ArtistID = 50;
            album.GenreID = 50;
            for (int n = 1; n <= 2; ++n)
                album.Tracks.Track(n).ArtistID = -1;
            if (pictureSide > 0) {
                album.Picture.Assign(MakeBitmap(pictureSide, pictureSide));
                album.Flags |= AlbumFlags::HasPicture;
            }
            TMemoryStream record;
            album.SaveToStream(record);
            index.Add(IndexFlags::InUse | IndexFlags::InDataFile, id, std::int32_t(data.size()));
            data += record.Data();
        }
        WriteFileText(m_home.File("Tunora.FDB"), data);
        index.SaveToFile(m_home.File("Tunora.IDX"));
    }

    // An INI file that gives each album of ids its title and artist.
    std::string WriteIni(const std::string& name,
                         const std::map<std::int32_t, std::string>& artists) {
        std::ostringstream ini;
        for (const auto& [id, artist] : artists) {
            char section[16];
            std::snprintf(section, sizeof section, "%X", unsigned(id));
            ini << "[" << section << "]\nEntryType=1\nartist=" << artist << "\ntitle=Title of "
                << id << "\nnumtracks=2\n0=First\n1=Second\n";
        }
        WriteFileText(m_home.File(name), ini.str());
        return m_home.File(name);
    }

    std::unique_ptr<TChildProcess> Start(std::vector<std::string> args, const std::string& out) {
        // Output goes to a file: a pipe nobody reads would stall the child.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>&1"};
        for (auto& arg : Ctl.Argv(args))
            argv.push_back(std::move(arg));
        return std::make_unique<TChildProcess>(argv, TCtl::Environment({{"OUT", out}}));
    }

    // Album key -> artist name as "db list" shows them.
    std::map<std::int32_t, std::string> ListedArtists() {
        const auto list = Ctl({"db", "list"});
        EXPECT_EQ(list.ExitCode, 0) << list.Err;
        std::map<std::int32_t, std::string> artists;
        std::istringstream lines(list.Out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string id, disc, artist;
            std::getline(fields, id, '\t');
            std::getline(fields, disc, '\t');
            std::getline(fields, artist, '\t');
            artists[std::stoi(id)] = artist;
        }
        return artists;
    }

    // How often each name stands in the artists file.
    std::map<std::string, int> ArtistsInFile() {
        TBands bands;
        bands.LoadFromFile(m_home.File("BANDS.BND"));
        std::map<std::string, int> names;
        for (int i = 0; i < bands.Count(); ++i)
            ++names[bands.Item(i).Name];
        return names;
    }

    // Whether the process has opened the library's lock file: it has read the lists and waits
    // for the lock or holds it.
    bool Waiting(TChildProcess& child) {
        const std::string lock = m_home.File("Tunora.LCK");
        std::error_code error;
        const std::string fds = "/proc/" + std::to_string(child.Pid()) + "/fd";
        for (const auto& fd : std::filesystem::directory_iterator(fds, error))
            if (std::filesystem::read_symlink(fd.path(), error).string() == lock)
                return true;
        return !child.Running();
    }

    std::uint64_t ChangeCount() { return TFileLock(m_home.File("Tunora.LCK")).ReadCounter(); }

    TTempDir m_home;
    TCtl Ctl{m_home.Path()};
};

// Rounds of two imports at once, each naming artists new to the library: every album ends up
// with the artist its own INI file gave it, and each artist is in the file once.
TEST_F(LibrarySharingTest, TwoImportsAddingArtistsAtOnceKeepEveryArtist) {
    constexpr int kAlbums = 40;
    // Pictures make reading an album take a while, as it does in a real library.
    MakeLibrary(kAlbums, 300);
    std::map<std::int32_t, std::string> expected;
    for (int round = 1; round <= 10; ++round) {
        std::map<std::int32_t, std::string> first, second;
        for (int id = 1; id <= kAlbums; ++id) {
            // Four new artists each, every one named by five albums.
            const int group = (id - 1) % (kAlbums / 2) / 5;
            auto& side = id <= kAlbums / 2 ? first : second;
            side[id] = (id <= kAlbums / 2 ? "First " : "Second ") + std::to_string(round) + "." +
                       std::to_string(group);
            expected[id] = side[id];
        }
        const std::string a = WriteIni("A.INI", first), b = WriteIni("B.INI", second);
        // Both start while the library is busy, so that both have read what they need and
        // wait for their turn at once.
        TFileLock busy(m_home.File("Tunora.LCK"));
        busy.Lock(TFileLock::TMode::Exclusive, std::chrono::seconds(5));
        auto one = Start({"import-ini", a}, m_home.File("a.out"));
        auto two = Start({"import-ini", b}, m_home.File("b.out"));
        ASSERT_TRUE(WaitUntil([&] { return Waiting(*one) && Waiting(*two); }));
        busy.Unlock();
        for (auto* child : {one.get(), two.get()}) {
            int exitCode = -1;
            ASSERT_TRUE(child->Wait(std::chrono::seconds(60), &exitCode));
            EXPECT_EQ(exitCode, 0)
                << ReadFileText(m_home.File("a.out")) << ReadFileText(m_home.File("b.out"));
        }
        EXPECT_EQ(ReadFileText(m_home.File("a.out")),
                  std::to_string(kAlbums / 2) + " albums imported from " + a + "\n");

        const auto listed = ListedArtists();
        EXPECT_EQ(listed, expected) << "round " << round;
        const auto names = ArtistsInFile();
        for (const auto& [id, artist] : expected) {
            const auto it = names.find(artist);
            EXPECT_TRUE(it != names.end() && it->second == 1)
                << "round " << round << ": artist \"" << artist << "\" of album " << id;
        }
        if (HasFailure())
            break;
    }
    EXPECT_EQ(Ctl({"db", "check"}).Out, "OK\n");
}

// A check run again and again while an import adds an artist with every album never finds
// an album naming an artist that its lists lack.
TEST_F(LibrarySharingTest, ChecksDuringAnImportSeeEveryArtistTheAlbumsName) {
    constexpr int kAlbums = 150;
    MakeLibrary(kAlbums);
    std::map<std::int32_t, std::string> artists;
    for (int id = 1; id <= kAlbums; ++id)
        artists[id] = "Artist " + std::to_string(id);
    const std::string ini = WriteIni("A.INI", artists);
    const std::uint64_t before = ChangeCount();
    auto import = Start({"import-ini", ini}, m_home.File("import.out"));
    ASSERT_TRUE(WaitUntil([&] { return ChangeCount() > before + 2 || !import->Running(); }));
    int checksDuring = 0;
    while (import->Running()) {
        const auto check = Ctl({"db", "check"});
        EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
        EXPECT_EQ(check.Out, "OK\n");
        if (HasFailure())
            break;
        ++checksDuring;
    }
    int exitCode = -1;
    ASSERT_TRUE(import->Wait(std::chrono::seconds(60), &exitCode));
    EXPECT_EQ(exitCode, 0) << ReadFileText(m_home.File("import.out"));
    // The import was looked at while it wrote.
    EXPECT_GE(checksDuring, 1);
    EXPECT_EQ(ListedArtists(), artists);
}

// Albums deleted by another program while an import is on its way are skipped and named; the
// import carries on with every other album.
TEST_F(LibrarySharingTest, AlbumsDeletedDuringAnImportAreSkipped) {
    // Enough albums that the import (one change an album) outlasts the two deletes.
    constexpr int kAlbums = 2000;
    MakeLibrary(kAlbums);
    std::map<std::int32_t, std::string> artists;
    for (int id = 1; id <= kAlbums; ++id)
        artists[id] = "Artist " + std::to_string(id % 7);
    const std::string ini = WriteIni("A.INI", artists);
    const std::uint64_t before = ChangeCount();
    auto import = Start({"import-ini", ini}, m_home.File("import.out"));
    ASSERT_TRUE(WaitUntil([&] { return ChangeCount() > before + 5 || !import->Running(); }));
    for (const std::string& id : {std::to_string(kAlbums - 1), std::to_string(kAlbums)}) {
        const auto deleted = Ctl({"db", "delete", id});
        EXPECT_EQ(deleted.ExitCode, 0) << deleted.Err;
    }
    EXPECT_TRUE(import->Running()) << "the import ended before the albums were deleted";
    int exitCode = -1;
    ASSERT_TRUE(import->Wait(std::chrono::seconds(60), &exitCode));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ReadFileText(m_home.File("import.out")),
              std::to_string(kAlbums - 2) + " albums imported from " + ini +
                  "\n2 albums were deleted by another program meanwhile: " +
                  std::to_string(kAlbums - 1) + " " + std::to_string(kAlbums) + "\n");
    artists.erase(kAlbums - 1);
    artists.erase(kAlbums);
    EXPECT_EQ(ListedArtists(), artists);
    EXPECT_EQ(Ctl({"db", "check"}).Out, "OK\n");
}

} // namespace

// tunoractl db ... on a real library in a temporary data folder.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

namespace {

class DbCtlTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        db.Directory = m_home.Path();
        db.SetName("Tunora");
        db.SetPassword("Lq8vRn");
        db.Open();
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
        for (const auto& r : rows) {
            TAlbumEntry album = MakeAlbum(r.id, 2, r.title);
            album.ArtistID = r.artist;
            album.GenreID = r.genre;
            album.Rate = std::uint8_t(r.rate);
            album.DiscID = 0x0a0b0c00 + r.id % 100;
            album.Tracks.Track(1).Title = r.track;
            album.Tracks.Track(2).ArtistID = -1;
            if (r.id == 1002) {
                album.Picture.Assign(MakeBitmap(3, 2));
                album.Flags |= AlbumFlags::HasPicture;
            }
            db.AddAlbum(album);
        }
    }

    TProcessResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {TUNORACTL_EXE, "--home", m_home.Path()});
        return RunProcess(args, {{"TUNORA_HOME", UnsetVariable}});
    }

    TTempDir m_home;
};

} // namespace

TEST_F(DbCtlTest, ListAndShow) {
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
    const auto missing = Ctl({"db", "show", "7"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Err, "tunoractl: Album doesn't exist\n");
    EXPECT_EQ(Ctl({"db", "show", "x"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"db", "frobnicate"}).ExitCode, 2);
}

TEST_F(DbCtlTest, Search) {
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
    for (const auto& c : cases) {
        std::vector<std::string> args{"db", "search"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = Ctl(args);
        EXPECT_EQ(result.ExitCode, c.exitCode) << ::testing::PrintToString(c.args) << result.Err;
        EXPECT_EQ(result.Out, c.out) << ::testing::PrintToString(c.args);
    }
}

TEST_F(DbCtlTest, ChangingCommandsMaintainTheLibrary) {
    auto check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Out, "album 1003: names music genre 99, which does not exist\n");

    const auto fix = Ctl({"db", "fix"});
    EXPECT_EQ(fix.ExitCode, 0) << fix.Err;
    EXPECT_EQ(fix.Out, "1 errors found and fixed\n");
    EXPECT_FALSE(FileExists(m_home.File("Tunora.UPD")));
    check = Ctl({"db", "check"});
    EXPECT_EQ(check.ExitCode, 0);
    EXPECT_EQ(check.Out, "OK\n");

    const auto before = FileSizeOf(m_home.File("Tunora.FDB"));
    const auto slim = Ctl({"db", "remove-pictures"});
    EXPECT_EQ(slim.Out, "1 items removed\n");
    EXPECT_LT(FileSizeOf(m_home.File("Tunora.FDB")), before);

    EXPECT_EQ(Ctl({"db", "delete", "1001"}).ExitCode, 0);
    EXPECT_EQ(Ctl({"db", "delete", "1001"}).Err, "tunoractl: Album doesn't exist\n");
    EXPECT_EQ(Ctl({"db", "maintain"}).ExitCode, 0);
    const auto list = Ctl({"db", "list"});
    EXPECT_EQ(list.Out.find("1001"), std::string::npos);
    EXPECT_NE(list.Out.find("1004"), std::string::npos);
}

TEST_F(DbCtlTest, CheckReportsUnreadableAlbums) {
    std::string fdb = ReadFileText(m_home.File("Tunora.FDB"));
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
    EXPECT_EQ(fix.Err.rfind("tunoractl: Bad Album Data! Album 1004", 0), 0u) << fix.Err;
    const auto maintain = Ctl({"db", "maintain"});
    EXPECT_EQ(maintain.ExitCode, 1);
    EXPECT_NE(maintain.Err.find("Couldn't maintain database"), std::string::npos);
    EXPECT_NE(Ctl({"db", "show", "1003"}).Out.find("Genre: none"), std::string::npos);
    EXPECT_EQ(Ctl({"db", "show", "1001"}).ExitCode, 0); // the rest stays readable
}

TEST_F(DbCtlTest, WrongPasswordIsAnOpeningError) {
    std::string fdb = ReadFileText(m_home.File("Tunora.FDB"));
    fdb[54] ^= 1;
    WriteFileText(m_home.File("Tunora.FDB"), fdb);
    const auto list = Ctl({"db", "list"});
    EXPECT_EQ(list.ExitCode, 1);
    EXPECT_EQ(list.Err, "tunoractl: Error opening database: Password is invalid\n");
}

// Libraries whose files hold Windows-1252 (the old form, format version 500) and libraries in
// UTF-8: reading the old form as it is, converting it once, keeping its files until the next
// maintain, and comparing texts ignoring case in any script.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// Texts as the old form stores them and the characters they are.
struct TText {
    // Stored holds the bytes as the old form keeps them; Utf8 holds the same text as the library
    // should return it.
    std::string Stored, Utf8;
};
// Five pairs that WriteSample picks from modulo five; the last one is plain ASCII and so is the
// same in both forms.
const TText kTexts[] = {
    {"Les \xC9toiles Filantes", "Les Étoiles Filantes"},
    {"Chansons d'\xE9t\xE9 \xE0 Paris", "Chansons d'été à Paris"},
    {"Caf\xE9 \x80 5 \x96 \x93Live\x94", "Café € 5 – “Live”"},
    {"\x9Cuvre \xDF \xFF\x85", "œuvre ß ÿ…"},
    {"Plain ASCII", "Plain ASCII"},
};

// The notes are "Notes: " plus the track text, and the second track is "Two " plus the title, so
// each title text also turns up in a track.
TOldAlbum OldAlbum(std::int32_t id, const TText& title, const TText& track, bool picture) {
    return {
        id, title.Stored, "Notes: " + track.Stored, {track.Stored, "Two " + title.Stored}, picture};
}

struct TExpected {
    std::string Title, Notes, Track1, Track2;
};

// Five albums in the data file and two in the update file, and what they hold in UTF-8.
std::map<std::int32_t, TExpected> WriteSample(const std::string& dir) {
    std::vector<TOldAlbum> data, update;
    std::map<std::int32_t, TExpected> expected;
    // Seven albums, ids 100..106: album i takes title kTexts[i % 5] and first track kTexts[(i + 2)
    // % 5], so albums 101 and 106 share the title kTexts[1]. Albums 100..104 go to the data file
    // and 105 and 106 to the update file, which leaves the library unclean; i % 3 == 0 gives
    // pictures to 100, 103 and 106.
    for (int i = 0; i < 7; ++i) {
        const TText& title = kTexts[std::size_t(i) % std::size(kTexts)];
        const TText& track = kTexts[std::size_t(i + 2) % std::size(kTexts)];
        const std::int32_t id = 100 + i;
        (i < 5 ? data : update).push_back(OldAlbum(id, title, track, i % 3 == 0));
        expected[id] = {title.Utf8, "Notes: " + track.Utf8, track.Utf8, "Two " + title.Utf8};
    }
    WriteOldFormLibrary(dir, data, update);
    return expected;
}

// The albums of expected read back as expected; the library holds extra others.
void ExpectAlbums(TAlbumDB& db, const std::map<std::int32_t, TExpected>& expected, int extra = 0) {
    // Only live index entries are counted; extra covers the albums a test added besides the
    // sample.
    int live = 0;
    for (int i = 0; i < db.AlbumCount(); ++i)
        live += db.IndexEntry(i).Live();
    EXPECT_EQ(live, int(expected.size()) + extra);
    for (const auto& [id, e] : expected) {
        const auto album = db.GetAlbum(id);
        EXPECT_EQ(album->Title, e.Title) << id;
        EXPECT_EQ(album->ExtendedData, e.Notes) << id;
        ASSERT_EQ(album->Tracks.Count(), 2) << id;
        EXPECT_EQ(album->Tracks.Track(1).Title, e.Track1) << id;
        EXPECT_EQ(album->Tracks.Track(1).ExtendedData, e.Notes) << id;
        EXPECT_EQ(album->Tracks.Track(2).Title, e.Track2) << id;
        // Two tracks written in order always give the play order "1,2".
        EXPECT_EQ(album->Tracks.PlayOrder.Items, "1,2");
        // Mirrors the i % 3 == 0 rule of WriteSample.
        EXPECT_EQ(album->HasFlag(AlbumFlags::HasPicture), (id - 100) % 3 == 0) << id;
    }
}

// Maps each file name to its contents, so comparing two snapshots compares every byte of every
// file.
std::map<std::string, std::string> FolderFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(dir))
        files[item.path().filename()] = ReadFileText(item.path());
    return files;
}

// flags is handed to the matcher as it is; in the MatchText cases below, 2 matches a parameter
// found anywhere inside the field.
std::vector<std::int32_t> SearchTitle(TAlbumDB& db, const std::string& text, int flags = 2) {
    std::vector<std::int32_t> results;
    db.Search(SearchMask::AlbumTitle, SearchOperator::Or, results, {flags}, {text});
    return results;
}

std::vector<std::int32_t> SearchTrack(TAlbumDB& db, const std::string& text) {
    std::vector<std::int32_t> results;
    db.Search(SearchMask::Tracks | SearchMask::TrackTitle, SearchOperator::Or, results,
              {MatchFlag::Contains}, {text});
    return results;
}

// Appended to a file's name to give the name of its kept old-form copy.
const std::string kKept = TAlbumDB::KeptSuffix;

} // namespace

TEST(OldFormLibrary, OpensAndReadsAsBeforeWithoutWriting) {
    TTempDir dir;
    const auto expected = WriteSample(dir.Path());
    // Taken before opening, so the comparison below shows that reading, searching and releasing
    // wrote nothing.
    const auto before = FolderFiles(dir.Path());
    {
        TTestLibrary lib(dir.Path());
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Windows1252);
        EXPECT_EQ(lib.DB.Version(), 500);
        ExpectAlbums(lib.DB, expected);
        // Headers come back in the order they were asked for, so index 1 is album 101.
        const auto headers = lib.DB.ReadHeaders({100, 101, 106});
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(headers[1].Title, "Chansons d'été à Paris");
        // The upper-case search finds both albums titled kTexts[1]: 101, and 106 because 6 % 5 =
        // 1.
        EXPECT_EQ(SearchTitle(lib.DB, "ÉTÉ"), (std::vector<std::int32_t>{101, 106}));
        EXPECT_EQ(SearchTitle(lib.DB, "€ 5"), (std::vector<std::int32_t>{102}));
        // The same word given as Windows-1252 bytes finds the same albums, each stray byte being
        // read as its character.
        EXPECT_EQ(SearchTitle(lib.DB, "\xE9t\xE9"), (std::vector<std::int32_t>{101, 106}));
        // kTexts[3] is the first track of 101 and 106, from (1 + 2) % 5 and (6 + 2) % 5, and it is
        // the second track of 103 through "Two " plus its title.
        EXPECT_EQ(SearchTrack(lib.DB, "ŒUVRE"), (std::vector<std::int32_t>{101, 103, 106}));
        lib.DB.Release();
    }
    auto after = FolderFiles(dir.Path());
    // Opening creates the lock file; every other file must be unchanged.
    after.erase("Tunora.LCK");
    EXPECT_EQ(after, before);
    // Closing a clean old library maintains nothing, so it is not converted either.
    TTempDir cleanDir;
    WriteOldFormLibrary(cleanDir.Path(), {OldAlbum(1, kTexts[0], kTexts[1], false)});
    const auto clean = FolderFiles(cleanDir.Path());
    {
        TTestLibrary lib(cleanDir.Path());
        EXPECT_EQ(lib.DB.GetAlbum(1)->Title, kTexts[0].Utf8);
        lib.DB.Close(true);
    }
    after = FolderFiles(cleanDir.Path());
    after.erase("Tunora.LCK");
    EXPECT_EQ(after, clean);
}

TEST(OldFormLibrary, FirstChangeConvertsEveryAlbumAndKeepsTheOldFiles) {
    TTempDir dir;
    const auto expected = WriteSample(dir.Path());
    const auto old = FolderFiles(dir.Path());
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry greek = MakeAlbum(200, 2, "Ελληνικά τραγούδια");
        // The first change converts the whole library and not only the new album, as the
        // ExpectAlbums call below shows.
        lib.DB.AddAlbum(greek);
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
        EXPECT_EQ(lib.DB.GetAlbum(200)->Title, "Ελληνικά τραγούδια");
        // One extra live entry: album 200.
        ExpectAlbums(lib.DB, expected, 1);
        lib.DB.Release();
    }
    EXPECT_EQ(FileVersion(dir.File("Tunora.FDB")), DatabaseVersion);
    EXPECT_EQ(FileVersion(dir.File("Tunora.IDX")), DatabaseVersion);
    // The data file now holds the title as UTF-8 bytes.
    EXPECT_NE(ReadFileText(dir.File("Tunora.FDB")).find("Les Étoiles Filantes"), std::string::npos);
    // The old form stays beside the new one, byte for byte.
    for (const char* name : {"Tunora.FDB", "Tunora.IDX", "Tunora.UPD"})
        EXPECT_EQ(ReadFileText(dir.File(name + kKept)), old.at(name)) << name;
    {
        TTestLibrary lib(dir.Path());
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
        EXPECT_EQ(lib.DB.GetAlbum(200)->Title, "Ελληνικά τραγούδια");
        ExpectAlbums(lib.DB, expected, 1);
        EXPECT_EQ(SearchTitle(lib.DB, "ΕΛΛΗΝΙΚΆ"), (std::vector<std::int32_t>{200}));
        // The next maintain of the new form lets the old one go.
        ASSERT_TRUE(lib.DB.Maintain());
        lib.DB.Release();
    }
    for (const char* name : {"Tunora.FDB", "Tunora.IDX", "Tunora.UPD"})
        EXPECT_FALSE(FileExists(dir.File(name + kKept))) << name;
}

TEST(OldFormLibrary, MaintainConvertsAndARestoredOldLibraryConvertsAgain) {
    TTempDir dir;
    std::vector<TOldAlbum> albums;
    for (int i = 0; i < 4; ++i)
        albums.push_back(OldAlbum(10 + i, kTexts[std::size_t(i)], kTexts[4], i == 1));
    WriteOldFormLibrary(dir.Path(), albums);
    const auto old = FolderFiles(dir.Path());
    {
        TTestLibrary lib(dir.Path());
        ASSERT_TRUE(lib.DB.Maintain()); // a clean old library: maintaining converts it
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
        EXPECT_EQ(lib.DB.GetAlbum(12)->Title, kTexts[2].Utf8);
        lib.DB.Close(true);
    }
    EXPECT_EQ(FileVersion(dir.File("Tunora.FDB")), DatabaseVersion);
    EXPECT_EQ(ReadFileText(dir.File("Tunora.FDB" + kKept)), old.at("Tunora.FDB"));
    // The sample had no update file, so no copy of one is kept.
    EXPECT_FALSE(FileExists(dir.File("Tunora.UPD" + kKept)));

    // A backup of the old form restored over the new one: read as old, converted by a delete.
    WriteFileText(dir.File("Tunora.FDB"), old.at("Tunora.FDB"));
    WriteFileText(dir.File("Tunora.IDX"), old.at("Tunora.IDX"));
    {
        TTestLibrary lib(dir.Path());
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Windows1252);
        // A delete counts as a change, so it converts the library at once.
        lib.DB.DeleteAlbum(10);
        EXPECT_EQ(lib.DB.TextForm(), TTextForm::Utf8);
        lib.DB.Close(true);
    }
    TTestLibrary lib(dir.Path());
    EXPECT_EQ(lib.DB.AlbumCount(), 3);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(lib.DB.GetAlbum(10 + i)->Title, kTexts[std::size_t(i)].Utf8);
    EXPECT_FALSE(FileExists(dir.File("Tunora.FDB" + kKept))); // the close maintained
}

TEST(OldFormLibrary, TenThousandAccentedAlbumsConvertWithoutLoss) {
    TTempDir dir;
    const TText words[] = {{"\xE9t\xE9", "été"},
                           {"\xC0 la", "À la"},
                           {"na\xEFve", "naïve"},
                           {"Stra\xDF"
                            "e",
                            "Straße"},
                           {"\x80uro \x96", "€uro –"},
                           {"\xC6ther\xF8", "Ætherø"},
                           {"Se\xF1or \xBF?", "Señor ¿?"}};
    std::vector<TOldAlbum> data, update;
    std::map<std::int32_t, std::string> titles, tracks;
    // Album i gets the words i % 7 and (i / 7) % 7, so every pair of the seven words occurs: i =
    // 10 gives the title "Straße 10 À la" and the track "À la Straße". The first 9900 albums go to
    // the data file and the last 100 to the update file.
    for (int i = 0; i < 10000; ++i) {
        const TText& a = words[std::size_t(i) % std::size(words)];
        const TText& b = words[std::size_t(i / 7) % std::size(words)];
        TOldAlbum album{1000 + i,
                        a.Stored + " " + std::to_string(i) + " " + b.Stored,
                        "",
                        {b.Stored + " " + a.Stored},
                        false};
        titles[album.ID] = a.Utf8 + " " + std::to_string(i) + " " + b.Utf8;
        tracks[album.ID] = b.Utf8 + " " + a.Utf8;
        (i < 9900 ? data : update).push_back(album);
    }
    WriteOldFormLibrary(dir.Path(), data, update);
    {
        TTestLibrary lib(dir.Path());
        ASSERT_TRUE(lib.DB.Maintain());
        lib.DB.Release();
    }
    ASSERT_EQ(FileVersion(dir.File("Tunora.FDB")), DatabaseVersion);
    TTestLibrary lib(dir.Path());
    ASSERT_EQ(lib.DB.AlbumCount(), 10000);
    int lost = 0;
    for (const auto& [id, title] : titles) {
        const auto album = lib.DB.GetAlbum(id);
        // Counts an album once if either its title or its first track differs.
        lost += album->Title != title || album->Tracks.Track(1).Title != tracks[id];
    }
    EXPECT_EQ(lost, 0);
    std::size_t withStrasse = 0;
    // Straße is in every title where i % 7 == 3 or (i / 7) % 7 == 3.
    for (const auto& [id, title] : titles)
        withStrasse += title.find("Straße") != std::string::npos;
    EXPECT_EQ(SearchTitle(lib.DB, "STRAßE").size(), withStrasse);
    EXPECT_EQ(SearchTitle(lib.DB, "STRASSE").size(), 0u); // simple case folding keeps ß
}

TEST(OldFormLibrary, TextsThatAreNotUtf8InANewFileAreReadAsWindows1252) {
    TTempDir dir;
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry album = MakeAlbum(5, 1, "placeholder");
        lib.DB.AddAlbum(album);
        lib.DB.Close(true);
    }
    // Stray bytes in a file that says UTF-8, as a foreign tool might leave them.
    std::string fdb = ReadFileText(dir.File("Tunora.FDB"));
    const std::size_t at = fdb.find("placeholder");
    ASSERT_NE(at, std::string::npos);
    // The 11 new bytes are as long as "placeholder", so the record keeps its size and every offset
    // after it stays valid. \xE9, and \xC3 followed by '(', are not valid UTF-8, so each is read
    // as its Windows-1252 character, as the expectations below show.
    fdb.replace(at, 11, "Caf\xE9 \xC3(ok!!");
    WriteFileText(dir.File("Tunora.FDB"), fdb);
    TTestLibrary lib(dir.Path());
    EXPECT_EQ(lib.DB.GetAlbum(5)->Title, "Café Ã(ok!!");
    EXPECT_EQ(lib.DB.ReadHeaders({5})[0].Title, "Café Ã(ok!!");
    // Case is folded over the text after those bytes have been decoded.
    EXPECT_EQ(SearchTitle(lib.DB, "CAFÉ"), (std::vector<std::int32_t>{5}));
}

TEST(LibraryHeader, NameAndPasswordAreCutAtWholeCharacters) {
    // The expected values cut the name to at most 20 bytes and the password to at most 10, and
    // never inside a character. The 21-byte Latin name drops its two-byte é and keeps 19 bytes,
    // and the 12-byte Latin and 25-byte Cyrillic passwords keep 10 bytes. The three-byte Japanese
    // characters fit 6 into the name (18 bytes) and 3 into the password (9 bytes).
    const struct {
        std::string name, password;
        std::string storedName; // as the header holds it
        std::size_t passwordBytes;
    } cases[] = {
        {"Tunora", "Lq8vRn", "Tunora", 6},
        {"Nineteen characters\xC3\xA9", "\xC3\xA9t\xC3\xA9-secret", "Nineteen characters", 10},
        {"Библиотека музыки", "пароль-пароль", "Библиотека", 10}, // two-byte letters
        {"音楽のライブラリー", "秘密の言葉です", "音楽のライブ", 9},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        {
            TTestLibrary lib(dir.Path(), false);
            lib.DB.SetName(c.name);
            lib.DB.SetPassword(c.password);
            lib.DB.Open();
            lib.DB.Close(true);
        }
        // Within these 64 bytes, the name's length is at 32 with the name from 33, and the
        // password's length is at 53.
        const std::string header = ReadFileText(dir.File(c.name + ".FDB")).substr(0, 64);
        EXPECT_EQ(header.substr(33, std::uint8_t(header[32])), c.storedName) << c.name;
        EXPECT_EQ(std::size_t(std::uint8_t(header[53])), c.passwordBytes) << c.name;
        TTestLibrary again(dir.Path(), false);
        again.DB.SetName(c.name);
        again.DB.SetPassword(c.password);
        EXPECT_NO_THROW(again.DB.Open()) << c.name;
        // Only the header's copy of the name is cut; the file names use the whole name.
        EXPECT_EQ(again.DB.BaseName(), c.name); // the files keep their whole name
        again.DB.Release();
        // A different password, made of the first two bytes plus "x", must be refused.
        again.DB.SetPassword(c.password.substr(0, 2) + "x");
        EXPECT_THROW(again.DB.Open(), EDBAlbumError_InvalidPassword) << c.name;
    }
}

TEST(LibraryHeader, AnOldLibrarysPasswordIsCheckedInItsOwnForm) {
    TTempDir dir;
    WriteOldFormLibrary(dir.Path(), {OldAlbum(1, kTexts[0], kTexts[1], false)});
    // The header as the original program writes a password "café": Windows-1252, each
    // character code raised by 17.
    std::string fdb = ReadFileText(dir.File("Tunora.FDB"));
    // Replaces the 245 that WriteOldFormLibrary wrote at offset 24, together with the password
    // field below.
    fdb.replace(24, 4, TBytes().I32(247).Str());
    // Length 4, then each character raised by 17: 'c' (99) becomes 't' (116), 'a' becomes 'r', 'f'
    // becomes 'w', and é becomes 0xE9 + 17. Five bytes are replaced: the length and four
    // characters.
    fdb.replace(53, 5, TBytes().B(4).Raw("trw").B(0xE9 + 17).Str());
    WriteFileText(dir.File("Tunora.FDB"), fdb);
    const std::string idx = ReadFileText(dir.File("Tunora.IDX"));
    for (const auto& [password, opens] :
         {std::pair<std::string, bool>{"café", true}, {"cafe", false}, {"caf\xC3", false}}) {
        TTestLibrary lib(dir.Path(), false);
        lib.DB.SetPassword(password);
        if (opens) {
            ASSERT_NO_THROW(lib.DB.Open()) << password;
            lib.DB.Maintain(); // converted: the header now holds the password in UTF-8
            // In UTF-8, é takes two bytes, so the stored length grows from 4 to 5.
            EXPECT_EQ(std::uint8_t(ReadFileText(dir.File("Tunora.FDB"))[53]), 5);
            lib.DB.Release();
            TTestLibrary again(dir.Path(), false);
            again.DB.SetPassword(password);
            EXPECT_NO_THROW(again.DB.Open());
            again.DB.Release();
            // The old-form files are put back, so the next password is checked against the old
            // header.
            WriteFileText(dir.File("Tunora.FDB"), fdb);
            WriteFileText(dir.File("Tunora.IDX"), idx);
        } else {
            EXPECT_THROW(lib.DB.Open(), EDBAlbumError_InvalidPassword) << password;
        }
    }
}

TEST(OldFormLists, AreDecodedAndConvertedAtTheirNextSaveWithTheOldFileKept) {
    TTempDir dir;
    // Hand-built list files of version 500 with Windows-1252 texts. Genre 50 has a name and a
    // note, genre 51 has a name and an empty note, and the one artist has a name followed by a
    // text that is read as its first URL.
    const std::string genresFile = TBytes()
                                       .Raw("Tunora DB Music Categories")
                                       .I32(500)
                                       .I32(52)
                                       .I32(2)
                                       .I32(50)
                                       .Text("Chanson fran\xE7"
                                             "aise")
                                       .Text("\xAB note \xBB")
                                       .I32(51)
                                       .Text("M\xFAsica")
                                       .Text("")
                                       .Str();
    const std::string bandsFile = TBytes()
                                      .Raw("Tunora DB Bands")
                                      .I32(500)
                                      .I32(52)
                                      .I32(1)
                                      .I32(51)
                                      .I32(1)
                                      .Text("Bj\xF6rk")
                                      .Text("Site \x96 officiel||http://bjork.example/\r\n")
                                      .Str();
    WriteFileText(dir.File("MCAT.MCF"), genresFile);
    WriteFileText(dir.File("BANDS.BND"), bandsFile);
    WriteOldFormLibrary(dir.Path() + "/lib", {OldAlbum(1, kTexts[0], kTexts[1], false)});
    TMusicCategories genres;
    TBands bands;
    TAlbumDB db;
    db.SetMusicCategories(&genres);
    db.SetBands(&bands);
    db.SharedGenresFileName = dir.File("MCAT.MCF");
    db.SharedBandsFileName = dir.File("BANDS.BND");
    db.LoadSharedLists();
    EXPECT_EQ(genres.FindByID(50)->Name, "Chanson française");
    EXPECT_EQ(genres.FindByID(50)->Note, "« note »");
    EXPECT_EQ(genres.FindByName("MÚSICA")->ID, 51);
    // The URL loses its trailing line break when it is read.
    EXPECT_EQ(bands.FindByName("BJÖRK")->URLs.at(0), "Site – officiel||http://bjork.example/");
    db.Directory = dir.Path() + "/lib";
    db.SetName("Tunora");
    db.Open();
    EXPECT_EQ(FileVersion(dir.File("MCAT.MCF")), 500); // opening writes nothing
    bands.AddName("Sigur Rós");                        // the artists list is saved at once
    EXPECT_EQ(FileVersion(dir.File("BANDS.BND")), DatabaseVersion);
    // The old artists file is kept, byte for byte, next to the converted one.
    EXPECT_EQ(ReadFileText(dir.File("BANDS.BND" + kKept)), bandsFile);
    auto album = db.GetAlbum(1);
    album->GenreID = 50;
    album->SetModified();
    db.UpdateAlbum(*album); // converts the library; the genres list is saved with it
    EXPECT_EQ(FileVersion(dir.File("MCAT.MCF")), DatabaseVersion);
    EXPECT_EQ(ReadFileText(dir.File("MCAT.MCF" + kKept)), genresFile);
    TMusicCategories reread;
    reread.LoadFromFile(dir.File("MCAT.MCF"));
    EXPECT_EQ(reread.FindByID(50)->Name, "Chanson française");
    db.Close(true); // the next maintain: the old forms go
    for (const char* name : {"MCAT.MCF", "BANDS.BND", "lib/Tunora.FDB", "lib/Tunora.IDX"})
        EXPECT_FALSE(FileExists(dir.File(name + kKept))) << name;
}

TEST(KeyedLists, NamesAreFoundIgnoringCaseInEveryScript) {
    TBands bands;
    for (const char* name : {"Été Records", "Οδυσσέας", "Кино", "東京事変", "Ǆemal"})
        ASSERT_NE(bands.AddName(name), nullptr) << name;
    // Case is folded, but accents and length still count: "Ete Records" and the prefix "Кин" find
    // nothing, while the digraph Ǆ is found from its lower-case form ǆ.
    const struct {
        const char* name;
        const char* found;
    } cases[] = {
        {"ÉTÉ RECORDS", "Été Records"}, {"été records", "Été Records"},
        {"ΟΔΥΣΣΈΑΣ", "Οδυσσέας"},       {"кИНО", "Кино"},
        {"東京事変", "東京事変"},       {"ǆEMAL", "Ǆemal"},
        {"Ete Records", nullptr},       {"Кин", nullptr},
    };
    for (const auto& c : cases) {
        const TBandEntry* entry = bands.FindByName(c.name);
        EXPECT_EQ(entry ? entry->Name : "(none)", c.found ? c.found : "(none)") << c.name;
    }
    // A name equal to an existing one when case is ignored is not added, and AddName returns null.
    EXPECT_EQ(bands.AddName("КИНО"), nullptr);
}

TEST(MatchText, FoldsCaseInEveryScript) {
    const std::string x30(30, 'x');
    // 2 finds the parameter inside the field, and adding 4 to 1 makes case count, so "Été" fails
    // against "été" but matches itself. The final ς and Σ fold alike. The Kelvin sign is three
    // UTF-8 bytes against the single byte of k. The padding of 30 x's puts the match inside a
    // longer field. An empty parameter matches nothing with 2, yet two empty texts are equal with
    // 1.
    const struct {
        std::string field;
        std::string parameter;
        int flags;
        bool result;
    } cases[] = {
        {"Été indien", "été", 2, true},
        {"Un été", "ÉTÉ", 2, true},
        {"ÉTÉ", "été", 1, true},
        {"Été", "été", 1 | 4, false},
        {"Été", "Été", 1 | 4, true},
        {"Ete", "été", 2, false},
        {"Οδυσσεύς", "ΟΔΥΣΣΕΎΣ", 1, true}, // final sigma
        {"Москва", "МОСКВА", 1, true},
        {"Ёлка", "ёл", 2, true},
        {"東京事変", "事", 2, true},
        {"Straße", "STRASSE", 1, false},    // simple folding: ß stays one letter
        {"\u212Aelvin", "kelvin", 1, true}, // the Kelvin sign folds to k: lengths differ
        {"kelvin", "\u212AELVIN", 1, true},
        {"Caf\xE9", "CAFÉ", 1, true}, // a stray Windows-1252 byte reads as its character
        {x30 + "Naïve Été" + x30, "naÏve éTÉ", 2, true},
        {x30 + "Naïve Ete" + x30, "naÏve éTÉ", 2, false},
        {"Été", "", 2, false},
        {"", "", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchText(c.field, c.parameter, c.flags), c.result)
            << c.field << " / " << c.parameter << " / " << c.flags;
}

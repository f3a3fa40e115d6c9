// Database lifecycle, album operations, checks on opening and damaged files.
#include "albumdb/support/AlbumTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Reads the 32-bit header field at bytes 24 to 27 of the data file, least significant byte first:
// bytes 0x01 0x02 0x00 0x00 give 513. A file shorter than 28 bytes makes bytes.at throw
// std::out_of_range, which fails the test instead of reading past the end.
std::int32_t HeaderOptions(const std::string& fdb) {
    const std::string bytes = ReadFileText(fdb);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(bytes.at(24 + std::size_t(i)))) << (8 * i);
    // Reinterprets the unsigned value, so a field with its top bit set comes back negative, the
    // same as the signed I32 values the tests compare it with.
    return std::int32_t(v);
}

// Takes the album by value, so SaveToStream runs on the function's own copy. The result is exactly
// the bytes of one stored record, which the tests compare byte for byte with the update and data
// files.
std::string RecordBytes(TAlbumEntry album) {
    TMemoryStream stream;
    album.SaveToStream(stream);
    return stream.Data();
}

// A frame of the update file: magic "TRJ1", kind (1 record, 2 removal, 3 commit), key,
// payload length and the CRC-32 of those three fields and the payload, then the payload.
std::string Frame(std::int32_t kind, std::int32_t key, const std::string& payload = "") {
    // The three fields take 12 bytes. The checksum covers them and the payload, and the whole
    // frame header is 4 magic + 12 fields + 4 CRC = 20 bytes. That is why record offsets in these
    // tests are 20 past the frame's start.
    const std::string fields = TBytes().I32(kind).I32(key).I32(std::int32_t(payload.size())).Str();
    // Running crc32 first over the fields and then, seeded with that result, over the payload
    // gives the CRC of their concatenation without building it. An empty payload leaves the value
    // unchanged.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(fields.data()), uInt(fields.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(payload.data()), uInt(payload.size()));
    return TBytes()
        .Raw("TRJ1")
        .Raw(fields)
        .I32(std::int32_t(std::uint32_t(crc)))
        .Raw(payload)
        .Str();
}
// A commit frame has key 0 and no payload, so it is a bare 20-byte header. Each change written in
// these tests ends with one.
const std::string kCommit = Frame(3, 0);

// Returns what() of a TError, or a fixed marker string for any other exception or for none. An
// EXPECT_EQ on the result then shows which of the three outcomes happened instead of letting the
// exception escape the test. TError is caught first, so with std::exception every standard-derived
// error counts as the expected kind.
template <class TError> std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TError& e) {
        return e.what();
    } catch (...) {
        return "wrong exception";
    }
    return "no exception";
}

} // namespace

TEST(AlbumDB, FirstOpenCreatesAnEmptyCleanDatabase) {
    TTempDir dir;
    // The library lives in a subdirectory that does not exist yet, so the first open also has to
    // make the directory.
    TTestLibrary lib(dir.Path() + "/sub");
    const std::string fdb = lib.DB.FileName(".FDB");
    const std::string header = ReadFileText(fdb);
    // The data file of an empty database is only its fixed 64-byte header, with no records after
    // it.
    ASSERT_EQ(header.size(), 64u);
    // The header starts with a text field whose first byte holds the length of the characters that
    // follow.
    EXPECT_EQ(header.substr(0, 16), "\x0fTunora Database");
    EXPECT_EQ(header.substr(16, 8), std::string(8, '\0'));
    EXPECT_EQ(HeaderOptions(fdb), 247 - 2); // a name, no password
    // The version sits right after the options word, at bytes 28 to 31.
    EXPECT_EQ(header.substr(28, 4), TBytes().I32(DatabaseVersion).Str());
    // The database name is a length-prefixed text field starting at byte 32.
    EXPECT_EQ(header.substr(32, 7), "\x06Tunora");
    // Byte 53 is the length of the stored password, so zero means none is stored.
    EXPECT_EQ(header[53], 0);
    // The index of an empty database is its 48-byte header alone. Entries follow from byte 48,
    // which is where DamagedRecordsRaiseBadAlbumData patches the first entry's offset.
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".IDX")).size(), 48u); // header and journal point
    // A fresh database counts as clean: it has no update file, and the NoUpdateFile option says
    // so.
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
    EXPECT_TRUE(lib.DB.Options() & DBOptions::NoUpdateFile);
    EXPECT_TRUE(lib.DB.Opened());
    EXPECT_EQ(lib.DB.AlbumCount(), 0);
}

TEST(AlbumDB, AddWritesTheUpdateFileAndUpdateMovesTheEntry) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(100, 3);
    TAlbumEntry b = MakeAlbum(200, 2);
    // Marking the album modified before adding shows that AddAlbum clears the flag once the record
    // is written.
    a.SetModified();
    lib.DB.AddAlbum(a);
    EXPECT_FALSE(a.IsModified());
    // An add appends one record frame keyed by the album ID, followed by a commit frame.
    const std::string first = Frame(1, 100, RecordBytes(a)) + kCommit;
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".UPD")), first);
    EXPECT_EQ(lib.DB.IndexEntry(0).Offset, 20); // the record itself, after its frame's header
    EXPECT_EQ(lib.DB.IndexEntry(0).Flags, IndexFlags::InUse);
    // Once the update file holds data, the header on disk drops NoUpdateFile, so a later open
    // knows it must read that file.
    EXPECT_FALSE(HeaderOptions(lib.DB.FileName(".FDB")) & DBOptions::NoUpdateFile);
    lib.DB.AddAlbum(b);
    // The second record follows the first frame and its commit frame: the offset is first.size() +
    // 20, past the new frame's header.
    EXPECT_EQ(lib.DB.IndexEntry(1).Offset, std::int32_t(first.size() + 20));

    const auto sizeBefore = FileSizeOf(lib.DB.FileName(".UPD"));
    // UpdateAlbum writes only albums marked modified, so the file size must not change here.
    lib.DB.UpdateAlbum(a); // not modified: nothing written
    EXPECT_EQ(FileSizeOf(lib.DB.FileName(".UPD")), sizeBefore);

    a.Title = "Renamed";
    a.SetModified();
    lib.DB.UpdateAlbum(a);
    EXPECT_FALSE(a.IsModified());
    // The old entry goes and the new record comes in one change.
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".UPD")).substr(std::size_t(sizeBefore)),
              Frame(2, 100) + Frame(1, 100, RecordBytes(a)) + kCommit);
    // The updated album is removed and added again, so it moves to the end of the index: album 200
    // now comes first and album 100 second.
    ASSERT_EQ(lib.DB.AlbumCount(), 2);
    EXPECT_EQ(lib.DB.IndexEntry(0).ID, 200);
    EXPECT_EQ(lib.DB.IndexEntry(1).ID, 100);
    EXPECT_EQ(lib.DB.GetAlbum(100)->Title, "Renamed");
    ExpectSameAlbum(b, *lib.DB.GetAlbum(200));
}

TEST(AlbumDB, AddSavesTheSharedListsWhenFilesAreNamed) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    // Once these shared file names are set, AddAlbum also saves the band and genre lists to them.
    // A fresh TBands and TMusicCategories loading those files see the entries the album brought
    // in.
    lib.DB.SharedBandsFileName = dir.File("BANDS.BND");
    lib.DB.SharedGenresFileName = dir.File("MCAT.MCF");
    TAlbumEntry a = MakeAlbum(1);
    lib.DB.AddAlbum(a);
    TBands bands;
    bands.LoadFromFile(dir.File("BANDS.BND"));
    EXPECT_EQ(bands.Count(), 3);
    TMusicCategories genres;
    genres.LoadFromFile(dir.File("MCAT.MCF"));
    EXPECT_EQ(genres.FindByName("rock")->ID, 50);
}

TEST(AlbumDB, DeleteKeepsBytesUntilMaintainWhichKeepsOnlyLiveRecords) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(1, 2), b = MakeAlbum(2, 4), c = MakeAlbum(3, 1);
    a.Picture.Assign(MakeBitmap(3, 5, 9));
    a.Flags |= AlbumFlags::HasPicture;
    b.Picture.Assign(MakeBitmap(4, 4));
    b.Flags |= AlbumFlags::HasPicture;
    // The loop takes pointers so that AddAlbum works on a, b and c themselves, the same objects
    // the later comparisons use.
    for (auto* album : {&a, &b, &c})
        lib.DB.AddAlbum(*album);
    // Maintain merges the update file into the data file and removes it, so the delete below
    // starts from a clean database.
    EXPECT_TRUE(lib.DB.Maintain());
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
    // Deleting from a clean database drops the index entry only: b's bytes stay in the data file
    // until the next Maintain, yet the header already loses NoUpdateFile.
    lib.DB.DeleteAlbum(2);
    EXPECT_FALSE(lib.DB.AlbumExists(2));
    EXPECT_THROW(lib.DB.GetAlbum(2), EDBAlbumError_AlbumDoesntExist);
    EXPECT_EQ(lib.DB.TryGetAlbum(2), nullptr);
    EXPECT_NE(ReadFileText(lib.DB.FileName(".FDB")).find(b.Title), std::string::npos);
    EXPECT_FALSE(HeaderOptions(lib.DB.FileName(".FDB")) & DBOptions::NoUpdateFile);

    // This Maintain rewrites the data file as the header followed by the live records in index
    // order, so b's record is gone.
    EXPECT_TRUE(lib.DB.Maintain());
    const std::string fdb = ReadFileText(lib.DB.FileName(".FDB"));
    std::string header = lib.DB.HeaderImage();
    EXPECT_EQ(fdb, header + RecordBytes(a) + RecordBytes(c));
    EXPECT_TRUE(HeaderOptions(lib.DB.FileName(".FDB")) & DBOptions::NoUpdateFile);
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
    // No .MNT file remains after a successful Maintain.
    EXPECT_FALSE(FileExists(lib.DB.FileName(".MNT")));
    // c now lies right after the 64-byte header and a's record.
    EXPECT_EQ(lib.DB.IndexEntry(1).Offset, std::int32_t(64 + RecordBytes(a).size()));
    // After Maintain, an entry carries InDataFile, which says its offset points into the data file
    // rather than the update file.
    EXPECT_EQ(lib.DB.IndexEntry(1).Flags, IndexFlags::InUse | IndexFlags::InDataFile);
    ExpectSameAlbum(c, *lib.DB.GetAlbum(3));

    // Close(false) skips maintenance, so the reopen reads the records exactly where this Maintain
    // put them.
    lib.DB.Close(false);
    lib.DB.Open();
    ASSERT_EQ(lib.DB.AlbumCount(), 2);
    ExpectSameAlbum(a, *lib.DB.GetAlbum(1));
}

TEST(AlbumDB, DeleteOnACleanDatabaseStillReopensWithoutClose) {
    TTempDir dir;
    {
        TTestLibrary lib(dir.Path() + "/live");
        TAlbumEntry a = MakeAlbum(1), b = MakeAlbum(2);
        lib.DB.AddAlbum(a);
        lib.DB.AddAlbum(b);
        lib.DB.Maintain();
        lib.DB.DeleteAlbum(1);
        // The folder is copied while the library is still open, so the copy holds what a program
        // killed at this point would leave behind.
        CopyFolder(dir.Path() + "/live", dir.Path() + "/crashed");
    }
    // Even an update file lost with the crash is no obstacle: no record lives there.
    std::filesystem::remove(dir.Path() + "/crashed/Tunora.UPD");
    // DeleteAlbum wrote the index file itself, so the crashed copy opens with album 1 gone and
    // album 2 read from the data file.
    TTestLibrary lib(dir.Path() + "/crashed");
    EXPECT_FALSE(lib.DB.AlbumExists(1));
    EXPECT_TRUE(lib.DB.AlbumExists(2));
}

TEST(AlbumDB, CloseMaintainsByDefault) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(1);
    lib.DB.AddAlbum(a);
    // Passes the MaintainOnClose option bit as Close's argument. The update file is gone
    // afterwards, so the option is set by default.
    lib.DB.Close(lib.DB.Options() & DBOptions::MaintainOnClose);
    EXPECT_FALSE(lib.DB.Opened());
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
    // After Close, reads and Maintain throw EDBAlbumError_NotOpened rather than working on stale
    // state.
    EXPECT_THROW(lib.DB.GetAlbum(1), EDBAlbumError_NotOpened);
    EXPECT_THROW(lib.DB.Maintain(), EDBAlbumError_NotOpened);
    lib.DB.Open();
    // Maintain on a clean database has nothing to merge and still reports success.
    EXPECT_TRUE(lib.DB.Maintain()); // clean: nothing to do
    ExpectSameAlbum(a, *lib.DB.GetAlbum(1));
}

TEST(AlbumDB, PasswordsAndNames) {
    EXPECT_EQ(TAlbumDB::TransformPassword("\xee\xff"), std::string("\x00\x11", 2));
    // The master password is 8 bytes long, which the header patch below relies on: one length byte
    // of 8, then 8 bytes from offset 54.
    EXPECT_EQ(TAlbumDB::MasterPassword().size(), 8u);
    TTempDir dir;
    {
        // Passing false builds the library without opening it, so SetPassword and SetName can take
        // effect before Open creates or checks the files.
        TTestLibrary lib(dir.Path(), false);
        lib.DB.SetPassword("secret");
        lib.DB.Open();
        // Setting a password changes the options word from the 247 - 2 that
        // FirstOpenCreatesAnEmptyCleanDatabase sees to 247.
        EXPECT_EQ(HeaderOptions(lib.DB.FileName(".FDB")), 247);
        const std::string header = ReadFileText(lib.DB.FileName(".FDB"));
        // The password is kept transformed, with its length in byte 53: "secret" has 6 characters.
        EXPECT_EQ(header.substr(53, 7), "\x06" + TAlbumDB::TransformPassword("secret"));
    }
    const struct {
        std::string password;
        bool master;
        bool opens;
    } cases[] = {{"secret", false, true}, {"wrong", false, false}, {"", false, false}};
    for (const auto& c : cases) {
        TTestLibrary lib(dir.Path(), false);
        lib.DB.SetPassword(c.password);
        if (c.opens) {
            EXPECT_NO_THROW(lib.DB.Open());
        } else {
            EXPECT_EQ(MessageOf<EDBAlbumError_InvalidPassword>([&] { lib.DB.Open(); }),
                      "Password is invalid");
        }
    }
    // A database whose stored password is the master password opens with any password.
    {
        TTestLibrary lib(dir.Path(), false);
        lib.DB.SetPassword("secret");
        lib.DB.Open();
        std::string header = lib.DB.HeaderImage();
        // Close(false) leaves the files as they are, so the patched header written next is what
        // the other object reads.
        lib.DB.Close(false);
        std::string fdb = ReadFileText(lib.DB.FileName(".FDB"));
        // Byte 53 becomes the master password's length, and bytes 54 to 61 receive the master
        // password itself.
        fdb[53] = 8;
        fdb.replace(54, 8, TAlbumDB::MasterPassword());
        WriteFileText(lib.DB.FileName(".FDB"), fdb);
        TTestLibrary other(dir.Path(), false);
        other.DB.SetPassword("anything");
        EXPECT_NO_THROW(other.DB.Open());
    }
    // PasswordSet without NameSet: no check at all.
    {
        std::string fdb = ReadFileText(dir.File("Tunora.FDB"));
        // With this options value, Open does not compare passwords at all, so "wrong" is accepted.
        fdb.replace(24, 4, TBytes().I32(247 - 1).Str());
        WriteFileText(dir.File("Tunora.FDB"), fdb);
        TTestLibrary lib(dir.Path(), false);
        lib.DB.SetPassword("wrong");
        EXPECT_NO_THROW(lib.DB.Open());
    }
    // A long name reaches the header as its first 20 characters; the files keep the full name.
    TTestLibrary lib(dir.Path(), false);
    // The name has 25 characters, more than the header's name field holds.
    lib.DB.SetName("ABCDEFGHIJKLMNOPQRSTUVWXY");
    lib.DB.Open();
    // The header keeps a length byte of 0x14, which is 20, and the first 20 characters.
    EXPECT_EQ(lib.DB.HeaderImage().substr(32, 21), "\x14"
                                                   "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(lib.DB.BaseName(), "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_TRUE(FileExists(dir.File("ABCDEFGHIJKLMNOPQRSTUVWXY.FDB")));
}

// Each case damages a copy of a working library and checks the exact message Open throws, and that
// a failed Open leaves the database closed.
TEST(AlbumDB, OpenChecksTheFiles) {
    struct TCase {
        const char* name;
        std::function<void(TTempDir&)> damage;
        std::string message;
    };
    const TCase cases[] = {
        {"no data file", [](TTempDir& d) { std::filesystem::remove(d.File("Tunora.FDB")); },
         "Database not present"},
        {"no index", [](TTempDir& d) { std::filesystem::remove(d.File("Tunora.IDX")); },
         "Database's index file not present"},
        {"bad index",
         [](TTempDir& d) { WriteFileText(d.File("Tunora.IDX"), std::string(40, 'x')); },
         "Invalid index file"},
        {"newer version",
         [](TTempDir& d) {
             std::string fdb = ReadFileText(d.File("Tunora.FDB"));
             fdb.replace(28, 4, TBytes().I32(DatabaseVersion + 1).Str());
             WriteFileText(d.File("Tunora.FDB"), fdb);
         },
         "Invalid Version"},
        {"truncated header",
         [](TTempDir& d) {
             WriteFileText(d.File("Tunora.FDB"), ReadFileText(d.File("Tunora.FDB")).substr(0, 30));
         },
         "Bad Album Data! Tunora.FDB: the header is truncated"},
        {"update file missing", [](TTempDir& d) { std::filesystem::remove(d.File("Tunora.UPD")); },
         "Database's update file not present"},
        {"own genres missing",
         [](TTempDir& d) {
             std::string fdb = ReadFileText(d.File("Tunora.FDB"));
             // A changed options word makes Open look for the database's own genres file, which
             // this library never wrote.
             fdb.replace(24, 4, TBytes().I32(245 - 32 - 64 - 4).Str());
             WriteFileText(d.File("Tunora.FDB"), fdb);
         },
         "Database's music categories file not present"},
        {"own bands missing",
         [](TTempDir& d) {
             std::string fdb = ReadFileText(d.File("Tunora.FDB"));
             // Another options value makes Open look for the database's own band file, which is
             // missing too.
             fdb.replace(24, 4, TBytes().I32(245 - 64 - 4).Str());
             WriteFileText(d.File("Tunora.FDB"), fdb);
         },
         "Database's band file not present"},
    };
    for (const auto& c : cases) {
        // Each case gets fresh folders. The copy is made inside the scope, while the live library
        // is still open, so it still holds the update file and a header without NoUpdateFile. The
        // "update file missing" case depends on this.
        TTempDir live, dir;
        {
            TTestLibrary lib(live.Path());
            TAlbumEntry a = MakeAlbum(1);
            lib.DB.AddAlbum(a);
            CopyFolder(live.Path(), dir.Path());
        }
        c.damage(dir);
        TTestLibrary lib(dir.Path(), false);
        // Without AutoCreate, Open reports missing files instead of creating new ones.
        lib.DB.SetOptions(lib.DB.Options() & ~DBOptions::AutoCreate);
        EXPECT_EQ(MessageOf<std::exception>([&] { lib.DB.Open(); }), c.message) << c.name;
        EXPECT_FALSE(lib.DB.Opened());
    }
    TTempDir dir;
    // The library points at a directory that was never created.
    TTestLibrary lib(dir.Path() + "/missing", false);
    lib.DB.SetOptions(lib.DB.Options() & ~DBOptions::AutoCreate);
    EXPECT_EQ(MessageOf<EDBAlbumError_NoDirectory>([&] { lib.DB.Open(); }),
              "Database directory not present");
}

TEST(AlbumDB, OwnGenresAndBandsFilesAreUsedWhenNotShared) {
    TTempDir dir;
    {
        TTestLibrary lib(dir.Path());
        // Close(false) leaves a clean database whose header can be patched directly.
        lib.DB.Close(false);
    }
    std::string fdb = ReadFileText(dir.File("Tunora.FDB"));
    // This options value makes the database use its own .MCF and .BND files beside the data file
    // instead of the library's shared lists; both files are written before it opens.
    fdb.replace(24, 4, TBytes().I32(245 - 32 - 64).Str());
    WriteFileText(dir.File("Tunora.FDB"), fdb);
    TMusicCategories genres;
    genres.AddName("Own genre");
    genres.SaveToFile(dir.File("Tunora.MCF"));
    TBands bands;
    bands.SaveToFile(dir.File("Tunora.BND"));
    TTestLibrary lib(dir.Path());
    // The database now holds its own categories object, not the shared Genres of the test library.
    EXPECT_NE(&lib.DB.MusicCategories(), &lib.Genres);
    EXPECT_NE(lib.DB.MusicCategories().FindByName("Own genre"), nullptr);
    // The own genre stays out of the shared list.
    EXPECT_EQ(lib.Genres.FindByName("Own genre"), nullptr);
}

TEST(AlbumDB, DamagedRecordsRaiseBadAlbumData) {
    struct TCase {
        const char* name;
        std::function<void(const std::string& upd, const std::string& idx)> damage;
        std::string detail;
    };
    const TCase cases[] = {
        {"offset past the end",
         [](const std::string&, const std::string& idx) {
             std::string bytes = ReadFileText(idx);
             // Bytes 48 to 51 of the index are the first entry's offset, right after the 48-byte
             // header. An offset of 1 << 20 lies past the end of the small update file.
             bytes.replace(48, 4, TBytes().I32(1 << 20).Str());
             WriteFileText(idx, bytes);
         },
         "the offset lies outside the file"},
        {"negative offset",
         [](const std::string&, const std::string& idx) {
             std::string bytes = ReadFileText(idx);
             bytes.replace(48, 4, TBytes().I32(-5).Str());
             WriteFileText(idx, bytes);
         },
         "the offset lies outside the file"},
        {"text length past the end",
         [](const std::string& upd, const std::string&) {
             std::string bytes = ReadFileText(upd);
             // The title's length (after the frame's header, and the TOC: 4 x 4).
             bytes.replace(20 + 32 + 16, 4, TBytes().I32(1 << 30).Str());
             WriteFileText(upd, bytes);
         },
         "text length 1073741824 passes the end of the data"},
        {"record cut short",
         [](const std::string& upd, const std::string&) {
             // Keeps only 40 bytes of the record after its frame header, so reading it runs out of
             // data.
             WriteFileText(upd, ReadFileText(upd).substr(0, 20 + 40));
         },
         "Stream read error"},
        {"record of another album",
         [](const std::string& upd, const std::string&) {
             std::string bytes = ReadFileText(upd);
             // Replaces the album ID stored 8 bytes into the record, so the record at album 7's
             // offset claims to belong to album 999.
             bytes.replace(20 + 8, 4, TBytes().I32(999).Str());
             WriteFileText(upd, bytes);
         },
         "belongs to album 999"},
    };
    for (const auto& c : cases) {
        TTempDir live, dir;
        {
            TTestLibrary lib(live.Path());
            TAlbumEntry a = MakeAlbum(7, 3), b = MakeAlbum(8, 1);
            lib.DB.AddAlbum(a);
            lib.DB.AddAlbum(b);
            lib.DB.DeleteAlbum(8); // writes the index file: its entry leads to album 7's record
            CopyFolder(live.Path(), dir.Path());
        }
        c.damage(dir.File("Tunora.UPD"), dir.File("Tunora.IDX"));
        // The default TTestLibrary opens the damaged copy. Opening succeeds: the damage shows only
        // when album 7's record is read.
        TTestLibrary lib(dir.Path());
        const std::string message =
            MessageOf<EDBAlbumError_BadAlbumData>([&] { lib.DB.GetAlbum(7); });
        // rfind with position 0 can only match at the start, so this checks that the message
        // begins with the album and file prefix.
        EXPECT_EQ(message.rfind("Bad Album Data! Album 7 in Tunora.UPD", 0), 0u)
            << c.name << message;
        EXPECT_NE(message.find(c.detail), std::string::npos) << c.name << ": " << message;
        // Maintain reports and leaves every file as it was.
        const std::string before = ReadFileText(dir.File("Tunora.FDB"));
        std::string reported;
        lib.DB.OnMaintainError = [&](const std::string& m, const std::string& title,
                                     const std::string&) { reported = m + "/" + title; };
        // Maintain returns false and reports through OnMaintainError instead of throwing, and it
        // leaves the data file, the .MNT file and the index as they were.
        EXPECT_FALSE(lib.DB.Maintain());
        EXPECT_EQ(reported, "Couldn't maintain database/Critical Error");
        EXPECT_EQ(ReadFileText(dir.File("Tunora.FDB")), before);
        EXPECT_FALSE(FileExists(dir.File("Tunora.MNT")));
        EXPECT_TRUE(lib.DB.AlbumExists(7));
        // reported is declared after lib, so it is destroyed first. The handler is reset so that
        // nothing lib does while it is torn down can write through the dead capture.
        lib.DB.OnMaintainError = [](const std::string&, const std::string&, const std::string&) {};
    }
}

TEST(AlbumDB, OperationsOnMissingAlbums) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    // Deleting an album that is not in the index throws and changes nothing.
    EXPECT_THROW(lib.DB.DeleteAlbum(5), EDBAlbumError_AlbumDoesntExist);
    TAlbumEntry a = MakeAlbum(5);
    // Neither ID 5 nor the stored ID 6 exists, so the update has no entry to replace.
    a.StoredID = 6;
    a.SetModified();
    EXPECT_THROW(lib.DB.UpdateAlbum(a), EDBAlbumError_AlbumDoesntExist);
    // Failed calls leave no update file behind, so the database stays clean.
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
}

TEST(AlbumDB, WorkingAlbumsAreStoredByFlush) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(1), b = MakeAlbum(2);
    lib.DB.AddAlbum(a);
    lib.DB.AddAlbum(b);
    lib.DB.Maintain();
    // CacheAlbum returns false for an ID that is not in the database and caches nothing.
    EXPECT_FALSE(lib.DB.CacheAlbum(3));
    ASSERT_TRUE(lib.DB.CacheAlbum(1));
    ASSERT_TRUE(lib.DB.CacheAlbum(2));
    ASSERT_EQ(lib.DB.CachedCount(), 2);
    TAlbumEntry current = MakeAlbum(2);
    // The provider reports an album with ID 2 as the current one, so only a change to album 2
    // should fire OnCurrentAlbumChanged.
    lib.DB.CurrentAlbumProvider = [&] { return &current; };
    int changed = 0;
    lib.DB.OnCurrentAlbumChanged = [&](TAlbumDB&) { ++changed; };
    lib.DB.CachedAlbum(0).Title = "one";
    lib.DB.CachedAlbum(0).SetModified();
    // FlushCached stores the modified cached album and then maintains, which is why NoUpdateFile
    // is set again. Album 1 is not current, so the counter stays 0.
    lib.DB.FlushCached();
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(lib.DB.GetAlbum(1)->Title, "one");
    EXPECT_TRUE(lib.DB.Options() & DBOptions::NoUpdateFile); // maintained
    lib.DB.CachedAlbum(1).Title = "two";
    lib.DB.CachedAlbum(1).SetModified();
    // ClearCached(true) stores the modified album 2 and empties the cache. Album 2 matches the
    // current album, and only now does the counter reach 1.
    lib.DB.ClearCached(true);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(lib.DB.CachedCount(), 0);
    EXPECT_EQ(lib.DB.GetAlbum(2)->Title, "two");
}

TEST(AlbumDB, MaintainDropsPicturesThatAreNotBitmaps) {
    TTempDir live, dir;
    TAlbumEntry a = MakeAlbum(1, 2), b = MakeAlbum(2, 3);
    a.Picture.Assign(MakeBitmap(6, 6));
    a.Flags |= AlbumFlags::HasPicture;
    {
        TTestLibrary lib(live.Path());
        lib.DB.AddAlbum(a);
        lib.DB.AddAlbum(b);
        TAlbumEntry c = MakeAlbum(3);
        lib.DB.AddAlbum(c);
        // The delete writes the index file, so the copied index points at records in the update
        // file.
        lib.DB.DeleteAlbum(3); // writes the index file: its entries lead to the records
        CopyFolder(live.Path(), dir.Path());
    }
    std::string upd = ReadFileText(dir.File("Tunora.UPD"));
    // The first "BM" in the update file is the start of a's bitmap, the signature BMP data begins
    // with. Changing it leaves a picture that is not a bitmap.
    const std::size_t at = upd.find("BM");
    ASSERT_NE(at, std::string::npos);
    upd[at] = 'X';
    WriteFileText(dir.File("Tunora.UPD"), upd);
    TTestLibrary lib(dir.Path());
    // Maintain still succeeds. It stores a without its picture and with HasPicture cleared, and b
    // unchanged.
    ASSERT_TRUE(lib.DB.Maintain());
    TAlbumEntry expected = a;
    expected.Picture.Clear();
    expected.Flags &= ~AlbumFlags::HasPicture;
    EXPECT_EQ(ReadFileText(dir.File("Tunora.FDB")),
              lib.DB.HeaderImage() + RecordBytes(expected) + RecordBytes(b));
}

// Two programs on one library, here two objects: each change sees the other's before it
// writes, a reader sees them after Refresh, and one opened for reading never writes.
TEST(AlbumDB, ChangesOfAnotherProgramAreReadBeforeWriting) {
    TTempDir dir;
    TTestLibrary first(dir.Path());
    // Both objects open the same folder. Each change must first read what the other has written,
    // or one would overwrite the other.
    TTestLibrary second(dir.Path());
    TAlbumEntry one = MakeAlbum(1);
    first.DB.AddAlbum(one);
    TAlbumEntry two = MakeAlbum(2);
    second.DB.AddAlbum(two); // knew nothing of album 1 when it opened
    // second's Maintain replaces the data file. It includes album 1 only because second read
    // first's change before writing.
    ASSERT_TRUE(second.DB.Maintain());
    // first's view still dates from before the replaced data file, so it has to reread before
    // deleting album 2 and adding album 3.
    first.DB.DeleteAlbum(2); // the data file was replaced meanwhile
    TAlbumEntry three = MakeAlbum(3);
    first.DB.AddAlbum(three);

    TTestLibrary reader(dir.Path(), false);
    reader.DB.ReadOnly = true;
    reader.DB.Open();
    // Refresh returns false when nothing has changed since the reader opened.
    EXPECT_FALSE(reader.DB.Refresh());
    EXPECT_TRUE(reader.DB.AlbumExists(1));
    EXPECT_FALSE(reader.DB.AlbumExists(2));
    EXPECT_TRUE(reader.DB.AlbumExists(3));
    // A database opened with ReadOnly throws EDBAlbumError on any change instead of writing.
    EXPECT_THROW(reader.DB.DeleteAlbum(1), EDBAlbumError);

    second.DB.DeleteAlbum(1);
    EXPECT_TRUE(reader.DB.AlbumExists(1)); // what it opened stays readable
    ExpectSameAlbum(one, *reader.DB.GetAlbum(1));
    // Refresh returns true once it has picked up another program's changes; here album 1 is gone
    // and one album remains.
    EXPECT_TRUE(reader.DB.Refresh());
    EXPECT_FALSE(reader.DB.AlbumExists(1));
    EXPECT_EQ(reader.DB.AlbumCount(), 1);
    reader.DB.Close(true); // a reader never maintains
    // Even Close(true) leaves the update file, because a read-only database never merges.
    EXPECT_TRUE(FileExists(dir.File("Tunora.UPD")));
}

// A batch of changes commits once, with one commit frame; a batch left without Commit (an
// exception on its way) leaves nothing, in memory or in the files, for this program or others.
TEST(AlbumDB, ABatchCommitsOnceOrNotAtAll) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry kept = MakeAlbum(1);
    lib.DB.AddAlbum(kept);
    const std::string before = ReadFileText(lib.DB.FileName(".UPD"));
    {
        // While the batch is open, the adds go into one change that commits only when Commit is
        // called.
        TAlbumDB::TChangeBatch batch(lib.DB);
        for (std::int32_t id : {2, 3, 4}) {
            TAlbumEntry album = MakeAlbum(id);
            lib.DB.AddAlbum(album);
        }
        batch.Commit();
    }
    std::string expected = before;
    // Three record frames and then a single commit frame, not one commit per add.
    for (std::int32_t id : {2, 3, 4})
        expected += Frame(1, id, RecordBytes(MakeAlbum(id)));
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".UPD")), expected + kCommit);

    const std::string committed = ReadFileText(lib.DB.FileName(".UPD"));
    // DeleteAlbum(77) throws before Commit runs, so the batch is destroyed unfinished and its add
    // and delete are undone both in memory and in the update file.
    EXPECT_THROW(
        {
            TAlbumDB::TChangeBatch batch(lib.DB);
            TAlbumEntry album = MakeAlbum(5);
            lib.DB.AddAlbum(album);
            lib.DB.DeleteAlbum(1);
            EXPECT_TRUE(lib.DB.AlbumExists(5)); // this program sees its batch at once
            lib.DB.DeleteAlbum(77);             // no such album: the batch ends unfinished
            batch.Commit();
        },
        EDBAlbumError_AlbumDoesntExist);
    EXPECT_FALSE(lib.DB.AlbumExists(5));
    EXPECT_TRUE(lib.DB.AlbumExists(1));
    // Albums 1 to 4 remain, exactly as after the last commit.
    EXPECT_EQ(lib.DB.AlbumCount(), 4);
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".UPD")), committed);
    TAlbumEntry after = MakeAlbum(6);
    lib.DB.AddAlbum(after); // the library goes on from the last commit
    TTestLibrary other(dir.Path());
    // The other program sees albums 1 to 4 and 6, five in all, and never album 5 from the undone
    // batch.
    EXPECT_EQ(other.DB.AlbumCount(), 5);
    EXPECT_FALSE(other.DB.AlbumExists(5));
    ExpectSameAlbum(MakeAlbum(6), *other.DB.GetAlbum(6));
}

// Changes reach the index file only now and then: other programs, and this one opened again,
// read the committed changes it lacks from the update file, and never the frames of a change
// that did not finish.
TEST(AlbumDB, OtherProgramsReadTheChangesTheIndexFileLacks) {
    TTempDir dir;
    TTestLibrary writer(dir.Path());
    TAlbumEntry one = MakeAlbum(1), two = MakeAlbum(2, 4, "Two");
    writer.DB.AddAlbum(one);
    writer.DB.AddAlbum(two);
    ASSERT_TRUE(writer.DB.Maintain());
    TTestLibrary reader(dir.Path(), false);
    reader.DB.ReadOnly = true;
    reader.DB.Open();
    const std::string index = ReadFileText(dir.File("Tunora.IDX"));

    TAlbumEntry three = MakeAlbum(3, 2, "Three");
    writer.DB.AddAlbum(three);
    two.Title = "Two again";
    two.SetModified();
    writer.DB.UpdateAlbum(two);
    // Adds and updates reach only the update file; the index file stays as Maintain left it.
    EXPECT_EQ(ReadFileText(dir.File("Tunora.IDX")), index); // as Maintain left it
    writer.DB.DeleteAlbum(1);                               // a delete also writes the index file
    const std::string afterDelete = ReadFileText(dir.File("Tunora.IDX"));
    TAlbumEntry four = MakeAlbum(4);
    writer.DB.AddAlbum(four);
    EXPECT_EQ(ReadFileText(dir.File("Tunora.IDX")), afterDelete);

    // The state every reader must reach: album 1 deleted, 2 renamed, 3 and 4 added, three albums
    // in all.
    const auto expectChanges = [&](TAlbumDB& db, const char* who) {
        EXPECT_EQ(db.AlbumCount(), 3) << who;
        EXPECT_FALSE(db.AlbumExists(1)) << who;
        ExpectSameAlbum(three, *db.GetAlbum(3));
        EXPECT_EQ(db.GetAlbum(2)->Title, "Two again") << who;
        EXPECT_TRUE(db.AlbumExists(4)) << who;
    };
    // The reader opened before these changes finds them in the update file on Refresh.
    EXPECT_TRUE(reader.DB.Refresh());
    expectChanges(reader.DB, "the reader after Refresh");
    TTestLibrary fresh(dir.Path(), false);
    fresh.DB.ReadOnly = true;
    fresh.DB.Open();
    expectChanges(fresh.DB, "a new reader");

    // Frames of a change that never finished (a record without its commit frame, the half of
    // one) are not read, and the next writer cuts them off before it appends.
    const std::string upd = ReadFileText(dir.File("Tunora.UPD"));
    // A record frame with no commit frame after it is a change that never finished.
    const std::string unfinished = Frame(1, 9, RecordBytes(MakeAlbum(9)));
    // The tails cover a record without its commit, the record plus 10 bytes of a commit (less than
    // a frame header), and a removal of album 3 followed by the first 30 bytes of a record frame.
    for (const std::string& tail :
         {unfinished, unfinished + kCommit.substr(0, 10), Frame(2, 3) + unfinished.substr(0, 30)}) {
        WriteFileText(dir.File("Tunora.UPD"), upd + tail);
        TTestLibrary late(dir.Path(), false);
        late.DB.ReadOnly = true;
        late.DB.Open();
        expectChanges(late.DB, "a reader of an unfinished change");
        // A writer that opens cuts the unfinished tail off, so the update file is back to upd
        // before anything new is appended.
        TTestLibrary next(dir.Path());
        expectChanges(next.DB, "the next writer");
        EXPECT_EQ(ReadFileText(dir.File("Tunora.UPD")), upd);
    }
}

// A library whose index file holds every change itself (written before the update file held
// frames: no journal point after the entries, bare records in the update file) opens with all
// of them; its first change says where the frames start, and everyone reads both.
TEST(AlbumDB, ALibraryOfBareRecordsOpensAndTakesFrames) {
    TTempDir dir;
    TAlbumEntry one = MakeAlbum(1, 2, "One"), two = MakeAlbum(2, 3, "Two");
    {
        TTestLibrary lib(dir.Path());
        // Creates an empty library and closes it without maintaining, so the files are patched by
        // hand below.
        lib.DB.Close(false);
    }
    const std::string records = RecordBytes(one) + RecordBytes(two);
    // Half a record after them: an add that was killed before its index was written.
    WriteFileText(dir.File("Tunora.UPD"), records + RecordBytes(MakeAlbum(3)).substr(0, 25));
    std::string fdb = ReadFileText(dir.File("Tunora.FDB"));
    // Clearing NoUpdateFile makes Open read the update file at all.
    const std::int32_t unclean = HeaderOptions(dir.File("Tunora.FDB")) & ~DBOptions::NoUpdateFile;
    fdb.replace(24, 4, TBytes().I32(unclean).Str());
    WriteFileText(dir.File("Tunora.FDB"), fdb);
    // An index with no journal point after its entries. The entries give offsets into the update
    // file: 0 for album 1 and size(one) for album 2.
    WriteFileText(dir.File("Tunora.IDX"), TBytes()
                                              .Raw("Tunora DB Index File version")
                                              .I32(DatabaseVersion)
                                              .I32(2)
                                              .I32(2)
                                              .I32(IndexFlags::InUse)
                                              .I32(1)
                                              .I32(0)
                                              .I32(IndexFlags::InUse)
                                              .I32(2)
                                              .I32(std::int32_t(RecordBytes(one).size()))
                                              .Str());
    {
        // A reader opens the bare-record library before any writer has touched it and finds both
        // albums.
        TTestLibrary reader(dir.Path(), false);
        reader.DB.ReadOnly = true;
        reader.DB.Open();
        ASSERT_EQ(reader.DB.AlbumCount(), 2);
        ExpectSameAlbum(two, *reader.DB.GetAlbum(2));
    }
    TTestLibrary lib(dir.Path());
    ASSERT_EQ(lib.DB.AlbumCount(), 2);
    ExpectSameAlbum(one, *lib.DB.GetAlbum(1));
    TAlbumEntry four = MakeAlbum(4, 1, "Four");
    // The first change in this library appends frames after the bare records; from then on,
    // readers have to read both.
    lib.DB.AddAlbum(four);
    lib.DB.DeleteAlbum(1);
    TTestLibrary reader(dir.Path(), false);
    reader.DB.ReadOnly = true;
    reader.DB.Open();
    EXPECT_EQ(reader.DB.AlbumCount(), 2);
    EXPECT_FALSE(reader.DB.AlbumExists(1));
    // The half-written album 3 never appears, even after frames follow it.
    EXPECT_FALSE(reader.DB.AlbumExists(3));
    ExpectSameAlbum(two, *reader.DB.GetAlbum(2));
    ExpectSameAlbum(four, *reader.DB.GetAlbum(4));
    // Maintain merges bare records and frames alike, and the reopened data file holds both
    // surviving albums.
    EXPECT_TRUE(lib.DB.Maintain());
    lib.DB.Close(false);
    lib.DB.Open();
    EXPECT_EQ(lib.DB.AlbumCount(), 2);
    ExpectSameAlbum(four, *lib.DB.GetAlbum(4));
}

// A single change commits in the update file and is seen by other programs, after a crash too;
// the library is merged only once the update file has grown past half the data file (and past
// MaintainDueBytes), and then the merge compacts as Maintain does.
TEST(AlbumDB, MaintainIfDueMergesOnlyAGrownUpdateFile) {
    TTempDir dir;
    TAlbumEntry first = MakeAlbum(1);
    {
        TTestLibrary lib(dir.Path());
        lib.DB.AddAlbum(first);
        ASSERT_TRUE(lib.DB.Maintain());
    }
    const auto pictured = [](std::int32_t id, std::uint8_t seed) {
        TAlbumEntry album = MakeAlbum(id, 2, "Pictured " + std::to_string(id));
        album.Picture.Assign(MakeBitmap(256, 256, seed)); // about 190 KB
        album.Flags |= AlbumFlags::HasPicture;
        return album;
    };
    std::vector<TAlbumEntry> stored{first};
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry second = MakeAlbum(2, 4, "Second");
        lib.DB.AddAlbum(second);
        stored.push_back(second);
        // One small add leaves the update file far below the due point.
        EXPECT_FALSE(lib.DB.MaintainIsDue());
        // MaintainIfDue returns true without merging when nothing is due: the update file stays
        // and the header stays unclean.
        EXPECT_TRUE(lib.DB.MaintainIfDue());
        EXPECT_TRUE(FileExists(dir.File("Tunora.UPD"))); // not merged
        EXPECT_FALSE(lib.DB.Options() & DBOptions::NoUpdateFile);
        TTestLibrary reader(dir.Path(), false);
        reader.DB.ReadOnly = true;
        reader.DB.Open();
        ExpectSameAlbum(second, *reader.DB.GetAlbum(2));
        // Superseded copies count: the same album stored again and again grows the file.
        for (std::uint8_t seed = 1; !lib.DB.MaintainIsDue(); ++seed) {
            ASSERT_LT(seed, 40) << "never due";
            const std::int64_t before = FileSizeOf(dir.File("Tunora.UPD"));
            // Before each step the file is at most MaintainDueBytes. Together with the loop's
            // exit, this shows the point becomes due no later than the first step past that size.
            EXPECT_LE(before, TAlbumDB::MaintainDueBytes) << "due too late";
            TAlbumEntry album = pictured(3, seed);
            if (lib.DB.AlbumExists(3)) {
                album.SetModified();
                lib.DB.UpdateAlbum(album);
            } else {
                lib.DB.AddAlbum(album);
            }
        }
        // Keeps album 3 as the database reads it now, which is its last stored version.
        stored.push_back(*lib.DB.GetAlbum(3));
        lib.DB.Release(); // killed before anything merged
    }
    {
        TTestLibrary lib(dir.Path());
        // Whether a merge is due depends only on the files, so a reopened library sees the same
        // size and is due again.
        ASSERT_TRUE(lib.DB.MaintainIsDue()) << "due again after reopening";
        ASSERT_TRUE(lib.DB.MaintainIfDue());
        EXPECT_FALSE(FileExists(dir.File("Tunora.UPD")));
        EXPECT_TRUE(lib.DB.Options() & DBOptions::NoUpdateFile);
        std::string live = lib.DB.HeaderImage();
        for (const TAlbumEntry& album : stored) {
            const auto read = lib.DB.GetAlbum(album.ID);
            ExpectSameAlbum(album, *read);
            live += RecordBytes(*read);
        }
        // The data file is the header plus one record per live album, so the superseded copies of
        // album 3 are gone.
        EXPECT_EQ(ReadFileText(dir.File("Tunora.FDB")), live); // the superseded copies went
        EXPECT_FALSE(lib.DB.MaintainIsDue());
    }
    // Against a large data file the same growth is not due yet: half the data file first.
    {
        TTestLibrary lib(dir.Path());
        // Grows the data file to 4 x MaintainDueBytes. Maintaining whenever id is a multiple of 8
        // (16, 24 and so on) keeps the update file from becoming due on its own.
        for (std::int32_t id = 10;
             FileSizeOf(dir.File("Tunora.FDB")) < 4 * TAlbumDB::MaintainDueBytes; ++id) {
            TAlbumEntry album = pictured(id, std::uint8_t(id));
            lib.DB.AddAlbum(album);
            if (id % 8 == 0) {
                ASSERT_TRUE(lib.DB.Maintain());
            }
        }
        // After this Maintain all albums sit in the data file and the update file is empty.
        ASSERT_TRUE(lib.DB.Maintain());
        const std::int64_t data = FileSizeOf(dir.File("Tunora.FDB"));
        // The data file is at least 4 x MaintainDueBytes, so half of it is at least twice
        // MaintainDueBytes. The update file grows past MaintainDueBytes here while MaintainIsDue
        // stays false.
        for (std::uint8_t seed = 100; FileSizeOf(dir.File("Tunora.UPD")) <= data / 2; ++seed) {
            EXPECT_FALSE(lib.DB.MaintainIsDue())
                << FileSizeOf(dir.File("Tunora.UPD")) << " of " << data;
            TAlbumEntry album = pictured(3, seed);
            album.SetModified();
            lib.DB.UpdateAlbum(album);
        }
        // Only once the update file is larger than half the data file does the merge become due.
        EXPECT_TRUE(lib.DB.MaintainIsDue());
    }
}

// Rebuilding a damaged index from the data file and the update file.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace {

// A library with history: four albums merged into the data file, then, pending in the update
// file, album 2 edited, album 5 added, album 3 deleted, album 4 edited twice and album 1 moved
// to the key 10.
struct THistory {
    std::map<std::int32_t, TAlbumEntry> live;
    std::vector<std::int32_t> order; // the index's keys in order
};

THistory MakeHistory(const std::string& dir) {
    THistory h;
    TTestLibrary lib(dir);
    for (std::int32_t id = 1; id <= 4; ++id) {
        TAlbumEntry album = MakeAlbum(id, 3, "Album " + std::to_string(id));
        lib.DB.AddAlbum(album);
    }
    EXPECT_TRUE(lib.DB.Maintain());
    const auto edit = [&](std::int32_t id, const std::string& title) {
        auto album = lib.DB.GetAlbum(id);
        album->Title = title;
        album->SetModified();
        lib.DB.UpdateAlbum(*album);
    };
    edit(2, "Two, edited");
    edit(4, "Four, first edit");
    TAlbumEntry added = MakeAlbum(5, 2, "Five");
    lib.DB.AddAlbum(added);
    lib.DB.DeleteAlbum(3);
    edit(4, "Four, second edit");
    auto moved = lib.DB.GetAlbum(1);
    moved->ID = 10;
    moved->SetModified();
    lib.DB.UpdateAlbum(*moved);
    for (int i = 0; i < lib.DB.AlbumCount(); ++i) {
        const std::int32_t id = lib.DB.IndexEntry(i).ID;
        h.order.push_back(id);
        h.live.emplace(id, *lib.DB.GetAlbum(id));
    }
    EXPECT_TRUE(FileExists(lib.DB.FileName(".UPD")));
    lib.DB.Release(); // as a killed player leaves it: nothing merged
    return h;
}

std::string OpenFailure(TAlbumDB& db, bool& indexDamage) {
    try {
        db.Open();
    } catch (const std::exception& e) {
        indexDamage = TAlbumDB::IsIndexDamage(e);
        return e.what();
    }
    return "opened";
}

void ExpectLibrary(TAlbumDB& db, const THistory& h, const char* name) {
    ASSERT_EQ(db.AlbumCount(), int(h.order.size())) << name;
    for (int i = 0; i < db.AlbumCount(); ++i)
        EXPECT_EQ(db.IndexEntry(i).ID, h.order[std::size_t(i)]) << name << " entry " << i;
    for (const auto& [id, album] : h.live)
        ExpectSameAlbum(album, *db.GetAlbum(id));
    EXPECT_FALSE(db.AlbumExists(3)) << name;
    EXPECT_FALSE(db.AlbumExists(1)) << name;
}

} // namespace

TEST(IndexRebuild, AnUnreadableIndexIsRebuiltWithThePendingChanges) {
    struct TCase {
        const char* name;
        std::function<void(const std::string& idx)> damage;
    };
    const TCase cases[] = {
        {"cut short", [](const std::string& idx) { std::filesystem::resize_file(idx, 45); }},
        {"cut to nothing", [](const std::string& idx) { std::filesystem::resize_file(idx, 0); }},
        {"garbage",
         [](const std::string& idx) {
             std::string bytes;
             for (int i = 0; i < 300; ++i)
                 bytes += char((i * 37 + 11) & 0xFF);
             WriteFileText(idx, bytes);
         }},
        {"missing", [](const std::string& idx) { std::filesystem::remove(idx); }},
    };
    TTempDir source;
    const THistory history = MakeHistory(source.Path());
    for (const auto& c : cases) {
        TTempDir dir;
        CopyFolder(source.Path(), dir.Path());
        const std::string idx = dir.File("Tunora.IDX");
        c.damage(idx);
        const bool existed = FileExists(idx);
        const std::string damaged = existed ? ReadFileText(idx) : std::string();

        TTestLibrary lib(dir.Path(), false);
        bool indexDamage = false;
        EXPECT_NE(OpenFailure(lib.DB, indexDamage), "opened") << c.name;
        EXPECT_TRUE(indexDamage) << c.name;

        const TAlbumDB::TRebuildReport report = lib.DB.RebuildIndex();
        EXPECT_EQ(report.Albums, 4) << c.name;
        // Album 2 and 4 in the data file, 4's first edit, 3 deleted, 1 moved away.
        EXPECT_EQ(report.Superseded, 5) << c.name;
        EXPECT_EQ(report.UnreadableBytes, 0) << c.name;
        EXPECT_EQ(FileExists(dir.File("Tunora.IDX.damaged")), existed) << c.name;
        if (existed) {
            EXPECT_EQ(ReadFileText(dir.File("Tunora.IDX.damaged")), damaged) << c.name;
        }

        lib.DB.Open();
        ExpectLibrary(lib.DB, history, c.name);
        // The rebuilt library maintains and reopens like any other.
        EXPECT_TRUE(lib.DB.Maintain());
        lib.DB.Close(false);
        lib.DB.Open();
        ExpectLibrary(lib.DB, history, c.name);
    }
}

// A killed program can leave half a record at the end of the update file, and a rebuilt index
// says the frames start after it, so later records are appended after it: the rebuild passes
// over the torn bytes and keeps what follows.
TEST(IndexRebuild, ATornRecordInTheUpdateFileIsPassedOver) {
    TTempDir dir;
    std::size_t torn = 0;
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry a = MakeAlbum(1), b = MakeAlbum(2);
        lib.DB.AddAlbum(a);
        lib.DB.AddAlbum(b);
        lib.DB.Maintain();
        TAlbumEntry c = MakeAlbum(3, 4, "Three");
        lib.DB.AddAlbum(c);
        TMemoryStream record;
        TAlbumEntry half = MakeAlbum(99, 5, "Never finished");
        half.SaveToStream(record);
        torn = record.Data().size() / 2;
        lib.DB.Release();
        std::string upd = ReadFileText(dir.File("Tunora.UPD"));
        WriteFileText(dir.File("Tunora.UPD"), upd + record.Data().substr(0, torn));
    }
    const auto rebuild = [&](int albums) {
        std::filesystem::resize_file(dir.File("Tunora.IDX"), 50);
        TTestLibrary lib(dir.Path(), false);
        const TAlbumDB::TRebuildReport report = lib.DB.RebuildIndex();
        EXPECT_EQ(report.Albums, albums);
        EXPECT_EQ(report.UnreadableBytes, std::int64_t(torn));
    };
    rebuild(3);
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry d = MakeAlbum(4, 2, "Four");
        lib.DB.AddAlbum(d);
        lib.DB.Release();
    }
    rebuild(4);
    TTestLibrary lib(dir.Path());
    for (std::int32_t id : {1, 2, 3, 4})
        EXPECT_TRUE(lib.DB.AlbumExists(id)) << id;
    EXPECT_FALSE(lib.DB.AlbumExists(99));
    ExpectSameAlbum(MakeAlbum(4, 2, "Four"), *lib.DB.GetAlbum(4));
    ExpectSameAlbum(MakeAlbum(3, 4, "Three"), *lib.DB.GetAlbum(3));
}

// An update file beside a clean library holds changes a maintain already merged (it was
// killed before removing it): the data file alone says what the library holds.
TEST(IndexRebuild, AStaleUpdateFileOfACleanLibraryIsNotReplayed) {
    TTempDir dir;
    std::string staleUpdate;
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry a = MakeAlbum(1, 3, "Old title");
        lib.DB.AddAlbum(a);
        lib.DB.DeleteAlbum(1);
        staleUpdate = ReadFileText(dir.File("Tunora.UPD")); // the album, then its delete
        TAlbumEntry b = MakeAlbum(1, 3, "New title");
        lib.DB.AddAlbum(b);
        lib.DB.Maintain();
        lib.DB.Release();
    }
    WriteFileText(dir.File("Tunora.UPD"), staleUpdate);
    WriteFileText(dir.File("Tunora.IDX"), "not an index");
    TTestLibrary lib(dir.Path(), false);
    EXPECT_EQ(lib.DB.RebuildIndex().Albums, 1);
    lib.DB.Open();
    ASSERT_TRUE(lib.DB.AlbumExists(1));
    EXPECT_EQ(lib.DB.GetAlbum(1)->Title, "New title");
}

TEST(IndexRebuild, IsRefusedOnAnOpenOrReadOnlyLibrary) {
    TTempDir dir;
    {
        TTestLibrary lib(dir.Path());
        TAlbumEntry a = MakeAlbum(1);
        lib.DB.AddAlbum(a);
        EXPECT_THROW(lib.DB.RebuildIndex(), EDBAlbumError);
        lib.DB.Close(true);
    }
    std::filesystem::resize_file(dir.File("Tunora.IDX"), 41);
    const std::string before = ReadFileText(dir.File("Tunora.IDX"));
    TTestLibrary lib(dir.Path(), false);
    lib.DB.ReadOnly = true;
    bool indexDamage = false;
    EXPECT_NE(OpenFailure(lib.DB, indexDamage), "opened");
    EXPECT_TRUE(indexDamage);
    EXPECT_THROW(lib.DB.RebuildIndex(), EDBAlbumError);
    EXPECT_EQ(ReadFileText(dir.File("Tunora.IDX")), before);
    EXPECT_FALSE(FileExists(dir.File("Tunora.IDX.damaged")));
}

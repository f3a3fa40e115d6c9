// Start-up and shutdown of the library globals in a temporary data folder.
#include "albumdb/support/AlbumTestSupport.h"

#include "app/TunoraGlobals.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class GlobalsTest : public ::testing::Test {
protected:
    void SetUp() override { SetHomeOverride(m_dir.Path()); }
    void TearDown() override {
        FinalizeGlobals();
        SetHomeOverride("");
    }
    TTempDir m_dir;
};

} // namespace

TEST_F(GlobalsTest, MissingListsStartWithUnknownAndAreSavedAtShutdown) {
    InitializeGlobals(false);
    ASSERT_TRUE(AlbumDB && MusicCategories && Bands);
    EXPECT_EQ(CurrentAlbum, nullptr);
    ASSERT_EQ(Bands->Count(), 1);
    EXPECT_EQ(Bands->Item(0).Name, "Unknown");
    EXPECT_EQ(Bands->Item(0).ID, 50);
    EXPECT_EQ(MusicCategories->FindByName("Unknown")->ID, 50);
    EXPECT_EQ(&AlbumDB->Bands(), Bands.get());
    EXPECT_EQ(&AlbumDB->MusicCategories(), MusicCategories.get());

    std::string error;
    ASSERT_TRUE(OpenAlbumDatabase({}, &error)) << error;
    EXPECT_TRUE(FileExists(m_dir.File("Tunora.FDB")));
    EXPECT_TRUE(AlbumDB->HeaderImage()[0] == 15);
    Bands->AddName("Added");
    TAlbumEntry album = MakeAlbum(5);
    AlbumDB->AddAlbum(album); // saves the shared lists too
    TBands saved;
    saved.LoadFromFile(m_dir.File("BANDS.BND"));
    EXPECT_EQ(saved.Count(), 2);
    FinalizeGlobals();
    EXPECT_FALSE(FileExists(m_dir.File("Tunora.UPD"))); // closed and maintained
    TMusicCategories genres;
    genres.LoadFromFile(m_dir.File("MCAT.MCF"));
    EXPECT_EQ(genres.Count(), 1);

    InitializeGlobals(false);
    EXPECT_EQ(Bands->Count(), 2);
    ASSERT_TRUE(OpenAlbumDatabase());
    EXPECT_TRUE(AlbumDB->AlbumExists(5));
}

TEST_F(GlobalsTest, UnreadableArtistsFileIsKeptAside) {
    WriteFileText(m_dir.File("BANDS.BND"),
                  "Tunora DB Bands" + TBytes().I32(500).I32(70).I32(3).Str());
    InitializeGlobals(false);
    ASSERT_EQ(Bands->Count(), 1);
    EXPECT_EQ(Bands->Item(0).Name, "Unknown");
    EXPECT_EQ(Bands->Item(0).ID, 70); // keys already given out are not given again
    EXPECT_EQ(ReadFileText(m_dir.File("BANDS.BND.damaged")).size(), 27u);
}

TEST_F(GlobalsTest, OpeningFailureIsReported) {
    WriteFileText(m_dir.File("Tunora.FDB"), "short");
    WriteFileText(m_dir.File("Tunora.IDX"), "");
    InitializeGlobals(false);
    std::string error;
    EXPECT_FALSE(OpenAlbumDatabase({}, &error));
    EXPECT_EQ(error, "Bad Album Data! Tunora.FDB: the header is truncated");
    EXPECT_EQ(ReadFileText(m_dir.File("Tunora.FDB")), "short"); // never replaced
}

// However main is left, the owner finalises the globals: cached albums changed in memory are
// stored, the library is maintained and the shared lists saved.
TEST_F(GlobalsTest, TheOwnerFinalisesOnEveryWayOut) {
    {
        TGlobalsOwner globals(false);
        ASSERT_TRUE(OpenAlbumDatabase());
        TAlbumEntry album = MakeAlbum(5);
        AlbumDB->AddAlbum(album);
    }
    try {
        TGlobalsOwner globals(false);
        ASSERT_TRUE(OpenAlbumDatabase());
        ASSERT_TRUE(AlbumDB->CacheAlbum(5));
        AlbumDB->CachedAlbum(0).Title = "Changed before the failure";
        AlbumDB->CachedAlbum(0).SetFlag(AlbumFlags::Modified, true);
        Bands->AddName("Added before the failure");
        throw std::runtime_error("failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(AlbumDB, nullptr);
    EXPECT_FALSE(FileExists(m_dir.File("Tunora.UPD"))); // maintained
    TBands bands;
    bands.LoadFromFile(m_dir.File("BANDS.BND"));
    EXPECT_NE(bands.FindByName("Added before the failure"), nullptr);

    InitializeGlobals(false, TLibraryAccess::ReadOnly);
    ASSERT_TRUE(OpenAlbumDatabase());
    EXPECT_EQ(AlbumDB->GetAlbum(5)->Title, "Changed before the failure");
}

// Two programs that each add artists: all of them are in the file afterwards, each under a
// key of its own. The other program shares the files as every program does: through a
// library object of its own.
TEST_F(GlobalsTest, ListsChangedByTwoProgramsKeepBothChanges) {
    TBands first;
    first.AddName("Unknown");
    first.SaveToFile(m_dir.File("BANDS.BND"));
    InitializeGlobals(false);
    ASSERT_TRUE(OpenAlbumDatabase());
    TMusicCategories otherGenres;
    TBands other;
    TAlbumDB otherDB;
    otherDB.SetMusicCategories(&otherGenres);
    otherDB.SetBands(&other);
    otherDB.SharedBandsFileName = m_dir.File("BANDS.BND");
    otherDB.Directory = m_dir.Path();
    otherDB.SetName("Tunora");
    otherDB.LoadSharedLists();
    EXPECT_EQ(other.Count(), 1);
    Bands->AddName("Ours");
    other.AddName("Theirs"); // added while this program holds the list in memory
    other.AddName("Also theirs");
    Bands->AddName("Ours too");
    FinalizeGlobals();
    TBands saved;
    saved.LoadFromFile(m_dir.File("BANDS.BND"));
    std::set<std::int32_t> keys;
    for (const char* name : {"Unknown", "Ours", "Theirs", "Also theirs", "Ours too"}) {
        const TBandEntry* entry = saved.FindByName(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_TRUE(keys.insert(entry->ID).second) << name << " shares key " << entry->ID;
    }
    EXPECT_EQ(saved.Count(), 5);
}

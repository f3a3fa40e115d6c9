// Start-up and shutdown of the library globals in a temporary data folder.
#include "albumdb/support/AlbumTestSupport.h"

#include "app/TunoraGlobals.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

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

// Fix, picture removal and reference counting over a whole library.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct TProgressLog {
    std::vector<std::pair<int, int>> calls;
    TAlbumDB::TProgressEvent Handler() {
        return [this](TAlbumDB&, int position, int total) { calls.emplace_back(position, total); };
    }
};

} // namespace

TEST(Maintenance, FixWithoutDanglingReferencesStoresNothing) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(1); // artists 51 and 52, genre 50: all present
    lib.DB.AddAlbum(a);
    lib.DB.Maintain();
    EXPECT_EQ(lib.DB.FixDatabase(3), 0);
    EXPECT_TRUE(lib.DB.Options() & DBOptions::NoUpdateFile);
    EXPECT_FALSE(FileExists(lib.DB.FileName(".UPD")));
}

TEST(Maintenance, FixResetsArtistsAndGenresAndStoresEachAlbumOnce) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    const std::int32_t gone = lib.Bands.AddName("Gone")->ID;
    std::vector<TAlbumEntry> albums;
    for (int id = 1; id <= 5; ++id)
        albums.push_back(MakeAlbum(id, 3));
    // Entries 1 and 3 (0-based) carry dangling references.
    albums[1].ArtistID = gone;
    albums[1].Tracks.Track(1).ArtistID = gone;
    albums[1].Tracks.Track(3).ArtistID = gone;
    albums[3].GenreID = 999;
    for (auto& album : albums)
        lib.DB.AddAlbum(album);
    lib.DB.Maintain();
    lib.Bands.Delete(gone);
    EXPECT_EQ(lib.DB.CountReferences(1, gone, -1), 3);

    TProgressLog progress;
    lib.DB.OnFixProgress = progress.Handler();
    EXPECT_EQ(lib.DB.FixDatabase(1), 3); // genres not asked for
    EXPECT_EQ(progress.calls.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(progress.calls[std::size_t(i)], std::make_pair(i + 1, 5));
    // Album 2 alone was stored (one record in the update file, in one change: the frames of
    // its old entry's removal, of the record and of the commit), and moved to the end.
    TMemoryStream record;
    TAlbumEntry fixed = *lib.DB.GetAlbum(2);
    fixed.SaveToStream(record);
    EXPECT_EQ(FileSizeOf(lib.DB.FileName(".UPD")), std::int64_t(record.Data().size()) + 3 * 20);
    EXPECT_EQ(lib.DB.IndexEntry(4).ID, 2);
    EXPECT_EQ(fixed.ArtistID, -1);
    EXPECT_EQ(fixed.Tracks.Track(1).ArtistID, -1);
    EXPECT_EQ(fixed.Tracks.Track(2).ArtistID, 52);
    EXPECT_FALSE(lib.DB.Options() & DBOptions::NoUpdateFile);

    progress.calls.clear();
    EXPECT_EQ(lib.DB.FixDatabase(3), 1); // now the genre of album 4
    EXPECT_EQ(progress.calls.size(), 5u);
    EXPECT_EQ(lib.DB.GetAlbum(4)->GenreID, -1);
    // Every album was visited exactly once although two moved during the passes.
    std::vector<int> ids;
    for (int i = 0; i < lib.DB.AlbumCount(); ++i)
        ids.push_back(lib.DB.IndexEntry(i).ID);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 5, 2, 4}));
    EXPECT_EQ(lib.DB.FixDatabase(3), 0);
}

TEST(Maintenance, CountReferences) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    TAlbumEntry a = MakeAlbum(1, 3), b = MakeAlbum(2, 2);
    b.Tracks.Track(1).ArtistID = 77; // names a deleted artist
    lib.DB.AddAlbum(a);
    lib.DB.AddAlbum(b);
    EXPECT_EQ(lib.DB.CountReferences(1, 51, -1), 2);
    EXPECT_EQ(lib.DB.CountReferences(1, 52, -1), 2); // track 2 of each
    EXPECT_EQ(lib.DB.CountReferences(2, -1, 50), 2);
    EXPECT_EQ(lib.DB.CountReferences(3, 51, 50), 4);
    EXPECT_EQ(lib.DB.CountReferences(1, 60, -1), 0);
    EXPECT_EQ(lib.DB.CountReferences(2, 51, -1), 0); // artists not asked for
}

TEST(Maintenance, RemovePicturesThenMaintainShrinksTheDataFile) {
    TTempDir dir;
    TTestLibrary lib(dir.Path());
    const std::string picture = MakeBitmap(40, 40, 0xAB);
    for (int id = 1; id <= 5; ++id) {
        TAlbumEntry album = MakeAlbum(id);
        if (id == 2 || id == 4) {
            album.Picture.Assign(picture);
            album.Flags |= AlbumFlags::HasPicture;
        }
        lib.DB.AddAlbum(album);
    }
    lib.DB.Maintain();
    const auto before = FileSizeOf(lib.DB.FileName(".FDB"));
    EXPECT_NE(ReadFileText(lib.DB.FileName(".FDB")).find(picture), std::string::npos);
    TProgressLog progress;
    lib.DB.OnRemovePicturesProgress = progress.Handler();
    EXPECT_EQ(lib.DB.RemovePictures(0), 0);
    EXPECT_EQ(lib.DB.RemovePictures(1), 2);
    EXPECT_EQ(progress.calls.size(), 10u);
    EXPECT_EQ(progress.calls.back(), std::make_pair(5, 5));
    EXPECT_TRUE(lib.DB.Maintain());
    EXPECT_EQ(ReadFileText(lib.DB.FileName(".FDB")).find(picture), std::string::npos);
    EXPECT_EQ(FileSizeOf(lib.DB.FileName(".FDB")), before - 2 * std::int64_t(picture.size() + 4));
    EXPECT_FALSE(lib.DB.GetAlbum(2)->HasFlag(AlbumFlags::HasPicture));
    EXPECT_EQ(lib.DB.AlbumCount(), 5);
}

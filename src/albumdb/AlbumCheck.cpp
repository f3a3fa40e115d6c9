#include "albumdb/AlbumCheck.h"

#include "albumdb/AlbumDB.h"

#include <set>

std::vector<TIntegrityProblem>
CheckIntegrity(TAlbumDB& db, const std::function<void(int position, int total)>& progress) {
    db.CheckOpened();
    std::vector<TIntegrityProblem> problems;
    const auto report = [&](std::int32_t id, std::string text) {
        problems.push_back({id, std::move(text)});
    };
    const TBands& bands = db.Bands();
    const TMusicCategories& genres = db.MusicCategories();
    std::set<std::int32_t> seen;
    const int total = db.AlbumCount();
    for (int i = 0; i < total; ++i) {
        const TIndexEntry entry = db.IndexEntry(i);
        if (progress)
            progress(i + 1, total);
        if (!entry.Live())
            continue;
        if (!seen.insert(entry.ID).second) {
            report(entry.ID, "listed more than once in the index");
            continue;
        }
        std::unique_ptr<TAlbumEntry> album;
        try {
            album = db.GetAlbum(entry.ID);
        } catch (const std::exception& e) {
            report(entry.ID, e.what());
            continue;
        }
        if (album->ArtistID != -1 && !bands.FindByID(album->ArtistID))
            report(entry.ID,
                   "names artist " + std::to_string(album->ArtistID) + ", which does not exist");
        if (album->GenreID != -1 && !genres.FindByID(album->GenreID))
            report(entry.ID, "names music genre " + std::to_string(album->GenreID) +
                                 ", which does not exist");
        for (int n = 1; n <= album->Tracks.Count(); ++n) {
            const std::int32_t artist = album->Tracks.Track(n).ArtistID;
            if (artist != -1 && !bands.FindByID(artist))
                report(entry.ID, "track " + std::to_string(n) + " names artist " +
                                     std::to_string(artist) + ", which does not exist");
        }
    }
    return problems;
}

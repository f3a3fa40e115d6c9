/*
 * Reads through an open album database and returns the problems found as a list, leaving the
 * database as it is. CheckList goes once over the artists list and once over the genres list, and
 * each of its findings is flagged as a list problem with album key 0. CheckIntegrity then walks
 * the index in order. It skips dead entries and keys already seen, and reads each remaining album
 * in full. It looks up the album's artist, its genre and each track's artist in those same lists.
 * A failed read becomes a problem too, and the walk goes on to the next entry.
 */
#include "albumdb/AlbumCheck.h"

#include "albumdb/AlbumDB.h"

#include <map>
#include <set>

namespace {

// Keys given to two entries, names given twice (ignoring case) and keys that the list would
// give again: what lists merged without care leave behind.
template <class TList>
void CheckList(const TList& list, const std::string& what,
               std::vector<TIntegrityProblem>& problems) {
    // Problems of the lists carry album key 0 and InLists set, which tells them apart from album
    // problems.
    const auto report = [&](std::string text) {
        problems.push_back({0, "the " + what + " list " + std::move(text), true});
    };
    // keys keeps the first name given to each key, and names keeps the first key of each
    // case-folded name, so a clash can name both entries.
    std::map<std::int32_t, std::string> keys;
    std::map<std::string, std::int32_t> names;
    for (int i = 0; i < list.Count(); ++i) {
        const auto& entry = list.Item(i);
        // emplace keeps the first entry. For (5, "Abba") followed by (5, "Queen"), the second is
        // reported as giving key 5 to both "Abba" and "Queen". One entry can draw up to three
        // reports.
        const auto [key, newKey] = keys.emplace(entry.ID, entry.Name);
        if (!newKey)
            report("gives key " + std::to_string(entry.ID) + " to both \"" + key->second +
                   "\" and \"" + entry.Name + "\"");
        const auto [name, newName] = names.emplace(FoldCase(entry.Name), entry.ID);
        if (!newName)
            report("holds \"" + entry.Name + "\" twice, as " + std::to_string(name->second) +
                   " and " + std::to_string(entry.ID));
        // NextID is the key the list would hand out next, so an entry at or above it would collide
        // later. With NextID 10, an entry keyed 12 is reported.
        if (entry.ID >= list.NextID)
            report("would give key " + std::to_string(entry.ID) + " of \"" + entry.Name +
                   "\" again (next key " + std::to_string(list.NextID) + ")");
    }
}

} // namespace

std::vector<TIntegrityProblem>
CheckIntegrity(TAlbumDB& db, const std::function<void(int position, int total)>& progress) {
    // Throws when the database is not open, before anything is read.
    db.CheckOpened();
    std::vector<TIntegrityProblem> problems;
    const auto report = [&](std::int32_t id, std::string text) {
        problems.push_back({id, std::move(text)});
    };
    const TBands& bands = db.Bands();
    const TMusicCategories& genres = db.MusicCategories();
    CheckList(bands, "artists", problems);
    CheckList(genres, "music genres", problems);
    // A key seen twice in the index is reported once for each later copy, and that copy is not
    // read again.
    std::set<std::int32_t> seen;
    const int total = db.AlbumCount();
    for (int i = 0; i < total; ++i) {
        const TIndexEntry entry = db.IndexEntry(i);
        // Called before dead entries are skipped, so progress runs through every position from 1
        // to total.
        if (progress)
            progress(i + 1, total);
        if (!entry.Live())
            continue;
        if (!seen.insert(entry.ID).second) {
            report(entry.ID, "listed more than once in the index");
            continue;
        }
        std::unique_ptr<TAlbumEntry> album;
        // A record that fails to read becomes a problem carrying the exception's text, and the
        // check moves on.
        try {
            album = db.GetAlbum(entry.ID);
        } catch (const std::exception& e) {
            report(entry.ID, e.what());
            continue;
        }
        // -1 means the album names no artist; the genre check below follows the same rule.
        if (album->ArtistID != -1 && !bands.FindByID(album->ArtistID))
            report(entry.ID,
                   "names artist " + std::to_string(album->ArtistID) + ", which does not exist");
        if (album->GenreID != -1 && !genres.FindByID(album->GenreID))
            report(entry.ID, "names music genre " + std::to_string(album->GenreID) +
                                 ", which does not exist");
        // Tracks are numbered from 1 to Count inclusive.
        for (int n = 1; n <= album->Tracks.Count(); ++n) {
            const std::int32_t artist = album->Tracks.Track(n).ArtistID;
            if (artist != -1 && !bands.FindByID(artist))
                report(entry.ID, "track " + std::to_string(n) + " names artist " +
                                     std::to_string(artist) + ", which does not exist");
        }
    }
    return problems;
}

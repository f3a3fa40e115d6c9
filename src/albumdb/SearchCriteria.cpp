/*
 * Turns the search dialog's criteria into queries for TAlbumDB::Search, runs them, and builds the
 * sorted artist and genre choices. BuildSearchRequest appends one mask, flag and parameter per
 * checked criterion. RunSearch calls it once, or once per combination of keys when a chosen artist
 * or genre is the "Unknown" entry. In that case the results are merged and put back into index
 * order. Exceptions from Search are caught and reported as a false result.
 */
#include "albumdb/SearchCriteria.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/CategoriesAndBands.h"
#include "albumdb/DiscEditor.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Ordering of names with a to z folded to upper case, every other byte as it is.
bool NameLess(const std::string& a, const std::string& b) {
    // Only ASCII a to z are folded; bytes of UTF-8 sequences compare as unsigned values above
    // every ASCII letter, so "apple" sorts before "Banana".
    const auto fold = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

template <class TList> std::vector<TSearchChoice> ChoicesOf(const TList& list) {
    std::vector<TSearchChoice> choices;
    choices.reserve(std::size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        choices.push_back({list.Item(i).Name, list.Item(i).ID});
    // stable_sort keeps names equal under folding, such as "abba" and "ABBA", in the list's own
    // order.
    std::stable_sort(
        choices.begin(), choices.end(),
        [](const TSearchChoice& a, const TSearchChoice& b) { return NameLess(a.Name, b.Name); });
    return choices;
}

void Add(TSearchRequest& request, std::int32_t bits, std::int32_t flags,
         TSearchParameter parameter) {
    // Bits are ORed, so Tracks, shared by artist and track name, is set once, while Flags and
    // Parameters grow by one entry each and stay aligned by position.
    request.Mask |= bits;
    request.Flags.push_back(flags);
    request.Parameters.push_back(std::move(parameter));
}

// The keys a chosen entry stands for: its own, and -1 (none) when it is the "Unknown" entry.
template <class TList> std::vector<std::int32_t> KeysOf(const TList& list, std::int32_t key) {
    // A key whose entry is named "Unknown" in any letter case gives {key, -1}; a key with no entry
    // gives just {key}.
    const auto* entry = list.FindByID(key);
    if (entry && SameText(entry->Name, UnknownName))
        return {key, -1};
    return {key};
}

} // namespace

std::vector<TSearchChoice> SearchChoices(const TBands& bands) {
    return ChoicesOf(bands);
}

std::vector<TSearchChoice> SearchChoices(const TMusicCategories& genres) {
    return ChoicesOf(genres);
}

TSearchRequest BuildSearchRequest(const TSearchCriteria& c) {
    TSearchRequest request;
    request.Operator = c.UseAnd ? SearchOperator::And : SearchOperator::Or;
    if (c.UseAlbumName)
        Add(request, SearchMask::AlbumTitle, MatchFlag::Contains, c.AlbumName);
    if (c.UseGenre && c.Genre)
        Add(request, SearchMask::Genre, MatchFlag::NumberEqual, *c.Genre);
    if (c.UseRate)
        Add(request, SearchMask::Rate, c.RateAbove ? MatchFlag::Above : MatchFlag::Below,
            std::clamp(c.Rate, TSearchCriteria::MinRate, TSearchCriteria::MaxRate));
    if (c.UseArtist && c.Artist)
        Add(request, SearchMask::AlbumArtist | SearchMask::Tracks, MatchFlag::NumberEqual,
            *c.Artist);
    if (c.UseTrackName)
        Add(request, SearchMask::Tracks | SearchMask::TrackTitle, MatchFlag::Contains, c.TrackName);
    return request;
}

bool RunSearch(TAlbumDB& db, const TSearchCriteria& criteria, std::vector<std::int32_t>& results) {
    results.clear();
    // One search per combination of the keys the chosen artist and genre stand for; nearly
    // always just one.
    const std::vector<std::int32_t> artists = criteria.UseArtist && criteria.Artist
                                                  ? KeysOf(db.Bands(), *criteria.Artist)
                                                  : std::vector<std::int32_t>{0};
    const std::vector<std::int32_t> genres = criteria.UseGenre && criteria.Genre
                                                 ? KeysOf(db.MusicCategories(), *criteria.Genre)
                                                 : std::vector<std::int32_t>{0};
    // With one key each, the criteria are searched as given, straight into results.
    if (artists.size() == 1 && genres.size() == 1) {
        const TSearchRequest request = BuildSearchRequest(criteria);
        try {
            db.Search(request.Mask, request.Operator, results, request.Flags, request.Parameters);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    // The union of the searches, put back into index order.
    std::unordered_set<std::int32_t> found;
    // whole turns false at the first failing search; whatever part holds then is still merged.
    bool whole = true;
    for (std::int32_t artist : artists)
        for (std::int32_t genre : genres) {
            // This break leaves only the inner loop; each later outer pass breaks at once.
            if (!whole)
                break;
            // Each combination copies the criteria and overwrites both keys: artist 7 named
            // "Unknown" with genre 3 gives the searches (7, 3) and (-1, 3).
            TSearchCriteria one = criteria;
            one.Artist = artist;
            one.Genre = genre;
            const TSearchRequest request = BuildSearchRequest(one);
            std::vector<std::int32_t> part;
            try {
                db.Search(request.Mask, request.Operator, part, request.Flags, request.Parameters);
            } catch (const std::exception&) {
                whole = false;
            }
            found.insert(part.begin(), part.end());
        }
    // Walking the index yields index order whatever order the searches found albums in. Only live
    // entries whose ID was found are kept, and the walk is skipped when nothing was found.
    for (int i = 0; i < db.AlbumCount() && !found.empty(); ++i) {
        const TIndexEntry& entry = db.IndexEntry(i);
        if (entry.Live() && found.count(entry.ID))
            results.push_back(entry.ID);
    }
    // False when any search failed; results then hold the albums found before it.
    return whole;
}

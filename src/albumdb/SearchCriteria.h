// The "Search for" dialog's five criteria and the library search query they make.
#pragma once

#include "albumdb/AlbumRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TAlbumDB;
class TBands;
class TMusicCategories;

// One item of the dialog's artist or genre box.
struct TSearchChoice {
    std::string Name;
    std::int32_t ID = 0;
};

// Every artist or genre, sorted by name with a to z compared regardless of case (equal names
// keep the list's order), as the dialog's sorted boxes list them.
std::vector<TSearchChoice> SearchChoices(const TBands& bands);
std::vector<TSearchChoice> SearchChoices(const TMusicCategories& genres);

// What the dialog shows. A criterion takes part when its "Use" box is checked; the artist and
// the genre only when the box's text is one of its items (their keys are then set).
struct TSearchCriteria {
    static constexpr int MinRate = 0, MaxRate = 100, DefaultRate = 75;

    bool UseAlbumName = false;
    std::string AlbumName;
    bool UseGenre = false;
    std::optional<std::int32_t> Genre;
    bool UseRate = false;
    int Rate = DefaultRate;
    bool RateAbove = true; // "Above", else "Below"
    bool UseArtist = false;
    std::optional<std::int32_t> Artist;
    bool UseTrackName = false;
    std::string TrackName;
    bool UseAnd = false; // "Use AND", else "Use OR"
};

// A query for TAlbumDB::Search.
struct TSearchRequest {
    std::int32_t Mask = 0;
    std::int32_t Operator = SearchOperator::Or;
    TMatchFlags Flags;
    TSearchParameters Parameters;
};

// The query of the checked criteria, their parameters in the order album name, genre, rate,
// artist, track name (the order the search evaluates the fields in).
TSearchRequest BuildSearchRequest(const TSearchCriteria& criteria);

// Searches db for the criteria into results (emptied first), in index order. An artist or genre
// named "Unknown" also finds the albums that have none, which the library shows under that
// name. A search that fails (a damaged record) ends quietly with the albums found so far:
// false then.
bool RunSearch(TAlbumDB& db, const TSearchCriteria& criteria, std::vector<std::int32_t>& results);

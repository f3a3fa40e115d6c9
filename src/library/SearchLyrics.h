// The lyrics search: the address of a lyrics site's query for an artist, an album and a song,
// which the desktop's web browser opens.
#pragma once

#include <string>

class TAlbumEntry;
class TBands;
class TRegSettings;

// The three fields of the search.
struct TLyricsFields {
    std::string Artist, Album, Song;
};

// The fields for the album in the drive: the artist's name when the album has a known one
// (not "Unknown"), the album's title and the title of track (1-based; none outside the
// album's tracks).
TLyricsFields LyricsFieldsOf(const TAlbumEntry& album, const TBands& bands, int track);

// The query base a setting's value stands for: an http or https address as it is, a host name
// (optionally with a port) as "http://HOST/query/normal?". An empty value, another kind of
// address or one with blanks or control characters gives DefaultLyricsQueryBase.
std::string LyricsQueryBaseOf(const std::string& value);
// The query base of the settings ("LyricsQueryBase" in section "Settings").
std::string LyricsQueryBase(TRegSettings& settings);

// The query's address: the base, then "artist=", "album=" and "song=" with each field that
// is not empty once trimmed, joined by "&". In a value a blank becomes "+"; the characters
// that would end or split the value ("&", "=", "+", "#", "%"), control characters and letters
// beyond ASCII (as UTF-8) are percent-encoded, everything else is kept. Empty when every
// field is empty.
std::string LyricsSearchAddress(const std::string& base, const TLyricsFields& fields);

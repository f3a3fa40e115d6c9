/*
 * Builds the address of a lyrics search for an album. LyricsFieldsOf picks the artist, album and
 * song texts, and LyricsQueryBase turns the stored setting into a query base. LyricsSearchAddress
 * then appends the non-empty fields to that base as form-encoded parameters.
 */
#include "library/SearchLyrics.h"

#include "albumdb/CategoriesAndBands.h"
#include "albumdb/DiscEditor.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"

#include <QByteArray>
#include <QString>

#include <cctype>
#include <string_view>
#include <utility>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Form encoding: a blank becomes "+", and bytes outside printable ASCII plus & = + # % become %XX
// with upper-case hex, so "R&B 2" gives "R%26B+2"; other characters such as "/" or "?" pass
// through.
void AppendEncoded(std::string& out, const std::string& value) {
    static const char* const hex = "0123456789ABCDEF";
    const auto escape = [&](unsigned char c) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (c >= 0x80 || c < 0x20 || c == 0x7F || c == '&' || c == '=' || c == '+' ||
                   c == '#' || c == '%') {
            escape(c);
        } else {
            out += ch;
        }
    }
}

} // namespace

TLyricsFields LyricsFieldsOf(const TAlbumEntry& album, const TBands& bands, int track) {
    TLyricsFields fields;
    // The artists list's "Unknown" entry names no artist either.
    if (album.ArtistID != -1)
        if (const TBandEntry* band = bands.FindByID(album.ArtistID))
            if (!SameText(band->Name, UnknownName))
                fields.Artist = band->Name;
    fields.Album = album.Title;
    // Tracks count from 1; a track outside 1 to Count leaves the song empty, so it is left out of
    // the address.
    if (track >= 1 && track <= album.Tracks.Count())
        fields.Song = album.Tracks.Track(track).Title;
    return fields;
}

std::string LyricsQueryBaseOf(const std::string& value) {
    const std::string base = Trim(value);
    // An empty setting, or one with blanks or control characters anywhere, falls back to the
    // default base.
    if (base.empty())
        return DefaultLyricsQueryBase;
    for (char ch : base)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F)
            return DefaultLyricsQueryBase;
    for (std::string_view scheme : {"http://", "https://"})
        if (StartsWithNoCase(base, scheme))
            return base.size() > scheme.size() ? base : DefaultLyricsQueryBase;
    // A host name, with a port at most: letters, digits, dots, hyphens and colons.
    for (char ch : base)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != ':')
            return DefaultLyricsQueryBase;
    return "http://" + base + "/query/normal?";
}

std::string LyricsQueryBase(TRegSettings& settings) {
    return LyricsQueryBaseOf(settings.Read(Setting::LyricsQueryBase));
}

std::string LyricsSearchAddress(const std::string& base, const TLyricsFields& fields) {
    const std::pair<const char*, std::string> parameters[] = {
        {"artist=", Trim(fields.Artist)},
        {"album=", Trim(fields.Album)},
        {"song=", Trim(fields.Song)},
    };
    std::string address = base;
    bool any = false;
    for (const auto& [name, value] : parameters) {
        if (value.empty())
            continue;
        // The first parameter is joined with "?" when the base has no query yet or with "&" when
        // it has one, unless the base already ends in either; later parameters always use "&".
        if (any)
            address += '&';
        else if (!address.empty() && address.back() != '?' && address.back() != '&')
            address += address.find('?') == std::string::npos ? '?' : '&';
        any = true;
        address += name;
        AppendEncoded(address, value);
    }
    // With no field to search, the result is empty rather than the bare base.
    return any ? address : std::string();
}

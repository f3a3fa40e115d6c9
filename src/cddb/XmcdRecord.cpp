#include "cddb/XmcdRecord.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "foundation/Version.h"

#include <cstdio>

const TStringList CddbCategories = {"blues", "classical", "country", "data", "folk",      "jazz",
                                    "misc",  "newage",    "reggae",  "rock", "soundtrack"};

namespace {

struct TCategoryName {
    const char* Category;
    const char* Genre;
};

// The categories whose genre is the category with a capital first letter.
constexpr TCategoryName CapitalisedCategories[] = {
    {"blues", "Blues"},     {"classical", "Classical"},
    {"country", "Country"}, {"folk", "Folk"},
    {"jazz", "Jazz"},       {"reggae", "Reggae"},
    {"rock", "Rock"},       {"soundtrack", "Soundtrack"},
};

bool Contains(const std::string& line, const char* key) {
    return line.find(key) != std::string::npos;
}

std::string ValueOf(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// A line break inside a one-line field would cut the record into lines that are not
// keyword lines; it is written as the escape the reader turns back into a line break.
std::string WithoutLineBreaks(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string result;
    result.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            result += "\\n";
        } else {
            result += c;
        }
    }
    return result;
}

void Append(TStringList& lines, TStringList more) {
    for (auto& line : more)
        lines.push_back(std::move(line));
}

// Reading past the last line of a record ends the parse.
struct EEndOfRecord {};

class TRecordCursor {
public:
    explicit TRecordCursor(const TStringList& lines) : m_lines(lines) {}
    const std::string& Line() const {
        if (m_index >= m_lines.size())
            throw EEndOfRecord();
        return m_lines[m_index];
    }
    bool AtLast() const { return m_index + 1 >= m_lines.size(); }
    void Next() { ++m_index; }
    bool LineContains(const char* key) const { return Contains(Line(), key); }
    void SkipTo(const char* key) {
        while (!LineContains(key))
            Next();
    }
    // The values of the consecutive lines containing key, concatenated, each unescaped first
    // when asked. The record may end after them; it must not end before them.
    std::string JoinedValues(const std::string& key, bool unescapeEach = false) {
        Line();
        std::string joined;
        while (m_index < m_lines.size() && Contains(m_lines[m_index], key.c_str())) {
            const std::string value = ValueOf(m_lines[m_index]);
            joined += unescapeEach ? UnescapeLine(value) : value;
            Next();
        }
        return joined;
    }

private:
    const TStringList& m_lines;
    std::size_t m_index = 0;
};

std::uint8_t RevisionFrom(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 > line.size())
        return 0;
    long long value = 0;
    if (!TryStrToInt(Trim(line.substr(colon + 2)), value) || value < 0 || value > 255)
        return 0;
    return static_cast<std::uint8_t>(value);
}

void ParseRecord(const TStringList& lines, TAlbumEntry& album, TBands& bands,
                 TMusicCategories& genres) {
    TRecordCursor cursor(lines);

    // Revision comment.
    cursor.Next();
    while (cursor.Line().starts_with("#") && !cursor.LineContains("Revision"))
        cursor.Next();
    album.Revision = cursor.LineContains("Revision") ? RevisionFrom(cursor.Line()) : 1;

    // The disc identifier is not read.
    while (cursor.LineContains("DISCID"))
        cursor.Next();
    cursor.SkipTo("DTITLE");

    // Artist and title: the joined DTITLE lines, split at the first "/".
    const std::string dtitle = cursor.JoinedValues("DTITLE");
    std::string artist, title;
    const std::size_t slash = dtitle.find('/');
    if (slash == std::string::npos) {
        artist = Trim(UnescapeLine(dtitle));
    } else {
        artist = Trim(UnescapeLine(dtitle.substr(0, slash)));
        title = Trim(UnescapeLine(dtitle.substr(slash + 1)));
    }
    TBandEntry* band = bands.FindByName(artist);
    if (!band && !artist.empty())
        band = bands.AddName(artist);
    if (title.empty())
        title = artist;
    album.Title = title;
    if (band)
        album.ArtistID = band->ID;

    // Track titles: the cursor only moves forward, so "TTITLE1" is not confused with
    // "TTITLE10".
    cursor.SkipTo("TTITLE");
    for (int n = 1; n <= album.TrackCount; ++n) {
        const std::string key = "TTITLE" + std::to_string(n - 1);
        const std::string trackTitle = cursor.JoinedValues(key, true);
        if (n <= album.Tracks.Count())
            album.Tracks.Track(n).Title = trackTitle;
    }

    cursor.SkipTo("EXTD");
    album.ExtendedData = UnescapeLine(cursor.JoinedValues("EXTD"));

    for (int n = 1; n <= album.TrackCount; ++n) {
        const std::string text = UnescapeLine(cursor.JoinedValues("EXTT" + std::to_string(n - 1)));
        if (n <= album.Tracks.Count())
            album.Tracks.Track(n).ExtendedData = text;
    }

    // The category line the query threads append.
    while (!cursor.AtLast() && !cursor.LineContains("#$CATEGORY"))
        cursor.Next();
    if (cursor.LineContains("#$CATEGORY")) {
        const std::string genreName = CategoryToGenre(ValueOf(cursor.Line()));
        if (!genreName.empty()) {
            TMusicCategoryEntry* genre = genres.FindByName(genreName);
            if (!genre)
                genre = genres.AddName(genreName);
            if (genre)
                album.GenreID = genre->ID;
        }
    }
}

} // namespace

std::string CategoryToGenre(const std::string& category) {
    for (const auto& entry : CapitalisedCategories)
        if (category == entry.Category)
            return entry.Genre;
    if (category == "newage")
        return "New Age";
    if (category == "misc")
        return "Other";
    if (category == "data")
        return "Unknown";
    return category;
}

std::string GenreToCategory(const std::string& genre) {
    for (const auto& entry : CapitalisedCategories)
        if (genre == entry.Genre)
            return entry.Category;
    if (genre == "Rock & Roll")
        return "rock";
    if (genre == "New Age")
        return "newage";
    return "misc";
}

TStringList RecordTextToLines(const std::string& text) {
    TStringList lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > pos && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(pos, end - pos));
        pos = next;
    }
    return lines;
}

TStringList SplitXmcdField(const std::string& keyword, const std::string& value) {
    const std::size_t total = value.size() + keyword.size() + 3;
    if (total < 75)
        return {keyword + "=" + value};
    constexpr std::size_t PieceLength = 65;
    TStringList lines;
    const std::size_t pieces = total / PieceLength + 1;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t start = k * PieceLength;
        if (start >= value.size())
            break;
        const std::string piece = value.substr(start, PieceLength);
        if (piece.find_first_not_of(' ') == std::string::npos)
            continue;
        lines.push_back(keyword + "=" + piece);
    }
    return lines;
}

std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album, const TBands& bands) {
    return BuildXmcdRecord(album, [&bands](std::int32_t id) -> const std::string* {
        const TBandEntry* band = bands.FindByID(id);
        return band ? &band->Name : nullptr;
    });
}

std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album,
                                           const TArtistLookup& artistName) {
    if (!album.HasFlag(AlbumFlags::HasTOC) ||
        album.TOC.size() < static_cast<std::size_t>(album.TrackCount) + 1)
        return std::nullopt;

    TStringList lines;
    lines.reserve(20 + 3 * std::size_t(album.TrackCount));
    lines.emplace_back("# xmcd CD database file");
    lines.emplace_back("# Copyright (C) KYTSoft. Record written by Tunora.");
    lines.emplace_back("#");
    lines.emplace_back("# Track frame offsets:");
    for (int i = 0; i < album.TrackCount; ++i)
        lines.push_back("#\t" + std::to_string(album.TOC[std::size_t(i)]));
    lines.emplace_back("#");
    lines.push_back("# Disc length: " + std::to_string(album.TOC[album.TrackCount]) + " seconds");
    lines.emplace_back("#");
    lines.push_back("# Revision: " + std::to_string(album.Revision));
    lines.push_back("# Submitted via: Tunora " + std::string(ProgramVersion.Version));
    lines.emplace_back("#");

    char discId[16];
    std::snprintf(discId, sizeof discId, "%08x", static_cast<std::uint32_t>(album.DiscID));
    lines.push_back(std::string("DISCID=") + discId);

    const std::string* artist = artistName(album.ArtistID);
    const std::string dtitle = (artist ? *artist : std::string("Unknown")) + " / " + album.Title;
    Append(lines, SplitXmcdField("DTITLE", WithoutLineBreaks(dtitle)));

    const auto trackAt = [&album](int i) -> const TTrackEntry* {
        return i <= album.Tracks.Count() ? &album.Tracks.Track(i) : nullptr;
    };
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = trackAt(i);
        Append(lines, SplitXmcdField("TTITLE" + std::to_string(i - 1),
                                     track ? WithoutLineBreaks(track->Title) : std::string()));
    }
    Append(lines, SplitXmcdField("EXTD", WithoutLineBreaks(EscapeLine(album.ExtendedData))));
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = trackAt(i);
        std::string text;
        if (track) {
            const std::string* trackArtist = artistName(track->ArtistID);
            if (trackArtist && *trackArtist != "Unknown")
                text = "Artist : " + *trackArtist + "\r\n";
            text += track->ExtendedData;
        }
        Append(lines,
               SplitXmcdField("EXTT" + std::to_string(i - 1), WithoutLineBreaks(EscapeLine(text))));
    }
    lines.emplace_back("PLAYORDER=");
    return lines;
}

void ParseXmcdRecord(const TStringList& lines, TAlbumEntry& album, TBands& bands,
                     TMusicCategories& genres) {
    if (lines.empty() || !lines.front().starts_with("# xmcd"))
        return;
    album.SetModified();
    try {
        ParseRecord(lines, album, bands, genres);
    } catch (...) {
        // A record that ends early or is malformed keeps what was filled so far.
    }
}

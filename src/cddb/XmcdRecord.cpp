#include "cddb/XmcdRecord.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "albumdb/MusicGenresEditor.h"
#include "foundation/TextConversion.h"
#include "foundation/Version.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

const TStringList CddbCategories = {"blues", "classical", "country", "data", "folk",      "jazz",
                                    "misc",  "newage",    "reggae",  "rock", "soundtrack"};

namespace {

// A category and a genre name, and which ways the mappings take the pair.
struct TCategoryName {
    const char* Category;
    const char* Genre;
    bool ToGenre;
    bool ToCategory;
};

// In the order the mappings test them; a genre found nowhere is "misc", a category found
// nowhere stays as it is.
constexpr TCategoryName CategoryNames[] = {
    {"blues", "Blues", true, true},       {"classical", "Classical", true, true},
    {"country", "Country", true, true},   {"folk", "Folk", true, true},
    {"jazz", "Jazz", true, true},         {"reggae", "Reggae", true, true},
    {"rock", "Rock", true, true},         {"soundtrack", "Soundtrack", true, true},
    {"rock", "Rock & Roll", false, true}, {"newage", "New Age", true, true},
    {"misc", "Other", true, false},       {"data", "Unknown", true, false},
};

bool Contains(const std::string& line, const char* key) {
    return line.find(key) != std::string::npos;
}

// text with each line break (CR LF, CR or LF) written as with.
std::string ReplaceLineBreaks(const std::string& text, const char* with) {
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string result;
    result.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            result += with;
        } else {
            result += c;
        }
    }
    return result;
}

// Titles and artist names are one-line fields: a line break that an escape ("\\n") put
// into one becomes a blank, so that it cannot split the name where it is shown or exported.
std::string OneLineField(const std::string& text) {
    return ReplaceLineBreaks(text, " ");
}

std::uint8_t RevisionFrom(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 > line.size())
        return 0;
    long long value = 0;
    if (!TryStrToInt(Trim(line.substr(colon + 2)), value) || value < 0 || value > 255)
        return 0;
    return static_cast<std::uint8_t>(value);
}

// The keyword lines of a record by keyword (the text before the first "="). A value longer
// than a line continues on the next lines of the same keyword, so consecutive lines of one
// keyword are the pieces of one value; a keyword that comes back after other keywords starts
// its value afresh (the last one counts). Comment lines and lines without "=" are not keyword
// lines, except the category line "#$CATEGORY=" that the query threads append.
class TRecordKeywords {
public:
    explicit TRecordKeywords(const TStringList& lines) {
        const std::string* previous = nullptr;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.starts_with("#") && !line.starts_with("#$CATEGORY="))
                continue;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            auto [entry, added] = m_values.try_emplace(line.substr(0, eq));
            if (added || previous != &entry->first)
                entry->second.clear();
            entry->second.push_back(line.substr(eq + 1));
            previous = &entry->first;
        }
    }
    // The pieces of a keyword's value; nullptr when the record has no such keyword.
    const TStringList* Find(const std::string& keyword) const {
        const auto found = m_values.find(keyword);
        return found == m_values.end() ? nullptr : &found->second;
    }
    bool Has(const std::string& keyword) const { return Find(keyword) != nullptr; }
    // The pieces joined, each unescaped first when asked.
    static std::string Joined(const TStringList& pieces, bool unescapeEach = false) {
        std::string joined;
        for (const auto& piece : pieces)
            joined += unescapeEach ? UnescapeLine(piece) : piece;
        return joined;
    }

private:
    std::unordered_map<std::string, TStringList> m_values;
};

void ParseRecord(const TStringList& lines, TAlbumEntry& album, TBands& bands,
                 TMusicCategories& genres) {
    // Revision: the first comment line that names it, or the first line after the comments.
    std::size_t at = 1;
    while (at < lines.size() && lines[at].starts_with("#") && !Contains(lines[at], "Revision"))
        ++at;
    if (at >= lines.size())
        return; // nothing but comments
    album.Revision = Contains(lines[at], "Revision") ? RevisionFrom(lines[at]) : 1;

    const TRecordKeywords keywords(lines);

    // Artist and title: the joined DTITLE lines, split at the first "/". The disc identifier
    // is not read.
    if (const TStringList* pieces = keywords.Find("DTITLE")) {
        const std::string dtitle = TRecordKeywords::Joined(*pieces);
        const auto field = [](const std::string& text) {
            return Trim(OneLineField(UnescapeLine(text)));
        };
        std::string artist, title;
        const std::size_t slash = dtitle.find('/');
        if (slash == std::string::npos) {
            artist = field(dtitle);
        } else {
            artist = field(dtitle.substr(0, slash));
            title = field(dtitle.substr(slash + 1));
        }
        TBandEntry* band = bands.FindByName(artist);
        if (!band && !artist.empty())
            band = bands.AddName(artist);
        if (title.empty())
            title = artist;
        album.Title = title;
        if (band)
            album.ArtistID = band->ID;
    }

    // A record that goes on past the track titles names every track it knows: a track
    // without a title there has none. A record cut short keeps what the album had.
    bool whole = keywords.Has("EXTD") || keywords.Has("PLAYORDER");
    for (int n = 1; n <= album.TrackCount && !whole; ++n)
        whole = keywords.Has("EXTT" + std::to_string(n - 1));

    // Per track, by its exact keyword: keywords of tracks the disc does not have are not read.
    const int tracks = std::min<int>(album.TrackCount, album.Tracks.Count());
    for (int n = 1; n <= tracks; ++n) {
        TTrackEntry& track = album.Tracks.Track(n);
        if (const TStringList* pieces = keywords.Find("TTITLE" + std::to_string(n - 1)))
            track.Title = OneLineField(TRecordKeywords::Joined(*pieces, true));
        else if (whole)
            track.Title.clear();
    }

    // The notes: the raw pieces joined, then unescaped once (an escape may be cut between
    // two lines).
    if (const TStringList* pieces = keywords.Find("EXTD"))
        album.ExtendedData = UnescapeLine(TRecordKeywords::Joined(*pieces));
    for (int n = 1; n <= tracks; ++n) {
        TTrackEntry& track = album.Tracks.Track(n);
        if (const TStringList* pieces = keywords.Find("EXTT" + std::to_string(n - 1)))
            track.ExtendedData = UnescapeLine(TRecordKeywords::Joined(*pieces));
        else if (whole)
            track.ExtendedData.clear();
    }

    // The year and the free genre name of records from level 5 on.
    if (const TStringList* pieces = keywords.Find("DYEAR")) {
        long long year = 0;
        if (TryStrToInt(Trim(TRecordKeywords::Joined(*pieces)), year) && year >= 1 && year <= 9999)
            album.Year = static_cast<std::uint16_t>(year);
    }
    std::string dgenre;
    if (const TStringList* pieces = keywords.Find("DGENRE"))
        dgenre = Trim(OneLineField(TRecordKeywords::Joined(*pieces, true)));

    // The category line the query threads append. A category whose genre the list lacks
    // takes the record's own genre name when it has one, added as the genres editor adds it.
    if (const TStringList* pieces = keywords.Find("#$CATEGORY")) {
        const std::string genreName = CategoryToGenre(pieces->back());
        if (!genreName.empty()) {
            TMusicCategoryEntry* genre = genres.FindByName(genreName);
            if (!genre && !dgenre.empty()) {
                TMusicGenresEditor(genres).Add(dgenre);
                genre = genres.FindByName(dgenre);
            }
            if (!genre)
                genre = genres.AddName(genreName);
            if (genre)
                album.GenreID = genre->ID;
        }
    }
}

// The end of the first count characters of text from start (a byte index).
std::size_t CharactersEnd(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t at = start;
    for (std::size_t n = 0; n < count && at < text.size(); ++n)
        NextCodePoint(text, at);
    return at;
}

} // namespace

std::string CategoryToGenre(const std::string& category) {
    for (const auto& entry : CategoryNames)
        if (entry.ToGenre && category == entry.Category)
            return entry.Genre;
    return category;
}

std::string GenreToCategory(const std::string& genre) {
    for (const auto& entry : CategoryNames)
        if (entry.ToCategory && genre == entry.Genre)
            return entry.Category;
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

std::string XmcdFileText(const std::string& bytes) {
    return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

const char* XmcdCharsetName(TXmcdCharset charset) {
    switch (charset) {
    case TXmcdCharset::Utf8:
        break;
    case TXmcdCharset::Windows1252:
        return "windows-1252";
    case TXmcdCharset::Latin1:
        return "latin-1";
    }
    return "utf-8";
}

std::optional<TXmcdCharset> XmcdCharsetByName(const std::string& name) {
    const std::string lower = LowerCase(name);
    for (const TXmcdCharset charset : XmcdCharsets)
        if (lower == XmcdCharsetName(charset))
            return charset;
    if (lower == "utf8")
        return TXmcdCharset::Utf8;
    if (lower == "cp1252")
        return TXmcdCharset::Windows1252;
    if (lower == "iso-8859-1" || lower == "latin1")
        return TXmcdCharset::Latin1;
    return std::nullopt;
}

TStringList EncodeXmcdLines(const TStringList& lines, TXmcdCharset charset, std::size_t* lost) {
    std::size_t missing = 0;
    TStringList encoded;
    encoded.reserve(lines.size());
    for (const std::string& line : lines) {
        std::size_t lineLost = 0;
        switch (charset) {
        case TXmcdCharset::Utf8:
            encoded.push_back(line);
            break;
        case TXmcdCharset::Windows1252:
            encoded.push_back(Utf8ToWindows1252(line, &lineLost));
            break;
        case TXmcdCharset::Latin1:
            encoded.push_back(Utf8ToLatin1(line, &lineLost));
            break;
        }
        missing += lineLost;
    }
    if (lost)
        *lost = missing;
    return encoded;
}

namespace {

// The lines of keyword=value as SplitXmcdField cuts them, each handed to line(value piece).
template <class TLine>
void ForEachFieldPiece(std::string_view keyword, std::string_view value, TLine&& line) {
    // Counted in characters: a piece never ends inside one.
    const std::size_t total = Utf8Length(value) + keyword.size() + 3;
    if (total < 75) {
        line(value);
        return;
    }
    constexpr std::size_t PieceLength = 65;
    const std::size_t pieces = total / PieceLength + 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
        if (start >= value.size())
            break;
        const std::size_t end = CharactersEnd(value, start, PieceLength);
        const std::string_view piece = value.substr(start, end - start);
        start = end;
        if (piece.find_first_not_of(' ') == std::string_view::npos)
            continue;
        line(piece);
    }
}

// Collects the lines of a record into a list.
class TXmcdListSink : public TXmcdLineSink {
public:
    explicit TXmcdListSink(std::size_t expected) { Lines.reserve(expected); }
    void Line(std::initializer_list<std::string_view> parts) override {
        std::string& line = Lines.emplace_back();
        std::size_t size = 0;
        for (const auto part : parts)
            size += part.size();
        line.reserve(size);
        for (const auto part : parts)
            line += part;
    }
    TStringList Lines;
};

// The value of a one-line field. A line break (CR LF, CR or LF) would cut the record into lines
// that are not keyword lines, so it is written as the escape "\n" (which readers of titles take
// as a blank); escaping (the notes), backslashes are doubled and tabs written as "\t" too, as
// EscapeLine does. The text itself when nothing changes; otherwise built in buffer.
std::string_view FieldValue(std::string_view text, bool escape, std::string& buffer) {
    if (text.find_first_of(escape ? std::string_view("\\\r\n\t") : std::string_view("\r\n")) ==
        std::string_view::npos)
        return text;
    buffer.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            buffer += "\\n";
        } else if (escape && c == '\\') {
            buffer += "\\\\";
        } else if (escape && c == '\t') {
            buffer += "\\t";
        } else {
            buffer += c;
        }
    }
    return buffer;
}

// A keyword with a number after it ("TTITLE12").
std::string_view NumberedKeyword(char (&room)[24], std::string_view keyword, int number) {
    std::memcpy(room, keyword.data(), keyword.size());
    char* end = std::to_chars(room + keyword.size(), room + sizeof room, number).ptr;
    return std::string_view(room, std::size_t(end - room));
}

} // namespace

TStringList SplitXmcdField(const std::string& keyword, const std::string& value) {
    TStringList lines;
    ForEachFieldPiece(keyword, value,
                      [&](std::string_view piece) { lines.push_back(keyword + "=" += piece); });
    return lines;
}

std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album, const TBands& bands) {
    return BuildXmcdRecord(album, [&bands](std::int32_t id) -> const std::string* {
        const TBandEntry* band = bands.FindByID(id);
        return band ? &band->Name : nullptr;
    });
}

bool HasXmcdRecord(const TAlbumEntry& album) {
    return album.HasFlag(AlbumFlags::HasTOC) &&
           album.TOC.size() >= static_cast<std::size_t>(album.TrackCount) + 1;
}

std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album,
                                           const TArtistLookup& artistName) {
    if (!HasXmcdRecord(album))
        return std::nullopt;
    TXmcdListSink sink(20 + 3 * std::size_t(album.TrackCount));
    WriteXmcdRecord(album, artistName, sink);
    return std::move(sink.Lines);
}

bool WriteXmcdRecord(const TAlbumEntry& album, const TArtistLookup& artistName,
                     TXmcdLineSink& sink) {
    if (!HasXmcdRecord(album))
        return false;
    char number[16];
    const auto decimal = [&number](std::int64_t value) {
        return std::string_view(
            number, std::size_t(std::to_chars(number, number + sizeof number, value).ptr - number));
    };
    sink.Line({"# xmcd CD database file"});
    sink.Line({"# Copyright (C) KYTSoft. Record written by Tunora."});
    sink.Line({"#"});
    sink.Line({"# Track frame offsets:"});
    for (int i = 0; i < album.TrackCount; ++i)
        sink.Line({"#\t", decimal(album.TOC[std::size_t(i)])});
    sink.Line({"#"});
    sink.Line({"# Disc length: ", decimal(album.TOC[album.TrackCount]), " seconds"});
    sink.Line({"#"});
    sink.Line({"# Revision: ", decimal(album.Revision)});
    sink.Line({"# Submitted via: Tunora ", ProgramVersion.Version});
    sink.Line({"#"});

    char discId[8];
    static constexpr char Hex[] = "0123456789abcdef";
    for (int k = 0; k < 8; ++k)
        discId[k] = Hex[(static_cast<std::uint32_t>(album.DiscID) >> (28 - 4 * k)) & 0xF];
    sink.Line({"DISCID=", std::string_view(discId, sizeof discId)});

    // The texts are written as they are unless they need escaping; the buffers keep their room
    // from one field to the next.
    std::string text, escaped;
    const auto field = [&sink](std::string_view keyword, std::string_view value) {
        ForEachFieldPiece(keyword, value, [&](std::string_view piece) {
            sink.Line({keyword, "=", piece});
        });
    };
    const std::string* artist = artistName(album.ArtistID);
    text.assign(artist ? std::string_view(*artist) : std::string_view("Unknown"));
    text += " / ";
    text += album.Title;
    field("DTITLE", FieldValue(text, false, escaped));

    const auto trackAt = [&album](int i) -> const TTrackEntry* {
        return i <= album.Tracks.Count() ? &album.Tracks.Track(i) : nullptr;
    };
    char keyword[24];
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = trackAt(i);
        field(NumberedKeyword(keyword, "TTITLE", i - 1),
              track ? FieldValue(track->Title, false, escaped) : std::string_view());
    }
    field("EXTD", FieldValue(album.ExtendedData, true, escaped));
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = trackAt(i);
        std::string_view value;
        if (track) {
            const std::string* trackArtist = artistName(track->ArtistID);
            if (trackArtist && *trackArtist != "Unknown") {
                text.assign("Artist : ");
                text += *trackArtist;
                text += "\r\n";
                text += track->ExtendedData;
                value = text;
            } else {
                value = track->ExtendedData;
            }
        }
        field(NumberedKeyword(keyword, "EXTT", i - 1), FieldValue(value, true, escaped));
    }
    sink.Line({"PLAYORDER="});
    return true;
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

// The xmcd disc record that CDDB servers send and accept, and the mapping between CDDB's
// eleven category names and the library's music genre names. Records are lists of text
// lines without line-break characters.
#pragma once

#include "foundation/TunoraUtils.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

class TAlbumEntry;
class TBands;
class TMusicCategories;

// The eleven CDDB categories, in the order the local CDDB folders list them.
extern const TStringList CddbCategories;

// "blues" -> "Blues", "newage" -> "New Age", "misc" -> "Other", "data" -> "Unknown"; any
// other text comes back unchanged. Case-sensitive.
std::string CategoryToGenre(const std::string& category);
// The inverse: the capitalised names in lower case, "Rock & Roll" -> "rock",
// "New Age" -> "newage", everything else -> "misc". Case-sensitive.
std::string GenreToCategory(const std::string& genre);

// The lines of a received or stored record text; lines may end with CR LF or a bare LF.
TStringList RecordTextToLines(const std::string& text);
// The text of an xmcd file read in: UTF-8 when it is valid UTF-8, otherwise the 8-bit text of
// older programs (Latin-1, read as Windows-1252, which holds every Latin-1 letter).
std::string XmcdFileText(const std::string& bytes);

// The character sets an xmcd file is written in: UTF-8 (what the CDDB service stores, the
// default), or one of the 8-bit sets of older readers, where a character the set cannot hold
// becomes "?".
enum class TXmcdCharset : std::uint8_t { Utf8, Windows1252, Latin1 };
inline constexpr TXmcdCharset XmcdCharsets[] = {TXmcdCharset::Utf8, TXmcdCharset::Windows1252,
                                                TXmcdCharset::Latin1};
// "utf-8", "windows-1252", "latin-1".
const char* XmcdCharsetName(TXmcdCharset charset);
// The charset of a name (letter case ignored; "iso-8859-1" and "cp1252" too); none when
// unknown.
std::optional<TXmcdCharset> XmcdCharsetByName(const std::string& name);
// Record lines as the bytes of a file in charset; lost (when given) counts the characters
// written as "?".
TStringList EncodeXmcdLines(const TStringList& lines, TXmcdCharset charset,
                            std::size_t* lost = nullptr);

// keyword=value, cut into 65-character pieces (blank pieces dropped) when the line would
// reach 75 characters or more. Characters, not bytes, are counted, so that no piece ends
// inside a character.
TStringList SplitXmcdField(const std::string& keyword, const std::string& value);

// The record of an album; nothing when the album has no table of contents. Artist names come
// from bands.
std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album, const TBands& bands);
// The same with artist names looked up by key (nullptr: no such artist).
using TArtistLookup = std::function<const std::string*(std::int32_t artistID)>;
std::optional<TStringList> BuildXmcdRecord(const TAlbumEntry& album,
                                           const TArtistLookup& artistName);

// Whether the album has a record: it needs its table of contents.
bool HasXmcdRecord(const TAlbumEntry& album);
// Receives the lines of a record one by one, each given as the parts it is made of (no line
// break), so that a writer can put them where they go without building them first.
class TXmcdLineSink {
public:
    virtual ~TXmcdLineSink() = default;
    virtual void Line(std::initializer_list<std::string_view> parts) = 0;
};
// Hands the lines of the album's record (those BuildXmcdRecord gives) to sink; false, with no
// line, when the album has none.
bool WriteXmcdRecord(const TAlbumEntry& album, const TArtistLookup& artistName,
                     TXmcdLineSink& sink);

// Fills album (which already holds its tracks) from a received record (UTF-8 lines). May add
// an artist to bands and a genre to genres. A DYEAR line gives the album's year; a DGENRE
// line names the genre when the list has none for the record's category. Keywords are matched
// exactly and in any order; keywords of tracks beyond the album's are ignored. Line breaks in
// titles and the artist name become blanks. Never throws: a record that is not xmcd leaves the
// album as it was; a record cut short before its notes leaves the fields it does not name as they
// were.
void ParseXmcdRecord(const TStringList& lines, TAlbumEntry& album, TBands& bands,
                     TMusicCategories& genres);

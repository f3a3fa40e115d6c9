// The exchange formats of the CD library: plain text, delimited text, the one-line audio
// file record, CDPLAYER.INI sections (both ways), HTML album pages and the HTML catalogue
// site, the xmcd files of a local CDDB, and ExportEntries, which writes many albums of one
// kind into one file. Every exporter is a pure function from an album to lines; the files
// written end every line, the last included, with CR LF. The plain, delimited and audio file
// texts show control characters of the album's texts escaped (foundation/ShownText.h) and keep
// one-line fields on their line; the formats read back (CDPLAYER.INI, xmcd) keep them.
#pragma once

#include "albumdb/AlbumRecord.h"
#include "cddb/XmcdRecord.h"
#include "foundation/SettingsTable.h"
#include "foundation/TunoraUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class TAlbumEntry;
class TBands;
class TMusicCategories;
class TRegSettings;
class TIniFile;

// The per-album export kinds of the library window.
namespace ExportKind {
constexpr int PlainText = 0;
constexpr int CdPlayerIni = 1;
constexpr int Xmcd = 2;
constexpr int AudioFile = 3;
constexpr int Delimited = 4;
} // namespace ExportKind

// Bits of the plain-text field set ("TextExport").
namespace TextExportField {
constexpr int AlbumName = 1;
constexpr int ArtistName = 2;
constexpr int AlbumLength = 4;
constexpr int AlbumOutDate = 8;
constexpr int MusicGenre = 16;
constexpr int NumberOfTracks = 32;
constexpr int DiscRate = 64;
constexpr int Notes = 128;
constexpr int TrackList = 256;
constexpr int TrackNumber = 512;
constexpr int TrackTitle = 1024;
constexpr int TrackLength = 2048;
constexpr int TrackArtist = 4096;
constexpr int GeneratedBy = 16384;
} // namespace TextExportField

// Character sets of the delimited text ("TextDelimitedEncoding").
namespace ExportEncoding {
constexpr int Utf8 = 0;
constexpr int Windows1252 = 1;
} // namespace ExportEncoding

// Bits of "HTMLExport".
namespace HtmlExportFlag {
constexpr int StyleSheet = 1;
constexpr int BackgroundColor = 2;
constexpr int TextColor = 4;
} // namespace HtmlExportFlag

struct THtmlOptions {
    int Flags = Setting::HTMLExport.Default;
    std::string StyleSheet;                             // "HTMLCSS"
    int BackgroundColor = Setting::HTMLBGColor.Default; // a Windows colour (0x00BBGGRR)
    int TextColor = Setting::HTMLTextColor.Default;
    int TableBorder = Setting::HTMLTableBorder.Default; // within its range
};

// What the exporters look names up in, and the export settings.
struct TExportContext {
    TExportContext(const TBands& bands, const TMusicCategories& genres)
        : Bands(bands), Genres(genres) {}
    const TBands& Bands;
    const TMusicCategories& Genres;
    int TextFields = Setting::TextExport.Default;
    int DelimiterSetting = Setting::TextCommaDelimitedExport.Default;
    int DelimitedEncoding = Setting::TextDelimitedEncoding.Default; // ExportEncoding
    THtmlOptions Html;
    // The character set of the "CDDB raw data" export (the local CDDB is always UTF-8).
    TXmcdCharset XmcdCharset = TXmcdCharset::Utf8;

    // The name of an artist or genre by key; nullptr when the list has none.
    const std::string* ArtistName(std::int32_t id) const;
    const std::string* GenreName(std::int32_t id) const;
    // Makes the two lookups constant-time for an export of many albums. The lists must not
    // change while a context with the index is in use.
    void IndexNames();

private:
    using TNameIndex = std::unordered_map<std::int32_t, const std::string*>;
    std::shared_ptr<const TNameIndex> m_artists;
    std::shared_ptr<const TNameIndex> m_genres;
};

// Reads the export settings of section "Settings" into context.
void ReadExportSettings(TRegSettings& settings, TExportContext& context);

// ---- plain and delimited text, audio file record

// Nothing when fields is 0.
std::optional<TStringList> ExportAlbumText(const TAlbumEntry& album, int fields,
                                           const TExportContext& context);
// 0 gives ",", 1 a tab, anything else the text "Error".
std::string DelimiterFor(int setting);
std::string ExportDelimitedLine(const TAlbumEntry& album, const std::string& delimiter,
                                const TExportContext& context);
std::string ExportAudioFileLine(const TAlbumEntry& album, const TExportContext& context);

// ---- CDPLAYER.INI

// The album key as upper-case hexadecimal without leading zeros ("0" for key 0).
std::string CdPlayerIniSectionName(std::int32_t id);
TStringList ExportCdPlayerIniEntry(const TAlbumEntry& album, const TExportContext& context);
// The file a name stands for: a name without a folder is taken from the data folder, an empty
// name is "CDPLAYER.INI" there.
std::string CdPlayerIniPath(const std::string& fileName);
bool HasCdPlayerIniEntry(const std::string& fileName, std::int32_t id);
bool HasCdPlayerIniEntry(const TIniFile& ini, std::int32_t id);
// Fills the album's artist, title and track titles from its section; true when the section
// held an entry (the album is then marked Modified). May add an artist to bands.
bool ImportCdPlayerIniEntry(const std::string& fileName, std::int32_t id, TAlbumEntry& album,
                            TBands& bands);
bool ImportCdPlayerIniEntry(const TIniFile& ini, std::int32_t id, TAlbumEntry& album,
                            TBands& bands);

// ---- HTML

// Text placed into a page: "<" and ">" become "&lt;" and "&gt;", and an "&" that a browser
// could read as the start of a character reference becomes "&amp;"; everything else,
// a lone "&" included, stays as it is.
std::string HtmlText(const std::string& text);
TStringList ExportAlbumHtml(const TAlbumEntry& album, const TExportContext& context);

// The library as the library window groups it: headings (artists or genres) in display order,
// each with its albums (node text and album key) in display order.
struct TLibraryNode {
    std::string Text;
    std::int32_t ID = 0;
};
struct TLibraryHeading {
    std::string Text;
    std::vector<TLibraryNode> Albums;
};
using TLibraryTree = std::vector<TLibraryHeading>;

// Loads an album by key; nullptr when the library does not have it. An album the caller
// already holds (the player's current album) can be handed out without a copy.
using TAlbumLoader = std::function<std::shared_ptr<const TAlbumEntry>(std::int32_t id)>;

// An album of a catalogue that the library does not have.
class EBadTreeNodes : public std::runtime_error {
public:
    EBadTreeNodes() : std::runtime_error("Bad TTreeNodes Object") {}
};

struct TCatalogueCounts {
    int Artists = 0; // artists in the artists list
    int Albums = 0;  // albums in the database
};

// Writes INDEX.HTM, DEFCDINF.HTM, one exprtNNN.HTM page per album and CDLIST.HTM into
// folder. False (nothing written) when the folder does not exist or the tree has no heading.
bool ExportLibraryHtml(const std::string& folder, const TLibraryTree& tree,
                       const TAlbumLoader& load, const TCatalogueCounts& counts,
                       const TExportContext& context);

// Groups albums as the library window shows them: by artist (byGenre false) or by genre,
// "Unknown" when the name is not found; headings and albums sorted by text ignoring case.
TLibraryTree BuildLibraryTree(const std::vector<TAlbumHeader>& albums, bool byGenre,
                              const TExportContext& context);

// ---- many albums into one file

// Gives the albums one by one; nullptr after the last. An album stays valid until the next
// call.
using TAlbumSource = std::function<const TAlbumEntry*()>;

// The lines one album contributes to an export of that kind (the plain text with the field
// set and the delimited text with the delimiter setting of context). An album without table
// of contents gives no xmcd lines.
TStringList ExportAlbumLines(int kind, const TAlbumEntry& album, const TExportContext& context);

// Whether a file of that kind is written in Windows-1252 (CDPLAYER.INI always, the delimited
// text by choice); the others are UTF-8.
bool ExportsWindows1252(int kind, const TExportContext& context);

// Writes the albums' lines into fileName; kinds 0 to 2 get a separator line (CR LF) between
// albums. Raises EFileWriteError when the file cannot be written. Returns the number of
// albums written; lost (when given) gets the number of characters a Windows-1252 file could
// not hold, written as "?".
int ExportEntries(int kind, const TAlbumSource& albums, const std::string& fileName,
                  const TExportContext& context, std::size_t* lost = nullptr);
int ExportEntries(int kind, const std::vector<const TAlbumEntry*>& albums,
                  const std::string& fileName, const TExportContext& context,
                  std::size_t* lost = nullptr);
// The message that tells how many characters were lost ("" for none).
std::string LostCharactersMessage(std::size_t lost);

// ---- local CDDB

struct TLocalCddbResult {
    int Written = 0;
    int WithoutTOC = 0; // albums skipped because they have no table of contents
};

// Creates the eleven category folders in folder (which must exist; EFileWriteError
// otherwise) and writes each album's xmcd record as category/discid.
TLocalCddbResult ExportLocalCddb(const std::string& folder, const TAlbumSource& albums,
                                 const TExportContext& context);

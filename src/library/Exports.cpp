// The export context and settings, the field helpers the formats share, and ExportEntries,
// which writes many albums of one kind into one file. Each format lives in a file of its own:
// ExportText.cpp (plain and delimited text, the audio file record), ExportCdPlayerIni.cpp,
// ExportHtml.cpp and ExportLocalCddb.cpp; ExportLines.h is the line writer they share.
#include "library/Exports.h"
#include "library/ExportLines.h"

#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "foundation/RegSettings.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "foundation/Version.h"
#include "library/ExportFile.h"

#include <sys/stat.h>

#include <stdexcept>

using namespace ExportLines;

namespace ExportLines {

// Returns a copy of the name, or missing when the context has no artist of that key; GenreName
// below does the same with the genre list.
std::string ArtistName(std::int32_t artistID, const TExportContext& context,
                       const std::string& missing) {
    const std::string* name = context.ArtistName(artistID);
    return name ? *name : missing;
}

std::string GenreName(std::int32_t genreID, const TExportContext& context,
                      const std::string& missing) {
    const std::string* name = context.GenreName(genreID);
    return name ? *name : missing;
}

// Fields of the one-line formats keep to their line: a line break becomes a blank.
std::string OneLine(const std::string& text) {
    // Text without CR or LF is returned as it is, skipping the character-by-character copy.
    if (text.find_first_of("\r\n") == std::string::npos)
        return text;
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR LF pair becomes one blank rather than two, and a lone CR or LF also becomes one
            // blank: "a\r\nb\nc" gives "a b c".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            result += ' ';
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string VersionText() {
    return "Tunora v" + std::string(ProgramVersion.Version);
}

bool IsDirectory(const std::string& path) {
    // A path that stat cannot reach gives false, as does one that exists but is not a folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithSlash(const std::string& folder) {
    // Only adds a slash when the last character is not one: "out" gives "out/", "out/" stays as it
    // is.
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

} // namespace ExportLines

const std::string* TExportContext::ArtistName(std::int32_t id) const {
    // With an index from IndexNames the lookup is a hash search; without one it falls back to the
    // list's FindByID. Either way the pointer refers into the list, which must outlive its use.
    if (m_artists) {
        const auto it = m_artists->find(id);
        return it == m_artists->end() ? nullptr : it->second;
    }
    const TBandEntry* band = Bands.FindByID(id);
    return band ? &band->Name : nullptr;
}

const std::string* TExportContext::GenreName(std::int32_t id) const {
    if (m_genres) {
        const auto it = m_genres->find(id);
        return it == m_genres->end() ? nullptr : it->second;
    }
    const TMusicCategoryEntry* genre = Genres.FindByID(id);
    return genre ? &genre->Name : nullptr;
}

void TExportContext::IndexNames() {
    // The first entry of a key wins, as FindByID finds it.
    auto artists = std::make_shared<TNameIndex>();
    for (int i = 0; i < Bands.Count(); ++i)
        artists->try_emplace(Bands.Item(i).ID, &Bands.Item(i).Name);
    auto genres = std::make_shared<TNameIndex>();
    for (int i = 0; i < Genres.Count(); ++i)
        genres->try_emplace(Genres.Item(i).ID, &Genres.Item(i).Name);
    // Both maps are built before either member is replaced; contexts copied earlier keep the maps
    // they already share through shared_ptr.
    m_artists = std::move(artists);
    m_genres = std::move(genres);
}

void ReadExportSettings(TRegSettings& settings, TExportContext& context) {
    // Each setting goes straight into its field; ReadWithin is used for the two values kept within
    // a range.
    context.TextFields = settings.Read(Setting::TextExport);
    context.DelimiterSetting = settings.Read(Setting::TextCommaDelimitedExport);
    context.DelimitedEncoding = settings.ReadWithin(Setting::TextDelimitedEncoding);
    context.Html.Flags = settings.Read(Setting::HTMLExport);
    context.Html.StyleSheet = settings.Read(Setting::HTMLCSS);
    context.Html.BackgroundColor = settings.Read(Setting::HTMLBGColor);
    context.Html.TextColor = settings.Read(Setting::HTMLTextColor);
    context.Html.TableBorder = settings.ReadWithin(Setting::HTMLTableBorder);
}

// ---- many albums into one file

TStringList ExportAlbumLines(int kind, const TAlbumEntry& album, const TExportContext& context) {
    switch (kind) {
    case ExportKind::PlainText:
        // With an empty field set ExportAlbumText gives nothing, which becomes an empty list here.
        return ExportAlbumText(album, context.TextFields, context).value_or(TStringList());
    case ExportKind::CdPlayerIni:
        return ExportCdPlayerIniEntry(album, context);
    case ExportKind::Xmcd:
        // An album without table of contents gives no record and so no lines; the rest are encoded
        // in the context's xmcd character set.
        return EncodeXmcdLines(
            BuildXmcdRecord(album, [&context](std::int32_t id) { return context.ArtistName(id); })
                .value_or(TStringList()),
            context.XmcdCharset);
    case ExportKind::AudioFile:
        return {ExportAudioFileLine(album, context)};
    case ExportKind::Delimited:
        return {ExportDelimitedLine(album, DelimiterFor(context.DelimiterSetting), context)};
    default:
        throw std::invalid_argument("unknown export kind " + std::to_string(kind));
    }
}

bool ExportsWindows1252(int kind, const TExportContext& context) {
    return kind == ExportKind::CdPlayerIni ||
           (kind == ExportKind::Delimited &&
            context.DelimitedEncoding == ExportEncoding::Windows1252);
}

std::string LostCharactersMessage(std::size_t lost) {
    // No lost characters give an empty message; 1 gives "1 character cannot be written in
    // Windows-1252 and was written as "?"." and 3 switches to "characters" and "were".
    if (lost == 0)
        return {};
    return std::to_string(lost) + (lost == 1 ? " character" : " characters") +
           " cannot be written in Windows-1252 and " + (lost == 1 ? "was" : "were") +
           " written as \"?\".";
}

int ExportEntries(int kind, const TAlbumSource& albums, const std::string& fileName,
                  const TExportContext& settings, std::size_t* lost) {
    TExportContext context = settings;
    context.IndexNames();
    // The kind is checked before the file is opened, so an unknown kind leaves no file behind.
    if (kind < ExportKind::PlainText || kind > ExportKind::Delimited)
        throw std::invalid_argument("unknown export kind " + std::to_string(kind));
    // Kinds 0 to 2 (plain text, CDPLAYER.INI, xmcd) get the separator, written before every album
    // but the first so that none follows the last album.
    const bool separated = kind <= ExportKind::Xmcd;
    const std::string version = VersionText();
    const bool windows1252 = ExportsWindows1252(kind, context);
    std::size_t lostTotal = 0;
    TExportFile file(fileName);
    int count = 0;
    while (const TAlbumEntry* album = albums()) {
        if (separated && count > 0)
            file.WriteLine("\r\n");
        if (kind == ExportKind::PlainText) {
            // An empty field set writes nothing for the album, yet it is still counted and still
            // gets its separator.
            if (context.TextFields != 0) {
                TFileSink sink(file);
                // The plain text goes straight into the file's buffer through the line writer
                // instead of through the string list of ExportAlbumLines.
                WriteAlbumText(sink, *album, context.TextFields, context, version);
            }
        } else if (windows1252) {
            // Each line is converted on its own, and the characters it cannot hold are added to
            // lostTotal.
            for (const auto& line : ExportAlbumLines(kind, *album, context)) {
                std::size_t missing = 0;
                file.WriteLine(Utf8ToWindows1252(line, &missing));
                lostTotal += missing;
            }
        } else {
            file.WriteLines(ExportAlbumLines(kind, *album, context));
        }
        ++count;
    }
    file.Close();
    // lost is set only after Close returns; if writing throws, it is left as it was.
    if (lost)
        *lost = lostTotal;
    return count;
}

int ExportEntries(int kind, const std::vector<const TAlbumEntry*>& albums,
                  const std::string& fileName, const TExportContext& context, std::size_t* lost) {
    // Adapts the vector to an album source: each call hands out the next pointer, then nullptr
    // once all have been given.
    std::size_t next = 0;
    return ExportEntries(
        kind, [&]() { return next < albums.size() ? albums[next++] : nullptr; }, fileName, context,
        lost);
}

// tunoractl commands for the exchange formats: exports of the library in every form, the
// HTML catalogue, the local CDDB folders, xmcd records both ways and the CDPLAYER.INI import.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"
#include "tools/CtlText.h"

#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "cddb/XmcdRecord.h"
#include "foundation/ShownText.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "library/ExportFile.h"
#include "library/Exports.h"
#include "library/IniFile.h"
#include "platform/PosixFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace {

// A name's position is the kind number passed to ExportEntries and compared with
// ExportKind::Delimited, so the order must match those kinds.
constexpr const char* KindNames[] = {"text", "ini", "xmcd", "audiofile", "delimited"};

// The largest record file xmcd-parse reads; real records are a few kilobytes.
constexpr std::size_t MaxRecordFileSize = 4u << 20;

// Opens the database only when it is not open yet. A failure carries the opener's error text.
TAlbumDB& OpenDatabase() {
    std::string error;
    if (!AlbumDB->Opened() && !OpenAlbumDatabase({}, &error))
        throw ECtlFailure("cannot open the album database: " + error);
    return *AlbumDB;
}

// A negative number inside the 32-bit range is accepted as an ID. 2147483648 is refused.
std::int32_t ParseID(const std::string& text) {
    long long value = 0;
    // A number beyond 32 bits is refused, not cut to the ID of another album.
    if (!TryStrToInt(text, value) || value < INT32_MIN || value > INT32_MAX)
        throw ECtlUsage("not an album ID: " + text);
    return static_cast<std::int32_t>(value);
}

// The albums to work on: those of ids in that order, or every live album in index order.
class TAlbumSelection {
public:
    // With no IDs, every live album is taken in index order. Otherwise all the texts are parsed
    // first, so a malformed ID is a usage error before any existence check. Duplicates are kept.
    TAlbumSelection(TAlbumDB& db, const std::vector<std::string>& ids) : m_db(db) {
        if (ids.empty()) {
            for (int i = 0; i < db.AlbumCount(); ++i)
                if (db.IndexEntry(i).Live())
                    m_ids.push_back(db.IndexEntry(i).ID);
        } else {
            for (const auto& text : ids)
                m_ids.push_back(ParseID(text));
            for (const std::int32_t id : m_ids)
                if (!db.AlbumExists(id))
                    throw ECtlFailure("no album with ID " + std::to_string(id));
        }
    }
    const std::vector<std::int32_t>& IDs() const { return m_ids; }
    // Loads the albums one at a time; progress, when given, hears of each.
    TAlbumSource Source(TCtlProgress* progress = nullptr) {
        // Each call drops the album returned before and moves on past IDs whose album cannot be
        // loaded, stepping progress once per ID tried. It returns null when the IDs run out. For
        // IDs {3, 7, 9} with 7 gone, the calls return 3, then 9, then null. A returned pointer
        // stays valid only until the next call.
        return [this, progress]() -> const TAlbumEntry* {
            m_current.reset();
            while (m_next < m_ids.size() && !m_current) {
                m_current = m_db.TryGetAlbum(m_ids[m_next++]);
                if (progress)
                    progress->Step(int(m_next), int(m_ids.size()));
            }
            return m_current.get();
        };
    }

private:
    // The source lambda captures this, so the selection must outlive every source it hands out.
    TAlbumDB& m_db;
    std::vector<std::int32_t> m_ids;
    // Index of the next ID in m_ids that the source will try.
    std::size_t m_next = 0;
    // Owns the album the source last returned.
    std::unique_ptr<TAlbumEntry> m_current;
};

// Export settings read from the stored settings into a context bound to the global band and genre
// lists.
TExportContext SettingsContext() {
    TExportContext context(*Bands, *MusicCategories);
    ReadExportSettings(*RegSettings, context);
    return context;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A record in UTF-8 is text for the terminal; one in an 8-bit character set asked for by name
// is the file's bytes, written as they are.
void PrintRecordLines(const TStringList& lines, bool raw = false) {
    // Every line ends with CR LF. Raw output goes to CtlRawOut, so 8-bit bytes reach the file
    // unchanged.
    std::ostream& out = raw ? CtlRawOut() : std::cout;
    for (const auto& line : lines)
        out << line << "\r\n";
    out.flush();
}

} // namespace

TUNORACTL_COMMAND(
    "export",
    "export text|ini|xmcd|audiofile|delimited FILE [ID...] [--encoding utf-8|windows-1252]",
    "write albums (all, or the IDs given) to FILE in one export format; the delimited text is "
    "UTF-8 or Windows-1252 (default: the setting TextDelimitedEncoding), CDPLAYER.INI always "
    "Windows-1252",
    [](const std::vector<std::string>& args) {
        // args[0] is the format and args[1] the file. The rest are IDs, apart from "--encoding"
        // and its value.
        if (args.size() < 2)
            throw ECtlUsage("export needs a format and a file");
        int kind = -1;
        for (int k = 0; k < 5; ++k)
            if (args[0] == KindNames[k])
                kind = k;
        if (kind < 0)
            throw ECtlUsage("unknown export format " + args[0]);
        TExportContext context = SettingsContext();
        std::vector<std::string> ids;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] != "--encoding") {
                ids.push_back(args[i]);
                continue;
            }
            // The value is lower-cased, so "UTF-8" and "CP1252" are accepted.
            const std::string value = LowerCase(OptionValue(args, i));
            if (kind != ExportKind::Delimited)
                throw ECtlUsage("--encoding belongs to the delimited export");
            if (value == "utf-8" || value == "utf8")
                context.DelimitedEncoding = ExportEncoding::Utf8;
            else if (value == "windows-1252" || value == "cp1252")
                context.DelimitedEncoding = ExportEncoding::Windows1252;
            else
                throw ECtlUsage("--encoding takes utf-8 or windows-1252");
        }
        // The database opens only after every option has been checked, so a usage error never
        // opens it.
        TAlbumSelection selection(OpenDatabase(), ids);
        int written = 0;
        std::size_t lost = 0;
        {
            TCtlProgress bar("exporting");
            written = ExportEntries(kind, selection.Source(&bar), args[1], context, &lost);
        }
        std::cout << written << " albums exported to " << args[1] << "\n";
        // lost counts the characters the chosen encoding could not hold.
        if (lost > 0)
            std::cout << LostCharactersMessage(lost) << "\n";
        return 0;
    });

TUNORACTL_COMMAND(
    "export-html", "export-html DIR [--by artist|genre]",
    "write the HTML catalogue of the library into the existing folder DIR",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("export-html needs a folder");
        // Without --by, the stored sort setting decides: non-zero means by genre. Only "DIR" alone
        // or exactly "DIR --by artist|genre" is accepted.
        bool byGenre = RegSettings->Read(Setting::SortLibraryBy) != 0;
        if (args.size() == 3 && args[1] == "--by" && (args[2] == "artist" || args[2] == "genre"))
            byGenre = args[2] == "genre";
        else if (args.size() != 1)
            throw ECtlUsage("export-html takes a folder and --by artist|genre");
        if (!IsDirectory(args[0]))
            throw ECtlFailure("folder " + args[0] + " does not exist");
        TAlbumDB& db = OpenDatabase();
        const TExportContext context = SettingsContext();
        std::vector<TAlbumHeader> headers;
        TAlbumSelection selection(db, {});
        // Every album is read twice: for the tree, then for its page.
        const int total = int(selection.IDs().size()) * 2;
        int done = 0;
        TCtlProgress bar("exporting");
        for (const std::int32_t id : selection.IDs()) {
            // An album that cannot be loaded is left out of the tree but still takes its progress
            // step.
            if (const auto album = db.TryGetAlbum(id))
                headers.push_back({album->ID, album->Title, album->ArtistID, album->GenreID});
            bar.Step(++done, total);
        }
        const TLibraryTree tree = BuildLibraryTree(headers, byGenre, context);
        if (tree.empty())
            throw ECtlFailure("the library holds no albums");
        ExportLibraryHtml(
            args[0], tree,
            [&](std::int32_t id) {
                // min keeps the bar from passing total when page reads outnumber the albums
                // counted.
                bar.Step(std::min(++done, total), total);
                return db.TryGetAlbum(id);
            },
            {Bands->Count(), db.AlbumCount()}, context);
        bar.Done();
        std::cout << headers.size() << " album pages written to " << args[0] << "\n";
        return 0;
    });

TUNORACTL_COMMAND("export-cddb", "export-cddb DIR [ID...]",
                  "write albums (all, or the IDs given) as xmcd files into the category folders "
                  "of a local CDDB in DIR",
                  [](const std::vector<std::string>& args) {
                      if (args.empty())
                          throw ECtlUsage("export-cddb needs a folder");
                      if (!IsDirectory(args[0]))
                          throw ECtlFailure("folder " + args[0] + " does not exist");
                      // The IDs follow the folder argument, and none means every live album.
                      TAlbumSelection selection(
                          OpenDatabase(), std::vector<std::string>(args.begin() + 1, args.end()));
                      TCtlProgress bar("exporting");
                      const TLocalCddbResult result =
                          ExportLocalCddb(args[0], selection.Source(&bar), SettingsContext());
                      bar.Done();
                      std::cout << result.Written << " records written to " << args[0] << "\n";
                      // Albums without a table of contents cannot give a record and are only
                      // counted.
                      if (result.WithoutTOC)
                          std::cout << result.WithoutTOC
                                    << " albums without a table of contents skipped\n";
                      return 0;
                  });

TUNORACTL_COMMAND(
    "xmcd", "xmcd ID [--charset utf-8|windows-1252|latin-1]",
    "print the xmcd record of an album, as the bytes of a record file in the character set "
    "given (UTF-8 unless told)",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("xmcd needs one album ID");
        TXmcdCharset charset = TXmcdCharset::Utf8;
        // Options come in pairs. OptionValue takes the value and moves i past it before the name
        // is checked.
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& option = args[i];
            const std::string& value = OptionValue(args, i);
            if (option != "--charset")
                throw ECtlUsage("unknown option " + option);
            const auto named = XmcdCharsetByName(value);
            // XmcdCharsetByName gives no value for an unknown name.
            if (!named)
                throw ECtlUsage("--charset takes utf-8, windows-1252 or latin-1");
            charset = *named;
        }
        const std::int32_t id = ParseID(args[0]);
        const auto album = OpenDatabase().TryGetAlbum(id);
        if (!album)
            throw ECtlFailure("no album with ID " + args[0]);
        const auto record = BuildXmcdRecord(*album, *Bands);
        // No record can be built without a table of contents.
        if (!record)
            throw ECtlFailure("album " + args[0] +
                              " has no table of contents; cannot build its record");
        std::size_t lost = 0;
        // Any character set but UTF-8 is written raw, as file bytes.
        PrintRecordLines(EncodeXmcdLines(*record, charset, &lost), charset != TXmcdCharset::Utf8);
        // The count goes to stderr, so stdout holds only the record.
        if (lost)
            std::cerr << lost << (lost == 1 ? " character" : " characters") << " that "
                      << XmcdCharsetName(charset) << " cannot hold written as \"?\"\n";
        return 0;
    });

TUNORACTL_COMMAND(
    "xmcd-parse", "xmcd-parse FILE --tracks N [--category C]",
    "read an xmcd record into a new album of N tracks and print its fields (nothing is stored)",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("xmcd-parse needs a file");
        // -1 marks --tracks as not given, which the check after the loop rejects.
        long long tracks = -1;
        std::optional<std::string> category;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& option = args[i];
            const std::string& value = OptionValue(args, i);
            if (option == "--tracks") {
                if (!TryStrToInt(value, tracks) || tracks < 1 || tracks > 99)
                    throw ECtlUsage("--tracks takes a number from 1 to 99");
            } else if (option == "--category") {
                category = value;
            } else {
                throw ECtlUsage("unknown option " + option);
            }
        }
        if (tracks < 1)
            throw ECtlUsage("--tracks N is required");
        // A file whose size cannot be read skips this check and is left to ReadWholeFile to
        // report.
        struct stat info {};
        if (::stat(args[0].c_str(), &info) == 0 &&
            static_cast<std::size_t>(info.st_size) > MaxRecordFileSize)
            throw ECtlFailure(args[0] + " is too large for a record");
        std::string text;
        if (!ReadWholeFile(args[0], text))
            throw ECtlFailure("cannot read " + args[0]);
        TStringList lines = RecordTextToLines(XmcdFileText(text));
        // The category is added as a record line, so the parser reads it like any other field.
        if (category)
            lines.push_back("#$CATEGORY=" + *category);

        // The album gets N placeholder tracks titled "Track n", all selected and put into play
        // order, before the record fills them.
        TAlbumEntry album;
        album.Flags = AlbumFlags::HasTracks;
        album.TrackCount = static_cast<std::uint16_t>(tracks);
        for (int n = 1; n <= tracks; ++n) {
            TTrackEntry& track = album.Tracks.Add();
            track.Number = static_cast<std::uint16_t>(n);
            track.Title = "Track " + std::to_string(n);
            album.Tracks.SetSelected(n, true);
        }
        album.Tracks.SelectedToPlayOrder();

        // Copies of the data folder's lists, so that names already known are found and
        // nothing new reaches the files.
        TBands bands;
        TMusicCategories genres;
        // An unreadable list file leaves that list empty, and parsing goes on.
        try {
            bands.LoadFromFile(BandsFileName);
        } catch (const std::exception&) {
        }
        try {
            genres.LoadFromFile(GenresFileName);
        } catch (const std::exception&) {
        }
        ParseXmcdRecord(lines, album, bands, genres);

        // An ID not found in the copies prints an empty name.
        const TBandEntry* artist = bands.FindByID(album.ArtistID);
        const TMusicCategoryEntry* genre = genres.FindByID(album.GenreID);
        // The record's texts may hold control characters: they are shown escaped.
        std::cout << "artist=" << ShownField(artist ? artist->Name : "") << "\n"
                  << "title=" << ShownField(album.Title) << "\n"
                  << "genre=" << ShownField(genre ? genre->Name : "") << "\n"
                  << "revision=" << int(album.Revision) << "\n"
                  << "extd=" << ShownLine(EscapeLine(album.ExtendedData)) << "\n";
        for (int n = 1; n <= album.Tracks.Count(); ++n)
            std::cout << "ttitle" << n << "=" << ShownLine(EscapeLine(album.Tracks.Track(n).Title))
                      << "\n"
                      << "extt" << n << "="
                      << ShownLine(EscapeLine(album.Tracks.Track(n).ExtendedData)) << "\n";
        return 0;
    });

TUNORACTL_COMMAND(
    "import-ini", "import-ini FILE [ID...]",
    "import the CDPLAYER.INI entries of albums (all that have one, or the IDs "
    "given); a FILE without folder is taken from the data folder",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("import-ini needs a file");
        // CdPlayerIniPath resolves a bare file name into the data folder. The stat call fails
        // early when the file is absent.
        const std::string path = CdPlayerIniPath(args[0]);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            throw ECtlFailure("cannot read " + path);
        const TIniFile ini(path);
        TAlbumDB& db = OpenDatabase();
        TAlbumSelection selection(db, std::vector<std::string>(args.begin() + 1, args.end()));
        int imported = 0;
        std::vector<std::int32_t> gone;
        for (const std::int32_t id : selection.IDs()) {
            // Albums without an entry in the file are skipped and are neither counted nor
            // reported.
            if (!HasCdPlayerIniEntry(ini, id))
                continue;
            // Read, changed and stored in one go: another program may change or delete the
            // album meanwhile.
            bool changed = false;
            const bool found = db.ModifyAlbum(id, [&](TAlbumEntry& album) {
                changed = ImportCdPlayerIniEntry(ini, id, album, *Bands);
            });
            // ModifyAlbum returns false for an album that vanished after selection. Only albums
            // the import actually changed are counted.
            if (!found)
                gone.push_back(id);
            else if (changed)
                ++imported;
        }
        // Maintenance runs only when at least one album changed, and its failure fails the
        // command.
        if (imported > 0 && !db.Maintain())
            throw ECtlFailure("Couldn't maintain database");
        std::cout << imported << " albums imported from " << path << "\n";
        if (!gone.empty()) {
            std::cout << gone.size() << (gone.size() == 1 ? " album was" : " albums were")
                      << " deleted by another program meanwhile:";
            for (const std::int32_t id : gone)
                std::cout << ' ' << id;
            std::cout << "\n";
        }
        return 0;
    },
    [](const std::vector<std::string>&) { return true; });

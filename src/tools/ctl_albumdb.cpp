// tunoractl db ...: the album library of the data folder from the command line.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"
#include "tools/CtlText.h"

#include "albumdb/AlbumCheck.h"
#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraUtils.h"

#include <cstdio>
#include <set>

namespace {

// Formats through uint32 so that a negative value prints its bit pattern as eight lowercase hex
// digits: -1 gives "ffffffff", never a minus sign.
std::string Hex8(std::int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", std::uint32_t(value));
    return buffer;
}

// Accepts only what TryStrToInt reads and what fits in 32 bits; "3000000000" is over INT32_MAX and
// becomes ECtlUsage. The text "what" names the value in that message.
std::int32_t ParseKey(const std::string& text, const char* what) {
    long long value = 0;
    if (!TryStrToInt(text, value) || value < INT32_MIN || value > INT32_MAX)
        throw ECtlUsage(std::string(what) + " must be a number: " + text);
    return std::int32_t(value);
}

TAlbumDB& OpenDatabase() {
    return OpenCtlDatabase();
}

// Opens the library for "db fix" and "db maintain", first rebuilding an index that cannot be
// read, or that leads to records that are not there, from the data and update files.
TAlbumDB& OpenRepairing() {
    // The first open is tried by hand, not through OpenCtlDatabase, so that a damaged index can be
    // told apart from other failures before any message is thrown.
    std::string error;
    TDatabaseOpenFailure failure;
    bool rebuild = false;
    // A library that opens is still checked against its data file. When a problem is found, it is
    // released before RebuildIndex runs.
    if (OpenAlbumDatabase({}, &error, &failure)) {
        const std::string problem = AlbumDB->IndexProblem();
        if (problem.empty())
            return *AlbumDB;
        std::cout << "The index does not match the data file (" << problem << ")\n";
        AlbumDB->Release();
        rebuild = true;
    } else if (failure.IndexDamaged) {
        std::cout << "The index cannot be read (" << error << ")\n";
        rebuild = true;
    }
    // Other failures, such as read-only files, are not repaired here; OpenCtlDatabase opens again
    // and throws its own message.
    if (!rebuild)
        return OpenCtlDatabase(); // says why, as every command does
    // After the rebuild the library is opened the normal way, so an index that still cannot be
    // opened ends the command with ECtlFailure.
    const TAlbumDB::TRebuildReport report = AlbumDB->RebuildIndex();
    std::cout << "Index rebuilt from the data file: " << report.Albums << " albums";
    if (report.Superseded > 0)
        std::cout << ", " << report.Superseded << " older copies and deleted albums left out";
    if (report.UnreadableBytes > 0)
        std::cout << ", " << report.UnreadableBytes << " unreadable bytes passed over";
    std::cout << "\nThe previous index is kept as " << AlbumDB->FileName(".IDX.damaged") << "\n"
              << std::flush;
    return OpenCtlDatabase();
}

// An artist ID of -1 and an ID not in the band list both read "Unknown". The result is the list
// command's artist column.
std::string ArtistName(std::int32_t id) {
    if (id == -1)
        return "Unknown";
    const TBandEntry* band = Bands->FindByID(id);
    return band ? band->Name : "Unknown";
}

// -1 means no entry at all. An ID whose name is empty shows as "(missing) [7]", and a named one as
// its ShownField text plus "[ID]".
std::string Named(const std::string& name, std::int32_t id) {
    if (id == -1)
        return "none";
    return (name.empty() ? "(missing)" : ShownField(name)) + " [" + std::to_string(id) + "]";
}

// An unknown genre ID gives an empty name, which Named then shows as "(missing)".
std::string GenreName(std::int32_t id) {
    const TMusicCategoryEntry* genre = MusicCategories->FindByID(id);
    return genre ? genre->Name : "";
}

// Unlike ArtistName, an unknown band gives an empty string, so PrintAlbum can show "(missing)"
// with the ID.
std::string BandName(std::int32_t id) {
    const TBandEntry* band = Bands->FindByID(id);
    return band ? band->Name : "";
}

// An empty text prints nothing, not even its label. Each line of the text is indented two spaces
// deeper than the label.
void PrintIndented(const std::string& label, const std::string& text, const char* indent) {
    if (text.empty())
        return;
    std::cout << indent << label << ":\n";
    TSizedStringList lines;
    lines.SetText(text);
    for (const auto& line : lines)
        std::cout << indent << "  " << ShownLine(line) << "\n";
}

// Walks the index in its own order. Entries that are not live are skipped, and so are IDs already
// printed, so an album with several index entries prints once. Columns are tab-separated: ID, disc
// ID, artist, title, track count.
int List(TAlbumDB& db) {
    std::set<std::int32_t> shown;
    for (int i = 0; i < db.AlbumCount(); ++i) {
        const TIndexEntry& entry = db.IndexEntry(i);
        if (!entry.Live() || !shown.insert(entry.ID).second)
            continue;
        const auto album = db.GetAlbum(entry.ID, false);
        std::cout << album->ID << '\t' << Hex8(album->DiscID) << '\t'
                  << ShownField(ArtistName(album->ArtistID)) << '\t' << ShownField(album->Title)
                  << '\t' << album->TrackCount << '\n';
    }
    return 0;
}

int Show(TAlbumDB& db, std::int32_t id) {
    PrintAlbum(*db.GetAlbum(id));
    return 0;
}

int Search(TAlbumDB& db, const std::vector<std::string>& args) {
    std::string title, artist, genre, track;
    bool hasTitle = false, hasArtist = false, hasGenre = false, hasTrack = false;
    int rate = 0;
    std::int32_t rateFlag = 0;
    std::int32_t op = SearchOperator::Or;
    // The option loop starts at 1 because args[0] is "search" itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--title") {
            title = CtlArgText(OptionValue(args, i));
            hasTitle = true;
        } else if (arg == "--artist") {
            artist = CtlArgText(OptionValue(args, i));
            hasArtist = true;
        } else if (arg == "--genre") {
            genre = CtlArgText(OptionValue(args, i));
            hasGenre = true;
        } else if (arg == "--track") {
            track = CtlArgText(OptionValue(args, i));
            hasTrack = true;
        } else if (arg == "--rate-above" || arg == "--rate-below") {
            // rateFlag stays 0 until a rate option is read, so a second rate option of either kind
            // is a usage error.
            if (rateFlag)
                throw ECtlUsage("give one of --rate-above and --rate-below");
            rate = ParseKey(OptionValue(args, i), "the rate");
            if (rate < 0 || rate > 100)
                throw ECtlUsage("the rate must lie between 0 and 100");
            rateFlag = arg == "--rate-above" ? MatchFlag::Above : MatchFlag::Below;
        } else if (arg == "--and") {
            op = SearchOperator::And;
        } else if (arg == "--or") {
            op = SearchOperator::Or;
        } else {
            throw ECtlUsage("unknown search option " + arg);
        }
    }
    // The criteria, parameters and flags in the search dialog's order: album name, genre,
    // rate, artist, track name.
    std::int32_t mask = 0;
    TSearchParameters parameters;
    TMatchFlags flags;
    // Each criterion pushes exactly one parameter and one flag, so the i-th flag belongs to the
    // i-th parameter. Their order is fixed here, whatever order the options had.
    if (hasTitle) {
        mask |= SearchMask::AlbumTitle;
        parameters.emplace_back(title);
        flags.push_back(MatchFlag::Contains);
    }
    if (hasGenre) {
        // Names are resolved to IDs first. An unknown name is a failure rather than a usage error,
        // because the command line itself is well formed.
        const TMusicCategoryEntry* entry = MusicCategories->FindByName(genre);
        if (!entry)
            throw ECtlFailure("no music genre is named " + genre);
        mask |= SearchMask::Genre;
        parameters.emplace_back(entry->ID);
        flags.push_back(MatchFlag::NumberEqual);
    }
    if (rateFlag) {
        mask |= SearchMask::Rate;
        parameters.emplace_back(std::int32_t(rate));
        flags.push_back(rateFlag);
    }
    if (hasArtist) {
        const TBandEntry* entry = Bands->FindByName(artist);
        if (!entry)
            throw ECtlFailure("no artist is named " + artist);
        // An artist criterion sets the Tracks bit as well as AlbumArtist; a track title sets
        // Tracks too.
        mask |= SearchMask::AlbumArtist | SearchMask::Tracks;
        parameters.emplace_back(entry->ID);
        flags.push_back(MatchFlag::NumberEqual);
    }
    if (hasTrack) {
        mask |= SearchMask::Tracks | SearchMask::TrackTitle;
        parameters.emplace_back(track);
        flags.push_back(MatchFlag::Contains);
    }
    // Matching IDs print one per line. No match prints nothing and still returns 0.
    std::vector<std::int32_t> results;
    db.Search(mask, op, results, flags, parameters);
    for (const auto id : results)
        std::cout << id << '\n';
    return 0;
}

int Check(TAlbumDB& db) {
    std::vector<TIntegrityProblem> problems;
    {
        TCtlProgress bar("checking");
        problems = CheckIntegrity(db, [&](int position, int total) { bar.Step(position, total); });
    }
    for (const auto& problem : problems) {
        // Problems found in the lists carry no album ID and are printed bare.
        if (problem.InLists)
            std::cout << problem.Text << '\n';
        else
            std::cout << "album " << problem.AlbumID << ": " << problem.Text << '\n';
    }
    if (problems.empty())
        std::cout << "OK\n";
    return problems.empty() ? 0 : 1;
}

// count includes the subcommand name. For "db show" alone, size 1 is not 2, so the message reads
// "db show needs an album ID".
void ExpectArguments(const std::vector<std::string>& args, std::size_t count) {
    if (args.size() != count)
        throw ECtlUsage("db " + args[0] +
                        (count == 1 ? " takes no arguments" : " needs an album ID"));
}

} // namespace

TUNORACTL_COMMAND(
    "db",
    "db list\n"
    "db show ID\n"
    "db search [--title T] [--artist NAME] [--genre NAME] [--rate-above N | --rate-below N] "
    "[--track T] [--and | --or]\n"
    "db delete ID\n"
    "db maintain\n"
    "db fix\n"
    "db remove-pictures\n"
    "db check",
    "list, show, search, delete, maintain, fix, slim or check the album library",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("db needs a subcommand");
        const std::string& sub = args[0];
        if (sub == "search")
            return Search(OpenDatabase(), args);
        // The ID is parsed before the library is opened, so a bad ID fails without touching it.
        if (sub == "show" || sub == "delete") {
            ExpectArguments(args, 2);
            const std::int32_t id = ParseKey(args[1], "the album ID");
            TAlbumDB& db = OpenDatabase();
            if (sub == "show")
                return Show(db, id);
            // The deletion is committed at once; the merge runs only when the library says it is
            // due.
            db.DeleteAlbum(id);
            MaintainIfDueOrFail(db);
            return 0;
        }
        // Unknown subcommands are rejected before anything is opened.
        if (sub != "list" && sub != "maintain" && sub != "fix" && sub != "remove-pictures" &&
            sub != "check")
            throw ECtlUsage("unknown db subcommand " + sub);
        ExpectArguments(args, 1);
        // Only fix and maintain rebuild a damaged index. The other subcommands fail with the hint
        // to run db fix.
        TAlbumDB& db = sub == "fix" || sub == "maintain" ? OpenRepairing() : OpenDatabase();
        if (sub == "list")
            return List(db);
        if (sub == "check")
            return Check(db);
        if (sub == "fix") {
            int fixed = 0;
            {
                TCtlProgress bar("fixing");
                db.OnFixProgress = [&](TAlbumDB&, int position, int total) {
                    bar.Step(position, total);
                };
                fixed = db.FixDatabase(3);
                db.OnFixProgress = nullptr;
            }
            std::cout << fixed << " errors found and fixed\n";
        } else if (sub == "remove-pictures") {
            int removed = 0;
            {
                TCtlProgress bar("removing pictures");
                db.OnRemovePicturesProgress = [&](TAlbumDB&, int position, int total) {
                    bar.Step(position, total);
                };
                removed = db.RemovePictures(1);
                db.OnRemovePicturesProgress = nullptr;
            }
            std::cout << removed << " items removed\n";
        }
        // The count is flushed to standard output before the maintenance progress starts on
        // standard error.
        std::cout.flush();
        // list and check have returned already, so maintain, fix and remove-pictures all end here
        // with a full merge.
        MaintainOrFail(db);
        return 0;
    },
    [](const std::vector<std::string>& args) {
        // True for the four subcommands that change the library; list, show, search and check do
        // not.
        static const std::set<std::string> changing = {"delete", "maintain", "fix",
                                                       "remove-pictures"};
        return !args.empty() && changing.count(args[0]) > 0;
    });

// Failures are told apart in a fixed order: a damaged index comes first, with the hint, then a
// read-only library named by its path, then any other error.
TAlbumDB& OpenCtlDatabase() {
    std::string error;
    TDatabaseOpenFailure failure;
    if (OpenAlbumDatabase({}, &error, &failure))
        return *AlbumDB;
    if (failure.IndexDamaged)
        throw ECtlFailure("Error opening database: " + error +
                          "\nThe index is damaged; run tunoractl db fix");
    if (!failure.ReadOnly.empty())
        throw ECtlFailure("The library is read-only: " + failure.ReadOnly);
    throw ECtlFailure("Error opening database: " + error);
}

// Does nothing when no library object exists.
void ReleaseCtlDatabase() {
    if (AlbumDB)
        AlbumDB->Release();
}

void MaintainOrFail(TAlbumDB& db) {
    std::string failure;
    // Each error report overwrites the last one as "message: detail"; the middle argument is not
    // used.
    db.OnMaintainError = [&](const std::string& message, const std::string&,
                             const std::string& detail) { failure = message + ": " + detail; };
    bool done = false;
    {
        TCtlProgress bar("maintaining");
        db.OnMaintainProgress = [&](TAlbumDB&, int position, int total) {
            bar.Step(position, total);
        };
        done = db.Maintain();
        db.OnMaintainProgress = nullptr;
    }
    // Both callbacks capture locals by reference, so both are cleared before the function returns
    // or throws.
    db.OnMaintainError = nullptr;
    // The thrown text is empty when Maintain fails without reporting through OnMaintainError.
    if (!done)
        throw ECtlFailure(failure);
}

void MaintainIfDueOrFail(TAlbumDB& db) {
    if (db.MaintainIsDue())
        MaintainOrFail(db);
}

void PrintAlbum(const TAlbumEntry& a) {
    std::cout << "ID: " << a.ID << "\nStored ID: " << a.StoredID << "\nDisc ID: " << Hex8(a.DiscID)
              << "\nTitle: " << ShownField(a.Title)
              << "\nArtist: " << Named(BandName(a.ArtistID), a.ArtistID)
              << "\nGenre: " << Named(GenreName(a.GenreID), a.GenreID) << "\nYear: " << a.Year
              << "\nTotal time: " << FormatMinSec(a.TotalTime) << "\nTrack count: " << a.TrackCount
              << "\nRate: " << int(a.Rate) << "\nRevision: "
              << (a.Revision == 255 ? std::string("none") : std::to_string(a.Revision))
              << "\nFlags: " << a.Flags << "\n";
    PrintIndented("Notes", a.ExtendedData, "");
    // The table of contents is printed only when the album's HasTOC flag is set.
    if (a.HasFlag(AlbumFlags::HasTOC)) {
        std::cout << "Table of contents:";
        for (const auto value : a.TOC)
            std::cout << ' ' << value;
        std::cout << '\n';
    }
    if (a.Picture.Empty())
        std::cout << "Picture: none\n";
    else
        std::cout << "Picture: " << a.Picture.Width() << " x " << a.Picture.Height() << " BMP, "
                  << a.Picture.Data().size() << " bytes\n";
    std::cout << "Tracks: " << a.Tracks.Count() << "\n";
    // Tracks are numbered from 1 to Count, not from 0.
    for (int n = 1; n <= a.Tracks.Count(); ++n) {
        const TTrackEntry& t = a.Tracks.Track(n);
        std::cout << "  " << t.Number << ". [" << FormatMinSec(t.Length) << "] "
                  << ShownField(t.Title);
        // A track artist of -1 means none, and nothing is printed for it.
        if (t.ArtistID != -1)
            std::cout << " - " << Named(BandName(t.ArtistID), t.ArtistID);
        if (t.Selected())
            std::cout << " (selected)";
        std::cout << '\n';
        PrintIndented("Notes", t.ExtendedData, "    ");
    }
    const TPlayOrder& order = a.Tracks.PlayOrder;
    // An empty play order shows "(empty)"; wrapping is added as " (wrap)".
    std::cout << "Play order: " << (order.Items.empty() ? "(empty)" : order.Items)
              << (order.Wrap() ? " (wrap)" : "")
              << "\nPlay order time: " << FormatMinSec(a.Tracks.PlayOrderTime()) << "\n";
}

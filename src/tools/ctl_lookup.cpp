// tunoractl lookup and cover: finds a disc on MusicBrainz and CDDB in the player's order with
// the player's query threads and stores what was found, and fetches a release's front image
// from the Cover Art Archive as the album's picture.
#include "tools/CtlCommand.h"
#include "tools/CtlPicture.h"
#include "tools/CtlShared.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/DiscEditor.h"
#include "app/TunoraGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/DiscId.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CoverArt.h"
#include "cddb/MusicBrainzQuery.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraUtils.h"
#include "net/NetSettings.h"
#include "platform/Paths.h"

#include <QCoreApplication>

#include <optional>

namespace {

// The sources a lookup can query. TLookupOptions::Sources lists them in the order they are tried.
enum class TSource { MusicBrainz, CDDB };

// Parsed lookup command line. ID and Drive are exclusive. With neither given, Drive stays ' ' and
// CheckedDrive picks the drive. Choose selects a close match by its printed number.
struct TLookupOptions {
    std::optional<std::int32_t> ID;
    char Drive = ' ';
    // MusicBrainz is tried first and CDDB second. --source replaces this list with a single entry.
    std::vector<TSource> Sources{TSource::MusicBrainz, TSource::CDDB};
    int Choose = 0; // 1-based; 0: none
};

// The text must parse as an integer within int32 range. For example, "42" gives 42, while
// "3000000000" is rejected as a usage error.
std::int32_t AlbumIdArgument(const std::string& arg) {
    long long number = 0;
    if (!TryStrToInt(arg, number) || number < INT32_MIN || number > INT32_MAX)
        throw ECtlUsage("the album ID must be a number: " + arg);
    return std::int32_t(number);
}

TLookupOptions ParseLookupOptions(const std::vector<std::string>& args) {
    TLookupOptions options;
    // The first argument that does not start with "--" becomes the ID. A second one, like any
    // unknown option, ends in "unexpected argument".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long long number = 0;
        if (arg == "--drive") {
            options.Drive = DriveOption(args, i);
        } else if (arg == "--source") {
            const std::string& source = OptionValue(args, i);
            if (source == "musicbrainz")
                options.Sources = {TSource::MusicBrainz};
            else if (source == "cddb")
                options.Sources = {TSource::CDDB};
            else
                throw ECtlUsage("--source takes musicbrainz or cddb");
        } else if (arg == "--choose") {
            // The upper bound keeps the value within int before the cast below.
            if (!TryStrToInt(OptionValue(args, i), number) || number < 1 || number > 1000000)
                throw ECtlUsage("--choose takes the number of a match, from 1");
            options.Choose = int(number);
        } else if (arg.rfind("--", 0) != 0 && !options.ID) {
            options.ID = AlbumIdArgument(arg);
        } else {
            throw ECtlUsage("unexpected argument " + arg);
        }
    }
    // This check runs after the whole list is parsed, so the order of the ID and --drive does not
    // matter.
    if (options.ID && options.Drive != ' ')
        throw ECtlUsage("give an album ID or --drive, not both");
    return options;
}

// IsNew decides between adding and updating the album at the end of Lookup. DiscToc is set only
// when the album came from a drive; for a stored ID it stays empty.
struct TLookupAlbum {
    std::unique_ptr<TAlbumEntry> Album;
    bool IsNew = false;
    std::optional<TMusicBrainzToc> DiscToc; // with the disc at hand
};

// The album of the disc in the drive (the stored one, or a new one made from the disc) and
// the disc's own table of contents.
TLookupAlbum AlbumOfDrive(TAlbumDB& db, char wanted) {
    SetUpCtlDrives();
    const char letter = CheckedDrive(wanted);
    TCDPlayer player;
    OpenCtlPlayer(player, letter);
    long long id = 0;
    // The media identity must be numeric. It becomes the int32 disc ID that FindDiscAlbum matches
    // against the database.
    if (!TryStrToInt(player.MediaIdentity(), id))
        throw ECtlFailure("the drive gave no media identity");
    TLookupAlbum result;
    TDiscAlbum found = FindDiscAlbum(player, db, std::int32_t(id));
    result.Album = std::move(found.Album);
    result.IsNew = found.IsNew;
    // The table of contents has to be read while the player is still open, before Close below.
    result.DiscToc = MusicBrainzTocOfDisc(player);
    player.Close();
    // Dispatches events posted to the Qt loop while the player was open, so none stay pending
    // after it closes.
    QCoreApplication::sendPostedEvents();
    // Checked only after the player is closed, so a disc that cannot be read still gets its player
    // closed first.
    if (!result.Album)
        throw ECtlFailure(std::string("cannot read the disc in drive ") + letter + ":");
    return result;
}

// A missing album is reported as a failure; the caller never receives null.
std::unique_ptr<TAlbumEntry> StoredAlbum(TAlbumDB& db, std::int32_t id) {
    std::unique_ptr<TAlbumEntry> album = db.TryGetAlbum(id);
    if (!album)
        throw ECtlFailure("there is no album " + std::to_string(id));
    return album;
}

// The image as the album's picture, as the disc editor takes a picture: within its size
// bounds, transparent parts on white, as a bitmap. The picture module converts it.
bool CoverToBitmap(const std::string& bytes, std::string& bmp, std::string& error) {
    const std::string program = ProgramPath();
    // The module is looked for in the program's own folder and in the module folder relative to
    // it.
    const std::string programDir = program.substr(0, program.rfind('/'));
    TCoverBitmapFunction* convert = nullptr;
    try {
        // A module that cannot be loaded surfaces as an ECtlFailure with the loader's message.
        convert = LoadPictureModuleFunction<TCoverBitmapFunction>(
            {programDir, programDir + "/../" TUNORACTL_MODULE_DIR}, CoverBitmapSymbol);
    } catch (const std::exception& e) {
        throw ECtlFailure(e.what());
    }
    // The captureless lambda converts to a plain function pointer for the module. Being static, it
    // is built once.
    static TPictureSizeCheck* const check = [](int width, int height, std::size_t bytes) {
        return PictureSizeProblem(width, height, bytes);
    };
    // On success bmp holds the bitmap; on failure error holds the module's reason.
    return convert(bytes, check, bmp, error);
}

// Fetches the front image of the album's release into its picture. 0 set, 3 the release or its
// image is unknown, 1 a failure (message in error).
int FetchCover(TAlbumEntry& album, std::string& error) {
    // The release is looked up by album ID and disc ID. An empty result means no release is known,
    // which counts as "unknown" (3), not as a failure.
    const TMusicBrainzIDs ids = LoadMusicBrainzIDs(DataFolderPath(), album.ID, album.DiscID);
    if (ids.Empty()) {
        error = "album " + std::to_string(album.ID) + " has no MusicBrainz release";
        return 3;
    }
    const TMusicBrainzConfig service = ReadMusicBrainzConfig(*RegSettings);
    TCoverArtFetch fetch(CoverArtURL(service.CoverArtServer, ids.Release),
                         ReadProxySettings(*RegSettings), service.UserAgent,
                         NetworkTimeout(*RegSettings));
    // RunToEnd blocks until the fetch finishes, with the termination guard in place for that time.
    TTerminationGuard guard;
    fetch.Start();
    RunToEnd(fetch);
    if (!fetch.Succeeded()) {
        error = "no cover art for release " + ids.Release + ": " + fetch.Error();
        // A release the archive does not have maps to 3, like a missing release, so callers can
        // stay quiet about it.
        return fetch.NotFound() ? 3 : 1;
    }
    std::string bmp;
    if (!CoverToBitmap(fetch.Image(), bmp, error)) {
        error = "the cover art of release " + ids.Release + " cannot be used: " + error;
        return 1;
    }
    // The picture, the flag and the modified mark are set only here; every earlier return leaves
    // the album unchanged.
    album.Picture.Assign(std::move(bmp));
    album.SetFlag(AlbumFlags::HasPicture, true);
    album.SetModified();
    return 0;
}

// Runs one source's query on album; its end state.
QueryState RunQuery(TSource source, TAlbumEntry& album, const TLookupAlbum& found,
                    const TLookupOptions& options) {
    const TCDDBQueryConfig config = CtlQueryConfig(std::nullopt, false);
    const auto show = [](const std::string& text) { std::cerr << text << std::endl; };
    // Prints the matches numbered from 1 and returns a 0-based index. For example, with three
    // matches Choose 2 returns 1, while Choose 0 or 5 returns -1.
    const auto choose = [&options](const TStringList& matches) {
        int n = 0;
        for (const auto& match : matches) // the service's text, control characters escaped
            std::cout << ++n << ". " << ShownField(match) << '\n';
        std::cout.flush();
        return options.Choose >= 1 && std::size_t(options.Choose) <= matches.size()
                   ? options.Choose - 1
                   : -1;
    };
    TTerminationGuard guard;
    if (source == TSource::MusicBrainz) {
        TJobStarter<TMusicBrainzQuery> starter;
        starter.ShowMessage = show;
        starter.ChooseCloseMatch = choose;
        // With FreeOnTerminate off, the thread object outlives its run, so State can be read
        // before the explicit delete.
        starter.FreeOnTerminate = false;
        TMusicBrainzQuery* thread =
            StartMusicBrainzQuery(album, *Bands, *MusicCategories, config,
                                  ReadMusicBrainzConfig(*RegSettings), found.DiscToc, starter);
        // StartMusicBrainzQuery returns null when another query job is already running.
        if (!thread)
            throw ECtlFailure("a CDDB job is running already");
        RunToEnd(*thread);
        const QueryState state = thread->State();
        delete thread;
        return state;
    }
    // The CDDB path mirrors the MusicBrainz one but takes no disc table of contents.
    TQueryStarter starter;
    starter.ShowMessage = show;
    starter.ChooseCloseMatch = choose;
    starter.FreeOnTerminate = false;
    TCDDBQueryThread* thread = StartCDDBQuery(album, *Bands, *MusicCategories, config, starter);
    if (!thread)
        throw ECtlFailure("a CDDB job is running already");
    RunToEnd(*thread);
    const QueryState state = thread->State();
    delete thread;
    return state;
}

// Exit codes: 0 when stored, 3 when no source knows the disc, 1 on a failure or a cancel.
int Lookup(const std::vector<std::string>& args) {
    const TLookupOptions options = ParseLookupOptions(args);
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    TLookupAlbum found;
    if (options.ID) {
        found.Album = StoredAlbum(db, *options.ID);
        // A stored album without a table of contents gives the services nothing to match.
        if (!found.Album->HasFlag(AlbumFlags::HasTOC))
            throw ECtlFailure("album " + std::to_string(*options.ID) +
                              " has no table of contents to look up");
    } else {
        found = AlbumOfDrive(db, options.Drive);
    }

    // Each source in turn on a copy, until one fills it: a failed source leaves nothing behind.
    std::unique_ptr<TAlbumEntry> filled;
    std::optional<TSource> filledBy;
    bool failed = false;
    for (const TSource source : options.Sources) {
        // Each source starts from a fresh copy of the found album, so what a previous source wrote
        // does not carry over.
        auto album = std::make_unique<TAlbumEntry>(*found.Album);
        const QueryState state = RunQuery(source, *album, found, options);
        if (state == QueryState::Succeeded) {
            filled = std::move(album);
            filledBy = source;
            break;
        }
        // A cancel stops at once; the remaining sources are not tried and nothing is stored.
        if (state == QueryState::Canceled)
            return 1;
        // NotFound passes on to the next source and keeps exit 3 possible. Any other end state
        // makes the final result 1.
        if (state != QueryState::NotFound)
            failed = true;
    }
    if (!filled)
        return failed ? 1 : 3;

    // A release's front image becomes the picture of an album without one.
    if (filledBy == TSource::MusicBrainz && !filled->HasFlag(AlbumFlags::HasPicture)) {
        std::string error;
        // A release without a front image is common: only a failure is worth a word.
        if (FetchCover(*filled, error) == 1)
            std::cerr << "tunoractl: " << error << std::endl;
    }
    // A new album found in the drive is added; a stored one is updated in place.
    if (found.IsNew)
        db.AddAlbum(*filled);
    else
        db.UpdateAlbum(*filled);
    MaintainIfDueOrFail(db);
    // Prints the album as read back from the database, not the in-memory copy.
    PrintAlbum(*db.GetAlbum(filled->ID));
    return 0;
}

int Cover(const std::vector<std::string>& args) {
    // Exactly one argument is accepted, and it is the album ID.
    if (args.size() != 1)
        throw ECtlUsage("cover takes one album ID");
    const std::int32_t id = AlbumIdArgument(args[0]);
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    std::unique_ptr<TAlbumEntry> album = StoredAlbum(db, id);
    std::string error;
    const int status = FetchCover(*album, error);
    if (status == 1)
        throw ECtlFailure(error);
    // On status 3 the reason goes to stderr, the database is released without any update, and the
    // command exits with 3.
    if (status != 0) {
        std::cerr << "tunoractl: " << error << std::endl;
        ReleaseCtlDatabase();
        return status;
    }
    // Reached only when the picture was set, so the update stores the new picture.
    db.UpdateAlbum(*album);
    MaintainIfDueOrFail(db);
    std::cout << "Picture: " << album->Picture.Width() << "x" << album->Picture.Height() << '\n';
    return 0;
}

} // namespace

// Registers "lookup" with its usage line, its help text, Lookup as the handler, and a lambda that
// returns true for any arguments.
TUNORACTL_COMMAND(
    "lookup", "lookup [ID] [--drive L] [--source musicbrainz|cddb] [--choose N]",
    "look a disc up on MusicBrainz, then CDDB, and store what the first that knows it gives",
    Lookup, [](const std::vector<std::string>&) { return true; });

// Registers "cover" in the same way, with Cover as the handler.
TUNORACTL_COMMAND("cover", "cover ID",
                  "fetch the front image of the album's MusicBrainz release as its picture", Cover,
                  [](const std::vector<std::string>&) { return true; });

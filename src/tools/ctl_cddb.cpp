// tunoractl cddb query: looks a disc up on a CDDB server with the player's query threads and
// stores what the server knows in the library.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"

#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/DiscId.h"
#include "cddb/CDDBQueryThread.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraUtils.h"
#include "platform/Termination.h"
#include "platform/Thread.h"

#include <QCoreApplication>

#include <optional>

namespace {

// The parsed "cddb query" options. ID and Drive exclude each other, and ParseOptions enforces
// this. An unset Server keeps the configured server entry.
struct TQueryOptions {
    std::optional<std::int32_t> ID;
    char Drive = ' ';
    std::optional<std::string> Server;
    bool Quiet = false;
    int Choose = 0; // 1-based; 0: none
};

// The first argument not starting with "--" becomes the album ID, and a second one is unexpected.
// "-5" does not start with "--", so it is read as an ID.
TQueryOptions ParseOptions(const std::vector<std::string>& args) {
    TQueryOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long long number = 0;
        if (arg == "--drive") {
            options.Drive = DriveOption(args, i);
        } else if (arg == "--server") {
            options.Server = OptionValue(args, i);
        } else if (arg == "--quiet") {
            options.Quiet = true;
        } else if (arg == "--choose") {
            // --choose must be 1 to 1000000. The cap keeps the value inside an int before the
            // cast.
            if (!TryStrToInt(OptionValue(args, i), number) || number < 1 || number > 1000000)
                throw ECtlUsage("--choose takes the number of a close match, from 1");
            options.Choose = int(number);
        } else if (arg.rfind("--", 0) != 0 && !options.ID) {
            // The range check comes before the cast, so 4294967297 is refused and not wrapped to
            // the ID of another album.
            if (!TryStrToInt(arg, number) || number < INT32_MIN || number > INT32_MAX)
                throw ECtlUsage("the album ID must be a number: " + arg);
            options.ID = std::int32_t(number);
        } else {
            throw ECtlUsage("unexpected argument " + arg);
        }
    }
    if (options.ID && options.Drive != ' ')
        throw ECtlUsage("give an album ID or --drive, not both");
    return options;
}

// The album of the disc in the drive: the stored one, or a new one made from the disc.
std::unique_ptr<TAlbumEntry> AlbumOfDisc(TAlbumDB& db, char wanted, bool& isNew) {
    SetUpCtlDrives();
    const char letter = CheckedDrive(wanted);
    TCDPlayer player;
    OpenCtlPlayer(player, letter);
    long long id = 0;
    if (!TryStrToInt(player.MediaIdentity(), id))
        throw ECtlFailure("the drive gave no media identity");
    // The album whose table of contents is the disc's, never another disc's of the same
    // identity: the query sends the disc's own table of contents.
    TDiscAlbum found = FindDiscAlbum(player, db, std::int32_t(id));
    std::unique_ptr<TAlbumEntry> album = std::move(found.Album);
    isNew = found.IsNew;
    // The player is closed and its posted events delivered before the null check, so a disc that
    // could not be read still leaves the device closed.
    player.Close();
    QCoreApplication::sendPostedEvents();
    if (!album)
        throw ECtlFailure(std::string("cannot read the disc in drive ") + letter + ":");
    return album;
}

// An album named by ID must carry the HasTOC flag, because the query needs a table of contents. An
// album found from the disc gets one from the disc itself.
int Query(const std::vector<std::string>& args) {
    const TQueryOptions options = ParseOptions(args);
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    bool isNew = false;
    std::unique_ptr<TAlbumEntry> album;
    if (options.ID) {
        album = db.TryGetAlbum(*options.ID);
        if (!album)
            throw ECtlFailure("there is no album " + std::to_string(*options.ID));
        if (!album->HasFlag(AlbumFlags::HasTOC))
            throw ECtlFailure("album " + std::to_string(*options.ID) +
                              " has no table of contents to query");
    } else {
        album = AlbumOfDisc(db, options.Drive, isNew);
    }

    // The server and quiet options are laid over the stored configuration.
    const TCDDBQueryConfig config = CtlQueryConfig(options.Server, options.Quiet);

    TQueryStarter starter;
    starter.ShowMessage = [](const std::string& text) { std::cerr << text << std::endl; };
    // Prints every close match to stdout and returns the 0-based index that --choose names, or -1.
    // With 3 matches, --choose 2 returns 1, while --choose 5 or no --choose returns -1.
    starter.ChooseCloseMatch = [&options](const TStringList& matches) {
        for (const auto& match : matches) // the server's text, control characters escaped
            std::cout << ShownField(match) << '\n';
        std::cout.flush();
        return options.Choose >= 1 && std::size_t(options.Choose) <= matches.size()
                   ? options.Choose - 1
                   : -1;
    };
    // The thread object survives its end, so its State can be read after RunToEnd; this code
    // deletes it afterwards.
    starter.FreeOnTerminate = false;

    // Ctrl+C or SIGTERM cancels the query in order; one during the store ends the program
    // after it.
    TTerminationGuard guard;
    TCDDBQueryThread* thread = StartCDDBQuery(*album, *Bands, *MusicCategories, config, starter);
    // A null thread means StartCDDBQuery refused because another CDDB job is running.
    if (!thread)
        throw ECtlFailure("a CDDB job is running already");
    RunToEnd(*thread);
    const QueryState state = thread->State();
    delete thread;

    // Exit codes: 3 when the server does not know the disc, 1 for any other unsuccessful end, 0
    // once the album is stored. Nothing is stored unless the query succeeded.
    if (state == QueryState::NotFound)
        return 3;
    if (state != QueryState::Succeeded)
        return 1;
    // An album made from the disc is added, and a stored one is updated in place.
    if (isNew)
        db.AddAlbum(*album);
    else
        db.UpdateAlbum(*album);
    MaintainIfDueOrFail(db);
    // Prints the album as read back from the database after the store.
    PrintAlbum(*db.GetAlbum(album->ID));
    return 0;
}

} // namespace

// The stored query settings, with the server entry replaced only when --server was given. --quiet
// can only switch quiet mode on, never off.
TCDDBQueryConfig CtlQueryConfig(const std::optional<std::string>& server, bool quiet) {
    TCDDBQueryConfig config = ReadQueryConfig(*RegSettings);
    if (server)
        config.ServerEntry = *server;
    if (quiet)
        config.QuietMode = true;
    return config;
}

// The second callback returns true for "query" and defers to CddbSubcommandChanges for the
// subcommands registered with TUNORACTL_CDDB_SUBCOMMAND.
TUNORACTL_COMMAND(
    "cddb", "cddb query [ID] [--drive L] [--server \"ENTRY\"] [--quiet] [--choose N]",
    "look a disc up on the CDDB server and store its titles",
    [](const std::vector<std::string>& args) {
        if (args.empty())
            throw ECtlUsage("cddb needs a subcommand");
        if (args[0] == "query")
            return Query(args);
        // Other cddb subcommands, such as submit, batch-query, sites and test, are found among
        // those registered with TUNORACTL_CDDB_SUBCOMMAND.
        if (const TCtlCommand* sub = FindCddbSubcommand(args))
            return RunCddbSubcommand(*sub, args);
        throw ECtlUsage("unknown cddb subcommand " + args[0]);
    },
    [](const std::vector<std::string>& args) {
        return !args.empty() && (args[0] == "query" || CddbSubcommandChanges(args));
    });

// tunoractl cddb submit, batch-query and batch-submit: mailing albums' records to the CDDB
// service and looking many albums up over one connection, with the player's CDDB threads.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"

#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "cddb/CDDBBatchQuery.h"
#include "cddb/CDDBSubmit.h"
#include "foundation/TunoraUtils.h"
#include "platform/Termination.h"
#include "platform/Thread.h"

#include <optional>

namespace {

// IDs keep the order given, duplicates included. To replaces the configured mail recipient, and
// Server and Quiet adjust the query configuration.
struct TBatchOptions {
    std::vector<std::int32_t> IDs;
    std::optional<std::string> To;
    std::optional<std::string> Server;
    bool Quiet = false;
};

// The album IDs and the options a subcommand takes ("--to" for the submissions, "--server"
// and "--quiet" for the batch query).
TBatchOptions ParseOptions(const std::vector<std::string>& args, bool query) {
    TBatchOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        long long number = 0;
        // Each option is recognised only by the subcommands it belongs to. "--server" given to
        // submit, or "--to" given to batch-query, falls through to "unexpected argument".
        if (!query && arg == "--to") {
            options.To = OptionValue(args, i);
            // A recipient of spaces only is refused. SubmitConfig later stores the trimmed
            // address.
            if (Trim(*options.To).empty())
                throw ECtlUsage("--to needs a mail address");
        } else if (query && arg == "--server") {
            options.Server = OptionValue(args, i);
        } else if (query && arg == "--quiet") {
            options.Quiet = true;
        } else if (arg.rfind("--", 0) != 0) {
            if (!TryStrToInt(arg, number) || number < INT32_MIN || number > INT32_MAX)
                throw ECtlUsage("the album ID must be a number: " + arg);
            // Every non-option argument is an ID, so an empty ID list can only mean none was
            // given.
            options.IDs.push_back(std::int32_t(number));
        } else {
            throw ECtlUsage("unexpected argument " + arg);
        }
    }
    if (options.IDs.empty())
        throw ECtlUsage("give the ID of an album");
    return options;
}

void ShowOnStderr(const std::string& text) {
    std::cerr << text << std::endl;
}

// Puts the albums into the library's working list, in order; fails on a missing one.
void CacheAlbums(TAlbumDB& db, const std::vector<std::int32_t>& ids) {
    // A missing ID clears the whole working list, so albums cached earlier in this loop do not
    // stay behind. For IDs 4 and 9 with 9 missing, 4 is cached, then the list is cleared and the
    // call fails.
    for (const std::int32_t id : ids) {
        if (!db.CacheAlbum(id)) {
            db.ClearCached(false);
            throw ECtlFailure("there is no album " + std::to_string(id));
        }
    }
}

// A record worth sending: refuses albums whose titles were never typed in.
void CheckWorthSending(const TAlbumEntry& album) {
    if (UselessSubmission(album))
        throw ECtlFailure("album " + std::to_string(album.ID) + " was never described (revision " +
                          std::to_string(album.Revision) + "): Useless Submission");
}

TSubmitConfig SubmitConfig(const TBatchOptions& options) {
    TSubmitConfig config = ReadSubmitConfig(*RegSettings);
    if (options.To)
        config.Recipient = Trim(*options.To);
    return config;
}

// Refuses anything but a single ID, and refuses an undescribed album before any submit thread
// starts.
int Submit(const std::vector<std::string>& args) {
    const TBatchOptions options = ParseOptions(args, false);
    if (options.IDs.size() != 1)
        throw ECtlUsage("cddb submit takes one album ID (batch-submit takes several)");
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    const std::int32_t id = options.IDs.front();
    std::unique_ptr<TAlbumEntry> album = db.TryGetAlbum(id);
    if (!album)
        throw ECtlFailure("there is no album " + std::to_string(id));
    CheckWorthSending(*album);

    TSubmitStarter starter;
    starter.ShowMessage = ShowOnStderr;
    starter.FreeOnTerminate = false;
    TTerminationGuard guard;
    // A null thread means another CDDB job holds the submit machinery.
    TCDDBSubmitThread* thread =
        StartCDDBSubmit(*album, *Bands, *MusicCategories, SubmitConfig(options), starter);
    if (!thread)
        throw ECtlFailure("a CDDB job is running already");
    RunToEnd(*thread);
    const SubmitState state = thread->State();
    delete thread;
    // After a failed submit, a missing table of contents is named as the likely cause. The exit
    // code still comes from the state alone.
    if (state != SubmitState::Succeeded && !album->HasFlag(AlbumFlags::HasTOC))
        std::cerr << "tunoractl: album " << id
                  << " has no table of contents, so it has no record to send" << std::endl;
    return state == SubmitState::Succeeded ? 0 : 1;
}

int BatchQuery(const std::vector<std::string>& args) {
    const TBatchOptions options = ParseOptions(args, true);
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    // The batch thread works on the database's working list, not on the IDs, so the albums must be
    // cached first.
    CacheAlbums(db, options.IDs);

    const TCDDBQueryConfig config = CtlQueryConfig(options.Server, options.Quiet);
    TBatchQueryStarter starter;
    starter.ShowMessage = ShowOnStderr;
    // Nobody is there to choose: an album with close matches only fails.
    starter.ChooseCloseMatch = [](const TStringList&) { return -1; };
    starter.FreeOnTerminate = false;
    TTerminationGuard guard;
    TCDDBBatchQueryThread* thread =
        StartBatchCDDBQuery(db, *Bands, *MusicCategories, config, starter);
    // The working list is cleared before failing, so the cached albums do not outlast the command.
    if (!thread) {
        db.ClearCached(false);
        throw ECtlFailure("a CDDB job is running already");
    }
    RunToEnd(*thread);
    const BatchQueryState state = thread->State();
    // The results are copied before the thread is deleted. They line up with the cached albums,
    // and so with options.IDs, by position.
    const std::vector<BatchAlbumResult> results = thread->Results();
    delete thread;
    // What the batch filled is stored, whatever its end.
    FinishBatchQuery(db);

    // Indexed by the BatchAlbumResult value, so this order must follow the enum's. For example, a
    // value of 2 prints "not-found".
    static const char* const words[] = {"not-reached", "filled", "not-found", "failed"};
    for (std::size_t i = 0; i < options.IDs.size(); ++i) {
        // Albums past the end of the results, as when the batch stopped early, are reported as not
        // reached.
        const auto result = i < results.size() ? results[i] : BatchAlbumResult::NotReached;
        std::cout << options.IDs[i] << '\t' << words[std::size_t(result)] << '\n';
    }
    std::cout.flush();
    // Only a failed or cancelled batch gives exit code 1. Albums that were merely not found, or
    // failed on their own, still give 0.
    return state == BatchQueryState::BatchFailed || state == BatchQueryState::Canceled ? 1 : 0;
}

int BatchSubmit(const std::vector<std::string>& args) {
    const TBatchOptions options = ParseOptions(args, false);
    const TCtlApplication application;
    TAlbumDB& db = OpenCtlDatabase();
    CacheAlbums(db, options.IDs);
    // Every cached album is checked before anything is sent. Any failure clears the working list
    // and is passed on unchanged.
    try {
        for (int i = 0; i < db.CachedCount(); ++i)
            CheckWorthSending(db.CachedAlbum(i));
    } catch (...) {
        db.ClearCached(false);
        throw;
    }

    TSubmitStarter starter;
    starter.ShowMessage = ShowOnStderr;
    starter.FreeOnTerminate = false;
    TTerminationGuard guard;
    TCDDBSubmitThread* thread =
        StartBatchCDDBSubmit(db, *Bands, *MusicCategories, SubmitConfig(options), starter);
    if (!thread) {
        db.ClearCached(false);
        throw ECtlFailure("a CDDB job is running already");
    }
    RunToEnd(*thread);
    // The count of records sent, read through the batch submit type before the thread is deleted.
    const int sent = static_cast<TBatchCDDBSubmit*>(thread)->Sent();
    delete thread;
    db.ClearCached(false);
    // Exit code 0 only when every ID given was sent. A duplicate ID counts once in the list sent.
    return sent == int(options.IDs.size()) ? 0 : 1;
}

} // namespace

TUNORACTL_CDDB_SUBCOMMAND("submit", "cddb submit ID [--to ADDRESS]",
                          "mail an album's xmcd record to the CDDB service", Submit);
// The extra callback returns true unconditionally for batch-query.
TUNORACTL_CDDB_SUBCOMMAND("batch-query", "cddb batch-query ID... [--server \"ENTRY\"] [--quiet]",
                          "look albums up over one connection and store their titles", BatchQuery,
                          [](const std::vector<std::string>&) { return true; });
TUNORACTL_CDDB_SUBCOMMAND("batch-submit", "cddb batch-submit ID... [--to ADDRESS]",
                          "mail several albums' records over one mail session", BatchSubmit);

// The batch query against the CDDB test server over CDDBP and HTTP: found albums are filled,
// a missing one is reported and skipped, everything is stored afterwards; one connection for
// the whole batch; a silent server, an empty list and a cancel in the middle.
#include "cddb/CDDBBatchQuery.h"
#include "cddb/TunoraDataModule.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/support/AlbumFixture.h"
#include "cddb/support/BatchRecords.h"
#include "cddb/support/ScriptPeer.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

namespace {

// Album-level states put "Query N : " before their text, with N taken from the second argument
// (here 2), while Connected, ShookHands, Canceled and BatchFailed carry no number, and Created
// gives an empty string.
TEST(BatchQueryStateTextTest, AlbumStatesCarryTheirNumber) {
    const std::pair<BatchQueryState, std::string> cases[] = {
        {BatchQueryState::Created, ""},
        {BatchQueryState::Connected, "Connected"},
        {BatchQueryState::ShookHands, "Shook Hands"},
        {BatchQueryState::SentQuery, "Query 2 : Sent Query"},
        {BatchQueryState::PerformedQuery, "Query 2 : Performed Query"},
        {BatchQueryState::SentReadEntry, "Query 2 : Sent Read Entry"},
        {BatchQueryState::ReadEntry, "Query 2 : Read Entry"},
        {BatchQueryState::DiscQueryFinished, "Query 2 : Disc Query Finished"},
        {BatchQueryState::Succeeded, "Query 2 : Disc Queried Successfully"},
        {BatchQueryState::Failed, "Query 2 : Connection Failed"},
        {BatchQueryState::Canceled, "Batch Canceled"},
        {BatchQueryState::NotFound, "Query 2 : Disc Not Found"},
        {BatchQueryState::BatchFailed, "Batch Failed"}};
    for (const auto& [state, text] : cases)
        EXPECT_EQ(BatchQueryStateText(state, 2), text) << int(state);
}

// A library in a private folder holding albums made from discs, and a batch over them run the
// way the library window runs it.
struct TBatchRun {
    TTempDir Dir;
    TMusicCategories Genres;
    TBands Bands;
    TAlbumDB DB;
    TCDDBQueryConfig Config;
    // Every message the batch passes to ShowMessage, in the order it came, so tests can check both
    // the last one and whether a given one appeared at all.
    std::vector<std::string> Shown;
    BatchQueryState State = BatchQueryState::Created;
    std::vector<BatchAlbumResult> Results;
    bool Succeeded = false;
    // Wall time from just before the start to just after the thread is joined, used to bound how
    // long a silent server or a cancel may hold the batch.
    double Seconds = 0;

    TBatchRun() {
        Open();
        Config.TimeoutSeconds = 5;
        Config.Identity.Host = "example.org";
        Config.Identity.Version = "1.02";
    }
    ~TBatchRun() { DB.Close(false); }
    // Also used by StoredTitle to reopen the same folder, so the directory, categories, bands and
    // name must be set again before each Open.
    void Open() {
        DB.Directory = Dir.Path();
        DB.SetMusicCategories(&Genres);
        DB.SetBands(&Bands);
        DB.SetName("Tunora");
        DB.Open();
    }
    void AddAlbums(std::initializer_list<std::int32_t> ids) {
        for (const std::int32_t id : ids) {
            auto album = AlbumFromDisc(2, id);
            // Gives each album its own disc ID from its number, e.g. id 3 gives 0x2b000003.
            album->DiscID = std::int32_t(0x2b000000u + std::uint32_t(id));
            DB.AddAlbum(*album);
            // An ASSERT inside this void helper returns only from the helper, so a failed cache
            // makes the test fail without stopping it; Run later expects the cache to be empty
            // again.
            ASSERT_TRUE(DB.CacheAlbum(id));
        }
    }
    void Run(const std::function<void(TCDDBBatchQueryThread&)>& whileRunning = {}) {
        TBatchQueryStarter starter;
        starter.ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        // The thread is not freed on its own when it ends, so Run can still read its State and
        // Results and then delete it itself.
        starter.FreeOnTerminate = false;
        starter.Finished = [this](TCDDBBatchQueryThread&, bool succeeded) {
            Succeeded = succeeded;
            // Success is recorded before FinishBatchQuery so that the flag is set even if
            // finishing touches the library.
            FinishBatchQuery(DB);
        };
        const auto begin = std::chrono::steady_clock::now();
        TCDDBBatchQueryThread* thread = StartBatchCDDBQuery(DB, Bands, Genres, Config, starter);
        ASSERT_NE(thread, nullptr);
        // A second start while the first batch runs must be refused with nullptr: only one batch
        // runs at a time.
        EXPECT_EQ(StartBatchCDDBQuery(DB, Bands, Genres, Config, starter), nullptr);
        if (whileRunning)
            whileRunning(*thread);
        // Events are pumped on this thread while waiting, for up to 60 s, since the messages and
        // the Finished callback presumably arrive as posted events; WaitFor then joins the thread.
        EXPECT_TRUE(PumpUntil([thread] { return thread->Finished(); }, 60000));
        thread->WaitFor();
        Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        State = thread->State();
        Results = thread->Results();
        delete thread;
        // After the batch the data module must be neither busy nor holding a thread, and every
        // cached album must have been released.
        EXPECT_FALSE(TunoraDataModule.Busy);
        EXPECT_EQ(TunoraDataModule.BatchQueryThread, nullptr);
        EXPECT_EQ(DB.CachedCount(), 0);
    }
    // The stored title of the album, read back from a fresh opening of the library.
    std::string StoredTitle(std::int32_t id, int track = 0) {
        // Closing and reopening makes the title come from what was stored, not from the album
        // still in memory; track 0 selects the album title.
        DB.Close(false);
        Open();
        const auto album = DB.GetAlbum(id);
        return track == 0 ? album->Title : album->Tracks.Track(track).Title;
    }
    bool ShownText(const std::string& text) const {
        return std::find(Shown.begin(), Shown.end(), text) != Shown.end();
    }
};

class BatchQueryProtocolTest : public testing::TestWithParam<std::string> {};

TEST_P(BatchQueryProtocolTest, FillsTheFoundAlbumsAndGoesOnPastAMissingOne) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    // Only discs 1 and 3 are known, so album 2 must be reported as not found and left with the
    // titles it was made with.
    server.AddRecord("rock", DiscIdOf(1), Record(1, "First"));
    server.AddRecord("jazz", DiscIdOf(3), Record(3, "Third"));
    TBatchRun run;
    if (GetParam() == "cddbp") {
        run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
    } else {
        ASSERT_TRUE(server.StartHttp());
        run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(server.HttpPort()) + " " +
                                 TCddbTestServer::HttpPath();
    }
    run.AddAlbums({1, 2, 3});
    run.Run();
    EXPECT_TRUE(run.Succeeded);
    EXPECT_EQ(run.Results,
              (std::vector<BatchAlbumResult>{BatchAlbumResult::Filled, BatchAlbumResult::NotFound,
                                             BatchAlbumResult::Filled}));
    EXPECT_TRUE(run.ShownText("Query 2 : Disc Not Found"));
    EXPECT_TRUE(run.ShownText("Query 3 : Disc Query Finished"));
    EXPECT_EQ(run.StoredTitle(1), "First");
    EXPECT_EQ(run.StoredTitle(1, 2), "First two");
    EXPECT_EQ(run.StoredTitle(2), "2");
    EXPECT_EQ(run.StoredTitle(2, 1), "Track 1");
    EXPECT_EQ(run.StoredTitle(3), "Third");
    if (GetParam() == "cddbp") {
        const std::string log = server.Log();
        // The first and last "<connected>" sit at the same place, so the whole batch used at most
        // one CDDBP connection.
        EXPECT_EQ(log.find("cddbp: <connected>"), log.rfind("cddbp: <connected>")) << log;
        EXPECT_NE(log.find("cddbp: quit"), std::string::npos) << log;
        EXPECT_TRUE(run.ShownText("Shook Hands"));
    }
}

// Each protocol test runs once over "cddbp" and once over "http"; a server entry reads host,
// protocol, port and path, with "-" as the CDDBP path.
INSTANTIATE_TEST_SUITE_P(Protocols, BatchQueryProtocolTest, testing::Values("cddbp", "http"));

// A server that knows only level 1: the batch settles the level once and reads every album at
// it, Latin-1 decoded (the stored titles are UTF-8).
TEST_P(BatchQueryProtocolTest, SettlesTheLevelOnceForTheWholeBatch) {
    TCddbServerOptions options;
    options.MaxLevel = 1;
    TCddbTestServer server(options);
    ASSERT_TRUE(server.Running());
    // The title holds a three-byte UTF-8 sequence that level 1 cannot carry; it is expected back
    // as a single '?', while the accented letters survive.
    server.AddRecord("rock", DiscIdOf(1), Record(1, "Caf\xC3\xA9 \xE6\x97\xA5"));
    server.AddRecord("jazz", DiscIdOf(2), Record(2, "\xC3\x89t\xC3\xA9"));
    TBatchRun run;
    if (GetParam() == "cddbp") {
        run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
    } else {
        ASSERT_TRUE(server.StartHttp());
        run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(server.HttpPort()) + " " +
                                 TCddbTestServer::HttpPath();
    }
    run.AddAlbums({1, 2});
    run.Run();
    EXPECT_TRUE(run.Succeeded);
    EXPECT_EQ(run.StoredTitle(1), "Caf\xC3\xA9 ?");
    EXPECT_EQ(run.StoredTitle(2, 2), "\xC3\x89t\xC3\xA9 two");
    // Level 6 is refused once; everything after it goes out at level 1 (HTTP: the levels
    // between are tried once, on the first request).
    std::vector<int> asked;
    const std::string log = server.Log();
    // Each "proto" followed by a space or '=' and a digit adds that one digit, which covers both
    // the CDDBP command and the HTTP query parameter; ++at moves each search past the match just
    // found.
    for (std::size_t at = 0; (at = log.find("proto", at)) != std::string::npos; ++at)
        if ((log[at + 5] == ' ' || log[at + 5] == '=') && std::isdigit((unsigned char)log[at + 6]))
            asked.push_back(log[at + 6] - '0');
    const std::vector<int> expected =
        GetParam() == "cddbp" ? std::vector<int>{6} : std::vector<int>{6, 5, 4, 3, 2, 1, 1, 1, 1};
    EXPECT_EQ(asked, expected) << log;
}

TEST(BatchCDDBPQueryTest, AnEmptyListGreetsAndQuits) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    TBatchRun run;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
    // With no albums the batch still connects, greets and quits, and counts as a success with no
    // results.
    run.Run();
    EXPECT_TRUE(run.Succeeded);
    EXPECT_TRUE(run.Results.empty());
    // The quit may reach the server's log after Run returns, hence the wait rather than a plain
    // search.
    EXPECT_TRUE(server.WaitForLog("cddbp: quit")) << server.Log();
    EXPECT_NE(server.Log().find("cddbp: cddb hello"), std::string::npos);
}

struct TSilentCase {
    std::string Name;
    TCddbFault Fault;
    std::vector<BatchAlbumResult> Results;
    // The message expected last in Shown.
    std::string Last;
};
class BatchSilentServerTest : public testing::TestWithParam<TSilentCase> {};

// A server that stops answering ends the batch within the time-out, and nothing is filled.
TEST_P(BatchSilentServerTest, EndsWithinTheTimeOut) {
    TCddbServerOptions options;
    options.Fault = GetParam().Fault;
    TCddbTestServer server(options);
    ASSERT_TRUE(server.Running());
    server.AddRecord("rock", DiscIdOf(1), Record(1, "First"));
    TBatchRun run;
    // With a one-second time-out the batch must end in under five seconds, and album 1's title
    // stays "1" because nothing was filled.
    run.Config.TimeoutSeconds = 1;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
    run.AddAlbums({1, 2});
    run.Run();
    EXPECT_FALSE(run.Succeeded);
    EXPECT_EQ(run.State, BatchQueryState::BatchFailed);
    EXPECT_EQ(run.Results, GetParam().Results);
    EXPECT_EQ(run.Shown.back(), GetParam().Last);
    EXPECT_LT(run.Seconds, 1 + 4.0);
    EXPECT_EQ(run.StoredTitle(1), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BatchSilentServerTest,
    testing::Values(TSilentCase{"AfterGreeting",
                                TCddbFault::SilentAfterGreeting,
                                {BatchAlbumResult::NotReached, BatchAlbumResult::NotReached},
                                "Batch Failed"},
                    TSilentCase{"AfterQuery",
                                TCddbFault::SilentAfterQuery,
                                {BatchAlbumResult::Failed, BatchAlbumResult::NotReached},
                                "Batch Failed"}),
    [](const auto& info) { return info.param.Name; });

TEST(BatchCDDBPQueryTest, CancelDuringTheSecondAlbumKeepsTheFirst) {
    // The scripted peer answers the first disc and then goes silent, and the 30 s time-out means
    // only the cancel can end the batch within 5 s.
    TScriptPeer peer("script", FirstDiscThenSilenceScript());
    ASSERT_NE(peer.Port(), 0);
    TBatchRun run;
    run.Config.TimeoutSeconds = 30;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    run.AddAlbums({1, 2});
    run.Run([&run](TCDDBBatchQueryThread& thread) {
        // Terminate is called only once the second album's query has gone out, so the cancel falls
        // in the middle of album 2.
        PumpUntil([&run] { return run.ShownText("Query 2 : Sent Query"); }, 10000);
        thread.Terminate();
    });
    EXPECT_FALSE(run.Succeeded);
    EXPECT_EQ(run.State, BatchQueryState::Canceled);
    EXPECT_EQ(run.Shown.back(), "Batch Canceled");
    EXPECT_LT(run.Seconds, 5.0);
    EXPECT_EQ(run.Results[0], BatchAlbumResult::Filled);
    // The first album's result is stored even though the batch as a whole was canceled.
    EXPECT_EQ(run.StoredTitle(1), "Kept");
    EXPECT_EQ(run.StoredTitle(2), "2");
}

} // namespace

// Answers that fail one album let the batch go on: an HTTP server that answers every request
// with an error status, and close matches in quiet mode.
TEST(BatchQueryAlbumFailureTest, FailedAlbumsLetTheBatchGoOn) {
    {
        TCddbServerOptions options;
        // Every HTTP request gets a 500, so each album fails on its own; the status line is
        // appended to the failure message, and the batch still reports a result for both.
        options.Fault = TCddbFault::Http500;
        TCddbTestServer server(options);
        ASSERT_TRUE(server.StartHttp());
        server.AddRecord("rock", DiscIdOf(1), Record(1, "First"));
        TBatchRun run;
        run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(server.HttpPort()) + " " +
                                 TCddbTestServer::HttpPath();
        run.AddAlbums({1, 2});
        run.Run();
        EXPECT_EQ(run.Results, (std::vector<BatchAlbumResult>{BatchAlbumResult::Failed,
                                                              BatchAlbumResult::Failed}));
        EXPECT_TRUE(run.ShownText("Query 2 : Connection Failed: 500 Internal Server Error"))
            << ::testing::PrintToString(run.Shown);
        EXPECT_EQ(run.StoredTitle(1), "1");
    }
    {
        TCddbTestServer server;
        ASSERT_TRUE(server.Running());
        server.AddRecord("rock", "0a0b0c0d", Record(1, "Close One"));
        server.AddRecord("jazz", "1a2b3c4d", Record(1, "Close Two"));
        // Disc 1 has only two close matches; in quiet mode that album fails without any entry
        // being read, while album 2 is still filled and the batch succeeds.
        server.AddCloseMatch(DiscIdOf(1), "rock", "0a0b0c0d");
        server.AddCloseMatch(DiscIdOf(1), "jazz", "1a2b3c4d");
        server.AddRecord("rock", DiscIdOf(2), Record(2, "Second"));
        TBatchRun run;
        run.Config.QuietMode = true;
        run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
        run.AddAlbums({1, 2});
        run.Run();
        EXPECT_TRUE(run.Succeeded);
        EXPECT_EQ(run.Results, (std::vector<BatchAlbumResult>{BatchAlbumResult::Failed,
                                                              BatchAlbumResult::Filled}));
        EXPECT_TRUE(run.ShownText("Query 1 : Connection Failed"))
            << ::testing::PrintToString(run.Shown);
        EXPECT_EQ(run.StoredTitle(1), "1");
        EXPECT_EQ(run.StoredTitle(2), "Second");
        EXPECT_EQ(server.Log().find("cddb read rock 0a0b0c0d"), std::string::npos);
    }
}

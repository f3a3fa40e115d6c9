/*
 * Tests the CDDB client from its pure helpers up to whole conversations: state texts, server-entry
 * splitting, answer verdicts and framing, match and record parsing, hello identities and request
 * building. It then runs full queries against scripted peers over cddbp and HTTP, and against a
 * test server limited to a chosen protocol level. TQueryRun drives every conversation the way a
 * window would: it starts the query thread, records each status message and any close-match list
 * offered, and waits for the thread to finish. It then checks that the shared busy flag and thread
 * pointer are cleared. Fault cases check the final state, the status text, an upper bound on the
 * time taken, and that the album keeps the titles the disc gave it.
 */
#include "cddb/CDDBPQuery.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/HTTPQuery.h"
#include "cddb/TunoraDataModule.h"

#include "albumdb/CategoriesAndBands.h"
#include "cddb/support/AlbumFixture.h"
#include "cddb/support/ScriptPeer.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// A refused hello's status says what the user has to set.
const std::string RefusedEmailStatus =
    "Connection Failed: 500 Unknown developer email. The server wants your real e-mail address "
    "in the hello: set \"Mail Address\" in Options, CDDB Options (\"MailAddress\")";

// ---- answers, entries and texts -------------------------------------------------------------

TEST(QueryStateTextTest, EveryStateHasItsText) {
    // Indexed by the QueryState value, so the order must follow the enumeration. State 0 has an
    // empty text, and a new state needs its text inserted at its own position.
    const std::vector<std::string> texts = {"",
                                            "Connected",
                                            "Received Banner",
                                            "Sent Hello",
                                            "Shook Hands",
                                            "Sent Query",
                                            "Performed Query",
                                            "Sent Read Entry",
                                            "Read Entry",
                                            "Disc Query Finished",
                                            "Disc Queried Successfully",
                                            "Connection Failed",
                                            "Connection Canceled",
                                            "Disc Not Found"};
    // QueryState(i) assumes the states are numbered from 0 without gaps.
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(QueryStateText(QueryState(i)), texts[i]) << i;
}

struct TEntryCase {
    std::string Entry;
    TServerAddress Address;
};
class ServerEntryTest : public testing::TestWithParam<TEntryCase> {};
// The three parts must all match. A trailing description after the path is ignored.
TEST_P(ServerEntryTest, Splits) {
    const TServerAddress got = SplitServerEntry(GetParam().Entry);
    EXPECT_EQ(got.Host, GetParam().Address.Host);
    EXPECT_EQ(got.Protocol, GetParam().Address.Protocol);
    EXPECT_EQ(got.Port, GetParam().Address.Port);
}
// For HTTP the path is joined to the host: "cddb.example http 80 /~cddb/cddb.cgi" gives host
// "cddb.example/~cddb/cddb.cgi". The cddbp path "-" is dropped, and a lone word leaves protocol
// and port empty.
INSTANTIATE_TEST_SUITE_P(
    Entries, ServerEntryTest,
    testing::Values(TEntryCase{"cddb.example cddbp 8880 -  Somewhere",
                               {"cddb.example", "cddbp", "8880"}},
                    TEntryCase{"cddb.example http 80 /~cddb/cddb.cgi  Somewhere",
                               {"cddb.example/~cddb/cddb.cgi", "http", "80"}},
                    TEntryCase{"127.0.0.1 http 8080 /cgi", {"127.0.0.1/cgi", "http", "8080"}},
                    TEntryCase{"host", {"host", "", ""}}));

TEST(DefaultServerEntryTest, ChosenEntryOrTheDefaultHttpsEntry) {
    TTempDir dir;
    TRegSettings settings(ProgramKey, dir.File("settings.reg"));
    // With no entries written, the built-in HTTPS entry is used.
    EXPECT_EQ(DefaultServerEntry(settings), DefaultHTTPSEntry);
    settings.WriteString(ServersSection, "Server0", "zero cddbp 8880 -");
    settings.WriteString(ServersSection, "Server1", "one http 80 /cgi");
    EXPECT_EQ(DefaultServerEntry(settings), "zero cddbp 8880 -");
    // DefaultServer counts from 1, so 2 picks Server1. Without the setting, Server0 is taken.
    settings.WriteInteger(ServersSection, "DefaultServer", 2);
    EXPECT_EQ(DefaultServerEntry(settings), "one http 80 /cgi");
    // 3 points past the two entries written, and the built-in entry comes back.
    settings.WriteInteger(ServersSection, "DefaultServer", 3);
    EXPECT_EQ(DefaultServerEntry(settings), DefaultHTTPSEntry);
}

struct TVerdictCase {
    QueryStep Step;
    std::string Answer;
    AnswerVerdict Verdict;
};
class ExamineAnswerTest : public testing::TestWithParam<TVerdictCase> {};
// The verdict depends on the step as well as the code. The greeting accepts 200 and 201, the hello
// only 200, the query 200, 211 and 202, and the read 210.
TEST_P(ExamineAnswerTest, Judges) {
    EXPECT_EQ(ExamineAnswer(GetParam().Step, GetParam().Answer), GetParam().Verdict)
        << GetParam().Answer;
}
// A code must be exactly three digits ("2001" is refused), an empty answer is unexpected, and only
// the first line's code counts, as the 211 list holding "200" shows.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExamineAnswerTest,
    testing::Values(
        TVerdictCase{QueryStep::Greeting, "200 ready\r\n", AnswerVerdict::Advance},
        TVerdictCase{QueryStep::Greeting, "201 ready, read only\r\n", AnswerVerdict::Advance},
        TVerdictCase{QueryStep::Greeting, "432 no more connections\r\n", AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Greeting, "2001 not a code\r\n", AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Hello, "200 Hello and welcome\r\n", AnswerVerdict::Advance},
        TVerdictCase{QueryStep::Hello, "201 ready\r\n", AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Hello, "500 Unknown developer email\r\n",
                     AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Query, "200 rock 1a2b3c4d A / B\r\n", AnswerVerdict::ExactMatch},
        // a list holding "200" is still a list
        TVerdictCase{QueryStep::Query,
                     "211 close matches found\r\nrock 12002000 200 / 200\r\n.\r\n",
                     AnswerVerdict::CloseMatches},
        TVerdictCase{QueryStep::Query, "202 No match\r\n", AnswerVerdict::NotFound},
        TVerdictCase{QueryStep::Query, "403 Database entry is corrupt\r\n",
                     AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Query, "", AnswerVerdict::Unexpected},
        TVerdictCase{QueryStep::Read, "210 rock 1a2b3c4d\r\n# xmcd\r\n.\r\n",
                     AnswerVerdict::Advance},
        TVerdictCase{QueryStep::Read, "401 rock 1a2b3c4d No such CD entry\r\n",
                     AnswerVerdict::Unexpected}));

struct TCompleteCase {
    std::string Buffer;
    std::size_t Length;
};
class CompleteAnswerTest : public testing::TestWithParam<TCompleteCase> {};
// CompleteAnswerLength gives the byte length of the first whole answer, or 0 while more must
// arrive. Bytes after that answer are left for later.
TEST_P(CompleteAnswerTest, FindsTheEnd) {
    EXPECT_EQ(CompleteAnswerLength(GetParam().Buffer), GetParam().Length) << GetParam().Buffer;
}
// A single-line answer ends at its first line break: "200 ready\r\n" is 11. A 210 or 211 answer
// runs to a line holding only ".": 11 + 10 + 3 = 24. Bare line feeds count too: 11 + 4 + 2 = 17.
INSTANTIATE_TEST_SUITE_P(Buffers, CompleteAnswerTest,
                         testing::Values(TCompleteCase{"", 0}, TCompleteCase{"20", 0},
                                         TCompleteCase{"200 ready", 0},
                                         TCompleteCase{"200 ready\r\n", 11},
                                         TCompleteCase{"200 ready\r\n210 more", 11},
                                         TCompleteCase{"211 found\r\nrock 1 a\r\n", 0},
                                         TCompleteCase{"211 found\r\nrock 1 a\r\n.", 0},
                                         TCompleteCase{"211 found\r\nrock 1 a\r\n.\r\n", 24},
                                         TCompleteCase{"211 found\r\n.\r\n", 14},
                                         // a line that only begins with "." does not end the list
                                         TCompleteCase{"210 rock 1\r\n# x\r\n.x\r\n", 0},
                                         TCompleteCase{"210 rock 1\n# x\n.\n", 17},
                                         // a line that is no answer ends with itself
                                         TCompleteCase{"x1z not a code\r\n", 16}));

struct TMatchCase {
    std::string Text;
    bool Exact; // an answer line (200) or a close-match line
    std::optional<std::pair<std::string, std::string>> Match;
};
class MatchParseTest : public testing::TestWithParam<TMatchCase> {};
TEST_P(MatchParseTest, Parses) {
    const auto& p = GetParam();
    // ParseExactMatch reads a whole "200" answer, and MatchFromLine reads one line of a match
    // list.
    const auto match = p.Exact ? ParseExactMatch(p.Text) : MatchFromLine(p.Text);
    ASSERT_EQ(match.has_value(), p.Match.has_value()) << p.Text;
    if (match) {
        EXPECT_EQ(match->Category, p.Match->first);
        EXPECT_EQ(match->DiscID, p.Match->second);
    }
}
// Category and disc ID go into the read command and the HTTP address. A category with '&' or '=',
// a disc ID longer than eight hex digits or holding '%', and a carriage return inside the line are
// all refused. Runs of blanks between the words are accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, MatchParseTest,
    testing::Values(
        TMatchCase{"200 rock 1a2b3c4d Artist / Title\r\n", true, {{"rock", "1a2b3c4d"}}},
        TMatchCase{"200  newage   0a0b0c0d T\r\n", true, {{"newage", "0a0b0c0d"}}},
        TMatchCase{"200 rock\r\n", true, std::nullopt},
        TMatchCase{"jazz 1a2b3c4d Artist / Title", false, {{"jazz", "1a2b3c4d"}}},
        // what would change the read command or its address is refused
        TMatchCase{"rock&x=1 1a2b3c4d T", false, std::nullopt},
        TMatchCase{"rock 1a2b3c4d5 T", false, std::nullopt},
        TMatchCase{"rock 1a2b%0d T", false, std::nullopt},
        TMatchCase{"rock\r 1a2b3c4d T", false, std::nullopt}, TMatchCase{"", false, std::nullopt}));

TEST(CloseMatchesTest, DropsTheStatusLineAndTerminatorOnly) {
    const std::string answer = "211 close matches found\r\n"
                               "rock 0a0b0c0d Lost and found / One\r\n"
                               "\r\n"
                               "jazz 1a2b3c4d Two / found\r\n"
                               ".\r\n";
    // Titles that contain "found" are kept, and the blank line between the two matches gives no
    // entry.
    EXPECT_EQ(ParseCloseMatches(answer),
              (TStringList{"rock 0a0b0c0d Lost and found / One", "jazz 1a2b3c4d Two / found"}));
    // A list with no matches gives an empty result, not an error.
    EXPECT_TRUE(ParseCloseMatches("211 close matches found\r\n.\r\n").empty());
}

TEST(RecordTextTest, StripsAndSplits) {
    const std::string answer = std::string("210 rock 1a2b3c4d CD database entry follows\r\n"
                                           "# xmcd\r\n\r\nDTITLE=A\t/ B\r\nTTITLE0=x") +
                               char(0) + char(255) + "y\r\n.\r\nafter\r\n";
    // StripToRecord drops the status line and everything from the "." line on. SplitEntryText
    // drops empty lines, the tab, and the bytes 0 and 255, so "x", 0, 255, "y" becomes "xy".
    EXPECT_EQ(SplitEntryText(StripToRecord(answer)),
              (TStringList{"# xmcd", "DTITLE=A/ B", "TTITLE0=xy"}));
    // A 210 answer whose body does not begin as an xmcd record yields no record at all.
    EXPECT_EQ(StripToRecord("210 rock 1a2b3c4d\r\nno record\r\n.\r\n"), "");
}

// ---- hello identity and requests ------------------------------------------------------------

struct TIdentityCase {
    // The mail address is split at '@' into the user and host words of the hello.
    std::string MailAddress;
    std::string Program; // "" leaves the setting unset
    std::string CddbpHello;
    std::string HttpHello;
};
class HelloIdentityTest : public testing::TestWithParam<TIdentityCase> {};
TEST_P(HelloIdentityTest, GreetsSafely) {
    TTempDir dir;
    TRegSettings settings(ProgramKey, dir.File("settings.reg"));
    settings.WriteString(SettingsSection, "MailAddress", GetParam().MailAddress);
    // An empty Program leaves the setting absent, so the default program name is what gets tested.
    if (!GetParam().Program.empty())
        settings.WriteString(SettingsSection, "CDDBProgramName", GetParam().Program);
    settings.WriteString(SettingsSection, "CDDBProgramVersion", "2.5");
    TCDDBQueryConfig config;
    config.Identity = ReadHelloIdentity(settings);
    auto album = AlbumFromDisc(1);
    TBands bands;
    TMusicCategories genres;
    TCDDBPQuery cddbp(*album, bands, genres, config);
    THTTPQuery http(*album, bands, genres, config);
    // The cddbp hello sends the words raw and separated by blanks. The version gets a "v" in
    // front: "2.5" becomes "v2.5".
    EXPECT_EQ(cddbp.BuildHello(), "cddb hello " + GetParam().CddbpHello + "\r\n");
    EXPECT_EQ(http.BuildHello(), GetParam().HttpHello);
}
// A part that cannot stand as one word is replaced by its default on its own. "jo doe@..." loses
// the user but keeps the host, while the address with a line break keeps "jo" and loses the host.
// "My Player" holds a blank, so the default program name is sent. Over HTTP, '+', '&', '=' and '#'
// are percent-encoded and blanks become '+'.
INSTANTIATE_TEST_SUITE_P(
    Addresses, HelloIdentityTest,
    testing::Values(
        TIdentityCase{"", "", "User unknown.invalid Tunora v2.5",
                      "User+unknown.invalid+Tunora+v2.5"},
        TIdentityCase{"jo@example.org", "Player", "jo example.org Player v2.5",
                      "jo+example.org+Player+v2.5"},
        TIdentityCase{"jo", "", "User unknown.invalid Tunora v2.5",
                      "User+unknown.invalid+Tunora+v2.5"},
        // address characters that mean something in a query string are encoded
        TIdentityCase{"o'neil+cd&x=1#y@example.org", "", "o'neil+cd&x=1#y example.org Tunora v2.5",
                      "o'neil%2Bcd%26x%3D1%23y+example.org+Tunora+v2.5"},
        // blanks and line breaks would add words or commands: the default is sent instead
        TIdentityCase{"jo doe@example.org", "", "User example.org Tunora v2.5",
                      "User+example.org+Tunora+v2.5"},
        TIdentityCase{"jo@example.org\r\nquit", "My Player", "jo unknown.invalid Tunora v2.5",
                      "jo+unknown.invalid+Tunora+v2.5"},
        TIdentityCase{"@", "", "User unknown.invalid Tunora v2.5",
                      "User+unknown.invalid+Tunora+v2.5"}));

TEST(QueryCommandTest, SendsTheTableOfContents) {
    TBands bands;
    TMusicCategories genres;
    auto one = AlbumFromDisc(1);
    one->DiscID = 0x0a000201;
    TCDDBPQuery cddbp(*one, bands, genres, {});
    // The form is disc ID, track count, each track's start frame, then the disc length in seconds.
    // The ID is printed as eight lower-case hex digits, leading zero included.
    EXPECT_EQ(cddbp.BuildQuery(), "cddb query 0a000201 1 150 204\r\n");
    auto two = AlbumFromDisc(2);
    // The ID is negative as a signed 32-bit value, yet it must be printed as "f1000202".
    two->DiscID = std::int32_t(0xf1000202u);
    TCDDBQueryConfig config;
    config.ServerEntry = "cddb.example http 80 /~cddb/cddb.cgi  Somewhere";
    config.Identity = {"jo", "example.org", "Tunora", "1.02"};
    THTTPQuery http(*two, bands, genres, config);
    // The same query in HTTP form, with '+' between the words.
    EXPECT_EQ(http.BuildQuery(), "cddb+query+f1000202+2+150+15150+404");
    http.SetServer(config.ServerEntry);
    // The default port of the scheme is left out of the address, and the hello and "proto=6"
    // follow the command.
    EXPECT_EQ(http.RequestURL("cddb+read+rock+f1000202"),
              "http://cddb.example/~cddb/cddb.cgi?cmd=cddb+read+rock+f1000202"
              "&hello=jo+example.org+Tunora+v1.02&proto=6");
    // a server on another port is asked there
    http.SetServer("cddb.example http 8080 /cgi-bin/cddb.cgi");
    // Ports other than 80 for http and 443 for https are written into the address.
    EXPECT_EQ(http.RequestURL("x"), "http://cddb.example:8080/cgi-bin/cddb.cgi?cmd=x"
                                    "&hello=jo+example.org+Tunora+v1.02&proto=6");
    http.SetServer("cddb.example https 443 /~cddb/cddb.cgi");
    EXPECT_EQ(http.RequestURL("x"), "https://cddb.example/~cddb/cddb.cgi?cmd=x"
                                    "&hello=jo+example.org+Tunora+v1.02&proto=6");
    http.SetServer("cddb.example https 8443 /~cddb/cddb.cgi");
    EXPECT_EQ(http.RequestURL("x"), "https://cddb.example:8443/~cddb/cddb.cgi?cmd=x"
                                    "&hello=jo+example.org+Tunora+v1.02&proto=6");
}

// ---- conversations with scripted servers ----------------------------------------------------

const std::string Record = "# xmcd\r\n#\r\n# Revision: 4\r\n#\r\nDISCID=1a2b3c03\r\n"
                           "DTITLE=Right Artist / Right Album\r\nTTITLE0=One\r\n"
                           "TTITLE1=Two\r\nTTITLE2=Three\r\nEXTD=\r\nEXTT0=\r\nEXTT1=\r\n"
                           "EXTT2=\r\nPLAYORDER=\r\n";

// One query of a three-track album, run the way a window runs it.
struct TQueryRun {
    // A three-track album whose titles AlbumUnchanged checks after a failed query.
    std::unique_ptr<TAlbumEntry> Album = AlbumFromDisc(3);
    TBands Bands;
    TMusicCategories Genres;
    TCDDBQueryConfig Config;
    // Every status message shown, in order. The last one is compared with the final status text.
    std::vector<std::string> Shown;
    // The list handed to the close-match chooser. It stays empty when no list is offered.
    TStringList Offered;
    bool DialogShown = false;
    // The index the chooser returns; -1 chooses none, and the query then fails.
    int Choice = -1;
    std::string StatusText;
    // Wall time of Run, compared with each test's upper bound to tell an ended query from a
    // waited-out time-out.
    double Seconds = 0;

    // 0x1a2b3c03 is the disc ID that the scripted records and the expected query lines carry. Host
    // and version give the hello its second and fourth words.
    TQueryRun() {
        Album->DiscID = 0x1a2b3c03;
        Config.TimeoutSeconds = 5;
        Config.Identity.Host = "example.org";
        Config.Identity.Version = "1.02";
    }

    // whileRunning runs on this thread while the query is under way, for instance to cancel it.
    QueryState Run(const std::function<void(TCDDBQueryThread&)>& whileRunning = {}) {
        TQueryStarter starter;
        starter.ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        starter.ChooseCloseMatch = [this](const TStringList& matches) {
            DialogShown = true;
            Offered = matches;
            return Choice;
        };
        // Kept false so the thread object outlives its run: its state and status text are read
        // below, and it is deleted here.
        starter.FreeOnTerminate = false;
        const auto start = std::chrono::steady_clock::now();
        TCDDBQueryThread* thread = StartCDDBQuery(*Album, Bands, Genres, Config, starter);
        EXPECT_NE(thread, nullptr);
        if (!thread)
            return QueryState::Created;
        EXPECT_TRUE(TunoraDataModule.Busy);
        // one job at a time
        EXPECT_EQ(StartCDDBQuery(*Album, Bands, Genres, Config, starter), nullptr);
        if (whileRunning)
            whileRunning(*thread);
        // Waits up to 30000 ms for the thread to finish while PumpUntil keeps this thread's event
        // processing going; WaitFor then joins it.
        EXPECT_TRUE(PumpUntil([thread] { return thread->Finished(); }, 30000));
        thread->WaitFor();
        Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const QueryState state = thread->State();
        StatusText = thread->StatusText();
        delete thread;
        // Both shared fields must be cleared once the thread is gone, or the next query would be
        // refused as busy.
        EXPECT_FALSE(TunoraDataModule.Busy);
        EXPECT_EQ(TunoraDataModule.QueryThread, nullptr);
        return state;
    }

    // "123456", no artist (-1) and "Track 1" to "Track 3" are what AlbumFromDisc(3) gives. A
    // failed query must leave all of them in place.
    bool AlbumUnchanged() const {
        if (Album->Title != "123456" || Album->ArtistID != -1)
            return false;
        for (int n = 1; n <= 3; ++n)
            if (Album->Tracks.Track(n).Title != "Track " + std::to_string(n))
                return false;
        return true;
    }
};

// Joins the JSON steps into an array: {a, b} gives "[a, b]".
std::string Steps(std::initializer_list<std::string> steps) {
    std::string text;
    for (const auto& step : steps)
        text += (text.empty() ? "" : ", ") + step;
    return "[" + text + "]";
}

// The match list and the record each arrive in pieces 0.2 s apart, split mid-record at byte 40.
// This checks that the client waits for the "." line instead of taking the first piece. The second
// match's title "200" must not be read as a status code.
TEST(CDDBPQueryTest, CloseMatchesInBlocksThenTheChosenRecord) {
    TScriptPeer peer(
        "script",
        "\"script\": " +
            Steps({Send("201 test server ready\r\n"), RecvLine(), Send("200 Hello and welcome\r\n"),
                   RecvLine(), Send("201 OK, CDDB protocol level now: 6\r\n"), RecvLine(),
                   Send("211 close matches found\r\nrock 0a0b0c03 Wrong / One\r\n"), Sleep(0.2),
                   Send("jazz 1a2b3c03 Right Artist / 200\r\n"), Sleep(0.2), Send(".\r\n"),
                   RecvLine(),
                   Send("210 jazz 1a2b3c03 CD database entry follows\r\n" + Record.substr(0, 40)),
                   Sleep(0.2), Send(Record.substr(40) + ".\r\n"), RecvLine(), Send("230 bye\r\n"),
                   Close()}));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    // a name, looked up before the connection
    run.Config.ServerEntry = "localhost cddbp " + std::to_string(peer.Port()) + " -  here";
    // The second offered match, in the jazz category, is chosen.
    run.Choice = 1;
    EXPECT_EQ(run.Run(), QueryState::Succeeded);
    EXPECT_EQ(run.Offered,
              (TStringList{"rock 0a0b0c03 Wrong / One", "jazz 1a2b3c03 Right Artist / 200"}));
    // CloseMatchIndex and QuerySucceeded are globals that the finished query sets.
    EXPECT_EQ(CloseMatchIndex, 1);
    EXPECT_TRUE(QuerySucceeded);
    EXPECT_EQ(run.Shown, (std::vector<std::string>{
                             "Connected", "Received Banner", "Sent Hello", "Shook Hands",
                             "Sent Query", "Performed Query", "Sent Read Entry", "Read Entry",
                             "Disc Query Finished", "Disc Queried Successfully"}));
    EXPECT_EQ(run.Album->Title, "Right Album");
    EXPECT_EQ(run.Album->Tracks.Track(1).Title, "One");
    EXPECT_EQ(run.Album->Tracks.Track(3).Title, "Three");
    // The revision comes from the record's "# Revision: 4" comment line.
    EXPECT_EQ(run.Album->Revision, 4);
    const TMusicCategoryEntry* genre = run.Genres.FindByID(run.Album->GenreID);
    ASSERT_NE(genre, nullptr);
    EXPECT_EQ(genre->Name, "Jazz");
    // The quit goes out as the query ends; the peer writes it down a moment later.
    WaitUntil([&] { return peer.Log().find("quit") != std::string::npos; },
              std::chrono::seconds(5));
    // The read names the chosen match's category and disc ID, and the query line carries the three
    // starts and the 604-second length.
    EXPECT_EQ(peer.Log(), "cddb hello User example.org Tunora v1.02\r\n"
                          "proto 6\r\n"
                          "cddb query 1a2b3c03 3 150 15150 30150 604\r\n"
                          "cddb read jazz 1a2b3c03\r\n"
                          "quit\r\n");
}

// A conversation that goes wrong at some point: the query ends in the given state within the
// time-out (or sooner), and the album keeps what the disc gave it.
struct TFaultCase {
    std::string Name;
    std::string Script;
    QueryState State;
    // The status text the query ends with, which must also be the last message shown.
    std::string Status;
    bool Quiet = false;
    // Upper bound in seconds. The default leaves room for the 2 s time-out the silent cases wait
    // out, and cases that end on a server event use lower bounds.
    double MostSeconds = 4.5;
};
class CDDBPFaultTest : public testing::TestWithParam<TFaultCase> {};
TEST_P(CDDBPFaultTest, EndsCleanly) {
    TScriptPeer peer("script", "\"script\": " + GetParam().Script);
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    // A 2-second time-out keeps the silent cases short and matches the Waited status text.
    run.Config.TimeoutSeconds = 2;
    run.Config.QuietMode = GetParam().Quiet;
    run.Choice = -1;
    EXPECT_EQ(run.Run(), GetParam().State);
    EXPECT_EQ(run.StatusText, GetParam().Status);
    EXPECT_EQ(run.Shown.back(), GetParam().Status);
    EXPECT_FALSE(QuerySucceeded);
    EXPECT_LT(run.Seconds, GetParam().MostSeconds);
    EXPECT_TRUE(run.AlbumUnchanged());
    // In quiet mode a close-match list is not offered to the chooser.
    if (GetParam().Quiet) {
        EXPECT_FALSE(run.DialogShown);
    }
}
// Names the same 2 seconds the fault tests set as the time-out.
const std::string Waited = "Connection Failed: the server did not answer within 2 seconds";
// 1048576 bytes is the largest answer the query takes.
const std::string TooLong = "Connection Failed: the answer is longer than 1048576 bytes";
// Comment lines of the record, count bytes in all.
std::string Padding(std::size_t count) {
    // Builds comment lines of exactly count bytes; count must be at least 3. Whole lines are "# ",
    // 96 'p' and CRLF, 100 bytes each. The loop stops with 3 to 102 bytes left, which one
    // "#"...'q'...CRLF line fills. For example, Padding(250) gives two full lines and a 50-byte
    // last line.
    std::string text;
    while (text.size() + 103 <= count)
        text += "# " + std::string(96, 'p') + "\r\n";
    return text + "#" + std::string(count - text.size() - 3, 'q') + "\r\n";
}
// Banner, hello and "proto 6" are all accepted, and then the peer waits for the query line.
const std::string Greet = Send("200 ready\r\n") + ", " + RecvLine() + ", " +
                          Send("200 Hello and welcome\r\n") + ", " + RecvLine() + ", " +
                          Send("201 OK, CDDB protocol level now: 6\r\n") + ", " + RecvLine();
const std::string CloseList = Send("211 close matches found\r\nrock 1a2b3c03 A / B\r\n.\r\n");
// The silent cases wait out the time-out, while a closed or reset connection ends the query at
// once. A 500 to the hello gives a status naming the mail setting, and a 210 with no record is
// refused. Lists and records over 1048576 bytes fail, even when later blocks are small. 202 ends
// in NotFound, and a close-match list with nothing chosen, or in quiet mode, fails with the bare
// status.
INSTANTIATE_TEST_SUITE_P(
    Faults, CDDBPFaultTest,
    testing::Values(
        TFaultCase{"SilentGreeting", Steps({Hold()}), QueryState::Failed, Waited},
        TFaultCase{"SilentAfterHello", Steps({Send("200 ready\r\n"), RecvLine(), Hold()}),
                   QueryState::Failed, Waited},
        TFaultCase{"SilentInTheRecord",
                   Steps({Greet, Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                          Send("210 rock 1a2b3c03\r\n# xmcd\r\nDTITLE=A / B\r\n"), Hold()}),
                   QueryState::Failed, Waited},
        TFaultCase{"ClosedInTheRecord",
                   Steps({Greet, Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                          Send("210 rock 1a2b3c03\r\n# xmcd\r\nDTITLE=A / B\r\n"), Close()}),
                   QueryState::Failed, "Connection Failed: the server closed the connection", false,
                   1.5},
        TFaultCase{"ResetInTheRecord",
                   Steps({Greet, Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                          Send("210 rock 1a2b3c03\r\n# xmcd\r\nDTITLE=A / B\r\n"), Sleep(0.2),
                          "{\"reset\": true}"}),
                   QueryState::Failed,
                   "Connection Failed: the connection was lost: Connection reset by peer", false,
                   1.5},
        TFaultCase{"RefusedHello",
                   Steps({Send("201 ready\r\n"), RecvLine(),
                          Send("500 Unknown developer email\r\n"), Hold()}),
                   QueryState::Failed, RefusedEmailStatus, false, 1.5},
        TFaultCase{"ReadWithoutRecord",
                   Steps({Greet, Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                          Send("210 rock 1a2b3c03\r\n.\r\n"), Hold()}),
                   QueryState::Failed, "Connection Failed: the read answer holds no xmcd record",
                   false, 1.5},
        TFaultCase{
            "OversizedList",
            Steps({Greet, Send("211 close matches found\r\n"), "{\"body\": 1100000}", Hold()}),
            QueryState::Failed, TooLong, false, 1.9},
        // A record over the bound whose blocks after the first large one would fit again
        // must not be taken with a hole in it.
        TFaultCase{"OversizedRecordInBlocks",
                   Steps({Greet, Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                          Send("210 rock 1a2b3c03\r\n" + Record + Padding(1030000)), Sleep(0.5),
                          Send(Padding(40000) + ".\r\n"), Hold()}),
                   QueryState::Failed, TooLong, false, 2.5},
        TFaultCase{"NotFound",
                   Steps({Greet, Send("202 No match for disc ID 1a2b3c03.\r\n"), Hold()}),
                   QueryState::NotFound, "Disc Not Found", false, 1.5},
        TFaultCase{"CloseMatchNoneChosen", Steps({Greet, CloseList, Hold()}), QueryState::Failed,
                   "Connection Failed", false, 1.5},
        TFaultCase{"CloseMatchInQuietMode", Steps({Greet, CloseList, Hold()}), QueryState::Failed,
                   "Connection Failed", true, 1.5}),
    [](const auto& info) { return info.param.Name; });

TEST(CDDBPQueryTest, RefusedConnectionFails) {
    TQueryRun run;
    // A port that was free a moment ago: nobody listens there.
    int port = 0;
    {
        // The peer is destroyed at the end of the block, so the port it held has no listener when
        // the query connects.
        TScriptPeer peer("script", "\"script\": []");
        port = peer.Port();
    }
    ASSERT_NE(port, 0);
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(port) + " -";
    EXPECT_EQ(run.Run(), QueryState::Failed);
    EXPECT_EQ(run.StatusText,
              "Connection Failed: connection to the server failed: Connection refused");
    // A refusal must end the query at once, well under the 5-second time-out.
    EXPECT_LT(run.Seconds, 3);
}

TEST(CDDBPQueryTest, UnknownHostFails) {
    TQueryRun run;
    // Names under ".invalid" never resolve.
    run.Config.ServerEntry = "no-such-host.invalid cddbp 8880 -";
    EXPECT_EQ(run.Run(), QueryState::Failed);
    // rfind at position 0 tests that the status begins with this text, since the resolver's own
    // message follows it.
    EXPECT_EQ(
        run.StatusText.rfind("Connection Failed: the server's name could not be looked up: ", 0),
        0u)
        << run.StatusText;
    EXPECT_TRUE(run.AlbumUnchanged());
}

TEST(CDDBPQueryTest, CancelEndsAWaitAtOnce) {
    TScriptPeer peer("script", "\"script\": " + Steps({Hold()}));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    // With a 30-second time-out, ending in under 5 s shows the cancel did not wait the time-out
    // out.
    run.Config.TimeoutSeconds = 30;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    EXPECT_EQ(run.Run([&run](TCDDBQueryThread& thread) {
        // Waits for the first message so that the cancel reaches a query that is already connected
        // and waiting.
        PumpUntil([&run] { return !run.Shown.empty(); }, 5000);
        thread.Terminate();
    }),
              QueryState::Canceled);
    EXPECT_EQ(run.Shown.back(), "Connection Canceled");
    EXPECT_LT(run.Seconds, 5);
    EXPECT_TRUE(run.AlbumUnchanged());
}

TEST(CDDBPQueryTest, AWaitSleepsUntilTheServerOrTheCancelComes) {
    // A server that greets and then says nothing: the worker sleeps until something happens,
    // and a cancel reaches it at once.
    TScriptPeer peer("script", "\"script\": " + Steps({Send("200 ready\r\n"), RecvLine(), Hold()}));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.TimeoutSeconds = 30;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    int idleWakeups = -1;
    EXPECT_EQ(run.Run([&idleWakeups](TCDDBQueryThread& thread) {
        PumpUntil([] { return false; }, 500); // greeted and waiting for the answer to hello
        // Wakeups counts how often the worker woke; one silent second may wake it at most once, so
        // it blocks rather than polling.
        const int before = thread.Wakeups();
        PumpUntil([] { return false; }, 1000);
        idleWakeups = thread.Wakeups() - before;
        thread.Terminate();
    }),
              QueryState::Canceled);
    EXPECT_LE(idleWakeups, 1) << "a second of silence woke the worker " << idleWakeups << " times";
    EXPECT_EQ(run.Shown.back(), "Connection Canceled");
}

// ---- HTTP ----------------------------------------------------------------------------------

const std::string HttpOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
// The exact request targets the HTTP query must send. The peer's routes are keyed by them, so the
// query's address form, hello or level must match them byte for byte.
const std::string QueryTarget = "/~cddb/cddb.cgi?cmd=cddb+query+1a2b3c03+3+150+15150+30150+604"
                                "&hello=User+example.org+Tunora+v1.02&proto=6";
const std::string ReadTarget =
    "/~cddb/cddb.cgi?cmd=cddb+read+rock+1a2b3c03&hello=User+example.org+Tunora+v1.02&proto=6";

// Builds the peer's "routes" object, giving each target the steps it answers with.
std::string Routes(const std::string& query, const std::string& read) {
    return "\"routes\": {" + JsonText(QueryTarget) + ": " + query + ", " + JsonText(ReadTarget) +
           ": " + read + "}";
}

TEST(HTTPQueryTest, ExactMatchThenRecord) {
    TScriptPeer peer(
        "http",
        Routes(Steps({Send(HttpOk + "200 rock 1a2b3c03 Right Artist / Right Album\r\n"), Close()}),
               Steps({Send(HttpOk + "210 rock 1a2b3c03 CD database entry follows\r\n" + Record +
                           ".\r\n"),
                      Close()})));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.ServerEntry =
        "127.0.0.1 http " + std::to_string(peer.Port()) + " /~cddb/cddb.cgi  here";
    EXPECT_EQ(run.Run(), QueryState::Succeeded);
    // HTTP has no banner, hello or protocol states, so the messages start at "Sent Query".
    EXPECT_EQ(run.Shown, (std::vector<std::string>{
                             "Sent Query", "Performed Query", "Sent Read Entry", "Read Entry",
                             "Disc Query Finished", "Disc Queried Successfully"}));
    EXPECT_EQ(run.Album->Title, "Right Album");
    EXPECT_EQ(run.Album->Tracks.Track(2).Title, "Two");
}

// A server that keeps the connection open after each whole answer: the answer ends at its
// Content-Length (or the end of its chunked coding), not at the time-out.
TEST(HTTPQueryTest, AnswersEndAtTheirLengthOnAConnectionKeptOpen) {
    const std::string query = "200 rock 1a2b3c03 Right Artist / Right Album\r\n";
    const std::string read = "210 rock 1a2b3c03 CD database entry follows\r\n" + Record + ".\r\n";
    std::string chunkedRead;
    // Splits the read answer into 40-byte chunks, each preceded by its size in hex: 40 gives "28".
    // The "0" chunk sent after them ends the body.
    for (std::size_t at = 0; at < read.size(); at += 40) {
        const std::string piece = read.substr(at, 40);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunkedRead += size + std::string("\r\n") + piece + "\r\n";
    }
    // The query answer carries bytes beyond its Content-Length that must not be read, and both
    // routes then hold the connection open.
    TScriptPeer peer(
        "http",
        Routes(Steps({Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(query.size()) +
                           "\r\n\r\n" + query + "trailing bytes beyond the length"),
                      Hold()}),
               Steps({Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedRead +
                           "0\r\n\r\n"),
                      Hold()})));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.TimeoutSeconds = 5;
    run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(peer.Port()) + " /~cddb/cddb.cgi";
    EXPECT_EQ(run.Run(), QueryState::Succeeded) << run.StatusText;
    // Well under the 5-second time-out, so both answers ended at their stated length.
    EXPECT_LT(run.Seconds, 3);
    EXPECT_EQ(run.Album->Title, "Right Album");
    EXPECT_EQ(run.Album->Tracks.Track(3).Title, "Three");
}

struct THttpFaultCase {
    std::string Name;
    std::string QuerySteps;
    std::string ReadSteps;
    std::string Status;
    // Whether the peer must have seen a read request; a failed query must stop before the read.
    bool ReadAsked;
    double MostSeconds = 4.5;
};
class HTTPFaultTest : public testing::TestWithParam<THttpFaultCase> {};
TEST_P(HTTPFaultTest, EndsCleanly) {
    TScriptPeer peer("http", Routes(GetParam().QuerySteps, GetParam().ReadSteps));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.TimeoutSeconds = 2;
    run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(peer.Port()) + " /~cddb/cddb.cgi";
    EXPECT_EQ(run.Run(), QueryState::Failed);
    EXPECT_EQ(run.StatusText, GetParam().Status);
    EXPECT_LT(run.Seconds, GetParam().MostSeconds);
    EXPECT_TRUE(run.AlbumUnchanged());
    EXPECT_EQ(peer.Log().find("cddb+read") != std::string::npos, GetParam().ReadAsked);
}
// A plain exact-match answer, used as the query route by cases that fail at the read and as an
// unused read route by cases that fail at the query.
const std::string Exact = Steps({Send(HttpOk + "200 rock 1a2b3c03 A / B\r\n"), Close()});
// The HTTP layer's failures carry "404" and its own message. "200 rock 1a2b3c03 A / B" with its
// CRLF is 25 bytes, short of the stated 90, so the answer counts as incomplete. "2x0" is no status
// code. A record without its "." line counts as incomplete, a body over the bound is too long, and
// a 500 answer gives the same refusal text as over cddbp.
INSTANTIATE_TEST_SUITE_P(
    Faults, HTTPFaultTest,
    testing::Values(
        THttpFaultCase{"NotFoundStatus",
                       Steps({Send("HTTP/1.0 404 Not Found\r\n\r\nnothing here\r\n"), Close()}),
                       Exact, "Connection Failed: 404 Not Found", false, 1.5},
        THttpFaultCase{"SilentServer", Steps({Hold()}), Exact, Waited, false},
        THttpFaultCase{"SilentBody", Steps({Send(HttpOk + "200 rock"), Hold()}), Exact, Waited,
                       false},
        // Length and status read strictly: a document cut short, or a status line that only
        // looks like success, is no answer.
        THttpFaultCase{"LengthNotReached",
                       Steps({Send("HTTP/1.0 200 OK\r\nContent-Length: 90\r\n\r\n"
                                   "200 rock 1a2b3c03 A / B\r\n"),
                              Close()}),
                       Exact,
                       "Connection Failed: 404 Connection closed after 25 of 90 bytes of the "
                       "document",
                       false, 1.5},
        THttpFaultCase{"MalformedStatus",
                       Steps({Send("HTTP/1.0 2x0 OK\r\n\r\n200 rock 1a2b3c03 A / B\r\n"), Close()}),
                       Exact, "Connection Failed: 404 Invalid status line", false, 1.5},
        THttpFaultCase{"RecordCutShort", Exact,
                       Steps({Send(HttpOk + "210 rock 1a2b3c03\r\n" + Record), Close()}),
                       "Connection Failed: the answer arrived incomplete", true, 1.5},
        THttpFaultCase{"OversizedRecord", Exact,
                       Steps({Send(HttpOk + "210 rock 1a2b3c03\r\n# xmcd\r\n"),
                              "{\"body\": 1100000}", Hold()}),
                       TooLong, true, 1.9},
        THttpFaultCase{"UnexpectedCode",
                       Steps({Send(HttpOk + "500 Unknown developer email\r\n"), Close()}), Exact,
                       RefusedEmailStatus, false, 1.5}),
    [](const auto& info) { return info.param.Name; });

// ---- protocol levels against the test server ---------------------------------------------------

// A record in UTF-8 with Greek, Japanese and accented Latin titles, a dash that Latin-1 lacks,
// the year and the free genre name of level 5.
const std::string WorldRecord = "# xmcd CD database file\n#\n# Track frame offsets:\n#\t150\n"
                                "#\t15150\n#\t30150\n#\n# Disc length: 604 seconds\n#\n"
                                "# Revision: 2\n#\nDISCID=1a2b3c03\n"
                                "DTITLE=\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\x82 Ensemble / "
                                "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C \xE2\x80\x93 "
                                "Live\nDYEAR=1999\nDGENRE=J-Pop\n"
                                "TTITLE0=Caf\xC3\xA9 \xC3\x89lan\n"
                                "TTITLE1=\xCE\xA3 Greek Song\n"
                                "TTITLE2=\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89\n"
                                "EXTD=\nEXTT0=\nEXTT1=\nEXTT2=\nPLAYORDER=\n";

struct TLevelCase {
    const char* Name;
    bool Http;
    int ServerLevel;
    // What the album shows: the titles at level 6, or what Latin-1 left of them.
    bool Unicode;
    int Year;
    std::string Genre;
    // cddbp logs each "proto" line, and HTTP logs the level of every request, the read included.
    std::vector<int> LevelsAsked; // the "proto" levels sent, in order
};

class CDDBLevelTest : public testing::TestWithParam<TLevelCase> {};

TEST_P(CDDBLevelTest, FillsTheAlbumAtTheHighestLevelTheServerSpeaks) {
    const TLevelCase& c = GetParam();
    TCddbServerOptions options;
    // The test server speaks no protocol level above this one.
    options.MaxLevel = c.ServerLevel;
    TCddbTestServer server(options);
    ASSERT_TRUE(server.Running());
    // The record is stored under "misc", yet the album's genre is expected from the record's
    // DGENRE line.
    server.AddRecord("misc", "1a2b3c03", WorldRecord);
    TQueryRun run;
    if (c.Http) {
        ASSERT_TRUE(server.StartHttp());
        run.Config.ServerEntry = "127.0.0.1 http " + std::to_string(server.HttpPort()) + " " +
                                 TCddbTestServer::HttpPath();
    } else {
        run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -";
    }
    EXPECT_EQ(run.Run(), QueryState::Succeeded) << run.StatusText;

    const TAlbumEntry& album = *run.Album;
    const TBandEntry* artist = run.Bands.FindByID(album.ArtistID);
    ASSERT_NE(artist, nullptr);
    // At level 6 the UTF-8 titles must arrive unchanged.
    if (c.Unicode) {
        EXPECT_EQ(artist->Name, "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\x82 Ensemble");
        EXPECT_EQ(album.Title,
                  "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C \xE2\x80\x93 Live");
        EXPECT_EQ(album.Tracks.Track(2).Title, "\xCE\xA3 Greek Song");
        EXPECT_EQ(album.Tracks.Track(3).Title, "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89");
    } else {
        // Below level 6 the server sends Latin-1: what it cannot hold arrives as "?".
        EXPECT_EQ(artist->Name, "????? Ensemble");
        EXPECT_EQ(album.Title, "???? ? Live");
        EXPECT_EQ(album.Tracks.Track(2).Title, "? Greek Song");
        EXPECT_EQ(album.Tracks.Track(3).Title, "???");
    }
    // Accented Latin letters arrive whole at every level.
    EXPECT_EQ(album.Tracks.Track(1).Title, "Caf\xC3\xA9 \xC3\x89lan");
    // Without DYEAR, below level 5, the year stays as the disc gave it.
    EXPECT_EQ(album.Year, c.Year);
    const TMusicCategoryEntry* genre = run.Genres.FindByID(album.GenreID);
    ASSERT_NE(genre, nullptr);
    EXPECT_EQ(genre->Name, c.Genre);

    std::vector<int> asked;
    const std::string log = server.Log();
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        // "cddbp: proto " is 13 characters, so the level starts right after it. "&proto=" is 7
        // characters.
        if (line.starts_with("cddbp: proto "))
            asked.push_back(std::stoi(line.substr(13)));
        const std::size_t proto = line.find("&proto=");
        if (line.starts_with("http-query: ") && proto != std::string::npos)
            asked.push_back(std::stoi(line.substr(proto + 7)));
    }
    EXPECT_EQ(asked, c.LevelsAsked) << log;
}

// Over cddbp a refused "proto 6" leads to the level the server names, while level 1 asks only once
// and keeps the session's level. Over HTTP each refused query is asked again one level lower, 6
// down to 1, and the read then goes out at the accepted level.
INSTANTIATE_TEST_SUITE_P(
    Levels, CDDBLevelTest,
    testing::Values(
        TLevelCase{"CddbpLevel6", false, 6, true, 1999, "J-Pop", {6}},
        // "proto 6" refused: "proto" names level 5 as the highest, which is then asked for
        TLevelCase{"CddbpLevel5", false, 5, false, 1999, "J-Pop", {6, 5}},
        // level 1 only: the session stays at its first level; no DYEAR, no DGENRE
        TLevelCase{"CddbpLevel1", false, 1, false, 2026, "Other", {6}},
        // over HTTP every request names its level: the refused query is asked again lower,
        // and the read goes out at the level that was accepted
        TLevelCase{"HttpLevel6", true, 6, true, 1999, "J-Pop", {6, 6}},
        TLevelCase{"HttpLevel5", true, 5, false, 1999, "J-Pop", {6, 5, 5}},
        TLevelCase{"HttpLevel1", true, 1, false, 2026, "Other", {6, 5, 4, 3, 2, 1, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

// 501 to "proto 6", 500 to a bare "proto" and 501 to "proto 5" lead down to "proto 4". There "502
// Protocol level already 4" counts as having reached level 4.
TEST(CDDBPQueryTest, AServerThatNamesNoLevelIsTriedLevelByLevel) {
    // "proto 6" refused and "proto" not understood: each lower level is asked for in turn.
    TScriptPeer peer(
        "script", "\"script\": " +
                      Steps({Send("201 ready\r\n"), RecvLine(), Send("200 Hello and welcome\r\n"),
                             RecvLine(), Send("501 Illegal protocol level.\r\n"), RecvLine(),
                             Send("500 Unrecognized command.\r\n"), RecvLine(),
                             Send("501 Illegal protocol level.\r\n"), RecvLine(),
                             Send("502 Protocol level already 4.\r\n"), RecvLine(),
                             Send("200 rock 1a2b3c03 A / B\r\n"), RecvLine(),
                             Send("210 rock 1a2b3c03\r\n# xmcd\r\nDTITLE=Caf\xE9 / \xC9t\xE9\r\n"
                                  "TTITLE0=\xFF\xFE\r\n.\r\n"),
                             RecvLine(), Send("230 bye\r\n"), Close()}));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    EXPECT_EQ(run.Run(), QueryState::Succeeded) << run.StatusText;
    WaitUntil([&] { return peer.Log().find("quit") != std::string::npos; },
              std::chrono::seconds(5));
    // No bare "proto" is sent after level 5: the log lists each level command exactly once, in the
    // order sent.
    EXPECT_EQ(peer.Log(), "cddb hello User example.org Tunora v1.02\r\nproto 6\r\nproto\r\n"
                          "proto 5\r\nproto 4\r\ncddb query 1a2b3c03 3 150 15150 30150 604\r\n"
                          "cddb read rock 1a2b3c03\r\nquit\r\n");
    // Level 4 answers are Latin-1, every byte a character (255 too).
    EXPECT_EQ(run.Bands.FindByID(run.Album->ArtistID)->Name, "Caf\xC3\xA9");
    // Each Latin-1 byte becomes the two-byte UTF-8 form of that character, so 0xC9 arrives as C3
    // 89.
    EXPECT_EQ(run.Album->Title, "\xC3\x89t\xC3\xA9");
    EXPECT_EQ(run.Album->Tracks.Track(1).Title, "\xC3\xBF\xC3\xBE");
}

// A 210 at the query step lists exact matches in two categories. The first one is read, without a
// chooser, even in quiet mode.
TEST(CDDBPQueryTest, ExactMatchesInSeveralCategoriesReadTheFirst) {
    TScriptPeer peer(
        "script",
        "\"script\": " +
            Steps({Greet,
                   Send("210 Found exact matches, list follows (until terminating `.')\r\n"
                        "folk 1a2b3c03 A / Folk\r\nrock 1a2b3c03 A / Rock\r\n.\r\n"),
                   RecvLine(), Send("210 folk 1a2b3c03\r\n" + Record + ".\r\n"), RecvLine(),
                   Close()}));
    ASSERT_NE(peer.Port(), 0);
    TQueryRun run;
    run.Config.QuietMode = true;
    run.Config.ServerEntry = "127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -";
    EXPECT_EQ(run.Run(), QueryState::Succeeded) << run.StatusText;
    EXPECT_FALSE(run.DialogShown);
    EXPECT_NE(peer.Log().find("cddb read folk 1a2b3c03\r\n"), std::string::npos) << peer.Log();
    EXPECT_EQ(run.Album->Title, "Right Album");
    // The genre comes from the category of the match that was read.
    EXPECT_EQ(run.Genres.FindByID(run.Album->GenreID)->Name, "Folk");
}

} // namespace

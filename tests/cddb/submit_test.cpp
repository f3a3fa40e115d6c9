// Mail submission of one album and of a batch: what aiosmtpd receives (subject, envelope,
// body against the album's xmcd record, one session for a batch), and how refusing, closing
// and silent mail servers end the submission within the time-out without changing anything.
#include "cddb/CDDBSubmit.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/XmcdRecord.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/support/AlbumFixture.h"
#include "cddb/support/MailPeer.h"
#include "cddb/support/ScriptPeer.h"
#include "foundation/SharedServices.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

// ---- subject, usefulness, mail server --------------------------------------------------------

TEST(SubmitSubjectTest, CategoryOfTheGenreThenTheDiscId) {
    // Genre IDs in this list start at 50, as the cases show. "Rock & Roll" maps to rock, "New Age"
    // to newage, and "Pop" and unknown IDs to misc.
    TMusicCategories genres;
    for (const char* name : {"Rock & Roll", "New Age", "Pop"}) {
        auto entry = std::make_unique<TMusicCategoryEntry>();
        entry->Name = name;
        genres.Add(entry);
    }
    auto album = AlbumFromDisc(2);
    // The disc ID goes into the subject as eight lower-case hex digits, keeping the leading zero.
    album->DiscID = 0x0a0b0c02;
    const std::pair<std::int32_t, std::string> cases[] = {{50, "cddb rock 0a0b0c02"},
                                                          {51, "cddb newage 0a0b0c02"},
                                                          {52, "cddb misc 0a0b0c02"},
                                                          {99, "cddb misc 0a0b0c02"},
                                                          {-1, "cddb misc 0a0b0c02"}};
    for (const auto& [genre, subject] : cases) {
        album->GenreID = genre;
        EXPECT_EQ(SubmitSubject(*album, genres), subject) << genre;
    }
}

TEST(UselessSubmissionTest, RevisionsThatReadNegative) {
    // Revisions from 128 up read negative as a signed byte and make the submission useless. 127
    // and below do not.
    const std::pair<int, bool> cases[] = {{255, true}, {128, true}, {127, false}, {0, false}};
    auto album = AlbumFromDisc(1);
    for (const auto& [revision, useless] : cases) {
        // Revision is stored as a byte, so each case value is cast to std::uint8_t.
        album->Revision = std::uint8_t(revision);
        EXPECT_EQ(UselessSubmission(*album), useless) << revision;
    }
}

TEST(SplitMailServerTest, HostAndPort) {
    // Without a ":port" the port is the service name "smtp". A colon splits only before digits, so
    // "host:smtp" stays one host. A bare "::1" stays whole. Brackets are removed only around an
    // address followed by a port.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"mail.example.org", "mail.example.org", "smtp"},
        {"127.0.0.1:2525", "127.0.0.1", "2525"},
        {"[::1]:2525", "::1", "2525"},
        {"::1", "::1", "smtp"},
        {"mail.example.org:smtp", "mail.example.org:smtp", "smtp"}};
    for (const auto& [server, host, port] : cases) {
        std::string gotHost, gotPort;
        SplitMailServer(server, gotHost, gotPort);
        EXPECT_EQ(gotHost, host) << server;
        EXPECT_EQ(gotPort, port) << server;
    }
}

TEST(SubmitStateTextTest, SingleAndBatchTexts) {
    // The one-argument form gives the texts for one album. Passing a batch number, such as 2,
    // prefixes the per-album states, but not connecting, cancel or batch failure.
    EXPECT_EQ(SubmitStateText(SubmitState::None), "");
    EXPECT_EQ(SubmitStateText(SubmitState::EstablishingConnection), "Establishing Connection");
    EXPECT_EQ(SubmitStateText(SubmitState::Failed), "Submission Failed");
    EXPECT_EQ(SubmitStateText(SubmitState::Canceled), "Submission Canceled");
    EXPECT_EQ(SubmitStateText(SubmitState::Succeeded), "Submission Succeeded");
    EXPECT_EQ(SubmitStateText(SubmitState::EstablishingConnection, 2), "Establishing Connection");
    EXPECT_EQ(SubmitStateText(SubmitState::Submitting, 2), "Submittion 2 : Submitting");
    EXPECT_EQ(SubmitStateText(SubmitState::Submitted, 2), "Submittion 2 : Submitted");
    EXPECT_EQ(SubmitStateText(SubmitState::Failed, 2), "Submittion 2 : Submission Failed");
    EXPECT_EQ(SubmitStateText(SubmitState::Succeeded, 2), "Submittion 2 : Submission Succeeded");
    EXPECT_EQ(SubmitStateText(SubmitState::Canceled, 2), "Submission Canceled");
    EXPECT_EQ(SubmitStateText(SubmitState::BatchFailed, 2), "Batch Failed");
}

// ---- submissions against mail servers --------------------------------------------------------

// A library in a private folder with described albums, and a submission run the way a window
// runs it.
struct TSubmitRun {
    // Dir, Genres and Bands are declared before DB. They are built first and destroyed after DB,
    // which holds their path and pointers.
    TTempDir Dir;
    TMusicCategories Genres;
    TBands Bands;
    TAlbumDB DB;
    TSubmitConfig Config;
    std::vector<std::string> Shown;
    SubmitState State = SubmitState::None;
    std::string StatusText;
    int Sent = 0;
    double Seconds = 0;

    TSubmitRun() {
        // The single genre and band get ID 50, which Album uses, so subjects read "rock" and
        // titles read "Test Artist".
        auto genre = std::make_unique<TMusicCategoryEntry>();
        genre->Name = "Rock & Roll";
        Genres.Add(genre);
        auto band = std::make_unique<TBandEntry>();
        band->Name = "Test Artist";
        Bands.Add(band);
        // The library lives in the private folder, so opening it touches no other data.
        DB.Directory = Dir.Path();
        DB.SetMusicCategories(&Genres);
        DB.SetBands(&Bands);
        DB.SetName("Tunora");
        DB.Open();
        Config.Sender = "jo@example.org";
        Config.Recipient = "test-submit@cddb.example";
        // A 2-second mail timeout keeps the silent-server cases short. Tests that need another
        // value overwrite it.
        Config.TimeoutSeconds = 2;
    }
    // Closes the library before the members it points at are destroyed.
    ~TSubmitRun() { DB.Close(false); }

    // A described album of tracks tracks: artist, genre, titles, revision 3.
    std::unique_ptr<TAlbumEntry> Album(std::int32_t id, int tracks, const std::string& title) {
        // The disc ID is 0x1a000000 plus id. For example, id 7 gives subject "cddb rock 1a000007".
        auto album = AlbumFromDisc(tracks, id);
        album->DiscID = std::int32_t(0x1a000000u + std::uint32_t(id));
        album->Title = title;
        album->ArtistID = 50;
        album->GenreID = 50;
        // Revision 3 is below 128, so UselessSubmission does not stop the album.
        album->Revision = 3;
        for (int n = 1; n <= tracks; ++n)
            album->Tracks.Track(n).Title = title + " song " + std::to_string(n);
        return album;
    }
    void Server(int port) { Config.MailServer = "127.0.0.1:" + std::to_string(port); }

    // Starts a submission through start, runs the optional hook, then pumps events until the
    // thread finishes and joins it. The outcome is copied out before the thread is deleted.
    void Run(const std::function<TCDDBSubmitThread*(const TSubmitStarter&)>& start,
             const std::function<void(TCDDBSubmitThread&)>& whileRunning = {}) {
        TSubmitStarter starter;
        // Every status text the thread shows is collected in order, for tests that compare the
        // whole sequence.
        starter.ShowMessage = [this](const std::string& text) { Shown.push_back(text); };
        // The test owns the thread so it can read State and StatusText after it ends.
        starter.FreeOnTerminate = false;
        const auto begin = std::chrono::steady_clock::now();
        TCDDBSubmitThread* thread = start(starter);
        ASSERT_NE(thread, nullptr);
        // TunoraDataModule.Busy must be set while a submission runs. Afterwards it must be cleared
        // and both thread slots emptied.
        EXPECT_TRUE(TunoraDataModule.Busy);
        if (whileRunning)
            whileRunning(*thread);
        EXPECT_TRUE(PumpUntil([thread] { return thread->Finished(); }, 30000));
        thread->WaitFor();
        Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        State = thread->State();
        StatusText = thread->StatusText();
        // Only a batch thread has a Sent count. A single submission leaves Sent at 0.
        if (auto* batch = dynamic_cast<TBatchCDDBSubmit*>(thread))
            Sent = batch->Sent();
        delete thread;
        EXPECT_FALSE(TunoraDataModule.Busy);
        EXPECT_EQ(TunoraDataModule.SubmitThread, nullptr);
        EXPECT_EQ(TunoraDataModule.BatchSubmitThread, nullptr);
    }
    void RunSingle(TAlbumEntry& album) {
        Run([&](const TSubmitStarter& starter) {
            return StartCDDBSubmit(album, Bands, Genres, Config, starter);
        });
    }
    void RunBatch() {
        Run([&](const TSubmitStarter& starter) {
            return StartBatchCDDBSubmit(DB, Bands, Genres, Config, starter);
        });
    }
    bool ShownText(const std::string& text) const {
        return std::find(Shown.begin(), Shown.end(), text) != Shown.end();
    }
};

TEST(CDDBSubmitTest, MailsTheRecordToTheService) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    TSubmitRun run;
    run.Server(mail.Port());
    // 12 tracks and a long extended text: a record of more lines than fit one screen; titles
    // in Japanese, Greek and accented Latin, a dash and a long note in Greek that is cut into
    // lines between characters.
    auto album = run.Album(7, 12, "Long Player \xE6\x97\xA5\xE6\x9C\xAC");
    // 150 characters of extended data make the record carry lines longer than one text line.
    album->ExtendedData = std::string(150, 'x');
    album->Tracks.Track(1).Title = "Caf\xC3\xA9 \xE2\x80\x93 \xCE\xA3";
    // Seventy two-byte characters make a 140-byte note that must be split between characters.
    for (int i = 0; i < 70; ++i)
        album->Tracks.Track(2).ExtendedData += "\xCE\xB1";
    // The reference record is built from the same album before sending. The mail body must match
    // it line for line.
    const TStringList record = *BuildXmcdRecord(*album, run.Bands);
    run.RunSingle(*album);

    EXPECT_EQ(run.State, SubmitState::Succeeded) << run.StatusText;
    EXPECT_EQ(run.Shown, (std::vector<std::string>{"Establishing Connection", "Submitting",
                                                   "Submitted", "Submission Succeeded"}));
    // Waits for the mail server to hold one mail before reading it.
    ASSERT_TRUE(mail.WaitForMails(1));
    const TReceivedMail got = mail.Mails().at(0);
    EXPECT_EQ(got.Header("Subject"), "cddb rock 1a000007");
    EXPECT_EQ(got.Header("To"), "test-submit@cddb.example");
    // X-RcptTo and X-MailFrom carry the envelope the mail server received. They must agree with
    // the To and From headers.
    EXPECT_EQ(got.Header("X-RcptTo"), "test-submit@cddb.example");
    EXPECT_EQ(got.Header("From"), "jo@example.org");
    EXPECT_EQ(got.Header("X-MailFrom"), "jo@example.org");
    // The record travels as UTF-8 text, unencoded, and the header says so.
    EXPECT_EQ(got.Header("MIME-Version"), "1.0");
    EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(got.Header("Content-Transfer-Encoding"), "8bit");
    std::vector<std::string> body = got.Body;
    // Trailing empty lines of the received body are dropped before comparing with the record.
    while (!body.empty() && body.back().empty())
        body.pop_back();
    EXPECT_EQ(body, record);
    EXPECT_NE(std::find(body.begin(), body.end(),
                        "DTITLE=Test Artist / Long Player \xE6\x97\xA5\xE6\x9C\xAC"),
              body.end());
    EXPECT_NE(std::find(body.begin(), body.end(), "TTITLE0=Caf\xC3\xA9 \xE2\x80\x93 \xCE\xA3"),
              body.end());
    // A successful submission does not mark the album as modified.
    EXPECT_FALSE(album->IsModified());
}

struct TSubmitFaultCase {
    std::string Name;
    // Steps for a scripted peer, joined into a JSON script list.
    std::string Script; // empty: see Server
    std::string Server; // "none": no mail server set; "closed": a port nobody listens on
    std::string Detail; // what the failure text carries after "Submission Failed"
};
class CDDBSubmitFaultTest : public testing::TestWithParam<TSubmitFaultCase> {};

// Every case must fail with "Submission Failed" plus its detail, shown as the last status. It must
// end within the 1-second timeout plus margin and change neither the album nor the library.
TEST_P(CDDBSubmitFaultTest, FailsWithinTheTimeOutAndChangesNothing) {
    const auto& p = GetParam();
    std::unique_ptr<TScriptPeer> peer;
    TSubmitRun run;
    run.Config.TimeoutSeconds = 1;
    if (!p.Script.empty()) {
        peer = std::make_unique<TScriptPeer>("script", "\"script\": [" + p.Script + "]");
        ASSERT_NE(peer->Port(), 0);
        run.Server(peer->Port());
    } else if (p.Server == "closed") {
        // FreePort gives a port with no listener. With Server "none" the mail server setting stays
        // empty.
        run.Server(FreePort());
    }
    auto album = run.Album(8, 3, "Fault");
    run.RunSingle(*album);
    EXPECT_EQ(run.State, SubmitState::Failed);
    EXPECT_EQ(run.StatusText, "Submission Failed" + p.Detail);
    EXPECT_EQ(run.Shown.back(), run.StatusText);
    EXPECT_LT(run.Seconds, 1 + 3.0);
    EXPECT_FALSE(album->IsModified());
    // The album was never added to the library, and a failed submission must not add it.
    EXPECT_EQ(run.DB.AlbumCount(), 0);
    if (peer) { // nothing of the record went out
        EXPECT_EQ(peer->Log().find("DTITLE"), std::string::npos) << peer->Log();
    }
}

// Each RecvLine takes one client command. In the first case the recipient gets a 550, and the
// detail carries that reply text.
INSTANTIATE_TEST_SUITE_P(
    Peers, CDDBSubmitFaultTest,
    testing::Values(
        TSubmitFaultCase{"RefusesTheRecipient",
                         Send("220 mail ready\r\n") + "," + RecvLine() + "," +
                             Send("250 hello\r\n") + "," + RecvLine() + "," + Send("250 ok\r\n") +
                             "," + RecvLine() + "," + Send("550 No such user here\r\n") + "," +
                             RecvLine() + "," + Send("221 bye\r\n") + "," + Hold(),
                         "", ": 550 No such user here"},
        TSubmitFaultCase{"ClosesAfterTheGreeting", Send("220 mail ready\r\n") + "," + Close(), "",
                         ": 500 Connection closed by the server"},
        TSubmitFaultCase{"NeverAnswers", Hold(), "", ": 426 Timeout"},
        TSubmitFaultCase{"NothingListens", "", "closed",
                         ": 500 Connection refused (Winsock error #10061)"},
        TSubmitFaultCase{"NoMailServerSet", "", "none",
                         ": no mail server is set: set \"SMTP Mail Server\" in "
                         "Options, CDDB Options (\"MailSMTPServer\")"},
        // A malformed reply that starts like an accepted one is a failure.
        TSubmitFaultCase{"MalformedGreeting", Send("2200 mail ready\r\n") + "," + Hold(), "",
                         ": 500 Malformed reply: 2200 mail ready"},
        TSubmitFaultCase{"MalformedHelloReply",
                         Send("220 mail ready\r\n") + "," + RecvLine() + "," +
                             Send("2500 hello\r\n") + "," + Hold(),
                         "", ": 500 Malformed reply: 2500 hello"}),
    [](const auto& info) { return info.param.Name; });

TEST(CDDBSubmitTest, AnAlbumWithoutTableOfContentsIsNeverMailed) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    TSubmitRun run;
    run.Server(mail.Port());
    TTempDir logDir;
    // A logger writing into a temporary folder captures the reason for the refusal.
    Logger = std::make_unique<TKYTLogger>();
    Logger->SetLogName(logDir.File("test.log"));
    Logger->Open();
    LogEnabled = true;
    auto album = run.Album(9, 3, "No TOC");
    // Both the flag and the table itself are cleared, so neither alone can let the album pass.
    album->Flags &= ~AlbumFlags::HasTOC;
    album->TOC.clear();
    run.RunSingle(*album);
    // Logging is switched off and the logger dropped before logDir is removed, so later tests do
    // not write into it.
    LogEnabled = false;
    Logger.reset();
    EXPECT_EQ(run.State, SubmitState::Failed);
    // Only "Submission Failed" is shown, with no connecting status, so the refusal happens before
    // any connection.
    EXPECT_EQ(run.Shown, std::vector<std::string>{"Submission Failed"});
    EXPECT_NE(ReadFileText(logDir.File("test.log")).find("has no table of contents"),
              std::string::npos);
    // The 300 ms pause gives a stray mail time to arrive before checking that none did.
    QThread::msleep(300);
    EXPECT_TRUE(mail.Mails().empty());
}

TEST(CDDBSubmitTest, CancelEndsASilentWaitAtOnce) {
    TScriptPeer peer("script", "\"script\": [" + Hold() + "]");
    TSubmitRun run;
    // With a 30-second timeout, only the cancel can end the wait within the 3 seconds checked
    // below.
    run.Config.TimeoutSeconds = 30;
    run.Server(peer.Port());
    auto album = run.Album(10, 3, "Cancelled");
    run.Run(
        [&](const TSubmitStarter& starter) {
            return StartCDDBSubmit(*album, run.Bands, run.Genres, run.Config, starter);
        },
        [](TCDDBSubmitThread& thread) {
            // The predicate is never true, so this pumps events for 300 ms, letting the connection
            // open before Terminate is called.
            PumpUntil([] { return false; }, 300);
            thread.Terminate();
        });
    EXPECT_EQ(run.State, SubmitState::Canceled);
    EXPECT_EQ(run.Shown.back(), "Submission Canceled");
    EXPECT_LT(run.Seconds, 3.0);
}

// ---- batches ----------------------------------------------------------------------------------

TEST(BatchCDDBSubmitTest, TwoAlbumsAreTwoMailsOverOneSession) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    TSubmitRun run;
    run.Server(mail.Port());
    // IDs 21 and 22 are 0x15 and 0x16, which gives the subjects 1a000015 and 1a000016 checked
    // below.
    for (const auto& [id, title] : {std::pair{21, "First"}, std::pair{22, "Second"}}) {
        auto album = run.Album(id, 3, title);
        run.DB.AddAlbum(*album);
        // Both albums are added and cached before the run, which the test requires to succeed.
        ASSERT_TRUE(run.DB.CacheAlbum(id));
    }
    run.RunBatch();
    EXPECT_EQ(run.Sent, 2);
    EXPECT_TRUE(run.ShownText("Establishing Connection"));
    EXPECT_TRUE(run.ShownText("Submittion 1 : Submitting"));
    EXPECT_TRUE(run.ShownText("Submittion 2 : Submitted"));
    ASSERT_TRUE(mail.WaitForMails(2));
    const auto mails = mail.Mails();
    ASSERT_EQ(mails.size(), 2u);
    std::set<std::string> subjects, sessions;
    for (const auto& got : mails) {
        subjects.insert(got.Header("Subject"));
        // The same client address and port on both mails shows one SMTP session carried both
        // albums.
        sessions.insert(got.Header("X-Peer")); // the client's address and port
        const std::string title =
            got.Header("Subject") == "cddb rock 1a000015" ? "First" : "Second";
        EXPECT_NE(std::find(got.Body.begin(), got.Body.end(), "DTITLE=Test Artist / " + title),
                  got.Body.end());
        EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(got.Header("Content-Transfer-Encoding"), "8bit");
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"cddb rock 1a000015", "cddb rock 1a000016"}));
    EXPECT_EQ(sessions.size(), 1u);
    // Cached albums are cleared before TSubmitRun closes the library.
    run.DB.ClearCached(false);
}

TEST(BatchCDDBSubmitTest, ARefusedAlbumLetsTheBatchGoOn) {
    const std::string ok = Send("250 ok\r\n");
    // The first mail's recipient is refused; the session is reset and the second mail goes.
    TScriptPeer peer("script", "\"script\": [" + Send("220 mail ready\r\n") + "," + RecvLine() +
                                   "," + ok + "," + RecvLine() + "," + ok + "," + RecvLine() + "," +
                                   Send("550 Mailbox full\r\n") + "," + RecvLine() + "," + ok +
                                   "," + RecvLine() + "," + ok + "," + RecvLine() + "," + ok + "," +
                                   RecvLine() + "," + Send("354 go ahead\r\n") +
                                   ",{\"recv_data\": true}," + ok + "," + RecvLine() + "," +
                                   Send("221 bye\r\n") + "," + Hold() + "]");
    TSubmitRun run;
    run.Server(peer.Port());
    for (const auto& [id, title] : {std::pair{31, "Refused"}, std::pair{32, "Taken"}}) {
        auto album = run.Album(id, 2, title);
        run.DB.AddAlbum(*album);
        ASSERT_TRUE(run.DB.CacheAlbum(id));
    }
    run.RunBatch();
    // Only the second album counts as sent. The refused one fails alone and shows its reply under
    // its batch number.
    EXPECT_EQ(run.Sent, 1);
    EXPECT_TRUE(run.ShownText("Submittion 1 : Submission Failed: 550 Mailbox full"));
    EXPECT_TRUE(run.ShownText("Submittion 2 : Submitted"));
    const std::string log = peer.Log();
    EXPECT_NE(log.find("RSET"), std::string::npos) << log;
    EXPECT_NE(log.find("DTITLE=Test Artist / Taken"), std::string::npos) << log;
    // The refused album's record never reached the server, so the refusal came before DATA.
    EXPECT_EQ(log.find("DTITLE=Test Artist / Refused"), std::string::npos) << log;
    EXPECT_NE(log.find("QUIT"), std::string::npos) << log;
    run.DB.ClearCached(false);
}

TEST(BatchCDDBSubmitTest, FailuresBeforeTheFirstAlbumFailTheBatch) {
    // Two failures before any album is sent: a silent server that ends in a 426 timeout, and an
    // empty sender address that fails before a connection is made.
    for (const bool silent : {true, false}) {
        TScriptPeer peer("script", "\"script\": [" + Hold() + "]");
        TSubmitRun run;
        run.Config.TimeoutSeconds = 1;
        run.Server(peer.Port());
        if (!silent)
            run.Config.Sender.clear();
        auto album = run.Album(41, 2, "Never");
        run.DB.AddAlbum(*album);
        ASSERT_TRUE(run.DB.CacheAlbum(41));
        run.RunBatch();
        // Both end the whole batch as BatchFailed, with one status message carrying the reason and
        // nothing sent.
        EXPECT_EQ(run.State, SubmitState::BatchFailed) << silent;
        // the reason comes with the state: the time-out, or the setting to fill in
        EXPECT_EQ(run.Shown,
                  std::vector<std::string>{
                      silent ? "Batch Failed: 426 Timeout"
                             : "Batch Failed: no mail address is set: set \"Mail Address\" in "
                               "Options, CDDB Options (\"MailAddress\")"})
            << silent;
        EXPECT_EQ(run.Sent, 0);
        // Under 4 seconds: the silent case ends at the 1-second timeout with margin to spare.
        EXPECT_LT(run.Seconds, 4.0);
        run.DB.ClearCached(false);
    }
}

} // namespace

// tunoractl cddb batch-query, submit and batch-submit end to end: a library of albums made from
// discs, the CDDB test server, aiosmtpd and a silent mail server.
#include "cddb/support/MailPeer.h"
#include "cddb/support/ScriptPeer.h"
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include "cddb/support/AlbumFixture.h"
#include "support/PlayerLibrary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

// Disc ids are 0x3c000000 plus the album id, as SetUp stores them; id 3 gives "3c000003", always
// eight lowercase hex digits.
std::string DiscIdOf(std::int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", 0x3c000000u + std::uint32_t(id));
    return text;
}

// Each test gets a fresh data folder holding three albums and a 2 s time-out setting, and runs
// tunoractl on that folder through Ctl.
class CtlCddbBatchTest : public testing::Test {
protected:
    TTempDir home;
    // home is declared before Ctl, so its path exists when Ctl is built.
    TCtl Ctl{home.Path()};

    void SetUp() override {
        // Three albums made from discs; the third is described (revision 3), the others not.
        TMusicCategories genres;
        TBands bands;
        TAlbumDB db;
        db.SetMusicCategories(&genres);
        db.SetBands(&bands);
        // The library is opened in the test's own folder, the one Ctl passes with --home.
        OpenPlayerLibrary(db, home.Path());
        for (const std::int32_t id : {1, 2, 3}) {
            auto album = AlbumFromDisc(2, id);
            album->DiscID = std::int32_t(0x3c000000u + std::uint32_t(id));
            // Only album 3 gets a revision; the submit tests rely on album 1 being refused as
            // useless and album 3 being accepted.
            if (id == 3)
                album->Revision = 3;
            db.AddAlbum(*album);
        }
        // The database is closed before any tunoractl run reads the folder.
        db.Close(true);
        // The 2 s time-out bounds network waits; the silent-server test checks each run ends
        // within it plus 4 s.
        Set("Timeout", "2");
    }

    void Set(const std::string& name, const std::string& value) {
        Ctl.Set("Settings", name, value);
    }
    void MailSettings(int port) {
        Set("MailAddress", "jo@example.org");
        Set("MailSMTPServer", "127.0.0.1:" + std::to_string(port));
    }
    std::string Library() { return Ctl({"db", "list"}).Out; }
};

TEST_F(CtlCddbBatchTest, BatchQueryFillsTheFoundAlbumsAndStoresThem) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    // Only discs 1 and 3 get records, so query 2 ends as not found while 1 and 3 are filled.
    for (const auto& [id, title] : {std::pair{1, "First"}, std::pair{3, "Third"}})
        server.AddRecord("rock", DiscIdOf(id),
                         "# xmcd\n#\n# Revision: 2\n#\nDISCID=" + DiscIdOf(id) +
                             "\nDTITLE=Batch Artist / " + title + "\nTTITLE0=" + title +
                             " one\nTTITLE1=" + title + " two\nEXTD=\nEXTT0=\nEXTT1=\n");
    // --server points this run at the local test server's CDDBP port.
    const auto result = Ctl({"cddb", "batch-query", "1", "2", "3", "--server",
                             "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -  test"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Err.find("Query 2 : Disc Not Found\n"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("Query 3 : Disc Query Finished\n"), std::string::npos);
    // The exact stdout holds one tab-separated line per album in the order given; progress
    // messages go to stderr.
    EXPECT_EQ(result.Out, "1\tfilled\n2\tnot-found\n3\tfilled\n");
    const std::string library = Library();
    EXPECT_NE(library.find("First"), std::string::npos) << library;
    EXPECT_NE(library.find("Third"), std::string::npos) << library;
    EXPECT_NE(Ctl({"db", "show", "3"}).Out.find("Third two"), std::string::npos);

    // an album the library does not hold stops the command before anything is sent
    const auto missing = Ctl({"cddb", "batch-query", "1", "99"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("there is no album 99"), std::string::npos) << missing.Err;
}

TEST_F(CtlCddbBatchTest, SubmitMailsTheRecordToTheSettingOrToTheGivenAddress) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    MailSettings(mail.Port());
    // The setting supplies the recipient of the first submit and --to the recipient of the second.
    ASSERT_EQ(
        Ctl({"settings", "set", "Settings", "CDDBSubmitAddress", "set@cddb.example"}).ExitCode, 0);
    const auto bySetting = Ctl({"cddb", "submit", "3"});
    ASSERT_EQ(bySetting.ExitCode, 0) << bySetting.Err;
    EXPECT_NE(bySetting.Err.find("Submission Succeeded"), std::string::npos);
    const auto byOption = Ctl({"cddb", "submit", "3", "--to", "given@cddb.example"});
    ASSERT_EQ(byOption.ExitCode, 0) << byOption.Err;
    ASSERT_TRUE(mail.WaitForMails(2));
    // A multiset checks that both recipients arrived without relying on the order of the mails.
    std::multiset<std::string> recipients;
    for (const auto& got : mail.Mails()) {
        recipients.insert(got.Header("X-RcptTo"));
        EXPECT_EQ(got.Header("Subject"), "cddb misc " + DiscIdOf(3));
        EXPECT_NE(std::find(got.Body.begin(), got.Body.end(), "DISCID=" + DiscIdOf(3)),
                  got.Body.end());
    }
    EXPECT_EQ(recipients, (std::multiset<std::string>{"given@cddb.example", "set@cddb.example"}));

    // an album nobody described is not sent
    const auto useless = Ctl({"cddb", "submit", "1"});
    EXPECT_EQ(useless.ExitCode, 1);
    EXPECT_NE(useless.Err.find("Useless Submission"), std::string::npos) << useless.Err;
    // The pause gives a stray mail time to arrive before checking that only the two earlier ones
    // are there.
    QThread::msleep(300);
    EXPECT_EQ(mail.Mails().size(), 2u);
}

TEST_F(CtlCddbBatchTest, BatchSubmitSendsEveryAlbumInOneSession) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    MailSettings(mail.Port());
    // Album 3 is named twice so two mails go out; equal X-Peer headers are what the test takes as
    // one session.
    const auto result = Ctl({"cddb", "batch-submit", "3", "3", "--to", "batch@cddb.example"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Err.find("Submittion 2 : Submitted"), std::string::npos) << result.Err;
    ASSERT_TRUE(mail.WaitForMails(2));
    const auto mails = mail.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].Header("X-Peer"), mails[1].Header("X-Peer"));
    // useless albums are refused before anything is sent
    EXPECT_EQ(Ctl({"cddb", "batch-submit", "3", "1"}).ExitCode, 1);
}

TEST_F(CtlCddbBatchTest, ASilentMailServerFailsWithinTheTimeOutAndChangesNothing) {
    // The mail settings point at a script peer that, in this test, never answers.
    TScriptPeer peer("script", "\"script\": [" + Hold() + "]");
    ASSERT_NE(peer.Port(), 0);
    MailSettings(peer.Port());
    const std::string before = Library();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cddb", "submit", "3"},
          std::vector<std::string>{"cddb", "batch-submit", "3"}}) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = Ctl(args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.ExitCode, 1) << args[1];
        const std::string last = args[1] == "submit" ? "Submission Failed" : "Batch Failed";
        EXPECT_NE(result.Err.find(last), std::string::npos) << result.Err;
        // Timeout is 2 from SetUp, so each run must end in under 6 s.
        EXPECT_LT(seconds, 2 + 4.0);
    }
    // The library listing must match the one taken before both failed submissions.
    EXPECT_EQ(Library(), before);
}

} // namespace

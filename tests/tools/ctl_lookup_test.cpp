// tunoractl lookup and cover end to end: the demo disc looked up on the MusicBrainz-like test
// service over HTTPS (exact match, releases found by the table of contents, a CD stub, the
// service's refusals and its 503 with Retry-After), the front image fetched through the
// Cover Art Archive's redirect to another host, and clean failures on certificate faults.
#include "cddb/support/MusicBrainzPeer.h"
#include "support/TestPeers.h"
#include "tools/support/DemoDiscCtl.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

long long TimeOf(const std::string& logLine) {
    return std::stoll(logLine.substr(0, logLine.find(' ')));
}

class CtlLookupTest : public TDemoDiscCtlTest {
protected:
    TMusicBrainzPeer service;

    void SetUp() override {
        Prepare("10");
        ASSERT_TRUE(service.Running());
        Set("MusicBrainzServer", service.Base());
        Set("CoverArtServer", service.Base());
        Set("MailAddress", "tester@example.org");
        // No cover unless a test offers one.
        service.Answer("/release/", {TMusicBrainzPeer::Reply(404, "")});
    }
    TProcessResult Lookup(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--cd", DemoCue, "lookup", "--source", "musicbrainz"};
        args.insert(args.end(), more.begin(), more.end());
        return Ctl(args);
    }
    std::string Library() { return Ctl({"db", "list"}).Out; }
    std::string IDsFile() { return ReadFileText(home.File("musicbrainz-ids.txt")); }
};

TEST_F(CtlLookupTest, ExactMatchFillsANewDisc) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
    const auto result = Lookup();
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(LastLine(result.Err), "Disc Queried Successfully");
    // the release's title and artist credit with its join phrase, its year, the disc's own
    // medium (the second), and a guest track's artist
    EXPECT_NE(result.Out.find("Title: Brainz Album\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("Artist: Alpha & Beta"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("Year: 2001\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("] Brainz Album One (selected)\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("] Brainz Album Two - Gamma feat. Delta ["), std::string::npos)
        << result.Out;
    EXPECT_EQ(result.Out.find("Wrong"), std::string::npos) << result.Out;
    EXPECT_EQ(Ctl({"db", "show", albumId}).Out, result.Out);

    // one request, with the disc identifier libdiscid computes from its toc and the agent
    const auto log = service.Log();
    ASSERT_EQ(log.size(), 2u); // the lookup, then the cover
    EXPECT_NE(log[0].find("/ws/2/discid/"), std::string::npos);
    EXPECT_NE(log[0].find("inc=recordings+artist-credits"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("fmt=json"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\tTunora/1.02 ( tester@example.org )\tid-ok"), std::string::npos)
        << log[0];
    // the identifiers, kept beside the library under the album's key and the demo disc's CDDB
    // identifier
    const std::string disc = "14003c03";
    EXPECT_NE(IDsFile().find(albumId + ":" + disc + " " + DemoReleaseID('1') + " " +
                             DemoReleaseID('b') + " " + DemoReleaseID('c') + " " +
                             DemoReleaseID('d')),
              std::string::npos)
        << IDsFile();
}

TEST_F(CtlLookupTest, ReleasesFoundByTheTableOfContentsAreListedAndChosen) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoFuzzyAnswer())});
    const std::string list = "1. Alpha & Beta / First Release (2001, US, One Label, 3 tracks)\n"
                             "2. Alpha & Beta / Second Release (2001, DE, Two Label, 3 tracks)\n";
    const auto unchosen = Lookup();
    EXPECT_EQ(unchosen.ExitCode, 1);
    EXPECT_EQ(unchosen.Out, list);
    EXPECT_EQ(Library(), "");

    const auto chosen = Lookup({"--choose", "2"});
    ASSERT_EQ(chosen.ExitCode, 0) << chosen.Err;
    EXPECT_EQ(chosen.Out.rfind(list, 0), 0u) << chosen.Out;
    EXPECT_NE(chosen.Out.find("Title: Second Release\n"), std::string::npos) << chosen.Out;
    EXPECT_NE(chosen.Out.find("] Second Release Three (selected)\n"), std::string::npos);
    EXPECT_NE(IDsFile().find(DemoReleaseID('2')), std::string::npos);

    // Two runs one after the other: the second waited for its turn.
    const auto log = service.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_GE(TimeOf(log[1]) - TimeOf(log[0]), 990) << log[0] << "\n" << log[1];
}

TEST_F(CtlLookupTest, CDStubFillsTitlesWithoutIdentifiers) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoStubAnswer())});
    const auto result = Lookup();
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("Title: Stub Title\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("Artist: Stub Artist"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("] Stub Two (selected)\n"), std::string::npos) << result.Out;
    EXPECT_EQ(IDsFile().find(albumId + ":"), std::string::npos);
    // no release: no cover asked for
    EXPECT_EQ(service.Log().size(), 1u);
}

TEST_F(CtlLookupTest, RetryAfterIsWaitedOut) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(503, "{\"error\":\"slow down\"}",
                                                             {{"Retry-After", "2"}}),
                                     TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
    const auto result = Lookup();
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("Title: Brainz Album\n"), std::string::npos);
    const auto log = service.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_GE(TimeOf(log[1]) - TimeOf(log[0]), 2000) << log[0] << "\n" << log[1];
}

// Each answer the service refuses with, and each certificate fault, ends the lookup with its
// reason and leaves the library as it was.
TEST_F(CtlLookupTest, RefusalsLeaveTheLibraryUnchanged) {
    struct Case {
        const char* name;
        std::string reply;
        int exitCode;
        std::string message; // in the status line
    } cases[] = {
        {"400", TMusicBrainzPeer::Reply(400, "{\"error\":\"Invalid discid.\"}"), 1,
         "400 Bad Request): Invalid discid."},
        {"404", TMusicBrainzPeer::Reply(404, "{\"error\":\"Not Found\"}"), 3, "Disc Not Found"},
        {"503 too long", TMusicBrainzPeer::Reply(503, "", {{"Retry-After", "3600"}}), 1,
         "it asks to wait 3600 seconds"},
        {"not JSON", TMusicBrainzPeer::Reply(200, "<html>"), 1, "the answer is not JSON"},
        {"no releases", TMusicBrainzPeer::Reply(200, "{\"release-count\":0,\"releases\":[]}"), 3,
         "Disc Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.Answer("/ws/2/discid/", {c.reply});
        const auto result = Lookup();
        EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
        EXPECT_NE(LastLine(result.Err).find(c.message), std::string::npos) << result.Err;
        EXPECT_EQ(Library(), "");
        EXPECT_EQ(IDsFile(), "");
    }
}

TEST_F(CtlLookupTest, CertificateFaultsFailCleanly) {
    struct Case {
        const char* kind;
        std::string message;
    } cases[] = {
        {"otherhost", "is for another host"},
        {"expired", "expired"},
        {"selfsigned", "not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TMusicBrainzPeer faulty(c.kind);
        ASSERT_TRUE(faulty.Running());
        faulty.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
        Set("MusicBrainzServer", faulty.Base("localhost"));
        const auto result = Lookup();
        EXPECT_EQ(result.ExitCode, 1) << result.Err;
        EXPECT_NE(LastLine(result.Err).find(c.message), std::string::npos) << result.Err;
        EXPECT_EQ(Library(), "");
        EXPECT_TRUE(faulty.Log().empty());
    }
}

// The front image: the archive redirects to the image on another host, over HTTPS; it becomes
// the picture of an album without one, and "cover" fetches it again on request.
TEST_F(CtlLookupTest, CoverArtFollowsTheRedirectToAnotherHost) {
    TMusicBrainzPeer images;
    ASSERT_TRUE(images.Running());
    QImage front(500, 400, QImage::Format_RGB32);
    front.fill(QColor(200, 30, 40));
    const std::string jpeg = home.File("front.jpg");
    ASSERT_TRUE(front.save(QString::fromStdString(jpeg), "JPG"));
    images.Answer("/images/",
                  {TMusicBrainzPeer::Reply(200, "", {{"Content-Type", "image/jpeg"}}, jpeg)});
    service.Answer("/release/",
                   {TMusicBrainzPeer::Reply(
                       307, "", {{"Location", images.Base("localhost") + "/images/front.jpg"}})});
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});

    const auto result = Lookup();
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("Picture: 500 x 400 BMP"), std::string::npos) << result.Out;
    const auto log = service.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("/release/" + DemoReleaseID('1') + "/front-500"), log[1].find(' ') + 1)
        << log[1];
    ASSERT_EQ(images.Log().size(), 1u);

    // On request, the picture is fetched again; a redirect down to plain HTTP is refused and
    // the picture stays.
    EXPECT_EQ(Ctl({"cover", albumId}).ExitCode, 0);
    EXPECT_EQ(images.Log().size(), 2u);
    service.Answer("/release/", {TMusicBrainzPeer::Reply(
                                    302, "", {{"Location", "http://127.0.0.1:9/front.jpg"}})});
    const auto refused = Ctl({"cover", albumId});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("https:// to http:// refused"), std::string::npos) << refused.Err;
    EXPECT_NE(Ctl({"db", "show", albumId}).Out.find("Picture: 500 x 400 BMP"), std::string::npos);

    // An album without a release has no cover to fetch.
    std::filesystem::remove(home.File("musicbrainz-ids.txt"));
    EXPECT_EQ(Ctl({"cover", albumId}).ExitCode, 3);
}

// A rip of the album carries its release and recordings in the files' tags.
TEST_F(CtlLookupTest, RippedFilesCarryTheIdentifiers) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
    ASSERT_EQ(Lookup().ExitCode, 0);
    Set("AccurateRipServer", "");
    const auto rip = Ctl({"--cd", DemoCue, "rip", "--to", home.File("rips")});
    ASSERT_TRUE(rip.ExitCode == 0 || rip.ExitCode == 4) << rip.Err;
    std::string second;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.File("rips")))
        if (entry.path().filename().string().rfind("02 ", 0) == 0)
            second = entry.path().string();
    ASSERT_FALSE(second.empty());
    const TProcessResult list = RunProcess({"/usr/bin/metaflac", "--list", second});
    ASSERT_EQ(list.ExitCode, 0);
    EXPECT_NE(list.Out.find("MUSICBRAINZ_ALBUMID=" + DemoReleaseID('1')), std::string::npos)
        << list.Out;
    EXPECT_NE(list.Out.find("MUSICBRAINZ_TRACKID=" + DemoReleaseID('c')), std::string::npos)
        << list.Out;
    EXPECT_NE(list.Out.find("ARTIST=Gamma feat. Delta"), std::string::npos) << list.Out;
}

// Without --source, MusicBrainz comes first and CDDB is asked only when it does not know the
// disc.
TEST_F(CtlLookupTest, SourcesInOrder) {
    server.AddRecord(
        "rock", discId,
        DemoRecord(discId, {"DTITLE=Cddb Artist / Cddb Album", "TTITLE0=C1", "TTITLE1=C2",
                            "TTITLE2=C3", "EXTD=", "EXTT0=", "EXTT1=", "EXTT2="}));
    Ctl.Set("CDDB\\Servers", "NumServers", "1");
    Ctl.Set("CDDB\\Servers", "DefaultServer", "1");
    Ctl.Set("CDDB\\Servers", "Server0", CddbpEntry());
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
    const auto fromBrainz = Ctl({"--cd", DemoCue, "lookup"});
    ASSERT_EQ(fromBrainz.ExitCode, 0) << fromBrainz.Err;
    EXPECT_NE(fromBrainz.Out.find("Title: Brainz Album\n"), std::string::npos);

    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(404, "{\"error\":\"Not Found\"}")});
    const auto fromCddb = Ctl({"--cd", DemoCue, "lookup"});
    ASSERT_EQ(fromCddb.ExitCode, 0) << fromCddb.Err;
    EXPECT_NE(fromCddb.Out.find("Title: Cddb Album\n"), std::string::npos) << fromCddb.Out;
}

} // namespace

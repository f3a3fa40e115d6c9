// The MusicBrainz lookup's parts that need no service: reading the answers (which medium and
// which artists an album gets), the records it fills albums from, Retry-After, the turn taken
// by every process through the lock file, and the identifiers kept beside the library.
#include "cddb/MusicBrainzLookup.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "cddb/support/MusicBrainzPeer.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string DiscID = "XiYLWFBkHl7F7wp4Ro_6mKlFe5E-";

std::string WithDisc(std::string json) {
    for (std::size_t at; (at = json.find("{discid}")) != std::string::npos;)
        json.replace(at, 8, DiscID);
    return json;
}

} // namespace

TEST(MusicBrainzLookupTest, AnswersAreReadAsTheServiceGivesThem) {
    using TKind = TMusicBrainzAnswer::TKind;
    struct Case {
        const char* name;
        std::string json;
        TKind kind;
        std::vector<std::string> lines; // MusicBrainzMatchLine of each release
        std::string firstTrack;         // "title / artist" of the chosen medium's first track
        std::string secondArtist;
    } cases[] = {
        // the disc is the second medium: its tracks, not the first medium's
        {"exact",
         WithDisc(DemoExactAnswer()),
         TKind::Exact,
         {"Alpha & Beta / Brainz Album (2001, GB, Test Label, 3 tracks)"},
         "Brainz Album One / Alpha & Beta",
         "Gamma feat. Delta"},
        // no disc: the medium whose track count is the disc's
        {"fuzzy",
         DemoFuzzyAnswer(),
         TKind::Fuzzy,
         {"Alpha & Beta / First Release (2001, US, One Label, 3 tracks)",
          "Alpha & Beta / Second Release (2001, DE, Two Label, 3 tracks)"},
         "First Release One / Alpha & Beta",
         "Gamma feat. Delta"},
        {"stub",
         WithDisc(DemoStubAnswer()),
         TKind::Stub,
         {"Stub Artist / Stub Title (3 tracks, CD stub)"},
         "Stub One / ",
         ""},
        {"no releases", "{\"release-count\":0,\"releases\":[]}", TKind::Fuzzy, {}, "", ""},
        {"release without media",
         "{\"releases\":[{\"id\":\"x\",\"title\":\"Bare\"}]}",
         TKind::Fuzzy,
         {"Bare"},
         "",
         ""},
        {"not JSON", "<html>busy</html>", TKind::Unreadable, {}, "", ""},
        {"an array", "[1,2]", TKind::Unreadable, {}, "", ""},
        {"an error object", "{\"error\":\"Not Found\"}", TKind::Unreadable, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMusicBrainzAnswer answer = ParseMusicBrainzAnswer(c.json, DiscID, 3);
        EXPECT_EQ(answer.Kind, c.kind);
        EXPECT_EQ(answer.Kind == TKind::Unreadable, !answer.Error.empty()) << answer.Error;
        std::vector<std::string> lines;
        for (const auto& release : answer.Releases)
            lines.push_back(MusicBrainzMatchLine(release));
        EXPECT_EQ(lines, c.lines);
        if (!c.firstTrack.empty()) {
            ASSERT_GE(answer.Releases.front().Tracks.size(), 2u);
            const auto& tracks = answer.Releases.front().Tracks;
            EXPECT_EQ(tracks[0].Title + " / " + tracks[0].Artist, c.firstTrack);
            EXPECT_EQ(tracks[1].Artist, c.secondArtist);
        }
    }
}

// The record fills an album as a CDDB read does, with what xmcd cannot say (an artist holding
// "/", track artists) from its own lines; the album's notes and genre stay.
TEST(MusicBrainzLookupTest, RecordFillsTheAlbum) {
    TMusicBrainzRelease release;
    release.ID = DemoReleaseID('1');
    release.Title = "Highway / Live";
    release.Artist = "AC/DC";
    release.Year = 1979;
    release.Tracks = {{"One", "AC/DC", DemoReleaseID('a')},
                      {"Two", "Guest feat. AC/DC", ""},
                      {"Three\nLines", "", DemoReleaseID('c')},
                      {"Beyond the disc", "", DemoReleaseID('d')}};
    const TStringList record = MusicBrainzRecord(release, 3);

    TAlbumEntry album;
    album.TrackCount = 3;
    album.ExtendedData = "my notes";
    album.GenreID = 7;
    album.Revision = 255;
    for (int n = 1; n <= 3; ++n)
        album.Tracks.Add().Title = "Track " + std::to_string(n);
    TBands bands;
    TMusicCategories genres;
    ParseXmcdRecord(record, album, bands, genres);
    ApplyMusicBrainzRecord(record, album, bands);

    EXPECT_EQ(album.Title, "Highway / Live");
    ASSERT_NE(bands.FindByName("AC/DC"), nullptr);
    EXPECT_EQ(album.ArtistID, bands.FindByName("AC/DC")->ID);
    EXPECT_EQ(bands.FindByName("AC"), nullptr);
    EXPECT_EQ(album.Year, 1979);
    EXPECT_EQ(album.ExtendedData, "my notes");
    EXPECT_EQ(album.GenreID, 7);
    EXPECT_EQ(album.Tracks.Track(1).Title, "One");
    EXPECT_EQ(album.Tracks.Track(1).ArtistID, -1); // the album's own artist
    ASSERT_NE(bands.FindByName("Guest feat. AC/DC"), nullptr);
    EXPECT_EQ(album.Tracks.Track(2).ArtistID, bands.FindByName("Guest feat. AC/DC")->ID);
    EXPECT_EQ(album.Tracks.Track(3).Title, "Three Lines");

    const TMusicBrainzIDs ids = MusicBrainzIDsOfRecord(record);
    EXPECT_EQ(ids.Release, DemoReleaseID('1'));
    EXPECT_EQ(ids.Recordings,
              (std::vector<std::string>{DemoReleaseID('a'), "", DemoReleaseID('c')}));
    EXPECT_TRUE(RecordIsMusicBrainz(record));
    EXPECT_FALSE(RecordIsMusicBrainz({"# xmcd", "DTITLE=A / B"}));
}

TEST(MusicBrainzLookupTest, RetryAfter) {
    const std::string inAMinute =
        QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::RFC2822Date).toStdString();
    EXPECT_EQ(RetryAfterSeconds("2"), 2);
    EXPECT_EQ(RetryAfterSeconds(" 0 "), 0);
    EXPECT_EQ(RetryAfterSeconds("-5"), std::nullopt);
    EXPECT_EQ(RetryAfterSeconds("soon"), std::nullopt);
    EXPECT_EQ(RetryAfterSeconds(""), std::nullopt);
    EXPECT_EQ(RetryAfterSeconds("100000"), 86400);
    const std::optional<int> date = RetryAfterSeconds(inAMinute);
    ASSERT_TRUE(date) << inAMinute;
    EXPECT_NEAR(*date, 60, 2);
}

// Processes that share the lock file take turns at least the interval apart, and a cancel
// ends the wait.
TEST(MusicBrainzLookupTest, OneRequestPerIntervalAcrossProcesses) {
    TTempDir dir;
    const std::string lock = dir.File("musicbrainz.lock");
    const std::string times = dir.File("times");
    constexpr int Processes = 3, Turns = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < Processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int t = 0; t < Turns; ++t) {
                std::string error;
                if (!TakeMusicBrainzTurn(lock, {}, error, std::chrono::milliseconds(200)))
                    ::_exit(1);
                const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
                FILE* out = std::fopen(times.c_str(), "a");
                std::fprintf(out, "%lld\n", static_cast<long long>(now));
                std::fclose(out);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<long long> stamps;
    std::istringstream in(ReadFileText(times));
    for (long long stamp; in >> stamp;)
        stamps.push_back(stamp);
    ASSERT_EQ(stamps.size(), std::size_t(Processes * Turns));
    std::sort(stamps.begin(), stamps.end());
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], 195) << i;

    // A turn taken just now makes the next wait; a cancel ends it.
    const std::string fresh = dir.File("fresh.lock");
    std::string error;
    ASSERT_TRUE(TakeMusicBrainzTurn(fresh, {}, error, std::chrono::seconds(30)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TakeMusicBrainzTurn(
        fresh, [] { return true; }, error, std::chrono::seconds(30)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(TakeMusicBrainzTurn(dir.File("no/such/folder/lock"), {}, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The identifiers file: one line per album, replaced and removed alone; lines it cannot read
// give no identifiers.
TEST(MusicBrainzLookupTest, IdentifiersBesideTheLibrary) {
    TTempDir dir;
    const TMusicBrainzIDs first{DemoReleaseID('1'), {DemoReleaseID('a'), "", DemoReleaseID('c')}};
    const TMusicBrainzIDs second{DemoReleaseID('2'), {}};
    ASSERT_TRUE(StoreMusicBrainzIDs(dir.Path(), 10, 0x10, first));
    ASSERT_TRUE(StoreMusicBrainzIDs(dir.Path(), 100, 0x100, second));
    EXPECT_EQ(LoadMusicBrainzIDs(dir.Path(), 10, 0x10).Recordings, first.Recordings);
    EXPECT_EQ(LoadMusicBrainzIDs(dir.Path(), 100, 0x100).Release, second.Release);
    EXPECT_TRUE(LoadMusicBrainzIDs(dir.Path(), 1, 0x1).Empty()); // "1" is no prefix of "10 "

    ASSERT_TRUE(StoreMusicBrainzIDs(dir.Path(), 10, 0x10, second));
    EXPECT_EQ(LoadMusicBrainzIDs(dir.Path(), 10, 0x10).Release, second.Release);
    ASSERT_TRUE(StoreMusicBrainzIDs(dir.Path(), 10, 0x10, {}));
    EXPECT_TRUE(LoadMusicBrainzIDs(dir.Path(), 10, 0x10).Empty());
    EXPECT_EQ(LoadMusicBrainzIDs(dir.Path(), 100, 0x100).Release, second.Release);

    // A key now held by another disc (the album deleted, its key given again) has none.
    EXPECT_TRUE(LoadMusicBrainzIDs(dir.Path(), 100, 0x7f).Empty());
    ASSERT_TRUE(StoreMusicBrainzIDs(dir.Path(), 100, 0x7f, first));
    EXPECT_EQ(LoadMusicBrainzIDs(dir.Path(), 100, 0x7f).Release, first.Release);
    EXPECT_TRUE(LoadMusicBrainzIDs(dir.Path(), 100, 0x100).Empty()) << "the stale line went";

    WriteFileText(MusicBrainzIDsFile(dir.Path()), "5:00000005 not-an-id\n");
    EXPECT_TRUE(LoadMusicBrainzIDs(dir.Path(), 5, 0x5).Empty());
    EXPECT_FALSE(StoreMusicBrainzIDs(dir.File("missing"), 5, 0x5, first));
}

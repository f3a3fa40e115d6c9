// The lyrics search: its address, its site as a setting, and the dialog offscreen opening the
// address through the desktop's opener.
#include "gui/library/SearchLyricsFormUnit.h"
#include "library/SearchLyrics.h"

#include "albumdb/CategoriesAndBands.h"
#include "app/TunoraGlobals.h"
#include "foundation/TunoraSettings.h"
#include "platform/Paths.h"
#include "support/FakeBrowser.h"
#include "support/ModalRunner.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Base already ends in '?', so LyricsSearchAddress appends the fields to it directly.
const std::string Base = "http://lyrics.example.org/query/normal?";

} // namespace

// Fields are appended as artist, album and song, empty ones are skipped, and the rest are joined
// by '&'. For example, artist "  Simon  Garfunkel \t" trims to "Simon  Garfunkel", and each of its
// two inner blanks becomes '+', giving "Simon++Garfunkel". If no field is left after trimming, the
// address is empty.
TEST(LyricsAddress, FieldsInOrderWithBlanksAsPlus) {
    const struct {
        const char* name;
        TLyricsFields fields;
        std::string expected;
    } cases[] = {
        {"only a song of three words", {"", "", "Let It Be"}, Base + "song=Let+It+Be"},
        {"artist and song, album empty",
         {"The Beatles", "", "Yesterday"},
         Base + "artist=The+Beatles&song=Yesterday"},
        {"all three", {"A", "B", "C"}, Base + "artist=A&album=B&song=C"},
        {"album alone", {"", "Abbey Road", ""}, Base + "album=Abbey+Road"},
        {"fields are trimmed, inner blanks each become +",
         {"  Simon  Garfunkel \t", " ", "\tSound of  Silence "},
         Base + "artist=Simon++Garfunkel&song=Sound+of++Silence"},
        {"every field empty or blank: nothing to open", {" ", "", "\t"}, ""},
        // "?" and "/" mean nothing inside a value and stay; "&", "=", "+", "#" and "%" would
        // split, end or change it and are encoded.
        {"a question mark stays", {"", "", "Why?"}, Base + "song=Why?"},
        {"an ampersand does not start a parameter",
         {"Simon & Garfunkel", "", ""},
         Base + "artist=Simon+%26+Garfunkel"},
        {"characters that would change the value",
         {"C++", "a=b", "#1 100%"},
         Base + "artist=C%2B%2B&album=a%3Db&song=%231+100%25"},
        {"letters beyond ASCII as UTF-8",
         {"Björk", "", "€"},
         Base + "artist=Bj%C3%B6rk&song=%E2%82%AC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LyricsSearchAddress(Base, c.fields), c.expected) << c.name;
}

// LyricsQueryBaseOf maps a blank setting to the default. A bare host, with or without a port, gets
// the http scheme and the default query path. A value already starting with http or https, in any
// case, is kept as given once trimmed. Other schemes, inner spaces, or a scheme with no host fall
// back to the default.
TEST(LyricsAddress, QueryBaseFromTheSetting) {
    const struct {
        std::string value, base;
    } cases[] = {
        {"", DefaultLyricsQueryBase},
        {"   ", DefaultLyricsQueryBase},
        {"lyrics.example.org", "http://lyrics.example.org/query/normal?"},
        {"localhost:8080", "http://localhost:8080/query/normal?"},
        {" https://lyrics.example.org/query/normal? ", "https://lyrics.example.org/query/normal?"},
        {"HTTP://Lyrics.example.org/find", "HTTP://Lyrics.example.org/find"},
        {"file:///etc/passwd", DefaultLyricsQueryBase},
        {"javascript:alert(1)", DefaultLyricsQueryBase},
        {"lyrics.example.org/x y", DefaultLyricsQueryBase},
        {"https://", DefaultLyricsQueryBase},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LyricsQueryBaseOf(c.value), c.base) << c.value;
    // The default base itself uses plain http.
    EXPECT_EQ(std::string(DefaultLyricsQueryBase).substr(0, 7), "http://");
    // A base without "?" gets one; one that has a query already gets "&".
    EXPECT_EQ(LyricsSearchAddress("http://h/find", {"a", "", ""}), "http://h/find?artist=a");
    EXPECT_EQ(LyricsSearchAddress("http://h/find?lang=en", {"a", "", ""}),
              "http://h/find?lang=en&artist=a");
}

// LyricsFieldsOf fills the artist only when ArtistID names a listed band other than the one called
// Unknown. The song is the title of the 1-based track and stays empty for 0 or a number past the
// last track. The album title is filled in every case.
TEST(LyricsFields, FromTheAlbumInTheDrive) {
    TBands bands;
    // Unknown is added first, so its ID differs from the real artist's.
    const std::int32_t unknown = bands.AddName("Unknown")->ID;
    const std::int32_t artist = bands.AddName("Nina Simone")->ID;
    TAlbumEntry album;
    album.Title = "Pastel Blues";
    album.ArtistID = artist;
    for (const char* title : {"Be My Husband", "Nobody's Fault But Mine"})
        album.Tracks.Add().Title = title;
    const struct {
        std::int32_t artist;
        int track;
        TLyricsFields expected;
    } cases[] = {
        {artist, 2, {"Nina Simone", "Pastel Blues", "Nobody's Fault But Mine"}},
        {-1, 1, {"", "Pastel Blues", "Be My Husband"}},         // no artist
        {unknown, 1, {"", "Pastel Blues", "Be My Husband"}},    // the list's "Unknown"
        {artist + 7, 1, {"", "Pastel Blues", "Be My Husband"}}, // an artist no longer listed
        {artist, 0, {"Nina Simone", "Pastel Blues", ""}},       // no current track
        {artist, 3, {"Nina Simone", "Pastel Blues", ""}},
    };
    for (const auto& c : cases) {
        // The same album is reused with a new ArtistID for each case, so only the case's own
        // artist is seen.
        album.ArtistID = c.artist;
        const TLyricsFields fields = LyricsFieldsOf(album, bands, c.track);
        EXPECT_EQ(fields.Artist, c.expected.Artist) << c.artist << " " << c.track;
        EXPECT_EQ(fields.Album, c.expected.Album);
        EXPECT_EQ(fields.Song, c.expected.Song) << c.track;
    }
}

namespace {

// Each test gets its own home folder. The folder is set before the globals are initialised, so
// settings are read from there, and it is reset only after they are finalised.
class SearchLyricsFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHomeOverride(m_home.Path());
        InitializeGlobals(false);
    }
    void TearDown() override {
        FinalizeGlobals();
        SetHomeOverride("");
    }
    // Sets the site as a user does, with tunoractl, and reads the settings again.
    void SetSite(const std::string& value) {
        // TUNORA_HOME points tunoractl at the test's home, so the value lands in the settings the
        // globals read.
        const auto result = RunCtl({"settings", "set", "Settings", "LyricsQueryBase", value},
                                   {{"TUNORA_HOME", m_home.Path()}});
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        // Settings are read at initialisation, so the globals are finalised and initialised again
        // to pick up the value written by the separate process.
        FinalizeGlobals();
        InitializeGlobals(false);
    }

    TTempDir m_home;
};

} // namespace

TEST_F(SearchLyricsFormTest, SearchOpensTheAddressOfTheSetSiteInTheBrowser) {
    TFakeBrowser browser;
    SetSite("lyrics.example.org");
    // The callback drives the dialog once RunSearchLyricsForm shows it modally, and
    // browser.Opened() lists the addresses passed to the opener.
    WhenModalOpens([&](QWidget* window) {
        auto* f = qobject_cast<TSearchLyricsForm*>(window);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->windowTitle(), "Search Lyrics");
        EXPECT_EQ(f->ArtistNameEditBox->text(), "Ella Fitzgerald");
        EXPECT_EQ(f->AlbumNameEditBox->text(), "");
        // The song is trimmed, its '&' is encoded as %26, and the apostrophe is kept as it is.
        f->SongNameEditBox->setText("  Summertime & the Livin' ");
        f->SearchBitBtn->click();
    });
    // The given fields prefill the edit boxes, and the call returns true because the search was
    // made.
    EXPECT_TRUE(RunSearchLyricsForm(nullptr, {"Ella Fitzgerald", "", ""}));
    EXPECT_EQ(browser.Opened(),
              (std::vector<std::string>{"http://lyrics.example.org/query/normal?artist=Ella+"
                                        "Fitzgerald&song=Summertime+%26+the+Livin'"}));
}

TEST_F(SearchLyricsFormTest, EmptyFieldsOpenNothingAndCancelCloses) {
    TFakeBrowser browser;
    bool stayedOpen = false;
    WhenModalOpens([&](QWidget* window) {
        auto* f = qobject_cast<TSearchLyricsForm*>(window);
        ASSERT_NE(f, nullptr);
        f->ArtistNameEditBox->setText("   ");
        f->SearchBitBtn->click();
        // A search with only blanks opens nothing and keeps the dialog open; this is recorded here
        // and checked after the dialog returns.
        stayedOpen = f->isVisible();
        EXPECT_EQ(f->OpenedAddress(), "");
        f->CancelBitBtn->click();
    });
    // Closing through Cancel makes RunSearchLyricsForm return false.
    EXPECT_FALSE(RunSearchLyricsForm(nullptr));
    EXPECT_TRUE(stayedOpen);
    // Without a site set, the default one is asked; the menu's dialog starts empty.
    WhenModalOpens([&](QWidget* window) {
        auto* f = qobject_cast<TSearchLyricsForm*>(window);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->SongNameEditBox->text(), "");
        f->AlbumNameEditBox->setText("Kind of Blue");
        f->SearchBitBtn->click();
    });
    EXPECT_TRUE(RunSearchLyricsForm(nullptr));
    // Only the second dialog's search reaches the browser, and with no site set it uses the
    // default base.
    EXPECT_EQ(browser.Opened(), (std::vector<std::string>{std::string(DefaultLyricsQueryBase) +
                                                          "album=Kind+of+Blue"}));
}

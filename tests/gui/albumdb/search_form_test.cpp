// The "Search for" dialog: the query its criteria make, run on a library in a temporary data
// folder, and the dialog itself offscreen.
#include "albumdb/CategoriesAndBands.h"
#include "albumdb/LibraryGlobals.h"
#include "albumdb/SearchCriteria.h"
#include "albumdb/support/AlbumTestSupport.h"
#include "app/TunoraGlobals.h"
#include "gui/albumdb/SearchFormUnit.h"
#include "gui/widgets/HelpFormUnit.h"
#include "platform/Paths.h"
#include "support/ModalRunner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using TIds = std::vector<std::int32_t>;

// Keys of the shared lists after the set-up ("Unknown" is the lists' first entry).
constexpr std::int32_t Unknown = 50, Coltrane = 51, Davis = 52;
// Each list numbers its own entries on from the 50 of "Unknown", so Jazz shares 51 with Coltrane
// and Rock 52 with Davis.
constexpr std::int32_t Jazz = 51, Rock = 52;

// Every test gets a library in a fresh temporary home folder, with the two bands and two genres
// asserted at the keys above and six two-track albums: album 4 has no artist or genre (−1), album
// 5 names the "Unknown" entries, and album 6 has no genre.
class SearchFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dialog keeps its criteria from one opening to the next, so they are reset here to
        // keep one test's choices out of the next.
        SearchFormCriteria = {};
        // The home override comes before InitializeGlobals and the database opening so the data
        // folder is made inside m_home.
        SetHomeOverride(m_home.Path());
        InitializeGlobals(false);
        std::string error;
        ASSERT_TRUE(OpenAlbumDatabase({}, &error)) << error;
        ASSERT_EQ(Bands->AddName("Coltrane")->ID, Coltrane);
        ASSERT_EQ(Bands->AddName("Davis")->ID, Davis);
        ASSERT_EQ(MusicCategories->AddName("Jazz")->ID, Jazz);
        ASSERT_EQ(MusicCategories->AddName("Rock")->ID, Rock);
        const struct {
            std::int32_t id;
            const char* title;
            std::int32_t artist, genre, rate;
            const char *track1, *track2;
        } albums[] = {
            {1, "Blue Train", Coltrane, Jazz, 80, "Moment's Notice", "Locomotion"},
            {2, "Kind of Blue", Davis, Jazz, 75, "So What", "Blue in Green"},
            {3, "Giant Steps", Coltrane, Rock, 74, "Naima", "Countdown"},
            {4, "Untitled", -1, -1, 90, "Train Song", "Coda"},
            {5, "Sketches", Unknown, Unknown, 0, "Saeta", "Solea"},
            {6, "BLUES", Davis, -1, 100, "Walkin'", "Four"},
        };
        for (const auto& a : albums) {
            TAlbumEntry album = MakeAlbum(a.id, 2, a.title);
            album.ArtistID = a.artist;
            album.GenreID = a.genre;
            album.Rate = std::uint8_t(a.rate);
            album.Tracks.Track(1).Title = a.track1;
            album.Tracks.Track(2).Title = a.track2;
            album.Tracks.Track(2).ArtistID = a.id == 5 ? Coltrane : -1; // a track of his only
            AlbumDB->AddAlbum(album);
        }
        // Stored again, album 1 moves to the end: index order is 2, 3, 4, 5, 6, 1.
        auto first = AlbumDB->GetAlbum(1);
        first->SetModified();
        AlbumDB->UpdateAlbum(*first);
    }
    void TearDown() override {
        // Undone in reverse order: the globals, with the database, are finalised before the home
        // folder override is cleared.
        FinalizeGlobals();
        SetHomeOverride("");
    }

    TTempDir m_home;
};

// A criteria set made by a few changes to the dialog's initial state.
TSearchCriteria With(const std::function<void(TSearchCriteria&)>& change) {
    // A default TSearchCriteria is the dialog's initial state, as the cases below read it: nothing
    // checked, rate 75 above, OR.
    TSearchCriteria c;
    change(c);
    return c;
}

} // namespace

// Each checked criterion adds its bits to Mask, one flag to Flags and one value to Parameters, in
// the order name, genre, rate, artist, track name; Operator is 1 for OR and 2 for AND. Flag 2 is a
// "contains" text, 8 an equal key, 32 rate above and 16 rate below. With all five checked the mask
// is 1 + 8 + 32 + 64 + 256 + 512 = 873 and the flags read {2, 8, 32, 8, 2}.
TEST(SearchRequest, CriteriaInTheOrderOfTheFields) {
    const struct {
        const char* name;
        TSearchCriteria criteria;
        std::int32_t mask, op;
        TMatchFlags flags;
        TSearchParameters parameters;
    } cases[] = {
        {"nothing checked", {}, 0, 1, {}, {}},
        {"album name contains",
         With([](auto& c) {
             c.UseAlbumName = true;
             c.AlbumName = "blue";
         }),
         1,
         1,
         {2},
         {std::string("blue")}},
        {"genre equal",
         With([](auto& c) {
             c.UseGenre = true;
             c.Genre = 57;
         }),
         8,
         1,
         {8},
         {57}},
        {"rate above", With([](auto& c) { c.UseRate = true; }), 32, 1, {32}, {75}},
        {"rate below",
         With([](auto& c) {
             c.UseRate = true;
             c.Rate = 20;
             c.RateAbove = false;
         }),
         32,
         1,
         {16},
         {20}},
        {"artist: album artist with the track bit",
         With([](auto& c) {
             // Checking the artist also sets bit 256, the track bit, beside 64, though only one
             // parameter is added.
             c.UseArtist = true;
             c.Artist = 60;
         }),
         64 | 256,
         1,
         {8},
         {60}},
        {"track name contains",
         With([](auto& c) {
             c.UseTrackName = true;
             c.TrackName = "so what";
         }),
         256 | 512,
         1,
         {2},
         {std::string("so what")}},
        {"artist or genre text that is no item",
         With([](auto& c) { c.UseArtist = c.UseGenre = true; }),
         0,
         1,
         {},
         {}},
        {"unchecked criteria are left out",
         With([](auto& c) {
             c.AlbumName = "x";
             c.Artist = 60;
             c.Genre = 57;
             c.TrackName = "y";
         }),
         0,
         1,
         {},
         {}},
        {"all five with AND: name, genre, rate, artist, track name",
         With([](auto& c) {
             c.UseAlbumName = c.UseGenre = c.UseRate = c.UseArtist = c.UseTrackName = true;
             c.AlbumName = "a";
             c.Genre = 57;
             c.Rate = 100;
             c.Artist = 60;
             c.TrackName = "t";
             c.UseAnd = true;
         }),
         1 | 8 | 32 | 64 | 256 | 512,
         2,
         {2, 8, 32, 8, 2},
         {std::string("a"), 57, 100, 60, std::string("t")}},
    };
    for (const auto& c : cases) {
        const TSearchRequest request = BuildSearchRequest(c.criteria);
        EXPECT_EQ(request.Mask, c.mask) << c.name;
        EXPECT_EQ(request.Operator, c.op) << c.name;
        EXPECT_EQ(request.Flags, c.flags) << c.name;
        EXPECT_EQ(request.Parameters, c.parameters) << c.name;
    }
}

// Results come in index order, 2, 3, 4, 5, 6, 1. "bLuE" matches Kind of Blue, BLUES and Blue Train
// in any case, giving 2, 6, 1; rate 75 above takes 4 (90), 6 (100) and 1 (80) but not 2 (75), and
// below takes 3 (74) and 5 (0); Coltrane as artist finds 3 and 1 but not 5, whose second track
// only is his; "TRAIN" as a track name finds 4's "Train Song" and not Blue Train's title.
TEST_F(SearchFormTest, EachCriterionAndTheirCombinationsOnALibrary) {
    const auto name = [](const char* text) {
        return [text](TSearchCriteria& c) {
            c.UseAlbumName = true;
            c.AlbumName = text;
        };
    };
    const auto genre = [](std::int32_t key) {
        return [key](TSearchCriteria& c) {
            c.UseGenre = true;
            c.Genre = key;
        };
    };
    const auto artist = [](std::int32_t key) {
        return [key](TSearchCriteria& c) {
            c.UseArtist = true;
            c.Artist = key;
        };
    };
    const auto rate = [](int value, bool above) {
        return [=](TSearchCriteria& c) {
            c.UseRate = true;
            c.Rate = value;
            c.RateAbove = above;
        };
    };
    const auto track = [](const char* text) {
        return [text](TSearchCriteria& c) {
            c.UseTrackName = true;
            c.TrackName = text;
        };
    };
    const auto useAnd = [](TSearchCriteria& c) { c.UseAnd = true; };
    using TChange = std::function<void(TSearchCriteria&)>;
    const struct {
        const char* name;
        std::vector<TChange> changes;
        TIds expected;
    } cases[] = {
        {"nothing checked finds nothing", {}, {}},
        {"album name in any case, index order", {name("bLuE")}, {2, 6, 1}},
        {"an empty album name finds nothing", {name("")}, {}},
        {"genre", {genre(Jazz)}, {2, 1}},
        {"rate 75 above: 76 to 100, not 75", {rate(75, true)}, {4, 6, 1}},
        {"rate 75 below: 0 to 74", {rate(75, false)}, {3, 5}},
        {"artist: the album's only, not a track's", {artist(Coltrane)}, {3, 1}},
        {"track name, not the album's title", {track("TRAIN")}, {4}},
        {"AND of name, genre and artist", {name("blue"), genre(Jazz), artist(Davis), useAnd}, {2}},
        {"AND of name and rate", {name("blue"), rate(75, true), useAnd}, {6, 1}},
        {"OR of name and rate", {name("blue"), rate(85, true)}, {2, 4, 6, 1}},
        {"OR of genre and artist", {genre(Rock), artist(Davis)}, {2, 3, 6}},
        // The tracks' result joins with OR whatever the operator.
        {"a matching track counts despite AND", {name("giant"), track("blue"), useAnd}, {2, 3}},
        // "Unknown" stands for no artist or genre as well as for the entry of that name.
        {"artist Unknown", {artist(Unknown)}, {4, 5}},
        {"genre Unknown", {genre(Unknown)}, {4, 5, 6}},
        {"artist Unknown AND rate", {artist(Unknown), rate(50, true), useAnd}, {4}},
        {"artist Unknown OR genre, in index order", {artist(Unknown), genre(Jazz)}, {2, 4, 5, 1}},
        {"artist and genre Unknown with AND", {artist(Unknown), genre(Unknown), useAnd}, {4, 5}},
    };
    // For "a matching track counts despite AND", "giant" alone gives album 3 and the track "Blue
    // in Green" gives album 2, so the AND still yields {2, 3}.
    for (const auto& c : cases) {
        TSearchCriteria criteria;
        for (const auto& change : c.changes)
            change(criteria);
        // Seeding the list with 42 shows RunSearch replaces the list instead of appending to it.
        TIds results{42};
        EXPECT_TRUE(RunSearch(*AlbumDB, criteria, results)) << c.name;
        EXPECT_EQ(results, c.expected) << c.name;
    }
}

// A damaged record ends the search quietly with the albums found before it.
TEST_F(SearchFormTest, AFailingSearchKeepsWhatItFound) {
    // Album 7 comes last in the index with 100000 bytes of extended data, and the .UPD file is cut
    // 5000 bytes into its record, so reading that album fails after albums 2, 6 and 1 have already
    // matched "blue".
    TAlbumEntry longAlbum = MakeAlbum(7, 2, "Long Blue");
    longAlbum.ArtistID = -1;
    longAlbum.ExtendedData = std::string(100000, 'x');
    AlbumDB->AddAlbum(longAlbum);
    const std::int32_t offset = AlbumDB->IndexEntry(AlbumDB->AlbumCount() - 1).Offset;
    ASSERT_EQ(::truncate(AlbumDB->FileName(".UPD").c_str(), offset + 5000), 0);

    TSearchCriteria byName;
    byName.UseAlbumName = true;
    byName.AlbumName = "blue";
    TIds results;
    EXPECT_FALSE(RunSearch(*AlbumDB, byName, results));
    EXPECT_EQ(results, (TIds{2, 6, 1}));

    TSearchCriteria unknown; // two searches, the first of which fails
    unknown.UseArtist = true;
    unknown.Artist = Unknown;
    // Albums 4 and 7 both have no artist, yet only album 5, which names the "Unknown" entry, is
    // expected: album 4 is absent once the first of the two searches fails.
    EXPECT_FALSE(RunSearch(*AlbumDB, unknown, results));
    EXPECT_EQ(results, (TIds{5}));

    // The dialog reports the search as made, with what it found.
    WhenModalOpens([](QWidget* window) {
        auto* form = qobject_cast<TSearchForm*>(window);
        ASSERT_NE(form, nullptr);
        form->AlbumNameCheckBox->setChecked(true);
        form->AlbumNameEdit->setText("blue");
        form->SearchBitBtn->click();
    });
    TIds shown;
    EXPECT_TRUE(RunSearchForm(nullptr, shown));
    EXPECT_EQ(shown, (TIds{2, 6, 1}));
}

// The artist box lists names sorted, so "Unknown" comes last though its key is the lowest, and the
// genre box holds Jazz, Rock and Unknown; each input stays disabled until its check box is
// clicked.
TEST_F(SearchFormTest, TheDialogSearchesWithWhatItsControlsSay) {
    TIds results{42};
    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TSearchForm*>(window);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->windowTitle(), "Search for");
        // The initial state: every input off, rate 75 above, OR.
        for (QWidget* input : std::initializer_list<QWidget*>{
                 f->AlbumNameEdit, f->ArtistComboBox, f->GenreComboBox, f->RateSpinEdit,
                 f->AboveRadioButton, f->BelowRadioButton, f->TrackNameEdit})
            EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
        EXPECT_EQ(f->RateSpinEdit->value(), 75);
        EXPECT_EQ(f->RateSpinEdit->maximum(), 100);
        EXPECT_TRUE(f->AboveRadioButton->isChecked());
        EXPECT_TRUE(f->UseOrRadioButton->isChecked());
        // The boxes list every artist and genre sorted, the first chosen.
        QStringList artists;
        for (int i = 0; i < f->ArtistComboBox->count(); ++i)
            artists << f->ArtistComboBox->itemText(i);
        EXPECT_EQ(artists, (QStringList{"Coltrane", "Davis", "Unknown"}));
        EXPECT_EQ(f->ArtistComboBox->currentText(), "Coltrane");
        EXPECT_EQ(f->GenreComboBox->currentText(), "Jazz");
        EXPECT_EQ(f->GenreComboBox->count(), 3);

        f->AlbumNameCheckBox->click();
        EXPECT_TRUE(f->AlbumNameEdit->isEnabled());
        f->AlbumNameEdit->setText("BLUE");
        f->ArtistCheckBox->click();
        f->ArtistComboBox->setCurrentText("Davis");
        f->UseAndRadioButton->click();
        f->SearchBitBtn->click();
    });
    // "BLUE" AND Davis: Kind of Blue and BLUES are his, Blue Train is Coltrane's, giving {2, 6}.
    EXPECT_TRUE(RunSearchForm(nullptr, results));
    EXPECT_EQ(results, (TIds{2, 6}));

    // Opened again: the criteria stay, the boxes show the lists as they are now.
    Bands->AddName("Adderley");
    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TSearchForm*>(window);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->AlbumNameEdit->text(), "BLUE");
        EXPECT_TRUE(f->AlbumNameEdit->isEnabled());
        EXPECT_TRUE(f->UseAndRadioButton->isChecked());
        // The box is refilled from the current list and its first sorted entry, the newly added
        // "Adderley", is selected rather than the Davis chosen before.
        EXPECT_EQ(f->ArtistComboBox->currentText(), "Adderley");
        f->ArtistCheckBox->click(); // off again
        f->RateCheckBox->click();
        f->RateSpinEdit->setValue(90);
        f->BelowRadioButton->click();
        f->SearchBitBtn->click();
    });
    // With the artist off, "BLUE" AND rate below 90 keeps Kind of Blue (75) and Blue Train (80)
    // but drops BLUES (100).
    EXPECT_TRUE(RunSearchForm(nullptr, results));
    EXPECT_EQ(results, (TIds{2, 1})); // blue, rated below 90

    // Cancel searches nothing and leaves the list alone.
    WhenModalOpens([](QWidget* window) {
        auto* f = qobject_cast<TSearchForm*>(window);
        ASSERT_NE(f, nullptr);
        f->AlbumNameEdit->setText("giant");
        f->CancelBitBtn->click();
    });
    // Cancel makes RunSearchForm return false and leaves results as the previous search set them.
    EXPECT_FALSE(RunSearchForm(nullptr, results));
    EXPECT_EQ(results, (TIds{2, 1}));
}

// The Help button opens a nested modal help window; its callback, registered inside the search
// form's callback before the click, reads the text and closes it, after which Cancel closes the
// search form.
TEST_F(SearchFormTest, HelpShowsTheDialogsHelpText) {
    QString help;
    WhenModalOpens([&](QWidget* window) {
        auto* f = qobject_cast<TSearchForm*>(window);
        ASSERT_NE(f, nullptr);
        WhenModalOpens(
            [&](QWidget* shown) {
                auto* helpForm = qobject_cast<THelpForm*>(shown);
                ASSERT_NE(helpForm, nullptr);
                help = helpForm->HelpMemo->toPlainText();
                helpForm->accept();
            },
            f);
        f->HelpBitBtn->click();
        f->CancelBitBtn->click();
    });
    TIds results;
    EXPECT_FALSE(RunSearchForm(nullptr, results));
    EXPECT_TRUE(help.startsWith("In this window you search the library")) << help.toStdString();
}

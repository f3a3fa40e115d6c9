// An album titled in Japanese, Greek and accented Latin, end to end: stored in the player's
// library, printed by tunoractl in a UTF-8 terminal (and escaped in a plain ASCII one), exported
// as UTF-8 HTML and as Windows-1252 files that count what they cannot hold, carried through a
// backup and restore, and shown by the library window offscreen in its own letters.
#include "gui/library/CDLibraryFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/main/TunoraMainFormUnit.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"
#include "support/ScriptRendering.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::string AlbumTitle = "東京の夜 — Nuit à Tokyo";
const std::string ArtistName = "Μίκης Θεοδωράκης";
const std::string GenreName = "Chanson française";
const std::vector<std::string> TrackTitles = {"Καλημέρα", "Été à Paris", "夜明けのうた"};
// The album id is passed to every tunoractl command and is expected back from the search commands.
constexpr std::int32_t AlbumID = 601;
// What the disc editor makes of them: an Arabic album title, a Korean track title.
constexpr const char* RenamedTitle = "ليالي طوكيو";
constexpr const char* RenamedTrack = "새벽의 노래";

class UnicodeLibraryTest : public TMainWindowTest {
protected:
    void SetUp() override {
        // The fixture has to be playing an album before the test album is added, which the
        // assertion on CurrentAlbum checks.
        MakeRig(3);
        StartPlaying();
        ASSERT_TRUE(CurrentAlbum);
        TAlbumEntry album;
        album.ID = album.StoredID = AlbumID;
        album.Title = AlbumTitle;
        album.ArtistID = Bands->AddName(ArtistName)->ID;
        album.GenreID = MusicCategories->AddName(GenreName)->ID;
        album.Flags = AlbumFlags::HasTracks;
        album.TrackCount = std::uint16_t(TrackTitles.size());
        for (std::size_t n = 1; n <= TrackTitles.size(); ++n) {
            TTrackEntry& track = album.Tracks.Add();
            track.Number = std::uint16_t(n);
            track.Title = TrackTitles[n - 1];
            track.Length = MinSec(0x0300 + n);
            // Every track is selected and the selection becomes the play order, so the order is 1,
            // 2, 3.
            album.Tracks.SetSelected(int(n), true);
        }
        album.Tracks.SelectedToPlayOrder();
        AlbumDB->AddAlbum(album);
        ASSERT_TRUE(AlbumDB->Maintain());
        // tunoractl runs as a separate process and reads the lists from disk, so both files are
        // saved here.
        Bands->SaveToFile(BandsFileName);
        MusicCategories->SaveToFile(GenresFileName);
    }
    // tunoractl in a terminal of that locale (LC_ALL, or the environment given).
    TProcessResult Ctl(const std::string& home, const std::vector<std::string>& args,
                       const std::string& locale = "C.UTF-8", TEnvironment env = {}) {
        std::vector<std::string> all{"--home", home};
        all.insert(all.end(), args.begin(), args.end());
        // emplace keeps any key the caller already set. A caller's LC_ALL entry therefore wins
        // over the locale argument, and TUNORA_HOME is cleared so that only --home picks the
        // folder.
        env.emplace("TUNORA_HOME", UnsetVariable);
        env.emplace("LC_ALL", locale);
        const auto result = RunCtl(all, env);
        // Every call is expected to succeed. The output is returned for the caller's own checks.
        EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
        return result;
    }
    std::string Home() const { return rig->home.Path(); }
    // Looks for the album title, artist, genre and every track title in text, and reports each one
    // that is missing.
    static void ExpectAllTexts(const std::string& text) {
        for (const auto& expected : std::vector<std::string>{AlbumTitle, ArtistName, GenreName})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
        for (const auto& expected : TrackTitles)
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    }
    TTempDir work;
};

TEST_F(UnicodeLibraryTest, TunoractlPrintsTheTextsInTheLocalesEncoding) {
    ExpectAllTexts(Ctl(Home(), {"db", "show", std::to_string(AlbumID)}).Out);

    // A terminal of plain ASCII gets escapes, never bytes it would misread.
    const std::string ascii = Ctl(Home(), {"db", "show", std::to_string(AlbumID)}, "C").Out;
    // Every output byte must be below 0x80.
    for (const char c : ascii)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << ascii;
    EXPECT_NE(ascii.find("Title: \\u6771\\u4EAC\\u306E\\u591C \\u2014 Nuit \\u00E0 Tokyo"),
              std::string::npos)
        << ascii;
    EXPECT_NE(ascii.find("\\u00C9t\\u00E9 \\u00E0 Paris"), std::string::npos) << ascii;

    // The same text typed in a UTF-8 terminal finds the album.
    EXPECT_EQ(Ctl(Home(), {"db", "search", "--title", "東京"}).Out, "601\n");
}

TEST_F(UnicodeLibraryTest, TunoractlSpeaksALatin1Terminal) {
    // A locale of ISO-8859-1 made for the test alone (LOCPATH), for its character set only.
    const std::string locales = work.File("locales");
    std::filesystem::create_directory(locales);
    // localedef builds the locale inside the test's work folder, and LOCPATH points tunoractl at
    // it. The system's locales are left untouched.
    const auto made = RunProcess(
        {"/usr/bin/localedef", "-i", "fr_FR", "-f", "ISO-8859-1", locales + "/fr_FR.ISO-8859-1"});
    if (made.ExitCode != 0)
        GTEST_SKIP() << "no ISO-8859-1 locale can be made here: " << made.Err;
    const TEnvironment latin1{
        {"LOCPATH", locales}, {"LC_ALL", UnsetVariable}, {"LC_CTYPE", "fr_FR.ISO-8859-1"}};
    const std::string shown = Ctl(Home(), {"db", "show", std::to_string(AlbumID)}, {}, latin1).Out;
    const std::string latin1Title = "\\u6771\\u4EAC\\u306E\\u591C \\u2014 Nuit \xE0 Tokyo";
    EXPECT_NE(shown.find("Title: " + latin1Title + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\xC9t\xE9 \xE0 Paris"), std::string::npos) << shown;
    // UTF-8 encodes these accented letters with a 0xC3 lead byte, so any 0xC3 byte would mean
    // UTF-8 reached a Latin-1 terminal.
    EXPECT_EQ(shown.find("\xC3"), std::string::npos) << "no UTF-8 in a Latin-1 terminal";
    // An argument typed there is Latin-1 too.
    EXPECT_EQ(Ctl(Home(), {"db", "search", "--title", "Nuit \xE0"}, {}, latin1).Out, "601\n");
}

TEST_F(UnicodeLibraryTest, HtmlCatalogueDeclaresAndHoldsUtf8) {
    const std::string site = work.File("site");
    std::filesystem::create_directory(site);
    Ctl(Home(), {"export-html", site});
    std::string listing = ReadFileText(site + "/CDLIST.HTM");
    const std::string charset =
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">";
    // Each fixed page must declare UTF-8 directly after its HEAD tag, with CR LF line ends.
    for (const char* page : {"INDEX.HTM", "DEFCDINF.HTM", "CDLIST.HTM"})
        EXPECT_NE(ReadFileText(site + "/" + page).find("<HEAD>\r\n" + charset + "\r\n"),
                  std::string::npos)
            << page;
    EXPECT_NE(listing.find(AlbumTitle), std::string::npos);
    EXPECT_NE(listing.find(ArtistName), std::string::npos);
    std::string albumPage;
    for (const auto& entry : std::filesystem::directory_iterator(site)) {
        const std::string text = ReadFileText(entry.path().string());
        // rfind with a start position of 0 only matches at the start, so this picks the files
        // whose names begin with "exprt" and that contain the album title.
        if (entry.path().filename().string().rfind("exprt", 0) == 0 &&
            text.find(AlbumTitle) != std::string::npos)
            albumPage = text;
    }
    ASSERT_FALSE(albumPage.empty());
    EXPECT_NE(albumPage.find("<HEAD>\r\n" + charset + "\r\n"), std::string::npos);
    EXPECT_NE(albumPage.find("<TITLE>" + ArtistName + " / " + AlbumTitle + "</TITLE>"),
              std::string::npos);
    ExpectAllTexts(albumPage);
}

TEST_F(UnicodeLibraryTest, ExportsWriteUtf8OrCountWhatWindows1252CannotHold) {
    const std::string id = std::to_string(AlbumID);
    struct TCase {
        std::vector<std::string> Args;
        const char* File;
        std::string Holds;  // bytes the file holds
        const char* Report; // "" for none
    };
    // The count covers the whole album: 4 Japanese characters in the title, 15 Greek letters in
    // the artist name, 8 in the first track and 6 in the third make 33. The dash and the accented
    // Latin letters exist in Windows-1252.
    const TCase cases[] = {
        {{"text"}, "a.txt", "Album Name               :\t" + AlbumTitle, ""},
        {{"delimited"}, "b.csv", "\"" + AlbumTitle + "\",\"" + ArtistName + "\"", ""},
        {{"delimited", "--encoding", "windows-1252"},
         "c.csv",
         "\"???? \x97 Nuit \xE0 Tokyo\",\"????? ??????????\",\"????????\",\"\xC9t\xE9 \xE0 Paris\"",
         "33 characters cannot be written in Windows-1252 and were written as \"?\"."},
        {{"ini"},
         "d.ini",
         "artist=????? ??????????\r\ntitle=???? \x97 Nuit \xE0 Tokyo\r\n",
         "33 characters cannot be written in Windows-1252 and were written as \"?\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        // The command line is "export", the kind, the file, the album id, and then any options
        // after the kind.
        std::vector<std::string> args{"export", c.Args[0], work.File(c.File), id};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        const auto result = Ctl(Home(), args);
        EXPECT_NE(ReadFileText(work.File(c.File)).find(c.Holds), std::string::npos)
            << ReadFileText(work.File(c.File));
        // A report line appears only for the cases that have a report text, and an empty Report
        // means no such line may appear.
        EXPECT_EQ(result.Out.find("characters cannot") != std::string::npos, *c.Report != 0)
            << result.Out;
        if (*c.Report) {
            EXPECT_NE(result.Out.find(c.Report), std::string::npos) << result.Out;
        }
    }
}

TEST_F(UnicodeLibraryTest, TextsSurviveABackupAndRestore) {
    const std::string before = Ctl(Home(), {"db", "show", std::to_string(AlbumID)}).Out;
    ExpectAllTexts(before);
    const std::string archive = work.File("library.fbk");
    // The backup runs with the work folder as home. It reads the rig's library files through the
    // wildcard and stores the archive title in mixed scripts.
    Ctl(work.Path(), {"backup", archive, Home() + "/*", "--title", "Bibliothèque 東京"});
    const std::string restored = work.File("restored");
    std::filesystem::create_directory(restored);
    Ctl(work.Path(), {"restore", archive, restored});
    // A library restored into a fresh folder must print exactly what the original printed.
    EXPECT_EQ(Ctl(restored, {"db", "show", std::to_string(AlbumID)}).Out, before);
}

TEST_F(UnicodeLibraryTest, LibraryWindowShowsTheTextsInTheirOwnLetters) {
    QAction* item = LibraryItem("Show &Library info");
    ASSERT_NE(item, nullptr);
    bool opened = false;
    // The callback runs once the library window opens modally, and the test drives it from inside
    // the callback.
    WhenModalOpens([&](QWidget* window) {
        auto* library = qobject_cast<TCDLibraryForm*>(window);
        ASSERT_NE(library, nullptr);
        opened = true;
        auto& model = library->TreeModel();
        QModelIndex albumIndex;
        // Scans the top-level headings for the artist's name. That heading must hold exactly the
        // one album.
        for (int h = 0; h < model.rowCount(); ++h) {
            const QModelIndex heading = model.index(h, 0);
            if (heading.data().toString().toStdString() != ArtistName)
                continue;
            ASSERT_EQ(model.rowCount(heading), 1);
            albumIndex = model.index(0, 0, heading);
        }
        ASSERT_TRUE(albumIndex.isValid()) << "no heading " << ArtistName;
        EXPECT_EQ(albumIndex.data().toString().toStdString(), AlbumTitle);

        QTreeView* tree = library->CDLibraryTreeView;
        tree->expandAll();
        tree->scrollTo(albumIndex);
        const QFont font = tree->font();
        // MissingGlyphs is expected to return an empty string when the tree's font can draw every
        // character.
        EXPECT_EQ(MissingGlyphs(font, QString::fromStdString(AlbumTitle)), "");
        EXPECT_EQ(MissingGlyphs(font, QString::fromStdString(ArtistName)), "");
        // The row is drawn: its picture changes with its text.
        const QRect row = tree->visualRect(albumIndex);
        ASSERT_FALSE(row.isEmpty());
        // Only the album's own row is cut from the snapshot, and it must contain drawn pixels.
        const QImage shown = Snapshot(tree->viewport()).copy(row);
        EXPECT_TRUE(HasInk(shown));

        // The disc editor shows the texts and takes new ones in another script.
        const auto& engineTree = library->Engine().Tree();
        // Selects the node whose text is the artist name before the edit command runs.
        for (std::size_t h = 0; h < engineTree.size(); ++h)
            if (engineTree[h].Text == ArtistName)
                library->SelectNode(int(h), 0);
        // This second hook is given library, so it handles the disc editor that the edit command
        // opens over the library window.
        WhenModalOpens(
            [](QWidget* window) {
                auto* editor = qobject_cast<TEditDiscDataForm*>(window);
                ASSERT_NE(editor, nullptr);
                EXPECT_EQ(editor->DiscNameEdit->text().toStdString(), AlbumTitle);
                EXPECT_EQ(editor->ArtistComboBox->currentText().toStdString(), ArtistName);
                EXPECT_EQ(editor->GenreComboBox->currentText().toStdString(), GenreName);
                for (std::size_t n = 0; n < TrackTitles.size(); ++n)
                    EXPECT_EQ(editor->TitleEdits[n]->text().toStdString(), TrackTitles[n]);
                editor->DiscNameEdit->setText(QString::fromUtf8(RenamedTitle));
                editor->TitleEdits[0]->setFocus();
                editor->TitleEdits[0]->setText(QString::fromUtf8(RenamedTrack));
                editor->TitleEdits[1]->setFocus();
                editor->SaveButton->click();
            },
            library);
        library->EditEntryItem->trigger();
        // After the editor saves, the current row of the tree shows the new Arabic title.
        EXPECT_EQ(library->CDLibraryTreeView->currentIndex().data().toString().toStdString(),
                  RenamedTitle);
        library->DoneBitBtn->click();
    });
    item->trigger();
    EXPECT_TRUE(opened);
    // The changes must have reached the database on disk, because tunoractl in a separate process
    // prints the new title and track name.
    const std::string shown = Ctl(Home(), {"db", "show", std::to_string(AlbumID)}).Out;
    EXPECT_NE(shown.find(std::string("Title: ") + RenamedTitle + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("] ") + RenamedTrack), std::string::npos) << shown;
}

} // namespace

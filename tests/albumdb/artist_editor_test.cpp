// The artists and links editor and the genres editor: link lines, link files of both kinds,
// the clipboard text, the editor's operations, and the windows offscreen with the real
// clipboard and real drops.
#include "albumdb/ArtistEditor.h"
#include "albumdb/LibraryGlobals.h"
#include "albumdb/MusicGenresEditor.h"
#include "albumdb/support/AlbumTestSupport.h"
#include "gui/albumdb/AddArtistWizzardFormUnit.h"
#include "gui/albumdb/AddManualURLFormUnit.h"
#include "gui/albumdb/EditMusicGenresFormUnit.h"
#include "gui/albumdb/NewBandEditorFormUnit.h"
#include "gui/albumdb/URLListBoxGui.h"
#include "support/ModalRunner.h"

#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// LinkDescription takes the text before the first "||" and LinkAddress everything after it. So
// "A||b||c" gives "A" and "b||c". An empty description falls back to the address, and a line with
// no separator is all description with an empty address.
TEST(LinkLineTest, DescriptionAndAddress) {
    struct Case {
        const char *Line, *Description, *Address;
    };
    const Case cases[] = {
        {"Home||http://band.example/", "Home", "http://band.example/"},
        {"||http://band.example/", "http://band.example/", "http://band.example/"},
        {"no separator", "no separator", ""},
        {"A||b||c", "A", "b||c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkDescription(c.Line), c.Description) << c.Line;
        EXPECT_EQ(LinkAddress(c.Line), c.Address) << c.Line;
    }
}

// Writes each case's text to a file in a fresh temporary folder; Write returns the path handed to
// ReadInternetShortcut.
class LinkFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        WriteFileText(dir.File(name), text);
        return dir.File(name);
    }
    TTempDir dir;
};

TEST_F(LinkFileTest, ShortcutsOfBothKinds) {
    struct Case {
        const char *Name, *Text;
        std::optional<std::string> Line;
    };
    // A .url file yields a line only when its [InternetShortcut] section has a non-empty URL;
    // section and key match in any case, and blanks and quotes around the value go. A .desktop
    // file needs Type=Link and URL in [Desktop Entry], and its \s becomes a space. The description
    // is the file name up to its first dot. Anything else, including a URL only in another
    // section, gives nullopt.
    const Case cases[] = {
        {"Home Page.url", "[InternetShortcut]\r\nURL=http://band.example/\r\n",
         "Home Page||http://band.example/"},
        // Several dots: the description ends at the first; the extension in any case.
        {"Band.Official.Site.URL",
         "[DEFAULT]\r\nBASEURL=x\r\n[InternetShortcut]\r\nURL=http://o.example/\r\n",
         "Band||http://o.example/"},
        {"quoted.Url", "[internetshortcut]\nurl = \"http://q.example/\"\n",
         "quoted||http://q.example/"},
        {"No Url.url", "[InternetShortcut]\r\nIconIndex=0\r\n", std::nullopt},
        {"Empty.url", "[InternetShortcut]\r\nURL=\r\n", std::nullopt},
        {"Elsewhere.url", "[Other]\r\nURL=http://x.example/\r\n", std::nullopt},
        {"Fan.Club.desktop",
         "[Desktop Entry]\nType=Link\nName=Fan club\nURL=https://fans.example/a\\sb\nIcon=web\n",
         "Fan||https://fans.example/a b"},
        {"Program.desktop", "[Desktop Entry]\nType=Application\nExec=x\nURL=http://p.example/\n",
         std::nullopt},
        {"Other.DESKTOP", "[Desktop Action x]\nURL=http://p.example/\n[Desktop Entry]\nType=Link\n",
         std::nullopt},
        // A file name in UTF-8 is the description as it is.
        {"M\xC3\xBAsica.url", "[InternetShortcut]\nURL=http://m.example/\n",
         "M\xC3\xBAsica||http://m.example/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadInternetShortcut(Write(c.Name, c.Text)), c.Line) << c.Name;
    // A missing file and a folder both give nullopt rather than an exception.
    EXPECT_EQ(ReadInternetShortcut(dir.File("missing.url")), std::nullopt);
    EXPECT_EQ(ReadInternetShortcut(dir.Path()), std::nullopt) << "a folder";
    // A NUL ends the address: nothing after it reaches the stored link line.
    const struct {
        // Each Text is built with an explicit length, so the bytes after its embedded NUL stay in
        // the file.
        const char* Name;
        std::string Text;
        std::optional<std::string> Line;
    } nulCases[] = {
        {"Nul.url", std::string("[InternetShortcut]\r\nURL=http://n.example/\0||evil\r\n", 50),
         "Nul||http://n.example/"},
        // trimmed away with the blanks around the value
        {"Lead.url", std::string("[InternetShortcut]\r\nURL=\0http://n.example/\r\n", 44),
         "Lead||http://n.example/"},
        {"Only.url", std::string("[InternetShortcut]\r\nURL=a\0http://n.example/\r\n", 45),
         "Only||a"},
        {"Nul.desktop", std::string("[Desktop Entry]\nType=Link\nURL=http://d.example/\0x\n", 50),
         "Nul||http://d.example/"},
    };
    for (const auto& c : nulCases) {
        // Guards the hand-counted lengths: a length that falls short of the final newline fails
        // here instead of quietly testing a truncated file.
        ASSERT_EQ(c.Text.back(), '\n') << c.Name;
        EXPECT_EQ(ReadInternetShortcut(Write(c.Name, c.Text)), c.Line) << c.Name;
    }
    // About 100 KB of filler after a valid URL line still gives nullopt, so an oversized file is
    // refused whole.
    const std::string huge =
        "[InternetShortcut]\nURL=http://h.example/\n" + std::string(100000, ';');
    EXPECT_EQ(ReadInternetShortcut(Write("huge.url", huge)), std::nullopt);
    // The .url and .desktop extensions count in any case, even after several dots; "url" with no
    // dot is not a link file name.
    EXPECT_TRUE(IsLinkFileName("a.b.URL") && IsLinkFileName("x.desktop") &&
                !IsLinkFileName("x.html") && !IsLinkFileName("url"));
}

// Writing joins with CR LF and adds none at the end. Reading accepts CR LF or LF, drops empty
// lines and drops the trailing NUL counted into the 11-byte string.
TEST(LinkClipboardTest, LinesJoinedByCrLf) {
    EXPECT_EQ(LinksToClipboardText({"A||a", "B||b"}), "A||a\r\nB||b");
    EXPECT_EQ(LinksFromClipboardText(std::string("A||a\r\nB||b\0", 11)),
              (TStringList{"A||a", "B||b"}));
    EXPECT_EQ(LinksFromClipboardText("A||a\n\nB||b\r\n"), (TStringList{"A||a", "B||b"}));
}

class ArtistEditorTest : public ::testing::Test {
protected:
    // Artists get IDs in the order added; the tests find Alpha as 51 and Beta as 52.
    void SetUp() override {
        bands.AddName("Unknown");
        bands.AddName("Alpha")->URLs = {"One||http://1.example/", "Two||http://2.example/",
                                        "Three||http://3.example/"};
        bands.AddName("Beta")->URLs = {"Own||http://own.example/"};
        editor.Show();
    }
    TBands bands;
    // Only Alpha (51) has references; the lambda uses operator[], so any other ID counts 0.
    std::map<std::int32_t, int> references{{51, 2}};
    TArtistEditor editor{bands, [this](std::int32_t id) { return references[id]; }};
};

// Nothing is chosen until Choose, which matches "ALPHA" to Alpha regardless of case.
TEST_F(ArtistEditorTest, ChoosingShowsTheArtistAndItsLinks) {
    EXPECT_EQ(editor.Names, (TStringList{"Unknown", "Alpha", "Beta"}));
    EXPECT_EQ(editor.CurrentArtist, nullptr);
    editor.Choose("ALPHA");
    ASSERT_EQ(editor.CurrentArtist, bands.FindByID(51));
    EXPECT_EQ(editor.NameText, "Alpha");
    EXPECT_EQ(editor.Links.size(), 3u);
}

// A rename to a taken name goes through; CurrentArtist stays on ID 52, the renamed artist, with
// its own links.
TEST_F(ArtistEditorTest, RenamingToATakenNameIsAcceptedAndKeepsTheArtistSelected) {
    editor.Choose("Beta");
    editor.NameText = "Alpha";
    EXPECT_EQ(editor.RenameQuestion(), "Are you sure you want to rename Beta to Alpha?");
    editor.Rename();
    EXPECT_EQ(bands.FindByID(52)->Name, "Alpha");
    EXPECT_EQ(editor.CurrentArtist, bands.FindByID(52)) << "the renamed one, not the first Alpha";
    EXPECT_EQ(editor.Links, (TStringList{"Own||http://own.example/"}));
}

// The question depends only on the count passed in. CloseReminder stays empty after deleting Beta
// (0 references) and asks for "fix database" only after Alpha (2) is deleted, which also clears
// CurrentArtist.
TEST_F(ArtistEditorTest, DeletingAskAccordingToTheReferences) {
    editor.Choose("Beta");
    EXPECT_EQ(editor.CountReferences(), 0);
    EXPECT_EQ(TArtistEditor::DeleteQuestion("Beta", 0), "Are you sure you want to delete Beta ?");
    editor.Delete(0);
    EXPECT_EQ(bands.FindByID(52), nullptr);
    EXPECT_EQ(editor.CloseReminder(), "") << "no reminder for an unused artist";

    editor.Choose("Alpha");
    const int count = editor.CountReferences();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TArtistEditor::DeleteQuestion("Alpha", count),
              "Artist Alpha has albums in database, deleting it is not recommended and will "
              "require running \"fix database\" function.\r\nAre you sure you want to delete it ?");
    editor.Delete(count);
    EXPECT_EQ(editor.CurrentArtist, nullptr);
    EXPECT_EQ(editor.Names, (TStringList{"Unknown"}));
    EXPECT_EQ(editor.CloseReminder(),
              "Please rememeber that your operation here, require you to run \"fix database\" "
              "function!");
}

// AddArtist takes the unique_ptr by reference: on success the entry gets the next ID, 53, and
// becomes current. "gamma" is refused as a duplicate of "Gamma" regardless of case and stays with
// the caller, leaving four artists.
TEST_F(ArtistEditorTest, AddingArtists) {
    auto artist = std::make_unique<TBandEntry>();
    artist->Name = "Gamma";
    artist->URLs = {"G||http://g.example/"};
    EXPECT_TRUE(editor.AddArtist(artist));
    EXPECT_EQ(editor.CurrentArtist->ID, 53);
    EXPECT_EQ(editor.Links, (TStringList{"G||http://g.example/"}));
    auto twin = std::make_unique<TBandEntry>();
    twin->Name = "gamma";
    EXPECT_FALSE(editor.AddArtist(twin));
    EXPECT_NE(twin, nullptr) << "a refused artist stays with the caller";
    EXPECT_EQ(bands.Count(), 4);
}

// Traced for Alpha: append gives One, Two, Three, Four; ReplaceLink(1) gives One, Deux, Three,
// Four; RemoveLinks {2, 0, 2} removes Three and One once each, whatever the order or repeats.
// CopyLinks {1, 0} still copies in list order, and PasteLinks appends after Beta's own link.
TEST_F(ArtistEditorTest, LinksStayInStepWithTheArtist) {
    editor.AppendLinks({"Lost||http://lost.example/"});
    EXPECT_TRUE(editor.Links.empty()) << "nothing without an artist";
    editor.Choose("Alpha");
    editor.AppendLinks({"Four||http://4.example/"});
    editor.ReplaceLink(1, "Deux||http://2.example/");
    editor.RemoveLinks({2, 0, 2});
    const TStringList expected{"Deux||http://2.example/", "Four||http://4.example/"};
    EXPECT_EQ(editor.Links, expected);
    EXPECT_EQ(TStringList(bands.FindByID(51)->URLs), expected);
    const std::string copied = editor.CopyLinks({1, 0});
    EXPECT_EQ(copied, "Deux||http://2.example/\r\nFour||http://4.example/");
    editor.Choose("Beta");
    editor.PasteLinks(copied);
    EXPECT_EQ(TStringList(bands.FindByID(52)->URLs),
              (TStringList{"Own||http://own.example/", "Deux||http://2.example/",
                           "Four||http://4.example/"}));
}

// Add refuses empty or blank-only text and names already present in any case ("ROCK", "blues").
// Blanks are not trimmed, so " Blues" and "Blues" are both added and the first one gets ID 52.
TEST(MusicGenresEditorTest, AddsOnlyNewNonBlankNames) {
    TMusicCategories genres;
    genres.AddName("Unknown");
    genres.AddName("Rock");
    TMusicGenresEditor editor(genres);
    struct Case {
        const char* Text;
        bool Added;
    };
    for (const Case c :
         {Case{"", false}, Case{"   ", false}, Case{"\t ", false}, Case{"ROCK", false},
          Case{" Blues", true}, Case{"Blues", true}, Case{"blues", false}}) {
        EXPECT_EQ(editor.Add(c.Text), c.Added) << '"' << c.Text << '"';
    }
    EXPECT_EQ(editor.Names(), (TStringList{"Unknown", "Rock", " Blues", "Blues"}));
    EXPECT_EQ(genres.FindByName(" Blues")->ID, 52) << "the blank is stored";
}

// ---- the windows

class ArtistWindowsTest : public ::testing::Test {
protected:
    // Replaces the global Bands and MusicCategories that the forms read, so each test starts from
    // Unknown, Alpha (three links) and Beta.
    void SetUp() override {
        Bands = std::make_unique<TBands>();
        Bands->AddName("Unknown");
        Bands->AddName("Alpha")->URLs = {"One||http://1.example/", "Two||http://2.example/",
                                         "Three||http://3.example/"};
        Bands->AddName("Beta");
        MusicCategories = std::make_unique<TMusicCategories>();
        MusicCategories->AddName("Unknown");
        MusicCategories->AddName("rock");
    }
    void TearDown() override {
        // Clears the clipboard so a copy made in one test cannot be pasted in the next.
        QApplication::clipboard()->clear();
        Bands.reset();
        MusicCategories.reset();
    }
    // A drag entering target, then the drop, as the desktop delivers them.
    static void Drop(QWidget* target, QMimeData* data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    TTempDir dir;
};

// The combo lists the three artists sorted, and the list box shows descriptions. LinkPopupMenu
// recomputes which items are enabled, so it is called before each check. Selecting rows 2 then 0
// still copies in list order, and the clipboard's plain text holds only the addresses, one per
// line.
TEST_F(ArtistWindowsTest, CopyAndPasteTwoLinksBetweenArtistsThroughTheClipboard) {
    TNewBandEditorForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Artist Editor");
    EXPECT_EQ(form.ArtistComboBox->count(), 3);
    EXPECT_EQ(form.ArtistComboBox->itemText(0), "Alpha") << "sorted";
    form.ChooseArtist("Alpha");
    ASSERT_EQ(form.URLsListBox->count(), 3);
    EXPECT_EQ(form.URLsListBox->item(1)->text(), "Two");
    form.LinkPopupMenu();
    EXPECT_FALSE(form.CopyItem->isEnabled()) << "nothing selected";
    EXPECT_FALSE(form.PasteItem->isEnabled());
    form.URLsListBox->item(2)->setSelected(true);
    form.URLsListBox->item(0)->setSelected(true);
    form.LinkPopupMenu();
    EXPECT_TRUE(form.CopyItem->isEnabled());
    form.CopyItem->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasFormat(LinkClipboardMimeType));
    EXPECT_EQ(data->text(), "http://1.example/\nhttp://3.example/");

    form.ChooseArtist("Beta");
    form.LinkPopupMenu();
    EXPECT_TRUE(form.PasteItem->isEnabled());
    form.PasteItem->trigger();
    EXPECT_EQ(TStringList(Bands->FindByName("Beta")->URLs),
              (TStringList{"One||http://1.example/", "Three||http://3.example/"}));
    EXPECT_EQ(form.URLsListBox->count(), 2);

    // Cut takes the links from the artist.
    form.ChooseArtist("Alpha");
    // Row 1 is Two, so after the cut Alpha keeps One and Three.
    form.URLsListBox->item(1)->setSelected(true);
    form.LinkPopupMenu();
    form.CutItem->trigger();
    EXPECT_EQ(TStringList(Bands->FindByName("Alpha")->URLs),
              (TStringList{"One||http://1.example/", "Three||http://3.example/"}));
}

// After Beta is renamed, two artists are called Alpha. Each combo item carries its artist's ID as
// data, so choosing either selects the right one; activated is emitted by hand because
// setCurrentIndex does not emit it.
TEST_F(ArtistWindowsTest, ArtistsSharingANameAfterARenameStayApart) {
    TNewBandEditorForm form;
    form.show();
    form.ChooseArtist("Beta");
    form.ArtistNameEdit->setText("Alpha");
    WhenModalOpens([](QWidget* box) { Answer(box, QMessageBox::Yes); }, &form);
    form.RenameArtistButton->click();
    EXPECT_EQ(Bands->FindByID(52)->Name, "Alpha");
    EXPECT_EQ(form.ArtistComboBox->currentData().toInt(), 52);
    ASSERT_EQ(form.ArtistComboBox->count(), 3);
    // Each of the two is chosen by its own item.
    for (int index = 0; index < 2; ++index) {
        form.ArtistComboBox->setCurrentIndex(index);
        emit form.ArtistComboBox->activated(index);
        EXPECT_EQ(form.Editor().CurrentArtist->ID, form.ArtistComboBox->itemData(index).toInt());
    }
    EXPECT_NE(form.ArtistComboBox->itemData(0), form.ArtistComboBox->itemData(1));
}

TEST_F(ArtistWindowsTest, DroppedLinkFilesAndAddressesJoinTheArtist) {
    WriteFileText(dir.File("Live.At.Home.URL"),
                  "[InternetShortcut]\r\nURL=http://live.example/\r\n");
    WriteFileText(dir.File("Shop.desktop"),
                  "[Desktop Entry]\nType=Link\nURL=https://shop.example/\n");
    WriteFileText(dir.File("notes.txt"), "URL=http://no.example/\n");
    TNewBandEditorForm form;
    form.show();
    // Builds new data for each drop: two link files, a text file that is not a link file, and a
    // plain web address.
    const auto mime = [&] {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("Live.At.Home.URL"))),
                       QUrl::fromLocalFile(QString::fromStdString(dir.File("notes.txt"))),
                       QUrl::fromLocalFile(QString::fromStdString(dir.File("Shop.desktop"))),
                       QUrl("https://www.band.example/tour")});
        return data;
    };
    std::unique_ptr<QMimeData> first(mime());
    Drop(form.URLsListBox->viewport(), first.get());
    // A drop with no artist chosen adds nothing.
    EXPECT_EQ(form.URLsListBox->count(), 0) << "no artist selected";
    form.ChooseArtist("Beta");
    std::unique_ptr<QMimeData> second(mime());
    Drop(form.URLsListBox->viewport(), second.get());
    // notes.txt is skipped, the files keep their drop order, and the web address becomes a line
    // whose description is the address itself.
    const TStringList expected{"Live||http://live.example/", "Shop||https://shop.example/",
                               "https://www.band.example/tour||https://www.band.example/tour"};
    EXPECT_EQ(TStringList(Bands->FindByName("Beta")->URLs), expected);
    ASSERT_EQ(form.URLsListBox->count(), 3);
    EXPECT_EQ(form.URLsListBox->item(0)->text(), "Live");

    // "Add from file" reads the same files.
    form.ChooseArtist("Alpha");
    // notes.txt is skipped again, so Alpha's three links become four, the last from Shop.desktop.
    form.AddLinkFiles({QString::fromStdString(dir.File("Shop.desktop")),
                       QString::fromStdString(dir.File("notes.txt"))});
    EXPECT_EQ(Bands->FindByName("Alpha")->URLs.back(), "Shop||https://shop.example/");
    EXPECT_EQ(Bands->FindByName("Alpha")->URLs.size(), 4u);
}

TEST_F(ArtistWindowsTest, DoubleClickOpensTheLinkAddress) {
    TNewBandEditorForm form;
    std::string opened;
    // Replaced so a double click records the address instead of opening it.
    form.OpenAddress = [&](const std::string& address) {
        opened = address;
        return true;
    };
    form.show();
    form.ChooseArtist("Alpha");
    // Row 1 shows the description "Two"; the address opened is that link's part after "||".
    emit form.URLsListBox->itemDoubleClicked(form.URLsListBox->item(1));
    EXPECT_EQ(opened, "http://2.example/");
}

TEST_F(ArtistWindowsTest, AddAndEditLinksByHand) {
    TNewBandEditorForm form;
    form.show();
    form.AddURLsPopupMenu();
    // Adding by hand is disabled while no artist is chosen.
    EXPECT_FALSE(form.AddManuallyItem->isEnabled());
    form.ChooseArtist("Beta");
    form.AddURLsPopupMenu();
    EXPECT_TRUE(form.AddManuallyItem->isEnabled());
    // WhenModalOpens runs the callback on the next modal window, which then closes when OkClicked
    // runs.
    WhenModalOpens(
        [](QWidget* window) {
            auto* dialog = qobject_cast<TAddManualURLForm*>(window);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Add/Edit URL");
            EXPECT_TRUE(dialog->AddressEdit->text().isEmpty());
            dialog->DescriptionEdit->setText("Label");
            dialog->AddressEdit->setText("http://label.example/");
            dialog->OkClicked();
        },
        &form);
    form.AddManuallyItem->trigger();
    EXPECT_EQ(TStringList(Bands->FindByName("Beta")->URLs),
              (TStringList{"Label||http://label.example/"}));
    form.URLsListBox->setCurrentRow(0);
    // The edit dialog opens on the current row, with its description and address already filled
    // in.
    WhenModalOpens(
        [](QWidget* window) {
            auto* dialog = qobject_cast<TAddManualURLForm*>(window);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->DescriptionEdit->text(), "Label");
            EXPECT_EQ(dialog->AddressEdit->text(), "http://label.example/");
            dialog->AddressEdit->setText("https://label.example/");
            dialog->OkClicked();
        },
        &form);
    form.LinkPopupMenu();
    form.EditItem->trigger();
    EXPECT_EQ(TStringList(Bands->FindByName("Beta")->URLs),
              (TStringList{"Label||https://label.example/"}));
}

TEST_F(ArtistWindowsTest, WizardAddsAnArtistWithLinks) {
    WriteFileText(dir.File("Site.url"), "[InternetShortcut]\r\nURL=http://new.example/\r\n");
    TNewBandEditorForm form;
    form.show();
    WhenModalOpens(
        [&](QWidget* window) {
            auto* wizard = qobject_cast<TAddArtistWizzardForm*>(window);
            ASSERT_NE(wizard, nullptr);
            // Page 0 only allows Next; page 1 enables Finish, disables Next and keeps the link
            // list disabled even after a link file is added.
            EXPECT_EQ(wizard->Page(), 0);
            EXPECT_FALSE(wizard->BackButton->isEnabled());
            EXPECT_FALSE(wizard->FinishButton->isEnabled());
            EXPECT_TRUE(wizard->NextButton->isEnabled());
            wizard->ArtistNameEdit->setText("Newcomer");
            wizard->NextButton->click();
            EXPECT_EQ(wizard->Page(), 1);
            EXPECT_TRUE(wizard->FinishButton->isEnabled());
            EXPECT_FALSE(wizard->NextButton->isEnabled());
            EXPECT_FALSE(wizard->URLsListBox->isEnabled());
            wizard->AddLinkFiles({QString::fromStdString(dir.File("Site.url"))});
            EXPECT_EQ(wizard->URLsListBox->count(), 1);
            wizard->FinishButton->click();
        },
        &form);
    form.AddArtistButton->click();
    const TBandEntry* added = Bands->FindByName("Newcomer");
    ASSERT_NE(added, nullptr);
    // IDs 50 to 52 are in use, so the new artist gets 53; the form then selects it and clears the
    // global NewArtist.
    EXPECT_EQ(added->ID, 53);
    EXPECT_EQ(TStringList(added->URLs), (TStringList{"Site||http://new.example/"}));
    EXPECT_EQ(form.ArtistComboBox->currentText(), "Newcomer");
    EXPECT_EQ(NewArtist, nullptr);

    // A name that is taken adds nothing.
    WhenModalOpens(
        [](QWidget* window) {
            auto* wizard = qobject_cast<TAddArtistWizzardForm*>(window);
            ASSERT_NE(wizard, nullptr);
            // "ALPHA" matches Alpha in any case, so Finish adds nothing and the count stays at
            // four.
            wizard->ArtistNameEdit->setText("ALPHA");
            wizard->NextButton->click();
            wizard->FinishButton->click();
        },
        &form);
    form.AddArtistButton->click();
    EXPECT_EQ(Bands->Count(), 4);
}

TEST_F(ArtistWindowsTest, NoArtistSelectedIsSaid) {
    TNewBandEditorForm form;
    form.show();
    QString said;
    WhenModalOpens(
        [&](QWidget* box) {
            said = box->windowTitle() + ": " + MessageText(box);
            Answer(box, QMessageBox::Ok);
        },
        &form);
    // Renaming with no artist chosen only shows an information box.
    form.RenameArtistButton->click();
    EXPECT_EQ(said, "Information: No artist selected");
}

// The list is sorted, but not by byte value, since "rock" comes ahead of "Unknown". Blank or
// case-insensitive duplicate names are refused in both the list and MusicCategories. A leading
// blank sorts first, so " Zydeco" precedes "Jazz" and keeps ID 52. Cancel does not undo what was
// added.
TEST_F(ArtistWindowsTest, GenresWindowAddsSortedAndRefusesDuplicates) {
    TEditMusicGenresForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Edit Music Genres");
    ASSERT_EQ(form.GenresListBox->count(), 2);
    EXPECT_EQ(form.GenresListBox->item(0)->text(), "rock");
    const auto add = [&](const QString& text) {
        form.GenreNameEdit->setText(text);
        form.AddButton->click();
    };
    add("   ");
    add("ROCK");
    EXPECT_EQ(form.GenresListBox->count(), 2);
    EXPECT_EQ(MusicCategories->Count(), 2);
    add(" Zydeco");
    add("Jazz");
    ASSERT_EQ(form.GenresListBox->count(), 4);
    EXPECT_EQ(form.GenresListBox->item(0)->text(), " Zydeco") << "sorted by its blank";
    EXPECT_EQ(form.GenresListBox->item(1)->text(), "Jazz");
    EXPECT_EQ(MusicCategories->FindByName(" Zydeco")->ID, 52);
    form.CancelButton->click();
    EXPECT_NE(MusicCategories->FindByName("Jazz"), nullptr) << "Cancel keeps what was added";
}

} // namespace

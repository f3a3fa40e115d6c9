// The CD library window over a real library in a private data folder: the tree's headings, the
// batch container's drop rules, deleting, searching, the exports of all entries in display
// order and the local CDDB, and the batch query against the CDDB test server, driven through
// the engine and through the window offscreen.
#include "gui/library/CDLibraryFormUnit.h"
#include "library/CDLibrary.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "app/TunoraGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/support/AlbumFixture.h"
#include "cddb/support/BatchRecords.h"
#include "cddb/support/MailPeer.h"
#include "cddb/support/ScriptPeer.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "library/Exports.h"
#include "library/LibraryEvents.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes, so line ends compare exactly as written ("\r\n" stays two bytes);
// a file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tree as one text: "Heading: album, album | Heading: album".
std::string Describe(const TLibraryTree& tree) {
    // Walks the headings in tree order; the first album follows the colon after a space and later
    // ones after ", ", so a heading "abba" with Arrival and waterloo gives "abba: Arrival,
    // waterloo", and headings are joined by " | ".
    std::string text;
    for (const auto& heading : tree) {
        if (!text.empty())
            text += " | ";
        text += heading.Text + ":";
        for (std::size_t i = 0; i < heading.Albums.size(); ++i)
            text += (i ? ", " : " ") + heading.Albums[i].Text;
    }
    return text;
}

// The serials of the batch container's items in the container's order, joined by single spaces; an
// empty container gives "". In the drop cases these are the album IDs, such as "1 2".
std::string Serials(const TCDLibrary& library) {
    std::string text;
    for (const auto& item : library.BatchItems())
        text += (text.empty() ? "" : " ") + item.Serial;
    return text;
}

class CDLibraryTest : public ::testing::Test {
protected:
    // The home override comes first so that the globals and the album database open their files in
    // this test's own temporary folder; LibraryChanged is cleared so each test sees only what it
    // caused itself.
    void SetUp() override {
        SetHomeOverride(home.Path());
        InitializeGlobals(false);
        ASSERT_TRUE(OpenAlbumDatabase());
        LibraryChanged = false;
    }
    // The engine goes first because it holds references to the database, name lists and settings
    // that FinalizeGlobals tears down; the home override is cleared last so the next test starts
    // from its own folder.
    void TearDown() override {
        library.reset();
        CurrentAlbum.reset();
        if (AlbumDB && AlbumDB->Opened())
            AlbumDB->Close(false);
        FinalizeGlobals();
        SetHomeOverride("");
    }
    // The ID of an artist name in Bands, as AddName gives it; Genre does the same for
    // MusicCategories.
    std::int32_t Artist(const std::string& name) { return Bands->AddName(name)->ID; }
    std::int32_t Genre(const std::string& name) { return MusicCategories->AddName(name)->ID; }
    // An album made from a two-track disc, titled and filed as given.
    void Add(std::int32_t id, const std::string& title, std::int32_t artist = -1,
             std::int32_t genre = -1) {
        // AlbumFromDisc gives a two-track album with that ID; the fields set after it make each
        // album distinct.
        auto album = AlbumFromDisc(2, id);
        // The disc ID is 0x2b000000 plus the album ID, so album 1 has disc ID 2b000001, the name
        // the local CDDB file and the mail subject use further on.
        album->DiscID = std::int32_t(0x2b000000u + std::uint32_t(id));
        album->Title = title;
        // An artist or genre of -1 files the album under the "Unknown" heading, as the grouping
        // cases show.
        album->ArtistID = artist;
        album->GenreID = genre;
        AlbumDB->AddAlbum(*album);
    }
    // The engine is made on first use, after a test has added albums and written settings; it gets
    // the current album through a function, so a later change of CurrentAlbum is seen at the next
    // call.
    TCDLibrary& Library() {
        if (!library)
            library = std::make_unique<TCDLibrary>(*AlbumDB, *Bands, *MusicCategories, *RegSettings,
                                                   view, [] { return CurrentAlbum.get(); });
        return *library;
    }
    // Selects the album node of that title.
    void SelectTitle(const std::string& title) {
        // Looks through every heading and album node of the engine's tree and selects the first
        // whose text matches; with none it records a failure and the test goes on with the earlier
        // selection.
        const auto& tree = Library().Tree();
        for (std::size_t h = 0; h < tree.size(); ++h)
            for (std::size_t a = 0; a < tree[h].Albums.size(); ++a)
                if (tree[h].Albums[a].Text == title) {
                    Library().Select(int(h), int(a));
                    return;
                }
        ADD_FAILURE() << "no album titled " << title;
    }

    TTempDir home;
    // Stands in for the window: it records messages, questions, status and export defaults, and
    // gives back the answers, files, folders and edits a test puts in it.
    TCDLibraryView view;
    // Declared after view, so it is destroyed before the view it refers to even without TearDown.
    std::unique_ptr<TCDLibrary> library;
};

// ---- the tree

struct TTreeCase {
    // Name becomes the suffix of the test's name; ByGenre is written to SortLibraryBy as 1 or 0;
    // Expected is the tree as Describe writes it.
    const char* Name;
    bool ByGenre;
    const char* Expected;
};

class CDLibraryTreeTest : public CDLibraryTest, public testing::WithParamInterface<TTreeCase> {};

// Albums 4 and 5 have no usable artist or genre: album 4 has none, album 5's artist is deleted
// from Bands and its genre 9999 was never added, so both land under "Unknown" in either grouping.
TEST_P(CDLibraryTreeTest, GroupsUnderOneHeadingPerNameAndUnknown) {
    const std::int32_t abba = Artist("abba"), zed = Artist("Zed");
    const std::int32_t rock = Genre("Rock"), jazz = Genre("Jazz");
    const std::int32_t gone = Artist("Gone");
    Add(1, "waterloo", abba, rock);
    Add(2, "Arrival", abba, rock);
    Add(3, "Gold", zed, jazz);
    Add(4, "Nameless", -1, -1);
    Add(5, "Orphan", gone, 9999);
    Add(6, "Zero", zed, jazz);
    // The artist must exist before it is deleted, so the "Unknown" heading of album 5 is known to
    // come from the deletion.
    ASSERT_NE(Bands->FindByID(gone), nullptr);
    Bands->Delete(gone);
    // Written before Show, which builds the first tree, so the engine groups by this setting.
    RegSettings->WriteInteger(SettingsSection, "SortLibraryBy", GetParam().ByGenre ? 1 : 0);
    Library().Show();
    EXPECT_EQ(Describe(Library().Tree()), GetParam().Expected);
    // The count covers all six albums, those under "Unknown" included.
    EXPECT_EQ(view.Count, 6);
    EXPECT_FALSE(Library().EntrySelected());
}

// "Unknown" sorts among the other headings by its letters, ignoring case, so lowercase "abba"
// comes before "Unknown" and "Zed"; "Arrival" before "waterloo" likewise.
INSTANTIATE_TEST_SUITE_P(
    Grouping, CDLibraryTreeTest,
    testing::Values(
        // Headings and albums sort ignoring case; a missing or deleted artist or genre is
        // "Unknown".
        TTreeCase{"ByArtist", false,
                  "abba: Arrival, waterloo | Unknown: Nameless, Orphan | Zed: Gold, Zero"},
        TTreeCase{"ByGenre", true,
                  "Jazz: Gold, Zero | Rock: Arrival, waterloo | Unknown: Nameless, Orphan"}),
    [](const auto& info) { return std::string(info.param.Name); });

// SetSortByGenre both stores the choice (1 for genre) and rebuilds the tree at once, with no
// further Show.
TEST_F(CDLibraryTest, SortButtonsStoreTheChoiceAndRegroup) {
    Add(1, "One", Artist("Band"), Genre("Pop"));
    Library().Show();
    EXPECT_EQ(Describe(Library().Tree()), "Band: One");
    Library().SetSortByGenre(true);
    EXPECT_EQ(RegSettings->ReadInteger(SettingsSection, "SortLibraryBy", 0), 1);
    EXPECT_EQ(Describe(Library().Tree()), "Pop: One");
    Library().SetSortByGenre(false);
    EXPECT_EQ(Describe(Library().Tree()), "Band: One");
}

// The keys 30, 99, 10, 30 give three headers: 99 is not in the library and is skipped, and 30
// comes twice because repeated keys are kept in the order asked.
TEST_F(CDLibraryTest, ReadsHeadersOfTheKeysGivenInTheirOrderAndSkipsMissingOnes) {
    Add(10, "Ten", 7, 8);
    Add(20, "Twenty");
    Add(30, "Thirty");
    const auto headers = AlbumDB->ReadHeaders({30, 99, 10, 30});
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].Title, "Thirty");
    EXPECT_EQ(headers[1].ID, 10);
    EXPECT_EQ(headers[1].ArtistID, 7);
    EXPECT_EQ(headers[1].GenreID, 8);
    EXPECT_EQ(headers[2].Title, "Thirty");
    // The same as loading the albums whole, for the whole library in index order.
    std::vector<std::int32_t> all;
    // Collects every ID in index order, so ReadHeaders is checked against GetAlbum for each album
    // the library holds.
    for (int i = 0; i < AlbumDB->AlbumCount(); ++i)
        all.push_back(AlbumDB->IndexEntry(i).ID);
    const auto every = AlbumDB->ReadHeaders(all);
    ASSERT_EQ(every.size(), all.size());
    for (const auto& header : every)
        EXPECT_EQ(header.Title, AlbumDB->GetAlbum(header.ID)->Title);
}

// ---- selection, search and delete

TEST_F(CDLibraryTest, SelectingAHeadingOrNothingDisablesTheEntryCommands) {
    Add(1, "One", Artist("Band"));
    CurrentAlbum = AlbumDB->GetAlbum(1);
    Library().Show();
    // Album -1 selects the heading itself, which is not an entry.
    Library().Select(0, -1);
    EXPECT_FALSE(Library().EntrySelected());
    EXPECT_FALSE(Library().SelectedAlbum());
    Library().Select(0, 0);
    EXPECT_TRUE(Library().EntrySelected());
    // The album of the disc in the drive is handed out itself, never a copy.
    const auto hold = Library().SelectedAlbum();
    EXPECT_EQ(hold.Album, CurrentAlbum.get());
    EXPECT_EQ(hold.Owned, nullptr);
    // Heading 5 does not exist, so nothing is selected.
    Library().Select(5, 0);
    EXPECT_FALSE(Library().EntrySelected());
}

TEST_F(CDLibraryTest, ASearchWithoutMatchKeepsTheTree) {
    Add(1, "One");
    Add(2, "Two");
    Library().Show();
    const std::string before = Describe(Library().Tree());
    // The view's search gives these IDs; an empty list means nothing matched, which shows a
    // message and leaves the tree as it was.
    view.Search = std::make_unique<std::vector<std::int32_t>>();
    Library().Search();
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Information: No matching albums found"});
    EXPECT_EQ(Describe(Library().Tree()), before);

    *view.Search = {2};
    // A search for album 2 alone narrows the tree to it; RefreshView keeps the narrowed tree, and
    // only ShowAll brings back every album.
    Library().Search();
    EXPECT_EQ(Describe(Library().Tree()), "Unknown: Two");
    Library().RefreshView();
    EXPECT_EQ(Describe(Library().Tree()), "Unknown: Two");
    Library().ShowAll();
    EXPECT_EQ(Describe(Library().Tree()), before);
}

// The current album (1) is refused at once with a warning, with no question asked and
// LibraryChanged left false; album 2 is deleted only after Yes.
TEST_F(CDLibraryTest, TheCurrentAlbumCannotBeDeletedOthersCan) {
    Add(1, "Playing");
    Add(2, "Other");
    CurrentAlbum = AlbumDB->GetAlbum(1);
    Library().Show();
    SelectTitle("Playing");
    Library().DeleteEntry();
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Warning: Cannot delete current album"});
    EXPECT_TRUE(AlbumDB->AlbumExists(1));
    EXPECT_EQ(Describe(Library().Tree()), "Unknown: Other, Playing");
    EXPECT_FALSE(LibraryChanged);

    // The question names the album; No keeps it.
    SelectTitle("Other");
    // view.Answer is the reply to the confirmation question; false stands for No.
    view.Answer = false;
    Library().DeleteEntry();
    EXPECT_EQ(view.Questions, std::vector<std::string>{"Delete the album \"Other\" from the "
                                                       "library?\r\nIt cannot be brought back."});
    EXPECT_TRUE(AlbumDB->AlbumExists(2));
    EXPECT_FALSE(LibraryChanged);

    view.Answer = true;
    Library().DeleteEntry();
    EXPECT_FALSE(AlbumDB->AlbumExists(2));
    EXPECT_EQ(Describe(Library().Tree()), "Unknown: Playing");
    // After the delete only album 1 is shown and counted.
    EXPECT_EQ(Library().ShownAlbums(), std::vector<std::int32_t>{1});
    EXPECT_EQ(view.Count, 1);
    EXPECT_TRUE(LibraryChanged);
}

// ShowAll and a drop of heading 0 put both albums into the batch container, so the edit is checked
// in the tree, the database and the container's item names.
TEST_F(CDLibraryTest, EditingStoresTheAlbumAndResortsItsNode) {
    Add(1, "Alpha");
    Add(2, "Beta");
    Library().Show();
    Library().ShowAll();
    Library().DropTreeNode(0, -1);
    SelectTitle("Alpha");
    view.Edit = [](TAlbumEntry& album) {
        album.Title = "Zulu";
        return true;
    };
    // The renamed album moves from first to second under "Unknown" ("Beta, Zulu"), and the
    // selection follows it to index 1.
    Library().EditEntry();
    EXPECT_EQ(Describe(Library().Tree()), "Unknown: Beta, Zulu");
    EXPECT_EQ(Library().SelectedIndex(), 1) << "the edited node stays selected";
    EXPECT_EQ(AlbumDB->GetAlbum(1)->Title, "Zulu");
    // The container's last item is now "Zulu", so the item was renamed and placed after Beta too,
    // not only the tree node.
    EXPECT_EQ(Library().BatchItems().back().Name, "Zulu");
    EXPECT_TRUE(LibraryChanged);

    // Cancelled: nothing stored.
    LibraryChanged = false;
    view.Edit = [](TAlbumEntry& album) {
        album.Title = "Never";
        return false;
    };
    // Item 0 is Beta (album 2) once Zulu moved after it; the edit returns false, so nothing is
    // stored.
    Library().EditBatchItem(0);
    EXPECT_EQ(AlbumDB->GetAlbum(2)->Title, "Beta");
    EXPECT_FALSE(LibraryChanged);
}

// The album was never described, so submitting it, alone or from the batch container, only sets
// the status; no job starts and no album is left in the database's cache.
TEST_F(CDLibraryTest, CommandsOfAJobOnlySayWhyTheyDoNothing) {
    Add(1, "Never described");
    Library().Show();
    SelectTitle("Never described");
    Library().SubmitSelected();
    EXPECT_EQ(view.Status, "Useless Submission");
    EXPECT_FALSE(TunoraDataModule.Busy);
    Library().DropTreeNode(0, 0);
    Library().BatchSubmit();
    EXPECT_EQ(view.Status, "Useless Submission");
    EXPECT_FALSE(TunoraDataModule.Busy);
    EXPECT_EQ(AlbumDB->CachedCount(), 0);
}

// ---- the batch container

struct TDropStep {
    // The heading index of the node; for -3 it is instead the index of the batch item to remove.
    int Heading;
    int Album; // -1: the whole heading; -2: "To Batch Container"; -3: remove item Heading
};
struct TDropCase {
    const char* Name;
    std::vector<TDropStep> Steps;
    const char* Serials;
};

class CDLibraryDropTest : public CDLibraryTest, public testing::WithParamInterface<TDropCase> {};

// Trace of "HeadingPartlyPresent": dropping album 1 of heading 0 adds a2 (ID 2), then dropping
// heading 0 adds only a1, giving "1 2". "RemoveOne" fills the container with "1 2 3" and removes
// item 1, leaving "1 3".
TEST_P(CDLibraryDropTest, AddsEachAlbumOnce) {
    // Headings by artist: "A" (albums 1 "a1", 2 "a2"), "B" (album 3 "b1").
    const std::int32_t a = Artist("A"), b = Artist("B");
    Add(1, "a1", a);
    Add(2, "a2", a);
    Add(3, "b1", b);
    Library().Show();
    for (const auto& step : GetParam().Steps) {
        // -2 and -3 are the steps that are not node drops; see TDropStep.
        if (step.Album == -2)
            Library().AllToBatch();
        else if (step.Album == -3)
            Library().RemoveBatchItems({step.Heading});
        else
            Library().DropTreeNode(step.Heading, step.Album);
    }
    EXPECT_EQ(Serials(Library()), GetParam().Serials);
    // The batch query button is enabled exactly when the container has items, checked after every
    // case including the empty one.
    EXPECT_EQ(Library().BatchQueryEnabled(), !Library().BatchItems().empty());
}

// Each case starts from an empty container; the serials come out in 1 2 3 order whatever order the
// drops took, as "AllSkipsPresent" shows (3 dropped first, then all: "1 2 3").
INSTANTIATE_TEST_SUITE_P(Rules, CDLibraryDropTest,
                         testing::Values(TDropCase{"SameAlbumTwice", {{0, 1}, {0, 1}}, "2"},
                                         TDropCase{
                                             "HeadingPartlyPresent", {{0, 1}, {0, -1}}, "1 2"},
                                         TDropCase{"HeadingThenItsAlbum", {{1, -1}, {1, 0}}, "3"},
                                         TDropCase{"AllSkipsPresent", {{1, 0}, {0, -2}}, "1 2 3"},
                                         TDropCase{"RemoveOne", {{0, -2}, {1, -3}}, "1 3"},
                                         TDropCase{"NothingDropped", {}, ""}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TAcceptCase {
    TLibraryDropTarget Target;
    // Index into the sources array below; 3 is nullptr, a drag that comes from no widget.
    int Source; // 0 tree, 1 batch list, 2 another widget, 3 none
    bool Accepted;
};

// Only two cases accept: a tree node dropped on the batch container, and a batch item dropped on
// the window. The tree and list are plain QObjects passed by address alongside the source.
TEST(CDLibraryDropRulesTest, ListTakesTreeNodesWindowTakesListItems) {
    QObject tree, list, other;
    const QObject* sources[] = {&tree, &list, &other, nullptr};
    const TAcceptCase cases[] = {
        {TLibraryDropTarget::BatchContainer, 0, true},
        {TLibraryDropTarget::BatchContainer, 1, false},
        {TLibraryDropTarget::BatchContainer, 2, false},
        {TLibraryDropTarget::BatchContainer, 3, false},
        {TLibraryDropTarget::Window, 0, false},
        {TLibraryDropTarget::Window, 1, true},
        {TLibraryDropTarget::Window, 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryAcceptsDrop(c.Target, sources[c.Source], &tree, &list), c.Accepted)
            << int(c.Target) << " from " << c.Source;
}

// ---- exports

TEST_F(CDLibraryTest, ExportsOfAllEntriesFollowTheDisplayOrder) {
    // Display order is Abba: Beta (3), Omega (2), then Zed: Alpha (1), which is why the order
    // below is 3, 2, 1 and not the ID order.
    const std::int32_t zed = Artist("Zed"), abba = Artist("Abba");
    Add(1, "Alpha", zed);
    Add(2, "Omega", abba);
    Add(3, "Beta", abba);
    Library().Show();
    ASSERT_EQ(Describe(Library().Tree()), "Abba: Beta, Omega | Zed: Alpha");
    // The context is read from the same settings the engine uses, so the expected lines are built
    // with the same fields and separators.
    TExportContext context(*Bands, *MusicCategories);
    ReadExportSettings(*RegSettings, context);
    const std::int32_t order[] = {3, 2, 1};

    view.ExportFile = home.File("all.csv");
    Library().ExportAll(ExportKind::Delimited);
    std::string expected;
    for (const std::int32_t id : order)
        expected += ExportDelimitedLine(*AlbumDB->GetAlbum(id), ",", context) + "\r\n";
    // Each album is one delimited line ending in "\r\n".
    EXPECT_EQ(ReadFile(view.ExportFile), expected) << "one line per album, no blank lines";
    EXPECT_EQ(view.ExportDefaults.back(), "export.csv (csv)");

    view.ExportFile = home.File("all.txt");
    Library().ExportAll(ExportKind::PlainText);
    expected.clear();
    for (const std::int32_t id : order) {
        // Between albums comes an extra "\r\n", which after the previous album's last "\r\n" makes
        // one blank line.
        if (!expected.empty())
            expected += "\r\n\r\n"; // the separator line is a line end of its own
        const auto lines = ExportAlbumText(*AlbumDB->GetAlbum(id), context.TextFields, context);
        ASSERT_TRUE(lines);
        for (const auto& line : *lines)
            expected += line + "\r\n";
    }
    EXPECT_EQ(ReadFile(view.ExportFile), expected) << "albums separated by blank lines";

    // The batch container in its own (sorted) order.
    Library().DropTreeNode(1, 0);
    Library().DropTreeNode(0, 1);
    view.ExportFile = home.File("batch.aic");
    Library().ExportBatch(ExportKind::AudioFile);
    EXPECT_EQ(ReadFile(view.ExportFile),
              ExportAudioFileLine(*AlbumDB->GetAlbum(1), context) + "\r\n" +
                  ExportAudioFileLine(*AlbumDB->GetAlbum(2), context) + "\r\n");

    // A cancelled save dialog writes nothing.
    view.ExportFile.clear();
    // With ExportFile empty, as when the save dialog is cancelled, the default name is still
    // offered but no file is written.
    SelectTitle("Beta");
    Library().ExportSelected(ExportKind::Xmcd);
    EXPECT_EQ(view.ExportDefaults.back(), "export.cdd (cdd)");
    EXPECT_FALSE(fs::exists(home.File("export.cdd")));
}

// The Windows-1252 exports tell how many characters became "?"; the UTF-8 ones lose none.
TEST_F(CDLibraryTest, ExportsSayHowManyCharactersWindows1252CouldNotHold) {
    Add(1, "東京 Été");
    Add(2, "Nuit à Paris");
    Library().Show();
    struct TCase {
        int Kind;
        bool All;
        const char* Message; // "" for none
    };
    const TCase cases[] = {
        {ExportKind::CdPlayerIni, true,
         "Warning: 2 characters cannot be written in Windows-1252 and were written as \"?\"."},
        {ExportKind::CdPlayerIni, false,
         "Warning: 2 characters cannot be written in Windows-1252 and were written as \"?\"."},
        {ExportKind::Delimited, true, ""},
        {ExportKind::PlainText, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Kind) + (c.All ? " all" : " selected"));
        view.Messages.clear();
        // Each kind writes its own file, so a later case never reads an earlier one's output.
        view.ExportFile = home.File("export" + std::to_string(c.Kind));
        if (c.All) {
            Library().ExportAll(c.Kind);
        } else {
            SelectTitle("東京 Été");
            Library().ExportSelected(c.Kind);
        }
        EXPECT_EQ(view.Messages,
                  *c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{});
        EXPECT_NE(ReadFile(view.ExportFile)
                      .find(c.Kind == ExportKind::CdPlayerIni ? "?? \xC9t\xE9" : "東京 Été"),
                  std::string::npos);
    }
}

TEST_F(CDLibraryTest, RawDataExportWritesTheCharacterSetChosenWithTheFile) {
    // Title and artist mix characters each charset holds differently: é, an en dash, a CJK
    // character and a Greek capital sigma.
    Add(1, "Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5", Artist("\xCE\xA3igma"));
    Library().Show();
    const auto record = *BuildXmcdRecord(*AlbumDB->GetAlbum(1), *Bands);
    // UTF-8 keeps all four; Windows-1252 has é and the en dash (E9 and 96) but not sigma or the
    // CJK character; Latin-1 has only é, so the dash also becomes "?".
    const std::pair<TXmcdCharset, std::string> cases[] = {
        {TXmcdCharset::Utf8, "DTITLE=\xCE\xA3igma / Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5"},
        {TXmcdCharset::Windows1252, "DTITLE=?igma / Caf\xE9 \x96 ?"},
        {TXmcdCharset::Latin1, "DTITLE=?igma / Caf\xE9 ? ?"},
    };
    for (const auto& [charset, dtitle] : cases) {
        SCOPED_TRACE(XmcdCharsetName(charset));
        view.ExportCharset = charset;
        view.ExportFile = home.File("one.cdd");
        SelectTitle("Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5");
        Library().ExportSelected(ExportKind::Xmcd);
        const std::string selected = ReadFile(view.ExportFile);
        // The selected export is exactly the record encoded in the chosen charset, its lines
        // joined as LinesText joins them.
        EXPECT_EQ(selected, LinesText(EncodeXmcdLines(record, charset)));
        EXPECT_NE(selected.find("\r\n" + dtitle + "\r\n"), std::string::npos) << selected;
        view.ExportFile = home.File("all.cdd");
        Library().ExportAll(ExportKind::Xmcd);
        // With a single album in the library, exporting all gives the same file as exporting the
        // selected one.
        EXPECT_EQ(ReadFile(view.ExportFile), selected);
    }
}

// "Rock & Roll" files under rock, no genre or an unknown one (4242) under misc, and Jazz under
// jazz; each file is named by disc ID, such as 2b000001.
TEST_F(CDLibraryTest, LocalCddbFilesEveryAlbumUnderItsCategory) {
    const std::int32_t rockAndRoll = Genre("Rock & Roll"), jazz = Genre("Jazz");
    Add(1, "Rocking", -1, rockAndRoll);
    Add(2, "No genre", -1, -1);
    Add(3, "Lost genre", -1, 4242);
    Add(4, "Swing", -1, jazz);
    Library().Show();
    const std::string folder = home.File("cddb");
    fs::create_directories(folder);
    view.Folder = folder;

    // The batch variant needs albums in the container.
    Library().ExportLocalCddb(true);
    // The batch container is empty, so the batch export writes nothing, not even the category
    // folders.
    EXPECT_TRUE(fs::is_empty(folder));

    Library().ExportLocalCddb(false);
    // All eleven category folders are made, even those no album uses.
    for (const char* category : {"blues", "classical", "country", "data", "folk", "jazz", "misc",
                                 "newage", "reggae", "rock", "soundtrack"})
        EXPECT_TRUE(fs::is_directory(folder + "/" + category)) << category;
    const std::pair<const char*, const char*> files[] = {{"rock/2b000001", "Rocking"},
                                                         {"misc/2b000002", "No genre"},
                                                         {"misc/2b000003", "Lost genre"},
                                                         {"jazz/2b000004", "Swing"}};
    for (const auto& [file, title] : files)
        EXPECT_NE(ReadFile(folder + "/" + file).find(title), std::string::npos) << file;

    // A folder that does not exist writes nothing.
    view.Folder = home.File("missing");
    // The missing folder is not made.
    Library().ExportLocalCddb(false);
    EXPECT_FALSE(fs::exists(view.Folder));
}

TEST_F(CDLibraryTest, TheHtmlCatalogueIsWrittenAndOpened) {
    Add(1, "One", Artist("Band"));
    Library().Show();
    const std::string folder = home.File("site");
    // The folder ends in "/" and the opened path has one slash, so the file name is added to the
    // folder as given.
    view.Folder = folder + "/";
    fs::create_directories(folder);
    Library().ExportHtmlCatalogue();
    // The frame page is opened by the name it was written under.
    EXPECT_EQ(view.Opened, std::vector<std::string>{folder + "/INDEX.HTM"});
    EXPECT_TRUE(fs::exists(folder + "/INDEX.HTM"));
    EXPECT_NE(ReadFile(folder + "/CDLIST.HTM").find("One"), std::string::npos);
    // No folder chosen: nothing happens.
    view.Folder.clear();
    // An empty folder stands for a cancelled folder choice; no second page is opened.
    Library().ExportHtmlCatalogue();
    EXPECT_EQ(view.Opened.size(), 1u);
}

TEST_F(CDLibraryTest, ImportFillsTheSelectedAlbumFromACdPlayerIniFile) {
    // The album key 0x1A2B matches the ini section [1A2B].
    Add(0x1A2B, "Before");
    Library().Show();
    SelectTitle("Before");
    const std::string ini = home.File("cdplayer.ini");
    // Two tracks under keys 0 and 1; key 1 is read back as Track(2), so the ini numbers tracks
    // from 0 and Track from 1.
    std::ofstream(ini) << "[1A2B]\r\nEntryType=1\r\nartist=Ini Artist\r\ntitle=From Ini\r\n"
                          "numtracks=2\r\n0=First\r\n1=Second\r\n";
    view.ImportFile = ini;
    view.Answer = false;
    // With No a question is asked but the album keeps its title.
    Library().ImportCdPlayerIni();
    EXPECT_EQ(view.Questions.size(), 1u);
    EXPECT_EQ(AlbumDB->GetAlbum(0x1A2B)->Title, "Before") << "No keeps the album";

    view.Answer = true;
    Library().ImportCdPlayerIni();
    // The import file choice starts in the program's folder.
    EXPECT_EQ(view.ImportFolder, ProgramDirectory());
    const auto album = AlbumDB->GetAlbum(0x1A2B);
    EXPECT_EQ(album->Title, "From Ini");
    EXPECT_EQ(album->Tracks.Track(2).Title, "Second");
    // The artist name from the file becomes a heading of its own.
    EXPECT_EQ(Describe(Library().Tree()), "Ini Artist: From Ini");
    EXPECT_TRUE(LibraryChanged);
}

// ---- batch query from the window

class CDLibraryWindowTest : public CDLibraryTest {
protected:
    // Writes the server entry ("host cddbp port -") the window's queries are to reach, and a
    // timeout of 5 so a failing exchange does not hold the test long.
    void UseServer(const std::string& entry) {
        RegSettings->WriteInteger(ServersSection, "DefaultServer", 1);
        RegSettings->WriteString(ServersSection, "Server0", entry);
        RegSettings->WriteInteger(SettingsSection, "Timeout", 5);
    }
    // The window shown, zoomed out, with every album in its batch container when fill.
    void Open(bool fill = true) {
        // Each message is recorded as "caption: text", the form view.Messages uses; the hook
        // returns false for every message.
        form = std::make_unique<TCDLibraryForm>();
        form->MessageHook = [this](const std::string& text, const std::string& caption) {
            messages.push_back(caption + ": " + text);
            return false;
        };
        form->show();
        // Zooming shows the batch container, which the tests then check and use.
        form->ZoomInOutClick();
        if (!fill)
            return;
        // With fill, every album goes into the container, and the query button must then be
        // enabled.
        form->Engine().AllToBatch();
        ASSERT_TRUE(form->BQueryBitBtn->isEnabled());
    }
    // Texts of the tree's album nodes as the window shows them.
    std::vector<std::string> ShownTitles() {
        // Reads the window's own tree model, so the titles are what is shown, headings left out.
        std::vector<std::string> titles;
        auto& model = form->TreeModel();
        for (int h = 0; h < model.rowCount(); ++h) {
            const QModelIndex heading = model.index(h, 0);
            for (int a = 0; a < model.rowCount(heading); ++a)
                titles.push_back(model.index(a, 0, heading).data().toString().toStdString());
        }
        return titles;
    }
    void TearDown() override {
        // The window goes before the base TearDown closes the database and globals it uses.
        form.reset();
        CDLibraryTest::TearDown();
    }

    std::unique_ptr<TCDLibraryForm> form;
    std::vector<std::string> messages;
};

// The server knows albums 1 and 3 only; album 2 is still queried, as the server log shows, and
// keeps its title.
TEST_F(CDLibraryWindowTest, BatchQueryFillsTheKnownAlbumsAndShowsThem) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    server.AddRecord("rock", DiscIdOf(1), Record(1, "First"));
    server.AddRecord("jazz", DiscIdOf(3), Record(3, "Third"));
    UseServer("127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -");
    Add(1, "Disc one");
    Add(2, "Disc two");
    Add(3, "Disc three");
    Open();
    EXPECT_EQ(form->Zoomed(), true);
    EXPECT_EQ(form->ZoomInOutBitBtn->text(), "&Zoom Out");
    EXPECT_TRUE(form->BatchContainerListView->isVisibleTo(form.get()));
    EXPECT_EQ(form->BatchContainerListView->topLevelItemCount(), 3);
    form->BQueryBitBtn->click();
    // The click starts the job; Busy stays set until it ends, so the second BatchQuery is refused
    // with a status.
    EXPECT_TRUE(TunoraDataModule.Busy);
    // A second job is refused while this one runs.
    form->Engine().BatchQuery();
    EXPECT_EQ(form->StatusLabel->text(), "Already querying/submitting");
    ASSERT_TRUE(PumpUntil([] { return !TunoraDataModule.Busy; }, 30000));

    EXPECT_EQ(AlbumDB->GetAlbum(1)->Title, "First");
    EXPECT_EQ(AlbumDB->GetAlbum(2)->Title, "Disc two");
    EXPECT_EQ(AlbumDB->GetAlbum(3)->Title, "Third");
    EXPECT_EQ(AlbumDB->GetAlbum(3)->Tracks.Track(2).Title, "Third two");
    // All three are under "Unknown" and sort by title, so the new titles First and Third come
    // before "Disc two".
    EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"First", "Third", "Disc two"}));
    // The container ends empty, found or not, which also disables the query button.
    EXPECT_EQ(form->BatchContainerListView->topLevelItemCount(), 0);
    EXPECT_FALSE(form->BQueryBitBtn->isEnabled());
    EXPECT_EQ(AlbumDB->CachedCount(), 0);
    EXPECT_TRUE(LibraryChanged);
    EXPECT_NE(server.Log().find("cddbp: cddb query " + DiscIdOf(2)), std::string::npos);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CDLibraryWindowTest, QueryOfTheSelectedEntryStoresAndShowsItsTitles) {
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    server.AddRecord("rock", DiscIdOf(7), Record(7, "Seventh"));
    UseServer("127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -");
    Add(7, "Disc seven");
    Add(8, "Disc eight");
    Open();
    // Titles sort so "Disc eight" is node 0 and "Disc seven" node 1; the server has only album 7.
    form->SelectNode(0, 0);
    ASSERT_EQ(form->CDLibraryTreeView->currentIndex().data().toString(), "Disc eight");
    form->ImportSEQueryItem->trigger();
    ASSERT_TRUE(PumpUntil([] { return !TunoraDataModule.Busy; }, 30000));
    EXPECT_EQ(form->StatusLabel->text(), "Disc Not Found");
    EXPECT_EQ(AlbumDB->GetAlbum(8)->Title, "Disc eight");

    form->SelectNode(0, 1);
    ASSERT_EQ(form->CDLibraryTreeView->currentIndex().data().toString(), "Disc seven");
    form->ImportSEQueryItem->trigger();
    ASSERT_TRUE(PumpUntil([] { return !TunoraDataModule.Busy; }, 30000));
    EXPECT_EQ(form->StatusLabel->text(), "Disc Queried Successfully");
    EXPECT_EQ(AlbumDB->GetAlbum(7)->Title, "Seventh");
    EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"Seventh", "Disc eight"}));
    EXPECT_TRUE(LibraryChanged);
}

TEST_F(CDLibraryWindowTest, AnOpenWindowShowsTheLibraryOpenedAgain) {
    Add(1, "Before restore");
    Open();
    EXPECT_EQ(ShownTitles(), std::vector<std::string>{"Before restore"});
    // What a restore brings: other albums in the files, the library opened again.
    Add(2, "Restored");
    // The signal tells the open window the library was opened again; true, with the database open,
    // refreshes the tree and the count.
    emit TLibraryEvents::Instance().LibraryReloaded(true);
    EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"Before restore", "Restored"}));
    EXPECT_EQ(form->EntriesCountLanel->text(), "2");
    // With the database closed, false empties the tree and leaves no entry to edit.
    AlbumDB->Close(false);
    emit TLibraryEvents::Instance().LibraryReloaded(false);
    EXPECT_TRUE(ShownTitles().empty());
    EXPECT_FALSE(form->EditEntryBitBtn->isEnabled());
}

TEST_F(CDLibraryWindowTest, BatchSubmitMailsTheDescribedAlbumsInOneSession) {
    TMailPeer mail;
    ASSERT_TRUE(mail.Running());
    RegSettings->WriteString(SettingsSection, "MailAddress", "user@example.org");
    RegSettings->WriteString(SettingsSection, "MailSMTPServer",
                             "127.0.0.1:" + std::to_string(mail.Port()));
    RegSettings->WriteInteger(SettingsSection, "Timeout", 5);
    const std::int32_t rockAndRoll = Genre("Rock & Roll");
    Add(1, "Described", -1, rockAndRoll);
    Add(2, "Never described");
    Add(3, "Also described");
    // Revision 0 and SetModified mark albums 1 and 3 as described, so they are the ones sent;
    // album 2 stays unsent.
    for (const std::int32_t id : {1, 3}) {
        auto album = AlbumDB->GetAlbum(id);
        album->Revision = 0;
        album->SetModified();
        AlbumDB->UpdateAlbum(*album);
    }
    Open();
    ASSERT_TRUE(form->BSubmitBitBtn->isEnabled());
    form->BSubmitBitBtn->click();
    ASSERT_TRUE(PumpUntil([] { return !TunoraDataModule.Busy; }, 30000));
    ASSERT_TRUE(mail.WaitForMails(2));
    std::set<std::string> subjects;
    for (const auto& got : mail.Mails())
        subjects.insert(got.Header("Subject"));
    // Each subject holds the CDDB category and disc ID: "Rock & Roll" gives rock, no genre gives
    // misc.
    EXPECT_EQ(subjects, (std::set<std::string>{"cddb rock 2b000001", "cddb misc 2b000003"}));
    EXPECT_EQ(form->StatusLabel->text(), "");
    EXPECT_EQ(AlbumDB->CachedCount(), 0);
    // Submitting leaves the container's three items in place.
    EXPECT_EQ(form->BatchContainerListView->topLevelItemCount(), 3);
}

TEST_F(CDLibraryWindowTest, AnUnreadableAlbumIsReportedAndTheWindowStaysUsable) {
    Add(1, "Fine");
    Add(2, "Damaged");
    // The second record claims to be another album: its key field is overwritten.
    ASSERT_TRUE(AlbumDB->Maintain());
    const TIndexEntry* entry = AlbumDB->Indexes().Find(2);
    ASSERT_NE(entry, nullptr);
    const std::string file = AlbumDB->FileName(entry->InDataFile() ? ".FDB" : ".UPD");
    const std::streamoff at = entry->Offset + 8; // key, flags, then the album's ID
    // The library is closed while its file is patched and opened again after, so it reads the
    // changed bytes.
    AlbumDB->Close(false);
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(at);
        // Four bytes overwrite the album's ID so the record no longer matches its key.
        out.write("\x63\0\0\0", 4);
    }
    AlbumDB->Open();
    // The container stays empty; the window reports the failed read as one "Error: " message.
    Open(false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u) << messages[0];
    // The whole tree is empty, not just the damaged album missing.
    EXPECT_TRUE(ShownTitles().empty());
    EXPECT_FALSE(form->EditEntryBitBtn->isEnabled());
    // The tree is whole and empty, and the next refresh says the same again.
    form->ShowAllItem->trigger();
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_TRUE(ShownTitles().empty());
    // The count still shows 2, the albums the index holds.
    EXPECT_EQ(form->EntriesCountLanel->text(), "2");
}

class CDLibraryCancelTest : public CDLibraryWindowTest,
                            public testing::WithParamInterface<const char*> {};

// The peer answers the first query and then stays silent; the 30 s timeout is longer than the
// waits here, so the cancel, not the timeout, ends the second query, and album 1 keeps the "Kept"
// title from the first answer.
TEST_P(CDLibraryCancelTest, CancelDuringTheSecondAlbumKeepsTheFirst) {
    TScriptPeer peer("script", FirstDiscThenSilenceScript());
    ASSERT_NE(peer.Port(), 0);
    UseServer("127.0.0.1 cddbp " + std::to_string(peer.Port()) + " -");
    RegSettings->WriteInteger(SettingsSection, "Timeout", 30);
    Add(1, "Disc one");
    Add(2, "Disc two");
    Open();
    form->BQueryBitBtn->click();
    // Waits until the second album's query has been sent, so the cancel falls inside it.
    ASSERT_TRUE(
        PumpUntil([this] { return form->StatusLabel->text() == "Query 2 : Sent Query"; }, 10000));
    const std::string how = GetParam();
    if (how == "StatusDoubleClick") {
        // A double-click at (3, 3) of the status label, sent straight to it.
        const QPointF at(3, 3);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, form->StatusLabel->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form->StatusLabel, &click);
        ASSERT_TRUE(PumpUntil([] { return !TunoraDataModule.Busy; }, 10000));
        EXPECT_EQ(form->StatusLabel->text(), "Batch Canceled");
        // A cancelled batch leaves the views as they were.
        EXPECT_EQ(form->BatchContainerListView->topLevelItemCount(), 2);
    } else {
        form->close();
        // close returns only after the cancelled job has ended, so Busy is already false.
        EXPECT_FALSE(TunoraDataModule.Busy) << "closing waits for the cancelled job";
    }
    // Either way nothing stays cached, album 1 keeps what the first answer gave and album 2 is
    // unchanged.
    EXPECT_EQ(AlbumDB->CachedCount(), 0);
    EXPECT_EQ(AlbumDB->GetAlbum(1)->Title, "Kept");
    EXPECT_EQ(AlbumDB->GetAlbum(2)->Title, "Disc two");
}

INSTANTIATE_TEST_SUITE_P(Ways, CDLibraryCancelTest,
                         testing::Values("StatusDoubleClick", "ClosingTheWindow"));

} // namespace

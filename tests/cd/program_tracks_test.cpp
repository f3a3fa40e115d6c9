// The program dialog's list logic, and the dialog itself offscreen.
#include "cd/ProgramTracks.h"
#include "gui/cd/ProgramTracksFormUnit.h"

#include "albumdb/AlbumRecord.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// An album of count tracks, track n lasting n minutes and n seconds, playing order.
TAlbumEntry Album(int count, const std::string& order) {
    // Tracks are numbered 1 to count in disc order, so source position p holds track p + 1. With
    // lengths of n:n, twelve tracks sum to 78 minutes and 78 seconds, which is shown as 79:18.
    TAlbumEntry album;
    album.ID = 7;
    album.TrackCount = std::uint16_t(count);
    for (int n = 1; n <= count; ++n) {
        TTrackEntry& track = album.Tracks.Add();
        track.Number = std::uint16_t(n);
        track.Title = "Song " + std::to_string(n);
        track.Length = PackMinSec(n, n);
    }
    // The play order is a comma-separated list of track numbers and becomes the starting program,
    // as "12,3" gives the program {12, 3}.
    album.Tracks.PlayOrder.Items = order;
    return album;
}

// Turns a brace list into a vector so that EXPECT_EQ can compare it with what Program() returns.
std::vector<int> Numbers(std::initializer_list<int> list) {
    return list;
}

// Every flag is cleared first, so each call replaces the selection instead of adding to it. The
// order of the positions does not matter, and at() throws on a position past the end.
void Select(std::vector<TProgramItem>& items, std::initializer_list<int> positions) {
    for (auto& item : items)
        item.Selected = false;
    for (int p : positions)
        items.at(std::size_t(p)).Selected = true;
}

// Only the number before the first " : " counts. A colon later in the title, as in "Ten: Part 2",
// and a number that starts the title are ignored. A caption without a colon is read whole, and an
// empty caption gives 0.
TEST(GetNumberFromCaption, ReadsTheTrackNumberBeforeTheColon) {
    const struct {
        const char* Caption;
        int Number;
    } cases[] = {
        {"03 : Song", 3},           {"12 : Song", 12}, {"10 : Song", 10}, {"20 : Ten: Part 2", 20},
        {"01 : 99 Luftballons", 1}, {"07", 7},         {"00 : Song", 0},  {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNumberFromCaption(c.Caption), c.Number) << c.Caption;
}

TEST(ProgramTracks, ShowsEveryTrackAndTheProgramWithTheirLengths) {
    TProgramTracks lists;
    lists.Show(Album(12, "12,3"));
    ASSERT_EQ(lists.Source.size(), 12u);
    EXPECT_EQ(lists.Source[2].Caption, "03 : Song 3");
    EXPECT_EQ(lists.Source[2].LengthText, "03:03");
    EXPECT_EQ(lists.Source[11].Caption, "12 : Song 12");
    EXPECT_EQ(lists.Program(), Numbers({12, 3}));
    // 12:12 plus 3:03 gives 15:15.
    EXPECT_EQ(lists.DestLengthText(), "Length : 15:15");
    // The source label sums the selection, or the whole disc when nothing is selected.
    EXPECT_EQ(lists.SourceLengthText(), "Length : 79:18");
    Select(lists.Source, {0, 1});
    // Positions 0 and 1 are tracks 1 and 2, and 1:01 plus 2:02 is 03:03.
    EXPECT_EQ(lists.SourceLengthText(), "Length : 03:03");
    lists.RemoveAll();
    // An empty program shows the prefix with no time, not 00:00.
    EXPECT_EQ(lists.DestLengthText(), "Length : ");
}

TEST(ProgramTracks, IncludeAndRemove) {
    TProgramTracks lists;
    lists.Show(Album(4, "2"));
    lists.IncludeAll();
    lists.IncludeAll();
    // Include all appends the tracks missing from the program, in source order, after the 2 that
    // was already there.
    EXPECT_EQ(lists.Program(), Numbers({2, 1, 3, 4})) << ">> twice adds each track once";
    Select(lists.Dest, {0, 2});
    lists.RemoveSelected();
    // Positions 0 and 2 of {2, 1, 3, 4} are tracks 2 and 3.
    EXPECT_EQ(lists.Program(), Numbers({1, 4}));
    Select(lists.Source, {3, 2, 0});
    lists.IncludeSelected();
    // Positions 3, 2 and 0 are tracks 4, 3 and 1. Tracks 4 and 1 are already in the program, so
    // only 3 is appended.
    EXPECT_EQ(lists.Program(), Numbers({1, 4, 3})) << "in source order, each once";
    Select(lists.Dest, {1});
    // Dropping the program's selection on the form removes it, here track 4 at position 1.
    lists.DropOnForm();
    EXPECT_EQ(lists.Program(), Numbers({1, 3}));
}

TEST(ProgramTracks, DroppingSourceItemsOnTheProgram) {
    const struct {
        const char* Name;
        const char* Order;
        std::initializer_list<int> Selected; // source positions
        int Target;
        std::vector<int> Expected;
    } cases[] = {
        {"5 and 7 on position 0 of 1,2,3", "1,2,3", {4, 6}, 0, {1, 5, 7, 2, 3}},
        {"on the last item", "1,2,3", {4}, 2, {1, 2, 3, 5}},
        {"on no item: to the end", "1,2,3", {6, 4}, -1, {1, 2, 3, 5, 7}},
        {"tracks already there are skipped", "1,2,3", {1, 4}, 0, {1, 5, 2, 3}},
        {"on an empty program", "", {2}, -1, {3}},
    };
    // The selected source tracks go in after the target item in source order, or at the end when
    // the target is -1. A track already in the program is skipped, so in the fourth case positions
    // 1 and 4 (tracks 2 and 5) add only 5, after track 1.
    for (const auto& c : cases) {
        TProgramTracks lists;
        lists.Show(Album(8, c.Order));
        Select(lists.Source, c.Selected);
        lists.DropSourceOnDest(c.Target);
        EXPECT_EQ(lists.Program(), c.Expected) << c.Name;
    }
}

TEST(ProgramTracks, DroppingProgramItemsOnTheProgramExchangesThem) {
    // The k-th selected item exchanges places with the item at target + k. With {0, 1} dropped on
    // 2, items 0 and 2 swap to give {3, 2, 1, 4, 5}, then items 1 and 3 swap to give {3, 4, 1, 2,
    // 5}. A target that is itself selected, or -1, changes nothing.
    const struct {
        const char* Name;
        std::initializer_list<int> Selected; // program positions
        int Target;
        std::vector<int> Expected;
    } cases[] = {
        {"one item onto another", {0}, 3, {4, 2, 3, 1, 5}},
        {"two items onto a later one", {0, 1}, 2, {3, 4, 1, 2, 5}},
        {"onto a selected item", {1, 2}, 2, {1, 2, 3, 4, 5}},
        {"onto no item", {1}, -1, {1, 2, 3, 4, 5}},
        // The second item would exchange past the end of the list: it stays.
        {"two items onto the last", {0, 1}, 4, {5, 2, 3, 4, 1}},
    };
    for (const auto& c : cases) {
        TProgramTracks lists;
        lists.Show(Album(5, "1,2,3,4,5"));
        Select(lists.Dest, c.Selected);
        lists.DropDestOnDest(c.Target);
        EXPECT_EQ(lists.Program(), c.Expected) << c.Name;
        // Every track of this album has a single digit, so a caption rebuilt from its number as
        // "0N : Song N" equals the stored one only if the caption moved with its track.
        for (const auto& item : lists.Dest)
            EXPECT_EQ(item.Caption, "0" + std::to_string(GetNumberFromCaption(item.Caption)) +
                                        " : Song " +
                                        std::to_string(GetNumberFromCaption(item.Caption)))
                << c.Name << ": caption and track travel together";
    }
}

TEST(ProgramTracks, OKReplacesThePlayOrderUnlessTheProgramIsEmpty) {
    TAlbumEntry album = Album(12, "1,2,3");
    album.Tracks.PlayOrder.Current = 3;
    TProgramTracks lists;
    lists.Show(album);
    // With the program emptied, Apply reports false and leaves both the play order and its current
    // position as they were.
    lists.RemoveAll();
    EXPECT_FALSE(lists.Apply(album));
    EXPECT_EQ(album.Tracks.PlayOrder.Items, "1,2,3");
    EXPECT_EQ(album.Tracks.PlayOrder.Current, 3);

    // Positions 11 and 9 are tracks 12 and 10. They enter in source order, and Apply writes them
    // as "10,12" and resets the current position to 1.
    Select(lists.Source, {11, 9});
    lists.IncludeSelected();
    EXPECT_TRUE(lists.Apply(album));
    EXPECT_EQ(album.Tracks.PlayOrder.Items, "10,12");
    EXPECT_EQ(album.Tracks.PlayOrder.Current, 1);
}

TEST(ProgramTracksForm, ButtonsAndLabelsFollowTheLists) {
    const TAlbumEntry album = Album(3, "3");
    // The form starts from the album's play order "3". Its labels sum the same way as the list
    // logic, so the whole disc gives 1:01 + 2:02 + 3:03 = 6:06.
    TProgramTracksForm form(album);
    EXPECT_EQ(form.windowTitle(), "Program Tracks");
    ASSERT_EQ(form.SourceListView->topLevelItemCount(), 3);
    EXPECT_EQ(form.DestListView->topLevelItem(0)->text(0), "03 : Song 3");
    EXPECT_EQ(form.DestListView->topLevelItem(0)->text(1), "03:03");
    EXPECT_EQ(form.SourceLengthLabel->text(), "Length : 06:06");
    EXPECT_EQ(form.DestLengthLabel->text(), "Length : 03:03");
    form.SourceListView->topLevelItem(0)->setSelected(true);
    // Selecting in the tree view updates the source label at once, with no button press.
    EXPECT_EQ(form.SourceLengthLabel->text(), "Length : 01:01");
    form.IncludeButton->click();
    EXPECT_EQ(form.Lists().Program(), Numbers({3, 1}));
    EXPECT_EQ(form.DestLengthLabel->text(), "Length : 04:04");
    // Track 1 sits at position 1. Dropping it from the program onto position 0 swaps it with track
    // 3, as in the exchange cases above.
    form.DestListView->topLevelItem(1)->setSelected(true);
    form.DroppedOnProgram(true, 0);
    EXPECT_EQ(form.Lists().Program(), Numbers({1, 3}));
    form.RemoveAllButton->click();
    EXPECT_EQ(form.DestListView->topLevelItemCount(), 0);
    EXPECT_EQ(form.DestLengthLabel->text(), "Length : ");
    // Include all refills the emptied program in source order. Removing position 0 afterwards
    // drops track 1.
    form.IncludeAllButton->click();
    EXPECT_EQ(form.Lists().Program(), Numbers({1, 2, 3}));
    form.DestListView->topLevelItem(0)->setSelected(true);
    form.RemoveButton->click();
    EXPECT_EQ(form.Lists().Program(), Numbers({2, 3}));
}

} // namespace

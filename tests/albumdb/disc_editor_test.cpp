// The disc editor's rules without a window: rows and scrolling, the keyboard walk through
// every track, saving with the revision rule, new artists and genres, the picture and the
// track dialog's changes taken over at once.
#include "albumdb/DiscEditor.h"
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using K = TDiscEditor::TKind;

class DiscEditorTest : public ::testing::Test {
protected:
    // Builds album 77 with the given track count, adds the names to the genre and band lists
    // (Unknown gets 50, as the tests expect), then creates the editor and loads it. The lists are
    // not cleared first, so a loop that calls Make more than once and counts names must reset them
    // itself. A test that changes album afterwards calls Load again so the editor sees the change.
    void Make(int tracks) {
        album = MakeAlbum(77, tracks);
        genres.AddName("Unknown");
        genres.AddName("Rock"); // 51
        bands.AddName("Unknown");
        bands.AddName("Band A"); // 51
        bands.AddName("Band B"); // 52
        editor = std::make_unique<TDiscEditor>(album, bands, genres);
        editor->Load();
    }
    // The tracks the focused title boxes (or edit buttons) show along a walk of Tab presses
    // until the focus reaches stop.
    std::vector<int> Walk(bool backward, K kind, TDiscEditor::TControl stop) {
        std::vector<int> seen;
        // At most 1000 presses, so a walk that never reaches stop ends here and the check below
        // fails instead of the test hanging. The starting control is never recorded, and the
        // control that lands on stop is recorded only if its kind matches.
        for (int i = 0; i < 1000 && editor->Focus != stop; ++i) {
            const auto focus = editor->Tab(backward);
            // Records the track the row shows, not the row, so a walk that scrolls still yields
            // track numbers.
            if (focus.Kind == kind)
                seen.push_back(editor->RowTrack(focus.Row));
        }
        EXPECT_EQ(editor->Focus, stop);
        return seen;
    }
    std::vector<int> Range(int from, int to) {
        std::vector<int> values;
        // Inclusive and works in both directions: Range(3, 1) gives 3, 2, 1 and Range(4, 4) gives
        // just 4.
        for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
            values.push_back(v);
        return values;
    }

    TAlbumEntry album;
    TMusicCategories genres;
    TBands bands;
    std::unique_ptr<TDiscEditor> editor;
};

TEST_F(DiscEditorTest, LoadsTheAlbum) {
    Make(3);
    album.ArtistID = 51;
    // The serial is the key as eight upper-case hex digits with leading zeros: 0x1A2B3C gives
    // "001A2B3C".
    album.ID = 0x1A2B3C;
    editor->Load();
    EXPECT_EQ(editor->Title, "Album 77");
    EXPECT_EQ(editor->ArtistText, "Band A");
    EXPECT_EQ(editor->GenreText, "Unknown") << "genre 50 is the list's Unknown";
    EXPECT_EQ(editor->Serial, "001A2B3C");
    EXPECT_EQ(editor->DiscLength, FormatMinSec(album.TotalTime));
    EXPECT_EQ(editor->Rate, 50);
    EXPECT_EQ(editor->Comments, album.ExtendedData);
    EXPECT_TRUE(editor->DummyImage);
    EXPECT_EQ(editor->ArtistNames, (TStringList{"Unknown", "Band A", "Band B"}));
    EXPECT_EQ(editor->RowTitle(2), "Track 2");
    EXPECT_EQ(editor->RowLength(2), "03:02");
    // Loading alone does not set the changed flag.
    EXPECT_FALSE(AlbumDataChanged);

    // Keys that no longer exist, and none, show "Unknown".
    album.ArtistID = 99;
    // 99 is not a key in the band list and -1 means no genre; both fall back to the "Unknown"
    // text.
    album.GenreID = -1;
    editor->Load();
    EXPECT_EQ(editor->ArtistText, "Unknown");
    EXPECT_EQ(editor->GenreText, "Unknown");
}

TEST_F(DiscEditorTest, RowsAndScrollBarFollowTheTrackCount) {
    struct Case {
        int Tracks, Rows;
        bool Bar;
        int Max;
    };
    // At most 12 rows show; above that the bar appears with a maximum of tracks minus 12, so 13
    // gives 1 and 20 gives 8.
    for (const Case c : {Case{9, 9, false, 0}, Case{12, 12, false, 0}, Case{13, 12, true, 1},
                         Case{20, 12, true, 8}}) {
        Make(c.Tracks);
        EXPECT_EQ(editor->VisibleRows(), c.Rows) << c.Tracks;
        EXPECT_EQ(editor->ScrollBarVisible(), c.Bar) << c.Tracks;
        EXPECT_EQ(editor->ScrollMax(), c.Max) << c.Tracks;
    }
    Make(20);
    // The top track is the position plus one, 8 gives 9, and row 12 then shows 9 + 11 = 20.
    editor->ScrollTo(8);
    EXPECT_EQ(editor->TopTrack(), 9);
    EXPECT_EQ(editor->RowTitle(12), "Track 20");
    // A position past the maximum of 8 is held at 8.
    editor->ScrollTo(50);
    EXPECT_EQ(editor->TopTrack(), 9) << "the bar's range bounds the rows";
}

TEST_F(DiscEditorTest, AlbumWithFewerTracksThanItsCountShowsTheTracksItHas) {
    Make(5);
    // The count says 14 but only 5 tracks exist; the editor uses the 5 and Save does not pad the
    // list.
    album.TrackCount = 14;
    editor->Load();
    EXPECT_EQ(editor->TrackCount(), 5);
    EXPECT_FALSE(editor->ScrollBarVisible());
    editor->Save();
    EXPECT_EQ(album.Tracks.Count(), 5);
}

TEST_F(DiscEditorTest, TabFromRowElevenScrollsByOneTrack) {
    Make(20);
    editor->Focus = {K::TitleBox, 11};
    // Forward from row 11 the focus stays on row 11 and the rows scroll by one, so row 11 now
    // shows track 12, the next one.
    editor->Tab(false);
    EXPECT_EQ(editor->Focus, (TDiscEditor::TControl{K::TitleBox, 11}));
    EXPECT_EQ(editor->TopTrack(), 2);
    EXPECT_EQ(editor->RowTrack(1), 2);
    EXPECT_EQ(editor->RowTrack(12), 13);
    EXPECT_EQ(editor->ScrollPosition(), 1);
}

TEST_F(DiscEditorTest, TabAndShiftTabWalkThroughEveryTrack) {
    const TDiscEditor::TControl other{}, save{K::SaveButton, 0};
    // Counts below, at, just over and far over the 12 visible rows.
    for (int tracks : {5, 12, 13, 20, 99}) {
        SCOPED_TRACE(tracks);
        Make(tracks);
        // Forward from the disc data: every title in order, then every "E" button.
        editor->Focus = other;
        EXPECT_EQ(Walk(false, K::TitleBox, {K::EditButton, 1}), Range(1, tracks));
        EXPECT_EQ(editor->TopTrack(), 1) << "leaving the last title box for the buttons";
        std::vector<int> buttons{1};
        const auto rest = Walk(false, K::EditButton, save);
        buttons.insert(buttons.end(), rest.begin(), rest.end());
        EXPECT_EQ(buttons, Range(1, tracks));
        // Backward from "&Save": every button from the last, then every title from the last.
        EXPECT_EQ(Walk(true, K::EditButton, {K::TitleBox, std::min(tracks, 12)}), Range(tracks, 1));
        std::vector<int> titles{editor->RowTrack(editor->Focus.Row)};
        const auto more = Walk(true, K::TitleBox, other);
        titles.insert(titles.end(), more.begin(), more.end());
        EXPECT_EQ(titles, Range(tracks, 1));
        EXPECT_EQ(editor->TopTrack(), 1);
    }
}

TEST_F(DiscEditorTest, LeavingRowTwelveForAnyOtherControlShowsTheFirstTracks) {
    Make(20);
    editor->ScrollTo(5);
    // Moving back to row 11 leaves the scroll at top track 6; any other control resets it to track
    // 1.
    EXPECT_EQ(editor->FocusMoved({K::TitleBox, 12}, {K::TitleBox, 11}), std::nullopt);
    EXPECT_EQ(editor->TopTrack(), 6) << "back to row 11 nothing scrolls";
    EXPECT_EQ(editor->FocusMoved({K::TitleBox, 12}, {K::TitleBox, 3}), std::nullopt);
    EXPECT_EQ(editor->TopTrack(), 1);
}

TEST_F(DiscEditorTest, TitlesAreKeptPerTrackWhileRowsScroll) {
    Make(20);
    editor->Focus = {K::TitleBox, 11};
    // Stored for track 11, the track row 11 shows at top track 1, so after the scroll it appears
    // in row 10.
    editor->LeaveTitle(11, "Eleven");
    editor->Tab(false);
    EXPECT_EQ(editor->RowTitle(10), "Eleven");
    // Entering row 11 now shows track 12's text, since the row's track changed with the scroll.
    EXPECT_EQ(editor->EnterTitle(11), "Track 12");
    EXPECT_TRUE(AlbumDataChanged);
    editor->Save();
    EXPECT_EQ(album.Tracks.Track(11).Title, "Eleven");
    EXPECT_EQ(album.Tracks.Track(12).Title, "Track 12");
}

TEST_F(DiscEditorTest, RevisionRule) {
    struct Case {
        int Revision;
        bool Edit;
        int Expected;
    };
    // The revision is a byte: an edit raises 7 to 8 and wraps 255 to 0, and without an edit it
    // stays as it was.
    for (const Case c :
         {Case{255, true, 0}, Case{7, true, 8}, Case{7, false, 7}, Case{255, false, 255}}) {
        Make(3);
        album.Revision = std::uint8_t(c.Revision);
        // Cleared before loading so the check below shows that every Save sets the modified flag,
        // with or without an edit.
        album.Flags &= ~AlbumFlags::Modified;
        editor->Load();
        if (c.Edit)
            editor->LeaveTitle(2, "Changed");
        // Leaving a box with the text it already held does not count as an edit, so these two
        // lines alone leave the revision alone.
        editor->LeaveTitle(1, "Track 1"); // the same text is no change
        editor->LeaveDiscName("Album 77");
        editor->Save();
        EXPECT_EQ(album.Revision, c.Expected) << c.Revision << " " << c.Edit;
        EXPECT_TRUE(album.IsModified());
    }
}

TEST_F(DiscEditorTest, DiscNameAndCommentsCountAsChanges) {
    Make(3);
    editor->LeaveComments("Other notes");
    EXPECT_TRUE(AlbumDataChanged);
    editor->Load();
    editor->LeaveDiscName("New title");
    EXPECT_TRUE(AlbumDataChanged);
    editor->Save();
    EXPECT_EQ(album.Title, "New title");
    EXPECT_EQ(album.Revision, 4);
}

TEST_F(DiscEditorTest, ArtistAndGenreBoxesTakeExistingNewAndUnknownNames) {
    struct Case {
        const char* Text;
        std::int32_t Expected;
        int BandsAfter;
    };
    // An exact name or one differing only in case finds key 52, "Unknown" stores -1 rather than
    // its key 50, empty text keeps artist 51, and a new name is added under 53.
    const Case cases[] = {
        {"Band B", 52, 3}, {"band b", 52, 3},   {"Unknown", -1, 3},
        {"", 51, 3},       {"New Band", 53, 4}, // the next free key
    };
    for (const Case& c : cases) {
        Make(2);
        album.ArtistID = 51;
        editor->Load();
        editor->ArtistText = c.Text;
        editor->Save();
        EXPECT_EQ(album.ArtistID, c.Expected) << c.Text;
        EXPECT_EQ(bands.Count(), c.BandsAfter) << c.Text;
        // Reset because Make appends the names again for the next case.
        bands = TBands();
        genres = TMusicCategories();
    }
    Make(2);
    editor->GenreText = "Jazz";
    editor->Save();
    // A new genre takes the next key after Rock's 51, and the list's next key moves on to 53.
    EXPECT_EQ(album.GenreID, 52);
    EXPECT_EQ(genres.FindByName("Jazz")->ID, 52);
    EXPECT_EQ(genres.NextID, 53);
}

TEST_F(DiscEditorTest, YearAndRate) {
    Make(2);
    album.Year = 0;
    editor->Load();
    editor->Rate = 99;
    // Rate is held to 0 through 100, so stepping past either end stops there.
    editor->RateUp();
    editor->RateUp();
    EXPECT_EQ(editor->Rate, 100);
    editor->Rate = 1;
    editor->RateDown();
    editor->RateDown();
    EXPECT_EQ(editor->Rate, 0);
    editor->Save();
    EXPECT_EQ(album.Year, 0) << "an album without a year keeps none";
    EXPECT_EQ(album.Rate, 0);
}

TEST_F(DiscEditorTest, PictureDeleteAndReplace) {
    Make(2);
    // The picture is loaded only with the HasPicture flag set, and then no dummy image is shown.
    album.Picture.Assign(MakeBitmap(4, 3));
    album.Flags |= AlbumFlags::HasPicture;
    editor->Load();
    EXPECT_FALSE(editor->DummyImage);
    EXPECT_EQ(editor->Picture, album.Picture.Data());
    // After Save the album's picture is emptied and its flag cleared.
    editor->DeletePicture();
    editor->Save();
    EXPECT_TRUE(album.Picture.Empty());
    EXPECT_FALSE(album.HasFlag(AlbumFlags::HasPicture));

    editor->Load();
    EXPECT_TRUE(editor->DummyImage);
    // A failed picture leaves the dummy image in place.
    EXPECT_THROW(editor->SetPicture("not a bitmap"), EInvalidGraphic);
    EXPECT_TRUE(editor->DummyImage);
    editor->SetPicture(MakeBitmap(5, 6));
    editor->Save();
    EXPECT_TRUE(album.HasFlag(AlbumFlags::HasPicture));
    EXPECT_EQ(album.Picture.Width(), 5);
    EXPECT_EQ(album.Picture.Height(), 6);
}

TEST_F(DiscEditorTest, PictureSizeLimit) {
    // A 54-byte header plus two rows; two pixels at three bytes each are 6 bytes, padded to 8.
    EXPECT_EQ(BitmapFileSize(2, 2), 54u + 2 * 8);
    // 4096 by 1365 gives 54 + 12288 × 1365 = 16,773,174 bytes, just under 16 MB (16,777,216),
    // while 1400 rows give about 17.2 million.
    EXPECT_EQ(PictureSizeProblem(4096, 1365), "");
    EXPECT_NE(PictureSizeProblem(4097, 10), "");
    EXPECT_NE(PictureSizeProblem(10, 4097), "");
    EXPECT_NE(PictureSizeProblem(4096, 1400), "") << "over 16 MB as a bitmap";
    Make(1);
    // A header that claims a huge picture is refused before it reaches the album.
    std::string huge = MakeBitmap(2, 2);
    // Bytes 18 and 19 are the low bytes of the little-endian width field, so 0x2000 makes the
    // width 8192.
    huge[18] = char(0x00);
    huge[19] = char(0x20); // width 8192
    EXPECT_THROW(editor->SetPicture(huge), std::length_error);
    EXPECT_TRUE(editor->DummyImage);
}

TEST_F(DiscEditorTest, TrackDialogChangesGoIntoTheAlbumAtOnce) {
    Make(14);
    // Top track 3, so row 2 shows track 4.
    editor->ScrollTo(2); // row 1 shows track 3
    // Track 4 is copied for the dialog with the typed title, and its artist is still -1.
    editor->BeginTrackEdit(2, "Typed title");
    EXPECT_EQ(EditedTrack.Number, 4);
    EXPECT_EQ(EditedTrack.Title, "Typed title");
    EXPECT_EQ(EditedTrack.ArtistID, -1);
    TTrackEditor track(EditedTrack, bands);
    EXPECT_EQ(track.ArtistText(), "Unknown");
    // A new artist name is added to the band list right away and sets the changed flag.
    track.Accept("Guest Singer", "Sung in French");
    EXPECT_TRUE(AlbumDataChanged);
    const std::int32_t guest = bands.FindByName("Guest Singer")->ID;
    EXPECT_EQ(EditedTrack.ArtistID, guest);
    // Only the artist and notes are written back into the album; the typed title went to the
    // dialog alone.
    editor->EndTrackEdit(2);
    // Without "&Save" the album's track already holds them; its title does not change.
    EXPECT_EQ(album.Tracks.Track(4).ArtistID, guest);
    EXPECT_EQ(album.Tracks.Track(4).ExtendedData, "Sung in French");
    EXPECT_EQ(album.Tracks.Track(4).Title, "Track 4");

    // Back to no artist, with the notes unchanged.
    editor->BeginTrackEdit(2, "Track 4");
    TTrackEditor again(EditedTrack, bands);
    EXPECT_EQ(again.ArtistText(), "Guest Singer");
    // "Unknown" maps back to -1 and finds the existing band rather than adding a new one.
    again.Accept("Unknown", "Sung in French");
    editor->EndTrackEdit(2);
    EXPECT_EQ(album.Tracks.Track(4).ArtistID, -1);
    EXPECT_EQ(bands.FindByName("Unknown")->ID, 50) << "no second Unknown";
}

} // namespace

/*
 * Holds the disc editor's and the track dialog's rules apart from any window. Load copies the
 * album into editable fields and a flat list of title and length texts per track; the window reads
 * rows through RowTrack, which maps row 1..12 to a track via m_topTrack, and reports edits and
 * focus changes back. FocusMoved and TabNeighbour together let Tab and Shift+Tab scroll the twelve
 * rows so the keyboard reaches every track. Save writes the fields back into the album, adding new
 * artist or genre names to their lists, and AlbumDataChanged, shared with the track dialog,
 * decides whether the revision rises.
 */
#include "albumdb/DiscEditor.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// State shared between the windows: EditedAlbum and EditedTrack carry data into the editor and the
// track dialog; Load resets AlbumDataChanged and Save reads it.
TAlbumEntry* EditedAlbum = nullptr;
TTrackEntry EditedTrack;
bool AlbumDataChanged = false;

std::size_t BitmapFileSize(int width, int height) {
    // Each row holds 3 bytes per pixel padded to a multiple of 4, after a 54-byte header: width 5
    // gives 15, padded to 16 bytes per row, and 2000 × 2000 gives 54 + 6000 × 2000 = 12000054
    // bytes. Negative sizes count as 0.
    const std::size_t stride = (std::size_t(std::max(width, 0)) * 3 + 3) / 4 * 4;
    return 54 + stride * std::size_t(std::max(height, 0));
}

std::string PictureSizeProblem(int width, int height) {
    // Both limits apply: 4096 × 4096 passes the side check but needs 54 + 12288 × 4096 = 50331702
    // bytes, far above 16 MB, so it is refused.
    if (width <= MaxPictureSide && height <= MaxPictureSide &&
        BitmapFileSize(width, height) <= MaxPictureBytes)
        return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  "The picture is too large to store (%d x %d pixels). Pictures may have at most "
                  "%d pixels on each side and take at most 16 MB as a bitmap.",
                  width, height, MaxPictureSide);
    return text;
}

// ---- TTrackEditor

TStringList TTrackEditor::ArtistNames() const {
    TStringList names;
    m_bands.FillNames(names);
    return names;
}

void TTrackEditor::Accept(const std::string& artistText, const std::string& notes) {
    m_track.ArtistID = EntryKeyOf(m_bands, artistText, m_track.ArtistID);
    AlbumDataChanged = true;
    if (notes != m_track.ExtendedData) {
        m_track.ExtendedData = notes;
        AlbumDataChanged = true;
    }
}

// ---- TDiscEditor

TDiscEditor::TDiscEditor(TAlbumEntry& album, TBands& bands, TMusicCategories& genres)
    : m_album(album), m_bands(bands), m_genres(genres) {}

void TDiscEditor::Load() {
    m_texts.clear();
    // Rows only for tracks the album holds: the track list and TrackCount may disagree.
    m_trackCount = std::min<int>(m_album.TrackCount, m_album.Tracks.Count());
    m_topTrack = 1;
    Title = m_album.Title;
    ArtistNames.clear();
    m_bands.FillNames(ArtistNames);
    ArtistText = EntryNameOf(m_bands, m_album.ArtistID);
    GenreNames.clear();
    m_genres.FillNames(GenreNames);
    GenreText = EntryNameOf(m_genres, m_album.GenreID);
    Year = m_album.Year;
    char serial[16];
    // The album ID is shown as eight hexadecimal digits: ID 255 gives "000000FF".
    std::snprintf(serial, sizeof serial, "%08X", std::uint32_t(m_album.ID));
    Serial = serial;
    DiscLength = FormatMinSec(m_album.TotalTime);
    Rate = std::min<int>(m_album.Rate, 100);
    Comments = m_album.ExtendedData;
    DummyImage = m_album.Picture.Empty();
    // An empty album picture shows the placeholder and leaves Picture empty.
    Picture = DummyImage ? std::string() : m_album.Picture.Data();
    // m_texts holds two strings per track, title then length, so track t's title is at 2t − 2 and
    // its length at 2t − 1: track 3 uses indices 4 and 5.
    for (int t = 1; t <= m_trackCount; ++t) {
        const TTrackEntry& track = m_album.Tracks.Track(t);
        m_texts.push_back(track.Title);
        m_texts.push_back(FormatMinSec(track.Length));
    }
    Focus = {};
    // Loading counts as no change; only later edits set the flag.
    AlbumDataChanged = false;
}

const std::string& TDiscEditor::TrackTitle(int track) const {
    return m_texts.at(std::size_t(2 * track - 2));
}

const std::string& TDiscEditor::RowTitle(int row) const {
    return TrackTitle(RowTrack(row));
}

const std::string& TDiscEditor::RowLength(int row) const {
    return m_texts.at(std::size_t(2 * RowTrack(row) - 1));
}

void TDiscEditor::ScrollTo(int position) {
    // position is the scroll bar's 0-based value, clamped to 0..ScrollMax: with 20 tracks
    // ScrollMax is 8, so position 10 gives top track 9 and the rows show tracks 9..20.
    m_topTrack = std::clamp(position, 0, ScrollMax()) + 1;
}

void TDiscEditor::LeaveTitle(int row, const std::string& text) {
    // A row outside those shown is ignored, so it cannot reach a track the rows do not show.
    if (row < 1 || row > VisibleRows())
        return;
    std::string& title = m_texts.at(std::size_t(2 * RowTrack(row) - 2));
    // Only a real change of the text marks the album changed; the album's track title itself is
    // written only by Save.
    if (title != text) {
        title = text;
        AlbumDataChanged = true;
    }
}

void TDiscEditor::LeaveDiscName(const std::string& text) {
    Title = text;
    if (text != m_album.Title)
        AlbumDataChanged = true;
}

void TDiscEditor::LeaveComments(const std::string& text) {
    Comments = text;
    if (text != m_album.ExtendedData)
        AlbumDataChanged = true;
}

void TDiscEditor::RateUp() {
    // Rate stays within 0..100, the same range Load and Save apply.
    Rate = std::min(Rate + 1, 100);
}

void TDiscEditor::RateDown() {
    Rate = std::max(Rate - 1, 0);
}

std::optional<TDiscEditor::TControl> TDiscEditor::FocusMoved(TControl from, TControl to) {
    const int n = m_trackCount;
    const TControl title1{TKind::TitleBox, 1}, title11{TKind::TitleBox, 11},
        title12{TKind::TitleBox, 12}, edit1{TKind::EditButton, 1}, edit11{TKind::EditButton, 11},
        edit12{TKind::EditButton, 12};
    std::optional<TControl> result;
    // Shift+Tab out of the first title while scrolled: scroll up one track and keep the focus on
    // row 1, so walking back through the titles reaches track 1.
    if (from == title1 && to.Kind == TKind::Other && m_topTrack != 1) {
        --m_topTrack;
        result = title1;
    } else if (n >= Rows && from == title11 && to == title12 && m_topTrack + 11 < n) {
        ++m_topTrack;
        result = title11;
    } else if (n >= Rows && from == title12 && to != title11) {
        // Leaving the last title row forward brings the rows back to track 1, so the edit buttons
        // start from the top.
        m_topTrack = 1;
    } else if (n >= Rows && from == edit1 && to == title12) {
        if (m_topTrack != 1) {
            --m_topTrack;
            result = edit1;
        } else {
            m_topTrack = n - 11;
        }
    } else if (n >= Rows && from == edit11 && to == edit12 && m_topTrack + 11 < n) {
        ++m_topTrack;
        result = edit11;
    } else if (n >= Rows && (from.Kind == TKind::SaveButton || from.Kind == TKind::ScrollBar) &&
               to == edit12) {
        // The scroll bar stands between the last "E" button and "&Save" in the tab order.
        m_topTrack = n - 11;
    }
    // No result means the focus goes where it was headed.
    return result;
}

TDiscEditor::TControl TDiscEditor::TabNeighbour(TControl control, bool backward) const {
    // The order runs Other, title rows 1..rows, edit rows 1..rows, the scroll bar when shown, Save
    // and back to Other; with no tracks, Other and Save lead to each other.
    const int rows = VisibleRows();
    const TControl other{}, save{TKind::SaveButton, 0}, bar{TKind::ScrollBar, 0};
    const TControl lastEdit = rows > 0 ? TControl{TKind::EditButton, rows} : other;
    const TControl beforeSave = ScrollBarVisible() ? bar : lastEdit;
    switch (control.Kind) {
    case TKind::Other:
        return backward ? save : (rows > 0 ? TControl{TKind::TitleBox, 1} : save);
    case TKind::TitleBox:
        if (backward)
            return control.Row > 1 ? TControl{TKind::TitleBox, control.Row - 1} : other;
        return control.Row < rows ? TControl{TKind::TitleBox, control.Row + 1}
                                  : TControl{TKind::EditButton, 1};
    case TKind::EditButton:
        if (backward)
            return control.Row > 1 ? TControl{TKind::EditButton, control.Row - 1}
                                   : TControl{TKind::TitleBox, rows};
        if (control.Row < rows)
            return {TKind::EditButton, control.Row + 1};
        return ScrollBarVisible() ? bar : save;
    case TKind::ScrollBar:
        return backward ? lastEdit : save;
    case TKind::SaveButton:
        return backward ? beforeSave : other;
    }
    return other;
}

TDiscEditor::TControl TDiscEditor::Tab(bool backward) {
    const TControl next = TabNeighbour(Focus, backward);
    // FocusMoved may scroll and hold the focus on the row it came from; otherwise the plain
    // neighbour is taken.
    Focus = FocusMoved(Focus, next).value_or(next);
    return Focus;
}

void TDiscEditor::BeginTrackEdit(int row, const std::string& titleText) {
    // The title comes from the box text, so an unsaved title edit reaches the dialog; the other
    // fields come from the album's track.
    const TTrackEntry& track = m_album.Tracks.Track(RowTrack(row));
    EditedTrack.Flags = track.Flags;
    EditedTrack.Length = track.Length;
    EditedTrack.Number = track.Number;
    EditedTrack.ArtistID = track.ArtistID;
    EditedTrack.ExtendedData = track.ExtendedData;
    EditedTrack.Title = titleText;
}

void TDiscEditor::EndTrackEdit(int row) {
    // Only the artist and notes go back at once; the title stays in the editor's texts until Save.
    TTrackEntry& track = m_album.Tracks.Track(RowTrack(row));
    track.ArtistID = EditedTrack.ArtistID;
    track.ExtendedData = EditedTrack.ExtendedData;
}

void TDiscEditor::SetPicture(std::string bmpFile) {
    TSizedBitmap bitmap;
    bitmap.Assign(bmpFile);
    // An image that Assign leaves empty clears the picture instead of being stored.
    if (bitmap.Empty()) {
        DeletePicture();
        return;
    }
    const std::string problem = PictureSizeProblem(bitmap.Width(), bitmap.Height());
    // Refused when either the dimensions or the file image itself exceed the limits; Picture and
    // DummyImage then stay as they were.
    if (!problem.empty() || bmpFile.size() > MaxPictureBytes)
        throw std::length_error(
            problem.empty() ? PictureSizeProblem(MaxPictureSide + 1, MaxPictureSide + 1) : problem);
    Picture = std::move(bmpFile);
    DummyImage = false;
}

void TDiscEditor::DeletePicture() {
    Picture.clear();
    DummyImage = true;
}

void TDiscEditor::Save() {
    if (AlbumDataChanged)
        m_album.Revision = std::uint8_t(m_album.Revision + 1);
    m_album.Title = Title;
    // Names typed in the boxes that the lists do not hold yet are added here, each getting a new
    // key.
    m_album.ArtistID = EntryKeyOf(m_bands, ArtistText, m_album.ArtistID);
    m_album.GenreID = EntryKeyOf(m_genres, GenreText, m_album.GenreID);
    // Year is kept within 0..2999 and Rate within 0..100 before narrowing to the album's field
    // types.
    m_album.Year = std::uint16_t(std::clamp(Year, 0, 2999));
    m_album.Rate = std::uint8_t(std::clamp(Rate, 0, 100));
    m_album.ExtendedData = Comments;
    if (DummyImage || Picture.empty()) {
        m_album.Picture.Clear();
        m_album.SetFlag(AlbumFlags::HasPicture, false);
    } else {
        m_album.Picture.Assign(Picture);
        m_album.SetFlag(AlbumFlags::HasPicture, true);
    }
    // Titles are written only for the tracks the editor showed; further tracks in the list keep
    // theirs.
    for (int t = 1; t <= m_trackCount; ++t)
        m_album.Tracks.Track(t).Title = TrackTitle(t);
    m_album.SetModified();
}

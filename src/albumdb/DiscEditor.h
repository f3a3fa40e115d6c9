// The editing rules of the disc editor and the track dialog, kept apart from their windows so
// that they can be driven without a display: loading an album into the editor, the twelve
// track rows with their scrolling, the keyboard walk through all tracks, the picture and
// saving into the album.
#pragma once

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"

#include <cstdint>
#include <optional>
#include <string>

// The album a window hands to the disc editor (none outside an editing session), the track
// the track dialog edits, and whether the editor changed anything of the album's record.
extern TAlbumEntry* EditedAlbum;
extern TTrackEntry EditedTrack;
extern bool AlbumDataChanged;

// The name shown for an album or track without artist or genre (or with one that no longer
// exists); choosing it means "none".
inline constexpr const char* UnknownName = "Unknown";

// The name an artist or genre box shows for key (UnknownName when none or missing).
template <class TList> std::string EntryNameOf(const TList& list, std::int32_t key) {
    if (key != -1)
        if (const auto* entry = list.FindByID(key))
            return entry->Name;
    return UnknownName;
}

// The key an artist or genre box's text stands for: -1 for UnknownName, the key of the entry
// of that name, or the key of a new entry of that name added to the list. An empty text
// keeps current.
template <class TList>
std::int32_t EntryKeyOf(TList& list, const std::string& text, std::int32_t current) {
    if (text.empty())
        return current;
    if (SameText(text, UnknownName))
        return -1;
    if (const auto* entry = list.FindByName(text))
        return entry->ID;
    if (const auto* added = list.AddName(text))
        return added->ID;
    return current;
}

// The largest picture the editor takes: a side of at most 4096 pixels and at most 16 MB as a
// BMP file image.
inline constexpr int MaxPictureSide = 4096;
inline constexpr std::size_t MaxPictureBytes = 16u * 1024u * 1024u;
// The size of a 24-bit BMP file image of width × height pixels.
std::size_t BitmapFileSize(int width, int height);
// Empty when a picture of that size may be stored, else the message that refuses it.
std::string PictureSizeProblem(int width, int height);

// The track dialog: the artist box's text and the notes as it shows them, and OK.
class TTrackEditor {
public:
    TTrackEditor(TTrackEntry& track, TBands& bands) : m_track(track), m_bands(bands) {}
    // The artist names for the box, in list order, and the text it shows.
    TStringList ArtistNames() const;
    std::string ArtistText() const { return EntryNameOf(m_bands, m_track.ArtistID); }
    // OK: takes the artist (adding a new one for a name not in the list) and the notes, and
    // sets AlbumDataChanged.
    void Accept(const std::string& artistText, const std::string& notes);

private:
    TTrackEntry& m_track;
    TBands& m_bands;
};

class TDiscEditor {
public:
    static constexpr int Rows = 12;

    // The controls whose focus changes the keyboard walk watches.
    enum class TKind { Other, TitleBox, EditButton, ScrollBar, SaveButton };
    struct TControl {
        TKind Kind = TKind::Other;
        int Row = 0; // 1..12 for title boxes and edit buttons
        bool operator==(const TControl&) const = default;
    };

    TDiscEditor(TAlbumEntry& album, TBands& bands, TMusicCategories& genres);

    // Showing the editor: everything from the album, the first row on track 1, nothing changed.
    void Load();

    // ---- what the window shows
    TAlbumEntry& Album() { return m_album; }
    int TrackCount() const { return m_trackCount; }
    int TopTrack() const { return m_topTrack; }
    int VisibleRows() const { return m_trackCount < Rows ? m_trackCount : Rows; }
    bool ScrollBarVisible() const { return m_trackCount > Rows; }
    int ScrollMax() const { return ScrollBarVisible() ? m_trackCount - Rows : 0; }
    int ScrollPosition() const { return m_topTrack - 1; }
    // The track shown in row (1..12), its title text as edited and its length text.
    int RowTrack(int row) const { return m_topTrack + row - 1; }
    const std::string& RowTitle(int row) const;
    const std::string& RowLength(int row) const;
    // The edited title of track (1..N).
    const std::string& TrackTitle(int track) const;

    std::string Title, ArtistText, GenreText, Comments;
    int Year = 0;
    int Rate = 0;
    std::string Serial, DiscLength;
    TStringList ArtistNames, GenreNames;
    // The picture as a BMP file image; DummyImage while the placeholder is shown instead.
    std::string Picture;
    bool DummyImage = true;

    // ---- editing
    // The scroll bar moved to position: the rows follow.
    void ScrollTo(int position);
    // A title box is entered (its text from the edited titles) or left with text.
    std::string EnterTitle(int row) const { return RowTitle(row); }
    void LeaveTitle(int row, const std::string& text);
    void LeaveDiscName(const std::string& text);
    void LeaveComments(const std::string& text);
    void RateUp();
    void RateDown();

    // The focus moves from one control to another (Tab, Shift+Tab, a click). Applies the
    // scrolling that lets twelve rows walk through every track and returns where the focus
    // goes instead, if anywhere. A title box being left must have been stored (LeaveTitle)
    // before.
    std::optional<TControl> FocusMoved(TControl from, TControl to);
    // The control after (or before) control in the window's tab order, for this track count.
    TControl TabNeighbour(TControl control, bool backward) const;
    // Moves the focus by Tab or Shift+Tab from Focus, as the window does; returns the new focus.
    TControl Tab(bool backward);
    TControl Focus;

    // The "E" button of row: EditedTrack := the track with the row's title text; after the
    // track dialog's OK, EndTrackEdit takes its artist and notes into the album at once.
    void BeginTrackEdit(int row, const std::string& titleText);
    void EndTrackEdit(int row);

    // The picture: a BMP file image (EInvalidGraphic when it is none, std::length_error with
    // the message when it is too large), or the placeholder.
    void SetPicture(std::string bmpFile);
    void DeletePicture();

    // "&Save": writes the editor into the album and marks it Modified.
    void Save();

private:
    TAlbumEntry& m_album;
    TBands& m_bands;
    TMusicCategories& m_genres;
    TStringList m_texts; // title and length text of each track
    int m_trackCount = 0;
    int m_topTrack = 1;
};

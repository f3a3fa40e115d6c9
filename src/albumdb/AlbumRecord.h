// The album record model of the CD library: one album (TAlbumEntry) with its tracks
// (TTracks, TTrackEntry), its program (TPlayOrder) and its picture (TSizedBitmap), and the
// sized string list used by the artists file. The same objects serve the player, the CDDB
// client, the database and the exports. LoadFromStream/SaveToStream read and write the
// little-endian record form that the database files hold.
#pragma once

#include "albumdb/AlbumStreams.h"
#include "albumdb/StoredText.h"
#include "foundation/TunoraUtils.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// TAlbumEntry::Flags
namespace AlbumFlags {
constexpr std::int32_t HasPicture = 1;
constexpr std::int32_t HasTracks = 4;
constexpr std::int32_t HasTOC = 8;
constexpr std::int32_t Modified = 16; // memory only
constexpr std::int32_t Partial = 32;  // memory only
} // namespace AlbumFlags

// TTrackEntry::Flags
namespace TrackFlags {
constexpr std::int32_t Selected = 1;
}

// TPlayOrder::Flags
namespace PlayOrderFlags {
constexpr std::int32_t Wrap = 1;
}

class TMusicCategories;
class TBands;

// Picture content that is not a Windows BMP file image.
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A search query's parameter of the wrong type.
class EInvalidSearchParameter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One search parameter: an integer or a text.
using TSearchParameter = std::variant<std::int32_t, std::string>;
using TSearchParameters = std::vector<TSearchParameter>;
using TMatchFlags = std::vector<std::int32_t>;

// Search criteria mask bits.
namespace SearchMask {
constexpr std::int32_t AlbumTitle = 1;
constexpr std::int32_t Year = 2;
constexpr std::int32_t TotalTime = 4;
constexpr std::int32_t Genre = 8;
constexpr std::int32_t TrackCount = 16;
constexpr std::int32_t Rate = 32;
constexpr std::int32_t AlbumArtist = 64;
constexpr std::int32_t AlbumNotes = 128;
constexpr std::int32_t Tracks = 256;
constexpr std::int32_t TrackTitle = 512;
constexpr std::int32_t TrackLength = 1024;
constexpr std::int32_t TrackArtist = 2048;
constexpr std::int32_t TrackNotes = 4096;
} // namespace SearchMask

// Match flags of one criterion.
namespace MatchFlag {
constexpr std::int32_t Equal = 1;
constexpr std::int32_t Contains = 2;
constexpr std::int32_t CaseSensitive = 4;
constexpr std::int32_t NumberEqual = 8;
constexpr std::int32_t Below = 16;
constexpr std::int32_t Above = 32;
constexpr std::int32_t Range = 64;
} // namespace MatchFlag

// Operators combining criteria results.
namespace SearchOperator {
constexpr std::int32_t Or = 1;
constexpr std::int32_t And = 2;
constexpr std::int32_t Not = 4;
constexpr std::int32_t Xor = 8;
} // namespace SearchOperator

bool MatchText(std::string_view field, std::string_view parameter, std::int32_t flags);
bool MatchNumber(std::int32_t field, std::int32_t first, std::int32_t second, std::int32_t flags);
bool CombineResults(bool accumulated, bool value, std::int32_t op);

// MatchText with the parameter and flags prepared once, for testing many fields. Without
// CaseSensitive letters of every script compare equal in either case: the parameter is
// case-folded once; a field is first compared byte by byte, with a value and a mask per byte
// so that ASCII letters match in either case ((byte | mask) == value), and case-folded only
// when that finds nothing and the field holds a byte of 0x80 or above.
class TTextMatcher {
public:
    TTextMatcher() = default;
    TTextMatcher(std::string_view parameter, std::int32_t flags);
    // field is UTF-8, or Windows-1252 when form says so.
    bool Matches(std::string_view field, TTextForm form = TTextForm::Utf8) const;
    // The byte comparison alone on any span of bytes: true when a field within the span that
    // is plain ASCII, or UTF-8 holding the parameter's bytes, matches.
    bool MatchesBytes(std::string_view bytes) const;
    // Whether the test is "contains": then any span of bytes holding a matching field matches.
    bool Contains() const { return m_mode == TMode::Contains; }
    // Whether the byte comparison decides alone for every UTF-8 field: a case-sensitive test,
    // or a parameter that only ASCII characters fold to.
    bool BytesDecide() const { return m_bytesDecide; }

private:
    enum class TMode : std::uint8_t { Never, Contains, Equal };
    TMode m_mode = TMode::Never;
    bool m_fold = false;
    bool m_bytesDecide = true;
    std::string m_value, m_mask;
    std::string m_folded; // the parameter case-folded, or as given when CaseSensitive
};

// A picture kept as the bytes of a complete Windows BMP file (file header included).
class TSizedBitmap {
public:
    bool Empty() const { return m_data.empty(); }
    void Clear() { m_data.clear(); }
    // The BMP file image; empty when there is no picture.
    const std::string& Data() const { return m_data; }
    // Takes a BMP file image; throws EInvalidGraphic when bytes are not one.
    void Assign(std::string bmpFile);
    // Size in pixels as the info header gives it (0 when empty).
    int Width() const;
    int Height() const;

    // The sized form: UInt32 size S, then S bytes (S = 0 for no picture). A size that passes
    // the end of the stream raises EReadError; content that is not a BMP file image raises
    // EInvalidGraphic after the S bytes were consumed.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

    // Throws EInvalidGraphic unless bytes hold a BMP file image.
    static void CheckBitmap(const std::string& bytes);
    // Whether a BMP file image of size bytes could start with head (at least its first 18
    // bytes): the same test as CheckBitmap, made on the file and info header only.
    static bool IsBitmapHeader(std::string_view head, std::size_t size);

private:
    std::string m_data;
};

// A string list whose serialised form is a UInt32 length and the text with CR LF after every
// line.
class TSizedStringList : public TStringList {
public:
    using TStringList::TStringList;
    std::string Text() const;
    // Replaces the content by the lines of text (split at CR LF, lone CR or lone LF).
    void SetText(const std::string& text);
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
};

class TPlayOrder {
public:
    std::int32_t Flags = PlayOrderFlags::Wrap;
    std::int32_t Current = 1;
    bool Exchanging = false;
    std::string Items; // track numbers separated by ","

    int Count() const;
    int Item(int pos) const;
    int IndexOf(int track) const;
    bool Contains(int track) const { return IndexOf(track) != -1; }
    bool ContainsInRange(int track, int from, int to) const;
    void Add(int track);
    void Insert(int pos, int track);
    void Delete(int pos);
    void Remove(int track);
    void SetItem(int pos, int track);
    void Exchange(int i, int j);
    void ExchangeTracks(int a, int b);
    void Clear();
    bool Wrap() const { return (Flags & PlayOrderFlags::Wrap) != 0; }
    int CurrentTrack() const { return Item(Current); }
    void SetCurrent(int pos);
    bool IsLast() const { return Current == Count(); }
    int Next();
    int Prev();
    void Shuffle();
    void Sort(bool keepCurrent);

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

private:
    std::vector<std::string> Pieces() const;
    void SetPieces(const std::vector<std::string>& pieces);
};

class TTrackEntry {
public:
    std::int32_t Flags = 0;
    MinSec Length = 0;
    std::uint16_t Number = 0;
    std::string Title;
    std::int32_t ArtistID = -1;
    std::string ExtendedData;

    bool Selected() const { return (Flags & TrackFlags::Selected) != 0; }
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    // Resets an artist the list does not hold (mask bit 1); returns 1 when it did.
    int FixArtist(std::int32_t mask, const TBands& bands);
    bool Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                 const TSearchParameters& parameters) const;
};

class TTracks {
public:
    TTracks() = default;
    TTracks(const TTracks& other);
    TTracks& operator=(const TTracks& other);
    TTracks(TTracks&&) noexcept = default;
    TTracks& operator=(TTracks&&) noexcept = default;

    TPlayOrder PlayOrder;

    int Count() const { return int(m_items.size()); }
    // The n-th track, 1-based; throws std::out_of_range outside 1..Count.
    TTrackEntry& Track(int n);
    const TTrackEntry& Track(int n) const;
    // Appends the entry and takes ownership; returns it.
    TTrackEntry& Add(std::unique_ptr<TTrackEntry> entry);
    TTrackEntry& Add();
    void Clear() { m_items.clear(); }
    bool Selected(int n) const;
    void SetSelected(int n, bool value);
    void SelectedToPlayOrder();
    MinSec TotalTime() const;
    MinSec PlayOrderTime() const;
    MinSec ElapsedBeforeCurrent() const;
    int TrackAtTime(int seconds, int& offset) const;

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    int FixReferences(std::int32_t mask, const TBands& bands);
    bool Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                 const TSearchParameters& parameters) const;

private:
    // Length of the track a play-order entry names; 0 for an entry naming no track.
    MinSec EntryLength(int value) const;
    std::vector<std::unique_ptr<TTrackEntry>> m_items;
};

class TAlbumEntry {
public:
    std::int32_t StoredID = 0;
    std::int32_t Flags = 0;
    std::int32_t ID = 0;
    std::int32_t DiscID = 0; // used as unsigned 32-bit
    std::uint16_t Year = 0;
    MinSec TotalTime = 0;
    std::int32_t GenreID = -1;
    std::uint16_t TrackCount = 0;
    std::uint8_t Rate = 0;
    std::uint8_t Revision = 255;
    std::int32_t ArtistID = -1;
    // Start frame of each track, then the disc length in seconds; meaningful while HasTOC.
    std::vector<std::int32_t> TOC;
    std::string Title;
    std::string ExtendedData;
    TTracks Tracks;
    TSizedBitmap Picture;

    bool HasFlag(std::int32_t flag) const { return (Flags & flag) != 0; }
    void SetFlag(std::int32_t flag, bool on) { Flags = on ? (Flags | flag) : (Flags & ~flag); }
    bool IsModified() const { return HasFlag(AlbumFlags::Modified); }
    void SetModified() { Flags |= AlbumFlags::Modified; }
    bool IsPartial() const { return HasFlag(AlbumFlags::Partial); }

    // Reads one record at the stream's position. Without full the table of contents and the
    // picture are skipped and the album becomes Partial. A record that passes the end of the
    // stream raises EReadError; a picture that is not a BMP file only loses HasPicture. The
    // texts are decoded from the form the file holds them in.
    void LoadFromStream(TStream& stream, bool full, TTextForm form = TTextForm::Utf8);
    // Writes one record (nothing for a Partial album) and clears Modified.
    void SaveToStream(TStream& stream);

    int RemovePicture(std::int32_t mask);
    int FixReferences(std::int32_t mask, const TBands& bands, const TMusicCategories& genres);
    int CountReferences(std::int32_t mask, std::int32_t artistID, std::int32_t genreID) const;
    bool Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                 const TSearchParameters& parameters) const;
};

// What lists of albums show of each: key, title, artist and genre.
struct TAlbumHeader {
    std::int32_t ID = 0;
    std::string Title;
    std::int32_t ArtistID = -1;
    std::int32_t GenreID = -1;
};

// A read-only view of the searchable part of one serialised record (everything before the
// picture), parsed in place without copying, for searches over the whole library.
class TRecordView {
public:
    std::int32_t StoredID = 0, Flags = 0, ID = 0, DiscID = 0;
    std::uint16_t Year = 0;
    MinSec TotalTime = 0;
    std::int32_t GenreID = -1;
    std::uint16_t TrackCount = 0;
    std::uint8_t Rate = 0, Revision = 255;
    std::int32_t ArtistID = -1;
    std::string_view Title, ExtendedData;
    struct TTrackView {
        std::int32_t Flags = 0;
        MinSec Length = 0;
        std::uint16_t Number = 0;
        std::string_view Title;
        std::int32_t ArtistID = -1;
        std::string_view ExtendedData;
    };
    std::vector<TTrackView> Tracks; // empty without HasTracks
    std::string_view TrackBytes;    // the tracks as stored, from the first to the last
    bool TrackTextsHigh = false;    // a track's text holds a byte of 0x80 or above
    std::int32_t StoredTracks = 0;  // how many tracks the record holds
    // Set before Parse: the tracks are checked and TrackBytes set, but Tracks is filled only
    // by ReadTracks; for searches that look at most records' tracks as a whole.
    bool DeferTracks = false;
    // Set before Parse: whether TrackTextsHigh is wanted.
    bool CheckTrackTexts = true;
    std::uint32_t PictureSize = 0; // with HasPicture
    std::int64_t PictureAt = 0;    // where the picture's bytes start in the record
    std::int64_t Length = 0;       // the whole record, picture included

    // Parses the record at the start of bytes; fileRemaining counts the bytes from the record's
    // start to the end of its file. False when bytes end before the record's searchable part
    // does (call again with more); EReadError when the record passes the end of the file.
    // Without tracks the view ends after the album's texts (Tracks stays empty, Length and the
    // picture are unknown): enough for criteria on album fields only.
    bool Parse(std::string_view bytes, std::int64_t fileRemaining, bool withTracks = true);
    // Fills Tracks after a Parse with DeferTracks.
    void ReadTracks();
    // The same result and parameter walk as TAlbumEntry::Matches on the loaded album.
    bool Matches(std::int32_t mask, std::int32_t op, int& position, const TMatchFlags& flags,
                 const TSearchParameters& parameters) const;
};

// A search prepared once for a whole library: the parameters walked and type-checked and the
// texts folded up front. Matches gives the result of TRecordView::Matches from position 0 and
// raises the same EInvalidSearchParameter for the same records (a wrong album parameter at the
// first record, a wrong track parameter at the first record with tracks).
class TSearchQuery {
public:
    // form: how the records to match hold their texts.
    TSearchQuery(std::int32_t mask, std::int32_t op, const TMatchFlags& flags,
                 const TSearchParameters& parameters, TTextForm form = TTextForm::Utf8);
    // Whether records must be parsed with their tracks.
    bool NeedsTracks() const { return m_withTracks; }
    // Whether it looks at TrackTextsHigh of the records.
    bool NeedsTrackTextsHigh() const { return m_checkTrackTexts; }
    // May fill the record's deferred Tracks.
    bool Matches(TRecordView& record) const;

    struct TStep {
        std::int32_t Bit = 0;
        bool Text = false;
        std::int32_t Flags = 0; // for numbers; keys compare equal whatever the flags
        std::int32_t First = 0, Second = 0;
        TTextMatcher Matcher;
    };

private:
    template <class TRecord, class TText, class TNumber>
    bool Evaluate(const std::vector<TStep>& steps, const TRecord& record, TText text,
                  TNumber number) const;

    std::int32_t m_op;
    TTextForm m_form;
    bool m_withTracks;
    bool m_scanTrackBytes = false; // the track criterion is one "contains": scan all at once
    // Scanning all at once decides only for tracks whose texts are plain ASCII.
    bool m_checkTrackTexts = false;
    std::vector<TStep> m_albumSteps, m_trackSteps;
    std::string m_albumError, m_trackError; // thrown where the walk reaches them
};

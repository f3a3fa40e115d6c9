// The album record model and its record form (see AlbumRecord.h).
//
// Sections:
//   TSizedBitmap      the album's picture, a BMP file with its size
//   TSizedStringList  a list of texts stored as one sized text
//   TPlayOrder        the program: the tracks to play, in order, and the current entry
//   TTrackEntry       one track
//   TTracks           the tracks of an album, their selection and times
//   TAlbumEntry       one album: loading, saving and removing its picture
#include "albumdb/AlbumRecord.h"

#include "albumdb/CategoriesAndBands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

namespace {

// Reads four bytes least significant first; the caller keeps at + 3 inside bytes.
std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
}

std::uint16_t LittleEndian16(const std::string& bytes, std::size_t at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}

constexpr std::size_t kBitmapFileHeaderSize = 14;
// Smallest serialised track: Flags, Length, Number, Title length, ArtistID, notes length.
constexpr std::int64_t kMinTrackRecordSize = 4 + 2 + 2 + 4 + 4 + 4;

} // namespace

// ---- TSizedBitmap

bool TSizedBitmap::IsBitmapHeader(std::string_view head, std::size_t size) {
    // 26 bytes is the 14-byte file header plus the smallest, 12-byte, info header. head needs 18
    // bytes to read the info size at offset 14. Offset 10 of the file header holds where the
    // pixels start.
    if (size < kBitmapFileHeaderSize + 12 || head.size() < kBitmapFileHeaderSize + 4 ||
        head[0] != 'B' || head[1] != 'M')
        return false;
    // Copied because LittleEndian32 takes a std::string.
    const std::string bytes(head.substr(0, kBitmapFileHeaderSize + 4));
    const std::uint32_t infoSize = LittleEndian32(bytes, kBitmapFileHeaderSize);
    const std::uint32_t pixelsAt = LittleEndian32(bytes, 10);
    // Only these info-header sizes are accepted, and the pixels must start after the info header
    // and not past the end. Example: with size 1000 and info 40, pixelsAt 54 passes, while 50
    // fails because 14 + 40 = 54.
    const bool knownInfo = infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 ||
                           infoSize == 64 || infoSize == 108 || infoSize == 124;
    return knownInfo && kBitmapFileHeaderSize + infoSize <= size &&
           pixelsAt >= kBitmapFileHeaderSize + infoSize && pixelsAt <= size;
}

void TSizedBitmap::CheckBitmap(const std::string& bytes) {
    if (!IsBitmapHeader(bytes, bytes.size()))
        throw EInvalidGraphic("Bitmap image is not valid");
}

void TSizedBitmap::Assign(std::string bmpFile) {
    // An empty image means no picture and skips the check.
    if (!bmpFile.empty())
        CheckBitmap(bmpFile);
    m_data = std::move(bmpFile);
}

int TSizedBitmap::Width() const {
    if (m_data.empty())
        return 0;
    // A 12-byte info header holds 16-bit width and height at offsets 18 and 20; the larger ones
    // hold 32-bit values at 18 and 22.
    if (LittleEndian32(m_data, kBitmapFileHeaderSize) == 12)
        return std::int16_t(LittleEndian16(m_data, 18));
    return std::int32_t(LittleEndian32(m_data, 18));
}

int TSizedBitmap::Height() const {
    if (m_data.empty())
        return 0;
    if (LittleEndian32(m_data, kBitmapFileHeaderSize) == 12)
        return std::int16_t(LittleEndian16(m_data, 20));
    // The absolute value, since a negative stored height marks rows stored top-down.
    return std::abs(std::int32_t(LittleEndian32(m_data, 22)));
}

void TSizedBitmap::LoadFromStream(TStream& stream) {
    const std::uint32_t size = stream.ReadLength("picture");
    std::string bytes(size, '\0');
    stream.ReadBuffer(bytes.data(), size);
    // Cleared before the check, so a rejected image leaves no picture while the stream has already
    // moved past its bytes.
    m_data.clear();
    if (size > 0)
        CheckBitmap(bytes);
    m_data = std::move(bytes);
}

void TSizedBitmap::SaveToStream(TStream& stream) const {
    stream.WriteUInt32(std::uint32_t(m_data.size()));
    stream.WriteBytes(m_data);
}

// ---- TSizedStringList

std::string TSizedStringList::Text() const {
    // Every line, the last included, gets CR LF, so ["a","b"] becomes "a\r\nb\r\n".
    std::string text;
    for (const auto& line : *this) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void TSizedStringList::SetText(const std::string& text) {
    TStringList lines;
    std::size_t start = 0;
    // Each CR, LF or CR LF pair ends a line, so "a\r\n\r\nb" gives "a", "" and "b". A text ending
    // in a break adds no empty last line, so Text and SetText round-trip.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    static_cast<TStringList&>(*this) = std::move(lines);
}

void TSizedStringList::LoadFromStream(TStream& stream) {
    const std::uint32_t size = stream.ReadLength("string list");
    std::string text(size, '\0');
    stream.ReadBuffer(text.data(), size);
    SetText(text);
}

void TSizedStringList::SaveToStream(TStream& stream) const {
    stream.WriteText(Text());
}

// ---- TPlayOrder

std::vector<std::string> TPlayOrder::Pieces() const {
    // Splits Items at every comma and keeps empty pieces: "3,,4" gives "3", "" and "4". An empty
    // Items gives no pieces, matching Count.
    std::vector<std::string> pieces;
    if (Items.empty())
        return pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = Items.find(',', start);
        if (comma == std::string::npos) {
            pieces.push_back(Items.substr(start));
            return pieces;
        }
        pieces.push_back(Items.substr(start, comma - start));
        start = comma + 1;
    }
}

void TPlayOrder::SetPieces(const std::vector<std::string>& pieces) {
    Items.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            Items += ',';
        Items += pieces[i];
    }
}

int TPlayOrder::Count() const {
    if (Items.empty())
        return 0;
    // One more entry than there are commas; an empty Items counts 0.
    return int(std::count(Items.begin(), Items.end(), ',')) + 1;
}

int TPlayOrder::Item(int pos) const {
    const int count = Count();
    if (count == 0)
        return -1;
    // Positions below 1 or above Count read the first or last entry. Example: for "3,7,12",
    // Item(2) skips one comma and parses "7", and Item(9) gives 12. An empty or non-numeric piece
    // gives -1.
    pos = std::clamp(pos, 1, count);
    std::size_t start = 0;
    for (int i = 1; i < pos; ++i)
        start = Items.find(',', start) + 1;
    std::size_t end = Items.find(',', start);
    if (end == std::string::npos)
        end = Items.size();
    int value = 0;
    const char* first = Items.data() + start;
    const char* last = Items.data() + end;
    const auto result = std::from_chars(first, last, value);
    if (first == last || result.ec != std::errc() || result.ptr != last)
        return -1;
    return value;
}

int TPlayOrder::IndexOf(int track) const {
    const int count = Count();
    // Returns a 1-based position, the form that Item and Delete take.
    for (int i = 1; i <= count; ++i)
        if (Item(i) == track)
            return i;
    return -1;
}

bool TPlayOrder::ContainsInRange(int track, int from, int to) const {
    const int last = std::min(to, Count());
    for (int i = std::max(from, 1); i <= last; ++i)
        if (Item(i) == track)
            return true;
    return false;
}

void TPlayOrder::Add(int track) {
    // A track already in the order is not added again, except while Exchange runs, when one track
    // briefly appears twice.
    if (Contains(track) && !Exchanging)
        return;
    if (!Items.empty())
        Items += ',';
    Items += std::to_string(track);
}

void TPlayOrder::Insert(int pos, int track) {
    const int count = Count();
    // A pos past Count + 1 is ignored; a pos of 0 or less inserts at the front.
    if ((Contains(track) && !Exchanging) || pos > count + 1)
        return;
    if (pos == count + 1) {
        if (!Items.empty())
            Items += ',';
        Items += std::to_string(track);
        return;
    }
    auto pieces = Pieces();
    pieces.insert(pieces.begin() + (std::max(pos, 1) - 1), std::to_string(track));
    SetPieces(pieces);
}

void TPlayOrder::Delete(int pos) {
    if (pos < 1 || pos > Count())
        return;
    auto pieces = Pieces();
    pieces.erase(pieces.begin() + (pos - 1));
    SetPieces(pieces);
}

void TPlayOrder::Remove(int track) {
    const int pos = IndexOf(track);
    if (pos != -1)
        Delete(pos);
}

void TPlayOrder::SetItem(int pos, int track) {
    if (Item(pos) == track)
        return;
    // Replacement is a Delete and an Insert at the same position; at the last position the Insert
    // appends.
    Delete(pos);
    Insert(pos, track);
}

void TPlayOrder::Exchange(int i, int j) {
    const int count = Count();
    if (i < 1 || j < 1 || i > count || j > count || i == j)
        return;
    const int a = Item(i);
    const int b = Item(j);
    // SetItem(i, b) inserts b while b still sits at j, so Exchanging lets the duplicate through;
    // SetItem(j, a) then replaces the second copy. Example: for "1,2,3", Exchange(1,3) gives
    // "3,2,3" and then "3,2,1".
    Exchanging = true;
    SetItem(i, b);
    SetItem(j, a);
    Exchanging = false;
}

void TPlayOrder::ExchangeTracks(int a, int b) {
    if (Contains(a) && Contains(b))
        Exchange(IndexOf(a), IndexOf(b));
}

void TPlayOrder::Clear() {
    // Current returns to the first position, not to 0.
    Items.clear();
    Current = 1;
}

void TPlayOrder::SetCurrent(int pos) {
    if (pos >= 1 && pos <= Count())
        Current = pos;
}

int TPlayOrder::Next() {
    const int count = Count();
    // At the last position Next goes back to 1 only with Wrap. On an empty order Current is left
    // as it is; Prev mirrors this at position 1.
    if (Current < count)
        ++Current;
    else if (Current == count && Wrap() && count > 0)
        Current = 1;
    return Current;
}

int TPlayOrder::Prev() {
    const int count = Count();
    if (Current >= 2)
        --Current;
    else if (Current == 1 && Wrap() && count > 0)
        Current = count;
    return Current;
}

void TPlayOrder::Shuffle() {
    const int count = Count();
    std::mt19937 random(std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> draw(1, std::max(count, 1));
    // Slot numbers are drawn until each of 1..count has been taken, and the k-th entry goes to the
    // k-th fresh slot. draw's range is at least 1..1, so an empty order draws nothing. Index 0 of
    // slots and used stays unused.
    std::vector<int> slots(std::size_t(count) + 1, 0);
    std::vector<bool> used(std::size_t(count) + 1, false);
    int placed = 0;
    while (placed < count) {
        const int r = draw(random);
        if (used[std::size_t(r)])
            continue;
        used[std::size_t(r)] = true;
        slots[std::size_t(r)] = Item(placed + 1);
        ++placed;
    }
    // Clear resets Current to 1, and Add then rebuilds Items in slot order.
    Clear();
    for (int r = 1; r <= count; ++r)
        Add(slots[std::size_t(r)]);
}

void TPlayOrder::Sort(bool keepCurrent) {
    // Remembers the track number rather than its position, so Current can follow the track after
    // entries move.
    const int remembered = CurrentTrack();
    const int count = Count();
    // Bubble sort by numeric value through Exchange; an unparsable entry reads as -1 and moves to
    // the front. If the remembered track is gone, IndexOf gives -1 and SetCurrent leaves Current
    // unchanged.
    for (int pass = count; pass > 1; --pass)
        for (int i = 1; i < pass; ++i)
            if (Item(i) > Item(i + 1))
                Exchange(i, i + 1);
    if (keepCurrent)
        SetCurrent(IndexOf(remembered));
}

void TPlayOrder::LoadFromStream(TStream& stream) {
    // Flags then Items, in the order SaveToStream writes them; Current is not stored.
    Flags = stream.ReadInt32();
    Items = stream.ReadText();
}

void TPlayOrder::SaveToStream(TStream& stream) const {
    stream.WriteInt32(Flags);
    stream.WriteText(Items);
}

// ---- TTrackEntry

void TTrackEntry::LoadFromStream(TStream& stream) {
    // Field order must match SaveToStream, and kMinTrackRecordSize counts these fields with empty
    // texts.
    Flags = stream.ReadInt32();
    Length = stream.ReadWord();
    Number = stream.ReadWord();
    Title = stream.ReadText();
    ArtistID = stream.ReadInt32();
    ExtendedData = stream.ReadText();
}

void TTrackEntry::SaveToStream(TStream& stream) const {
    stream.WriteInt32(Flags);
    stream.WriteWord(Length);
    stream.WriteWord(Number);
    stream.WriteText(Title);
    stream.WriteInt32(ArtistID);
    stream.WriteText(ExtendedData);
}

int TTrackEntry::FixArtist(std::int32_t mask, const TBands& bands) {
    // Mask bit 1 selects artist references; an ID of -1 means none and is left alone.
    if ((mask & 1) && ArtistID != -1 && !bands.FindByID(ArtistID)) {
        ArtistID = -1;
        return 1;
    }
    return 0;
}

// ---- TTracks

TTracks::TTracks(const TTracks& other) : PlayOrder(other.PlayOrder) {
    // Entries are owned by unique_ptr, so each one is copied into a new object.
    m_items.reserve(other.m_items.size());
    for (const auto& entry : other.m_items)
        m_items.push_back(std::make_unique<TTrackEntry>(*entry));
}

TTracks& TTracks::operator=(const TTracks& other) {
    if (this != &other) {
        // Copying first and then moving means a throw during the copy leaves this object
        // unchanged.
        TTracks copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TTrackEntry& TTracks::Track(int n) {
    if (n < 1 || n > Count())
        throw std::out_of_range("Track index out of range (" + std::to_string(n) + ")");
    return *m_items[std::size_t(n - 1)];
}

const TTrackEntry& TTracks::Track(int n) const {
    // Shares the range check and the exception of the non-const overload.
    return const_cast<TTracks*>(this)->Track(n);
}

TTrackEntry& TTracks::Add(std::unique_ptr<TTrackEntry> entry) {
    m_items.push_back(std::move(entry));
    return *m_items.back();
}

TTrackEntry& TTracks::Add() {
    return Add(std::make_unique<TTrackEntry>());
}

bool TTracks::Selected(int n) const {
    if (n < 1 || n > Count())
        return false;
    return m_items[std::size_t(n - 1)]->Selected();
}

void TTracks::SetSelected(int n, bool value) {
    if (n < 1 || n > Count())
        return;
    // An out-of-range n is ignored, and only the Selected bit changes.
    auto& flags = m_items[std::size_t(n - 1)]->Flags;
    flags = value ? (flags | TrackFlags::Selected) : (flags & ~TrackFlags::Selected);
}

void TTracks::SelectedToPlayOrder() {
    // Adds the track's Number, not its position; Add skips numbers already in the order.
    for (int n = 1; n <= Count(); ++n)
        if (Selected(n))
            PlayOrder.Add(Track(n).Number);
}

MinSec TTracks::TotalTime() const {
    MinSec total = 0;
    for (const auto& entry : m_items)
        total = AddMinSec(total, entry->Length);
    return total;
}

MinSec TTracks::EntryLength(int value) const {
    // The play-order value is used as a 1-based position in the track list; anything outside it
    // adds 0.
    if (value < 1 || value > Count())
        return 0;
    return m_items[std::size_t(value - 1)]->Length;
}

MinSec TTracks::PlayOrderTime() const {
    MinSec total = 0;
    const int count = PlayOrder.Count();
    for (int i = 1; i <= count; ++i)
        total = AddMinSec(total, EntryLength(PlayOrder.Item(i)));
    return total;
}

MinSec TTracks::ElapsedBeforeCurrent() const {
    MinSec total = 0;
    // Sums the entries before Current, capped at Count so that a Current past the end sums them
    // all.
    const int last = std::min(PlayOrder.Current - 1, PlayOrder.Count());
    for (int i = 1; i <= last; ++i)
        total = AddMinSec(total, EntryLength(PlayOrder.Item(i)));
    return total;
}

int TTracks::TrackAtTime(int seconds, int& offset) const {
    int start = 0;
    const int count = PlayOrder.Count();
    // Each entry covers [start, end) in seconds. Example: for entries lasting 180 and 120 seconds
    // and seconds = 200, the first ends at 180 and the second spans 180 to 300, so offset is 20
    // and the second entry's value is returned. offset is set only on a hit; past the total the
    // result is -1.
    for (int i = 1; i <= count; ++i) {
        const int value = PlayOrder.Item(i);
        const int end = MinSecToSeconds(AddMinSec(SecondsToMinSec(start), EntryLength(value)));
        if (start <= seconds && seconds < end) {
            offset = seconds - start;
            return value;
        }
        start = end;
    }
    return -1;
}

void TTracks::LoadFromStream(TStream& stream) {
    Clear();
    const std::int32_t count = stream.ReadInt32();
    // Each track takes at least kMinTrackRecordSize bytes, so a count that cannot fit in what is
    // left is refused before reserve. The product is computed in 64 bits, so even the largest
    // int32 count cannot overflow.
    if (count < 0 || std::int64_t(count) * kMinTrackRecordSize > stream.Remaining())
        throw EReadError("Stream read error: track count " + std::to_string(count) +
                         " passes the end of the data");
    m_items.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
        Add().LoadFromStream(stream);
    // The play order follows the last track.
    PlayOrder.LoadFromStream(stream);
}

void TTracks::SaveToStream(TStream& stream) const {
    stream.WriteInt32(Count());
    for (const auto& entry : m_items)
        entry->SaveToStream(stream);
    PlayOrder.SaveToStream(stream);
}

int TTracks::FixReferences(std::int32_t mask, const TBands& bands) {
    int total = 0;
    for (auto& entry : m_items)
        total += entry->FixArtist(mask, bands);
    return total;
}

// ---- TAlbumEntry

void TAlbumEntry::LoadFromStream(TStream& stream, bool full, TTextForm form) {
    StoredID = stream.ReadInt32();
    // Modified and Partial live only in memory, so any stored values of these bits are dropped.
    Flags = stream.ReadInt32() & ~(AlbumFlags::Modified | AlbumFlags::Partial);
    ID = stream.ReadInt32();
    DiscID = stream.ReadInt32();
    Year = stream.ReadWord();
    TotalTime = stream.ReadWord();
    GenreID = stream.ReadInt32();
    TrackCount = stream.ReadWord();
    Rate = stream.ReadByte();
    Revision = stream.ReadByte();
    ArtistID = stream.ReadInt32();
    TOC.clear();
    if (HasFlag(AlbumFlags::HasTOC)) {
        // TrackCount + 1 values, one per track plus the disc length. That is at most 65536
        // entries, so entries * 4 cannot overflow.
        const std::size_t entries = std::size_t(TrackCount) + 1;
        if (std::int64_t(entries * 4) > stream.Remaining())
            throw EReadError("Stream read error: table of contents passes the end of the data");
        if (full) {
            TOC.resize(entries);
            for (auto& value : TOC)
                value = stream.ReadInt32();
        } else {
            stream.Skip(std::int64_t(entries * 4));
        }
    }
    Title = stream.ReadText();
    ExtendedData = stream.ReadText();
    if (HasFlag(AlbumFlags::HasTracks))
        Tracks.LoadFromStream(stream);
    else
        Tracks.Clear();
    Picture.Clear();
    if (HasFlag(AlbumFlags::HasPicture)) {
        if (full) {
            // A picture that is not a BMP file only costs HasPicture; the stream is already past
            // its bytes.
            try {
                Picture.LoadFromStream(stream);
            } catch (const EInvalidGraphic&) {
                SetFlag(AlbumFlags::HasPicture, false);
                Picture.Clear();
            }
        } else {
            // Skips the picture by its stored length without loading it.
            stream.Skip(stream.ReadLength("picture"));
        }
    }
    if (!full) {
        // The skipped table and picture are not in memory, so their flags are cleared. Partial
        // then makes SaveToStream refuse to write this album back, which would lose them.
        SetFlag(AlbumFlags::HasPicture, false);
        SetFlag(AlbumFlags::HasTOC, false);
        Flags |= AlbumFlags::Partial;
    }
    // Decoding runs only after every field has been read, on the album texts, each track's texts
    // and the play order.
    DecodeStored(Title, form);
    DecodeStored(ExtendedData, form);
    for (int n = 1; n <= Tracks.Count(); ++n) {
        TTrackEntry& track = Tracks.Track(n);
        DecodeStored(track.Title, form);
        DecodeStored(track.ExtendedData, form);
    }
    DecodeStored(Tracks.PlayOrder.Items, form);
}

void TAlbumEntry::SaveToStream(TStream& stream) {
    // A partial album lacks its table and picture, so writing it would drop them.
    if (IsPartial())
        return;
    SetFlag(AlbumFlags::Modified, false);
    // HasPicture stays set only while there is a picture to write.
    if (Picture.Empty())
        SetFlag(AlbumFlags::HasPicture, false);
    stream.WriteInt32(StoredID);
    stream.WriteInt32(Flags & ~(AlbumFlags::Modified | AlbumFlags::Partial));
    stream.WriteInt32(ID);
    stream.WriteInt32(DiscID);
    stream.WriteWord(Year);
    stream.WriteWord(TotalTime);
    stream.WriteInt32(GenreID);
    stream.WriteWord(TrackCount);
    stream.WriteByte(Rate);
    stream.WriteByte(Revision);
    stream.WriteInt32(ArtistID);
    if (HasFlag(AlbumFlags::HasTOC)) {
        // Always exactly TrackCount + 1 entries, so that the record stays readable even when
        // the table and the track count disagree.
        for (std::size_t i = 0; i <= TrackCount; ++i)
            stream.WriteInt32(i < TOC.size() ? TOC[i] : 0);
    }
    stream.WriteText(Title);
    stream.WriteText(ExtendedData);
    // Tracks and picture are written only under their flags, just as LoadFromStream reads them.
    if (HasFlag(AlbumFlags::HasTracks))
        Tracks.SaveToStream(stream);
    if (HasFlag(AlbumFlags::HasPicture))
        Picture.SaveToStream(stream);
}

int TAlbumEntry::RemovePicture(std::int32_t mask) {
    // Clears only the flag: the bytes stay in Picture, but SaveToStream no longer writes them.
    // Returns the number of changes, as FixReferences does.
    if ((mask & 1) && HasFlag(AlbumFlags::HasPicture)) {
        SetFlag(AlbumFlags::HasPicture, false);
        SetModified();
        return 1;
    }
    return 0;
}

int TAlbumEntry::FixReferences(std::int32_t mask, const TBands& bands,
                               const TMusicCategories& genres) {
    int total = 0;
    // Bit 1 checks artists, on the album and on each track, and bit 2 checks the genre. Each reset
    // counts one, and any reset marks the album Modified.
    if ((mask & 1) && ArtistID != -1 && !bands.FindByID(ArtistID)) {
        ArtistID = -1;
        ++total;
    }
    if ((mask & 2) && GenreID != -1 && !genres.FindByID(GenreID)) {
        GenreID = -1;
        ++total;
    }
    total += Tracks.FixReferences(mask, bands);
    if (total > 0)
        SetModified();
    return total;
}

int TAlbumEntry::CountReferences(std::int32_t mask, std::int32_t artistID,
                                 std::int32_t genreID) const {
    int total = 0;
    // Counts each matching reference: the album artist, the genre and every track artist. A value
    // of -1 never counts, even when it is the one asked for.
    if ((mask & 1) && ArtistID != -1 && ArtistID == artistID)
        ++total;
    if ((mask & 2) && GenreID != -1 && GenreID == genreID)
        ++total;
    if (mask & 1)
        for (int n = 1; n <= Tracks.Count(); ++n) {
            const auto id = Tracks.Track(n).ArtistID;
            if (id != -1 && id == artistID)
                ++total;
        }
    return total;
}

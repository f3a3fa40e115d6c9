/*
 * Tests the binary record form of an album and its parts: the fixed header, table of contents,
 * texts, tracks, play order and picture. Most tests build the expected bytes by hand with TBytes,
 * compare them with what SaveToStream writes, then load them back and compare fields with
 * ExpectSameAlbum. Other tests cover partial reads, truncated or impossible input, the bitmap and
 * line-list wrappers, play-order editing and navigation, track time sums, and packed minute:second
 * values.
 */
#include "albumdb/support/AlbumTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Takes a non-const album because saving changes it; later tests show the Modified flag and a
// HasPicture flag without a picture being cleared by the save.
std::string Save(TAlbumEntry& album) {
    TMemoryStream stream;
    album.SaveToStream(stream);
    return stream.Data();
}

// With full false the loader reads a partial record that skips the picture and table of contents
// (see PartialReadSkipsPictureAndTocAndNeverWrites).
TAlbumEntry Load(const std::string& bytes, bool full = true) {
    TMemoryStream stream(bytes);
    TAlbumEntry album;
    album.LoadFromStream(stream, full);
    return album;
}

// The fixed 32 bytes of a record, as hand-made expectation.
TBytes FixedPart(std::int32_t flags, std::uint16_t trackCount) {
    // Sizes add up to 32: four 4-byte ints (16), two words (20), genre (24), track count (26),
    // rate and revision bytes (28), artist (32). The flags argument is the value expected on disk,
    // which can differ from the album's in-memory flags.
    TBytes b;
    b.I32(77).I32(flags).I32(1234567).I32(std::int32_t(0xB40C2A0Cu)).W(1999).W(PackMinSec(41, 5));
    b.I32(50).W(trackCount).B(80).B(2).I32(51);
    return b;
}

// Each value here matches its slot in FixedPart, so FixedPart plus the two texts is this album's
// bare record; the CRLF in ExtendedData checks that line breaks survive a round trip.
TAlbumEntry FixtureAlbum() {
    TAlbumEntry album;
    album.StoredID = 77;
    album.ID = 1234567;
    album.DiscID = std::int32_t(0xB40C2A0Cu);
    album.Year = 1999;
    album.TotalTime = PackMinSec(41, 5);
    album.GenreID = 50;
    album.Rate = 80;
    album.Revision = 2;
    album.ArtistID = 51;
    album.Title = "Blue";
    album.ExtendedData = "a\r\nb";
    return album;
}

} // namespace

TEST(AlbumRecord, NewAlbumDefaults) {
    TAlbumEntry album;
    EXPECT_EQ(album.GenreID, -1);
    EXPECT_EQ(album.ArtistID, -1);
    EXPECT_EQ(album.Revision, 255);
    EXPECT_EQ(album.Flags, 0);
    EXPECT_TRUE(album.TOC.empty());
    EXPECT_TRUE(album.Picture.Empty());
    EXPECT_EQ(album.Tracks.PlayOrder.Flags, PlayOrderFlags::Wrap);
    EXPECT_EQ(album.Tracks.PlayOrder.Current, 1);
    EXPECT_EQ(TTrackEntry().ArtistID, -1);
}

TEST(AlbumRecord, BareRecordIsFixedPartAndTwoTexts) {
    TAlbumEntry album = FixtureAlbum();
    // Only bit 64 reaches the disk: the Modified bit is dropped on save and the in-memory flag is
    // cleared too.
    album.Flags = AlbumFlags::Modified | 64; // an unknown bit is carried through
    const std::string expected = FixedPart(64, 0).Text("Blue").Text("a\r\nb").Str();
    EXPECT_EQ(Save(album), expected);
    // 32 fixed bytes, then "Blue" as a 4-byte length plus 4 bytes (8), then "a\r\nb" as a 4-byte
    // length plus 4 bytes.
    EXPECT_EQ(expected.size(), 32u + 8u + 4u + 4u);
    EXPECT_FALSE(album.IsModified());
    ExpectSameAlbum(album, Load(expected));
}

TEST(AlbumRecord, FullRecordLayout) {
    TAlbumEntry album = FixtureAlbum();
    album.TrackCount = 2;
    album.Flags = AlbumFlags::HasTOC | AlbumFlags::HasTracks | AlbumFlags::HasPicture;
    album.TOC = {150, 20000, 600};
    auto& t1 = album.Tracks.Add();
    t1.Flags = TrackFlags::Selected;
    t1.Length = PackMinSec(4, 30);
    t1.Number = 1;
    t1.Title = "One";
    t1.ArtistID = 52;
    auto& t2 = album.Tracks.Add();
    t2.Length = PackMinSec(2, 1);
    t2.Number = 2;
    t2.Title = "Two";
    t2.ExtendedData = "x";
    album.Tracks.PlayOrder.Items = "2,1";
    album.Tracks.PlayOrder.Flags = 0;
    album.Tracks.PlayOrder.Current = 2; // not stored
    const std::string bmp = MakeBitmap(2, 2);
    album.Picture.Assign(bmp);

    // The table of contents comes right after the fixed part and before the texts; with TrackCount
    // 2 it holds three entries, one more than the track count.
    TBytes b = FixedPart(AlbumFlags::HasTOC | AlbumFlags::HasTracks | AlbumFlags::HasPicture, 2);
    b.I32(150).I32(20000).I32(600);
    b.Text("Blue").Text("a\r\nb");
    // Each track is flags, packed length, number, title, artist and extended text; a track with no
    // artist stores -1, and an empty text is still written as a zero length.
    b.I32(2);
    b.I32(1).W(PackMinSec(4, 30)).W(1).Text("One").I32(52).Text("");
    b.I32(0).W(PackMinSec(2, 1)).W(2).Text("Two").I32(-1).Text("x");
    // The play order stores only its flags and item text, then the picture follows as a
    // size-prefixed raw file.
    b.I32(0).Text("2,1");
    b.I32(std::int32_t(bmp.size())).Raw(bmp);
    EXPECT_EQ(Save(album), b.Str());

    const TAlbumEntry loaded = Load(b.Str());
    ExpectSameAlbum(album, loaded);
    // Current is not stored, so the loaded play order falls back to its default of 1.
    EXPECT_EQ(loaded.Tracks.PlayOrder.Current, 1);
}

// Twelve tracks give a table of TrackCount + 1 = 13 four-byte entries, 52 bytes.
TEST(AlbumRecord, TwelveTrackTableOfContentsAdds52Bytes) {
    TAlbumEntry album = MakeAlbum(5, 12);
    album.Flags = AlbumFlags::HasTOC;
    const auto with = Save(album).size();
    album.Flags = 0;
    EXPECT_EQ(with - Save(album).size(), 52u);
}

TEST(AlbumRecord, TableOfContentsAlwaysMatchesTrackCount) {
    TAlbumEntry album = MakeAlbum(5, 3);
    // The saver writes TrackCount + 1 entries whatever the vector holds, so the reader stays
    // aligned and reads four entries and the right title.
    album.TOC.resize(1); // disagrees with TrackCount 3
    const TAlbumEntry loaded = Load(Save(album));
    EXPECT_EQ(loaded.TOC.size(), 4u);
    EXPECT_EQ(loaded.Title, album.Title);
}

// A HasPicture flag with no picture writes neither the bit nor a size, and saving clears the flag
// on the album itself.
TEST(AlbumRecord, EmptyPictureIsWrittenWithoutFlagAndSize) {
    TAlbumEntry album = FixtureAlbum();
    album.Flags = AlbumFlags::HasPicture;
    EXPECT_EQ(Save(album), FixedPart(0, 0).Text("Blue").Text("a\r\nb").Str());
    EXPECT_FALSE(album.HasFlag(AlbumFlags::HasPicture));
}

// "NEXT" stands in for a following record; a partial read must stop exactly at its start even
// though the picture and table of contents were skipped.
TEST(AlbumRecord, PartialReadSkipsPictureAndTocAndNeverWrites) {
    TAlbumEntry album = MakeAlbum(9, 4);
    album.Picture.Assign(MakeBitmap(3, 3));
    album.Flags |= AlbumFlags::HasPicture;
    const std::string bytes = Save(album) + "NEXT";
    TMemoryStream stream(bytes);
    TAlbumEntry partial;
    partial.LoadFromStream(stream, false);
    EXPECT_EQ(stream.Position(), std::int64_t(bytes.size() - 4)); // positioned on the next
    EXPECT_TRUE(partial.IsPartial());
    EXPECT_FALSE(partial.HasFlag(AlbumFlags::HasPicture));
    EXPECT_FALSE(partial.HasFlag(AlbumFlags::HasTOC));
    EXPECT_TRUE(partial.TOC.empty());
    EXPECT_TRUE(partial.Picture.Empty());
    EXPECT_EQ(partial.Tracks.Count(), 4);
    EXPECT_EQ(partial.Title, album.Title);
    // A partially read album refuses to write, since it lacks the skipped parts.
    EXPECT_EQ(Save(partial), "");
}

// Because the size prefix is read first, a picture whose bytes fail the format check can be
// skipped in full: the album keeps its tracks, loses only the picture and flag, and the stream
// ends just before "rest".
TEST(AlbumRecord, PictureThatIsNotABitmapOnlyLosesItsFlag) {
    TAlbumEntry album = MakeAlbum(3, 2);
    album.Flags |= AlbumFlags::HasPicture;
    album.Picture.Assign(MakeBitmap(1, 1));
    std::string bytes = Save(album);
    const std::size_t pictureAt = bytes.size() - album.Picture.Data().size();
    bytes[pictureAt] = 'X'; // "XM": not a BMP file any more
    bytes += "rest";
    TMemoryStream stream(bytes);
    TAlbumEntry loaded;
    loaded.LoadFromStream(stream, true);
    EXPECT_FALSE(loaded.HasFlag(AlbumFlags::HasPicture));
    EXPECT_TRUE(loaded.Picture.Empty());
    EXPECT_EQ(loaded.Tracks.Count(), 2);
    EXPECT_EQ(stream.Position(), std::int64_t(bytes.size() - 4));
}

// Every prefix shorter than the whole record, including the empty one, must raise EReadError
// rather than return a half-filled album.
TEST(AlbumRecord, EveryTruncationRaisesReadError) {
    TAlbumEntry album = MakeAlbum(3, 3);
    album.Flags |= AlbumFlags::HasPicture;
    album.Picture.Assign(MakeBitmap(2, 1));
    const std::string bytes = Save(album);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        TMemoryStream stream(bytes.substr(0, n));
        TAlbumEntry loaded;
        EXPECT_THROW(loaded.LoadFromStream(stream, true), EReadError) << "cut at " << n;
    }
}

// Each case claims a text, track count, picture or table larger than the bytes that follow (65535
// tracks need 65536 four-byte entries but only 100 bytes remain), so the loader must reject it
// before sizing anything by it.
TEST(AlbumRecord, ImpossibleLengthsFailWithoutAllocating) {
    struct TCase {
        const char* name;
        std::string bytes;
    };
    const TCase cases[] = {
        {"title length", FixedPart(0, 0).I32(-16).Str()},
        {"track count",
         FixedPart(AlbumFlags::HasTracks, 0).Text("").Text("").I32(0x7FFFFFF0).Str()},
        {"negative track count",
         FixedPart(AlbumFlags::HasTracks, 0).Text("").Text("").I32(-1).Str()},
        {"picture size", FixedPart(AlbumFlags::HasPicture, 0)
                             .Text("")
                             .Text("")
                             .I32(std::int32_t(0xFFFFFFF0u))
                             .Str()},
        {"table of contents", FixedPart(AlbumFlags::HasTOC, 65535).Str() + std::string(100, '\0')},
    };
    for (const auto& c : cases) {
        TMemoryStream stream(c.bytes);
        TAlbumEntry album;
        EXPECT_THROW(album.LoadFromStream(stream, true), EReadError) << c.name;
    }
}

// Changing a track of the copy must leave the original's tracks unchanged, so Tracks is not shared
// between copies.
TEST(AlbumRecord, CopiesAreDeep) {
    TAlbumEntry album = MakeAlbum(1, 2);
    TAlbumEntry copy = album;
    copy.Tracks.Track(1).Title = "changed";
    EXPECT_EQ(album.Tracks.Track(1).Title, "Track 1");
}

// Assign checks the data as a bitmap file and reads width and height from it; a bare signature,
// another format's signature, a truncated header and a header with a bad field all raise
// EInvalidGraphic.
TEST(SizedBitmap, AcceptsOnlyBitmapFiles) {
    TSizedBitmap picture;
    picture.Assign(MakeBitmap(5, 3));
    EXPECT_EQ(picture.Width(), 5);
    EXPECT_EQ(picture.Height(), 3);
    const std::string good = MakeBitmap(1, 1);
    const std::string cases[] = {
        "BM",
        "GIF89a" + std::string(60, '\0'),
        good.substr(0, 30),
        "BM" + good.substr(2, 12) + TBytes().I32(99).Str() + std::string(40, '\0'),
    };
    for (const auto& bytes : cases)
        EXPECT_THROW(picture.Assign(bytes), EInvalidGraphic);
    // An empty string clears the picture instead of throwing.
    picture.Assign("");
    EXPECT_TRUE(picture.Empty());
}

// The sized form is a 4-byte length followed by the raw file; an empty picture writes only a zero
// length.
TEST(SizedBitmap, SizedForm) {
    TSizedBitmap picture;
    picture.Assign(MakeBitmap(1, 1));
    TMemoryStream stream;
    picture.SaveToStream(stream);
    EXPECT_EQ(stream.Data(),
              TBytes().I32(std::int32_t(picture.Data().size())).Raw(picture.Data()).Str());
    TSizedBitmap empty;
    TMemoryStream s2;
    empty.SaveToStream(s2);
    EXPECT_EQ(s2.Data(), std::string(4, '\0'));
}

// Loading replaces the previous contents ("old" disappears). CR, LF and CRLF each end a line, a
// trailing break adds no empty line, and two breaks in a row keep an empty line.
TEST(SizedStringList, SplitsAtEveryLineBreakAndWritesCrLf) {
    const struct {
        std::string text;
        TStringList lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        TSizedStringList list;
        list.push_back("old");
        TMemoryStream stream(TBytes().Text(c.text).Str());
        list.LoadFromStream(stream);
        EXPECT_EQ(static_cast<const TStringList&>(list), c.lines) << c.text;
    }
    TSizedStringList list;
    // On save every line, the last included, ends with CRLF, whatever break the text used.
    list.SetText("x||http://a\ny");
    TMemoryStream out;
    list.SaveToStream(out);
    EXPECT_EQ(out.Data(), TBytes().Text("x||http://a\r\ny\r\n").Str());
}

// Positions are 1-based. Add skips tracks already present; Insert appends at Count + 1, ignores
// positions beyond that and ignores tracks already present; Delete and Exchange take positions,
// Remove and ExchangeTracks take track numbers; Sort compares numbers, not text.
TEST(PlayOrder, Operations) {
    const struct {
        const char* start;
        std::function<void(TPlayOrder&)> op;
        const char* result;
    } cases[] = {
        {"3,1,2", [](TPlayOrder& p) { p.Add(3); }, "3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Add(4); }, "3,1,2,4"},
        {"", [](TPlayOrder& p) { p.Add(7); }, "7"},
        {"3,1,2", [](TPlayOrder& p) { p.Insert(1, 4); }, "4,3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Insert(4, 4); }, "3,1,2,4"},
        {"3,1,2", [](TPlayOrder& p) { p.Insert(5, 4); }, "3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Insert(2, 1); }, "3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Delete(3); }, "3,1"},
        {"3,1,2", [](TPlayOrder& p) { p.Delete(4); }, "3,1,2"},
        {"7", [](TPlayOrder& p) { p.Delete(1); }, ""},
        {"3,1,2", [](TPlayOrder& p) { p.Remove(1); }, "3,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Remove(9); }, "3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.SetItem(2, 5); }, "3,5,2"},
        {"3,1,2", [](TPlayOrder& p) { p.Exchange(1, 3); }, "2,1,3"},
        {"3,1,2", [](TPlayOrder& p) { p.Exchange(1, 4); }, "3,1,2"},
        {"3,1,2", [](TPlayOrder& p) { p.ExchangeTracks(3, 1); }, "1,3,2"},
        {"3,1,2", [](TPlayOrder& p) { p.ExchangeTracks(3, 9); }, "3,1,2"},
        {"10,2,33,1", [](TPlayOrder& p) { p.Sort(false); }, "1,2,10,33"},
    };
    for (const auto& c : cases) {
        TPlayOrder order;
        order.Items = c.start;
        c.op(order);
        EXPECT_EQ(order.Items, c.result) << "from " << c.start;
        // Exchanging must be reset after every operation, including those that change nothing.
        EXPECT_FALSE(order.Exchanging);
    }
}

TEST(PlayOrder, Queries) {
    TPlayOrder order;
    EXPECT_EQ(order.Count(), 0);
    // Item gives -1 on an empty order and on an empty field between commas, but clamps positions
    // outside the list: 5 gives the last entry (2), -3 the first (3).
    EXPECT_EQ(order.Item(1), -1);
    order.Items = "7";
    EXPECT_EQ(order.Count(), 1);
    EXPECT_EQ(order.Item(1), 7);
    order.Items = "3,1,2";
    EXPECT_EQ(order.Item(5), 2);
    EXPECT_EQ(order.Item(-3), 3);
    EXPECT_EQ(order.IndexOf(2), 3);
    EXPECT_EQ(order.IndexOf(9), -1);
    // The range is clamped the same way: track 1 at position 2 lies in -5..2, track 2 at position
    // 3 does not lie in 1..2.
    EXPECT_TRUE(order.ContainsInRange(1, -5, 2));
    EXPECT_FALSE(order.ContainsInRange(2, 1, 2));
    EXPECT_TRUE(order.ContainsInRange(2, 3, 99));
    order.Items = "3,,2";
    EXPECT_EQ(order.Item(2), -1);
}

// Next, Prev and Current work on positions. From the last position Next wraps to 1 under the Wrap
// flag and Prev wraps back to 3, whose track is 2; with Flags 0 Next stays at 3 and Prev at 1
// stays at 1.
TEST(PlayOrder, NextPrevAndCurrent) {
    TPlayOrder order;
    order.Items = "3,1,2";
    order.SetCurrent(3);
    EXPECT_TRUE(order.IsLast());
    EXPECT_EQ(order.Next(), 1);
    EXPECT_EQ(order.Prev(), 3);
    EXPECT_EQ(order.CurrentTrack(), 2);
    order.Flags = 0;
    EXPECT_EQ(order.Next(), 3);
    order.SetCurrent(1);
    EXPECT_EQ(order.Prev(), 1);
    order.SetCurrent(4);
    order.SetCurrent(0);
    EXPECT_EQ(order.Current, 1);
    // An empty order still answers position 1 for both directions.
    TPlayOrder empty;
    EXPECT_EQ(empty.Prev(), 1);
    EXPECT_EQ(empty.Next(), 1);
}

TEST(PlayOrder, SortKeepsCurrentTrackAndShuffleKeepsEntries) {
    TPlayOrder order;
    order.Items = "5,3,9,1";
    order.SetCurrent(3); // track 9
    // Sort(true) moves Current with its track: track 9 goes from position 3 to 4.
    order.Sort(true);
    EXPECT_EQ(order.Items, "1,3,5,9");
    EXPECT_EQ(order.CurrentTrack(), 9);

    // Tracks 1, 3, 5 and 9 are already present and Add skips them, leaving exactly 99 entries.
    for (int n = 1; n <= 99; ++n)
        order.Add(n);
    order.SetCurrent(50);
    // Shuffle resets Current to 1 and only reorders entries; sorting the result must give 1..99
    // back.
    order.Shuffle();
    EXPECT_EQ(order.Current, 1);
    ASSERT_EQ(order.Count(), 99);
    std::vector<int> items;
    for (int i = 1; i <= 99; ++i)
        items.push_back(order.Item(i));
    std::sort(items.begin(), items.end());
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(items[std::size_t(i)], i + 1);
}

TEST(PlayOrder, StreamForm) {
    TPlayOrder order;
    order.Items = "2,1";
    order.Flags = 0;
    TMemoryStream stream;
    order.SaveToStream(stream);
    EXPECT_EQ(stream.Data(), TBytes().I32(0).Text("2,1").Str());
}

// Lengths are 1:00, 0:30 and 2:00, so TotalTime is 3:30 while the play order "3,1" sums only
// tracks 3 and 1 to 3:00.
TEST(Tracks, TimesAndTrackAtTime) {
    TTracks tracks;
    const MinSec lengths[] = {PackMinSec(1, 0), PackMinSec(0, 30), PackMinSec(2, 0)};
    for (int n = 1; n <= 3; ++n) {
        auto& t = tracks.Add();
        t.Number = std::uint16_t(n);
        t.Length = lengths[n - 1];
    }
    tracks.PlayOrder.Items = "3,1";
    EXPECT_EQ(tracks.TotalTime(), PackMinSec(3, 30));
    EXPECT_EQ(tracks.PlayOrderTime(), PackMinSec(3, 0));
    EXPECT_EQ(tracks.ElapsedBeforeCurrent(), 0);
    tracks.PlayOrder.SetCurrent(2);
    // At position 2 the time before it is track 3's 2:00.
    EXPECT_EQ(tracks.ElapsedBeforeCurrent(), PackMinSec(2, 0));

    // Time is mapped along the play order: seconds 0..119 fall in track 3, 120..179 in track 1
    // with offset seconds - 120; at 180 or below 0 the result is -1 and the offset keeps its old
    // value.
    const struct {
        int seconds, track, offset;
    } cases[] = {{0, 3, 0}, {119, 3, 119}, {120, 1, 0}, {179, 1, 59}, {180, -1, 42}, {-1, -1, 42}};
    for (const auto& c : cases) {
        int offset = 42;
        EXPECT_EQ(tracks.TrackAtTime(c.seconds, offset), c.track) << c.seconds;
        EXPECT_EQ(offset, c.offset) << c.seconds;
    }
    tracks.PlayOrder.Items = "9,1"; // an entry naming no track counts as empty
    EXPECT_EQ(tracks.PlayOrderTime(), PackMinSec(1, 0));
}

TEST(Tracks, SelectionAndProgram) {
    TTracks tracks;
    for (int n = 1; n <= 4; ++n)
        tracks.Add().Number = std::uint16_t(n);
    // Selecting a track that does not exist (9) is ignored.
    tracks.SetSelected(2, true);
    tracks.SetSelected(4, true);
    tracks.SetSelected(9, true);
    EXPECT_TRUE(tracks.Selected(2));
    EXPECT_FALSE(tracks.Selected(9));
    tracks.PlayOrder.Items = "4";
    // Selected tracks not already in the play order are appended: 4 is present, so only 2 is
    // added.
    tracks.SelectedToPlayOrder();
    EXPECT_EQ(tracks.PlayOrder.Items, "4,2");
    tracks.SetSelected(2, false);
    EXPECT_FALSE(tracks.Selected(2));
    EXPECT_THROW(tracks.Track(5), std::out_of_range);
}

TEST(MinSecValues, PackAndWrap) {
    // Minutes sit above the low 8 bits: 3 * 256 + 25 = 793, which is 3 * 60 + 25 = 205 seconds.
    EXPECT_EQ(PackMinSec(3, 25), 793);
    EXPECT_EQ(MinSecToSeconds(793), 205);
    // Minutes are kept in 8 bits, so 200 + 100 minutes wraps to 300 & 255 = 44.
    EXPECT_EQ(AddMinSec(PackMinSec(200, 0), PackMinSec(100, 0)) >> 8, (300 & 255));
}

// Genres and artists lists and the index file.
#include "albumdb/support/AlbumTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Header bytes as the list and index files begin: the signature text written raw, with no length
// in front of it, then three 32-bit integers for version, next key and entry count; for genres
// that comes to 26 + 12 = 38 bytes.
std::string CategoriesHeader(std::int32_t version, std::int32_t nextID, std::int32_t count) {
    return TBytes().Raw("Tunora DB Music Categories").I32(version).I32(nextID).I32(count).Str();
}

// The bands signature has 15 characters, so this header is 15 + 12 = 27 bytes.
std::string BandsHeader(std::int32_t version, std::int32_t nextID, std::int32_t count) {
    return TBytes().Raw("Tunora DB Bands").I32(version).I32(nextID).I32(count).Str();
}

// Here the second integer is the key counter rather than a next key; the 28-character signature
// makes the header 40 bytes, and each entry after it takes 12 bytes: flags, key and offset.
std::string IndexHeader(std::int32_t version, std::int32_t counter, std::int32_t count) {
    return TBytes().Raw("Tunora DB Index File version").I32(version).I32(counter).I32(count).Str();
}

} // namespace

TEST(KeyedLists, KeysStartAt50AndNamesAreUniqueIgnoringCase) {
    TBands bands;
    ASSERT_NE(bands.AddName("Unknown"), nullptr);
    // FindByName ignores case, so "UNKNOWN" finds the entry added as "Unknown", which took the
    // first key, 50.
    EXPECT_EQ(bands.FindByName("UNKNOWN")->ID, 50);
    EXPECT_EQ(bands.AddName("Band")->ID, 51);
    auto duplicate = std::make_unique<TBandEntry>();
    duplicate->Name = "bAnD";
    // Add refuses a name that differs from "Band" only in case and returns false; the refused
    // entry uses up no key, so NextID stays at 52.
    EXPECT_FALSE(bands.Add(duplicate));
    ASSERT_NE(duplicate, nullptr); // still the caller's
    EXPECT_EQ(bands.Count(), 2);
    EXPECT_EQ(bands.NextID, 52);
    // Deleting a key the list does not hold changes nothing.
    bands.Delete(99);
    EXPECT_EQ(bands.Count(), 2);
    bands.Delete(50);
    EXPECT_EQ(bands.FindByID(50), nullptr);
    EXPECT_EQ(bands.AddName("Next")->ID, 52); // keys are never reused
    TStringList names{"first"};
    // FillNames appends after what the list already holds, in list order, so "first" stays in
    // front and the deleted "Unknown" is absent.
    bands.FillNames(names);
    EXPECT_EQ(names, (TStringList{"first", "Band", "Next"}));
}

TEST(KeyedLists, EmptyFilesAreJustTheHeader) {
    TTempDir dir;
    TMusicCategories genres;
    genres.SaveToFile(dir.File("MCAT.MCF"));
    // With no entries the file is the header alone, with the next key at its starting value 50 and
    // a count of 0.
    EXPECT_EQ(ReadFileText(dir.File("MCAT.MCF")), CategoriesHeader(DatabaseVersion, 50, 0));
    EXPECT_EQ(ReadFileText(dir.File("MCAT.MCF")).size(), 38u);
    TBands bands;
    bands.SaveToFile(dir.File("BANDS.xyz")); // the extension is always ".BND"
    EXPECT_EQ(ReadFileText(dir.File("BANDS.BND")), BandsHeader(DatabaseVersion, 50, 0));
    EXPECT_EQ(ReadFileText(dir.File("BANDS.BND")).size(), 27u);
}

TEST(KeyedLists, CategoriesFileLayoutAndRoundTrip) {
    TTempDir dir;
    // Each genre entry is its key followed by name and note as text; keys need not be contiguous
    // (50, 52), and the stored next key 53 is kept as read, which the byte-for-byte comparison of
    // the saved copy bears out.
    const std::string bytes = TBytes()
                                  .Raw(CategoriesHeader(DatabaseVersion, 53, 2))
                                  .I32(50)
                                  .Text("Rock")
                                  .Text("note kept")
                                  .I32(52)
                                  .Text("Jazz")
                                  .Text("")
                                  .Str();
    WriteFileText(dir.File("MCAT.MCF"), bytes);
    TMusicCategories genres;
    EXPECT_TRUE(genres.CheckFile(dir.File("MCAT.MCF")));
    genres.LoadFromFile(dir.File("MCAT.MCF"));
    ASSERT_EQ(genres.Count(), 2);
    EXPECT_EQ(genres.NextID, 53);
    EXPECT_EQ(genres.FindByID(50)->Note, "note kept");
    genres.SaveToFile(dir.File("COPY.MCF"));
    EXPECT_EQ(ReadFileText(dir.File("COPY.MCF")), bytes);
}

TEST(KeyedLists, BandsFileLayoutAndPairedLinksConversion) {
    TTempDir dir;
    // Each band entry is key, flags, name, then its links as one text of CRLF-ended lines; flags 0
    // marks the old form, in which a line may be a bare address.
    const std::string bytes = TBytes()
                                  .Raw(BandsHeader(DatabaseVersion, 60, 2))
                                  .I32(50)
                                  .I32(0) // an old entry: bare addresses
                                  .Text("Old")
                                  .Text("http://old.example/\r\nHome||http://home.example/\r\n")
                                  .I32(51)
                                  .I32(1)
                                  .Text("New")
                                  .Text("Site||http://new.example/\r\n")
                                  .Str();
    WriteFileText(dir.File("BANDS.BND"), bytes);
    TBands bands;
    bands.LoadFromFile(dir.File("BANDS.BND"));
    const TBandEntry* old = bands.FindByID(50);
    ASSERT_NE(old, nullptr);
    // Loading converts an old entry: a bare address becomes "address||address", a line already
    // holding "||" is kept, and the flags become PairedLinks.
    EXPECT_EQ(old->Flags, BandFlags::PairedLinks);
    EXPECT_EQ(
        static_cast<const TStringList&>(old->URLs),
        (TStringList{"http://old.example/||http://old.example/", "Home||http://home.example/"}));
    bands.SaveToFile(dir.File("BANDS.BND"));
    // Saving writes the converted form, so the old entry now carries flags 1 and paired lines,
    // while the newer entry comes back unchanged.
    const std::string expected =
        TBytes()
            .Raw(BandsHeader(DatabaseVersion, 60, 2))
            .I32(50)
            .I32(1)
            .Text("Old")
            .Text("http://old.example/||http://old.example/\r\nHome||http://home.example/\r\n")
            .I32(51)
            .I32(1)
            .Text("New")
            .Text("Site||http://new.example/\r\n")
            .Str();
    EXPECT_EQ(ReadFileText(dir.File("BANDS.BND")), expected);
}

TEST(KeyedLists, BadFilesRaiseTheirErrors) {
    TTempDir dir;
    const struct {
        const char* name;
        // The count cases claim 1000000 or 0x7FFFFFFF entries with nothing after the header, the
        // text cases give a name length of 1 << 30 with at most 8 bytes behind it, and the
        // truncated ones stop at 30 of 38 and 20 of 27 header bytes.
        std::string categories;
        std::string bands;
        // Null when the file is damaged rather than too new; then each list raises its own error
        // type with a fixed text, and only the newer version case expects the general
        // EDBAlbumError with a message.
        const char* message;
    } cases[] = {
        {"wrong header", "Tunora DB Music Categorie_" + std::string(12, '\0'),
         "Tunora DB Bandz" + std::string(12, '\0'), nullptr},
        {"newer version", CategoriesHeader(DatabaseVersion + 1, 50, 0),
         BandsHeader(DatabaseVersion + 1, 50, 0), "Invalid Version"},
        {"count past the end", CategoriesHeader(DatabaseVersion, 50, 1000000),
         BandsHeader(DatabaseVersion, 50, 0x7FFFFFFF), nullptr},
        {"text past the end",
         CategoriesHeader(DatabaseVersion, 50, 1) + TBytes().I32(50).I32(1 << 30).Str(),
         BandsHeader(DatabaseVersion, 50, 1) + TBytes().I32(50).I32(1).I32(1 << 30).Str() +
             std::string(8, 'x'),
         nullptr},
        {"truncated", CategoriesHeader(DatabaseVersion, 50, 0).substr(0, 30),
         BandsHeader(DatabaseVersion, 50, 0).substr(0, 20), nullptr},
    };
    for (const auto& c : cases) {
        WriteFileText(dir.File("L.MCF"), c.categories);
        WriteFileText(dir.File("L.BND"), c.bands);
        TMusicCategories genres;
        TBands bands;
        if (c.message) {
            try {
                genres.LoadFromFile(dir.File("L.MCF"));
                ADD_FAILURE() << c.name;
            } catch (const EDBAlbumError& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
            EXPECT_THROW(bands.LoadFromFile(dir.File("L.BND")), EDBAlbumError) << c.name;
            // A version too new to read also fails CheckFile.
            EXPECT_FALSE(genres.CheckFile(dir.File("L.MCF")));
        } else {
            try {
                genres.LoadFromFile(dir.File("L.MCF"));
                ADD_FAILURE() << c.name;
            } catch (const EMusicCategoryFileError& e) {
                EXPECT_STREQ(e.what(), "Invalid Music Categories File") << c.name;
            }
            try {
                bands.LoadFromFile(dir.File("L.BND"));
                ADD_FAILURE() << c.name;
            } catch (const EBandFileError& e) {
                EXPECT_STREQ(e.what(), "Invalid bands file") << c.name;
            }
        }
    }
    TBands bands;
    // A missing file raises EFileError, not one of the format errors.
    EXPECT_THROW(bands.LoadFromFile(dir.File("MISSING.BND")), EFileError);
}

TEST(Index, AddPutsTheNewestEntryOfAKeyFirst) {
    TIndexes index;
    index.Add(IndexFlags::InUse, 5, 100);
    index.Add(IndexFlags::InUse, 7, 200);
    index.Add(IndexFlags::InUse, 5, 300);
    ASSERT_EQ(index.Count(), 3);
    // A key added again goes in front of its older entry rather than at the end: key 5's entries
    // sit at 0 and 1 and key 7 moves to 2, so Find returns the newest, offset 300.
    EXPECT_EQ(index.Item(0).Offset, 300);
    EXPECT_EQ(index.Item(1).Offset, 100);
    EXPECT_EQ(index.Item(2).ID, 7);
    EXPECT_EQ(index.Find(5)->Offset, 300);
    // Counter counts every Add, a repeated key included.
    EXPECT_EQ(index.Counter, 3);
    index.MarkDeleted(5);
    // MarkDeleted hits the entry Find returns; once that is purged, key 5 leads to its older
    // offset 100.
    index.PurgeDeleted();
    EXPECT_EQ(index.Find(5)->Offset, 100);
    EXPECT_EQ(index.Find(6), nullptr);
}

TEST(Index, FileLayoutCounterAndDeletedEntries) {
    TTempDir dir;
    // Four entries of flags, key and offset behind a header counter of 10, with no journal point
    // after them.
    const std::string bytes = TBytes()
                                  .Raw(IndexHeader(DatabaseVersion, 10, 4))
                                  .I32(3)
                                  .I32(1)
                                  .I32(64)
                                  .I32(1)
                                  .I32(2)
                                  .I32(0)
                                  .I32(3)
                                  .I32(3)
                                  .I32(90)
                                  .I32(1)
                                  .I32(4)
                                  .I32(40)
                                  .Str();
    WriteFileText(dir.File("T.IDX"), bytes);
    TIndexes index;
    // CheckFile and LoadFromFile are given the data file's name, T.FDB, and read T.IDX beside it,
    // the only file written.
    EXPECT_TRUE(index.CheckFile(dir.File("T.FDB")));
    index.LoadFromFile(dir.File("T.FDB"));
    ASSERT_EQ(index.Count(), 4);
    // The counter read is 14, four past the 10 in the header, one for each entry loaded.
    EXPECT_EQ(index.Counter, 14);
    index.MarkDeleted(4); // the last one
    index.MarkDeleted(2);
    // Marked entries are left out of the saved file, which counts 2 and keeps the counter at 14.
    index.SaveToFile(dir.File("T.IDX"));
    // The check written after the point is the point XORed with 0x4C4E524A, so a point of 0 stores
    // the constant itself.
    EXPECT_EQ(ReadFileText(dir.File("T.IDX")), TBytes()
                                                   .Raw(IndexHeader(DatabaseVersion, 14, 2))
                                                   .I32(3)
                                                   .I32(1)
                                                   .I32(64)
                                                   .I32(3)
                                                   .I32(3)
                                                   .I32(90)
                                                   .I32(0) // the journal point, and its check
                                                   .I32(0x4C4E524A)
                                                   .Str());
}

TEST(Index, ChecksOfTheFile) {
    TTempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty index", IndexHeader(DatabaseVersion, 0, 0), true},
        {"two entries in 64 bytes", IndexHeader(DatabaseVersion, 0, 2) + std::string(24, '\0'),
         true},
        {"three entries in 64 bytes", IndexHeader(DatabaseVersion, 0, 3) + std::string(24, '\0'),
         false},
        {"older version", IndexHeader(499, 0, 0), true},
        {"newer version", IndexHeader(DatabaseVersion + 1, 0, 0), false},
        {"wrong text", "Tunora DB Index File versioN" + std::string(12, '\0'), false},
        {"negative count", IndexHeader(DatabaseVersion, 0, -1), false},
        {"truncated header", IndexHeader(DatabaseVersion, 0, 0).substr(0, 33), false},
        {"two entries and a journal point",
         IndexHeader(DatabaseVersion, 0, 2) + std::string(24, '\0') +
             TBytes().I32(100).I32(100 ^ 0x4C4E524A).Str(),
         true},
    };
    // CheckFile needs the whole header, a version no newer than DatabaseVersion, a count that is
    // not negative and room for 12 bytes per entry: two entries fill 40 + 24 = 64 bytes, three
    // would need 76; bytes beyond the entries, such as a journal point, are allowed.
    for (const auto& c : cases) {
        WriteFileText(dir.File("X.IDX"), c.bytes);
        TIndexes index;
        EXPECT_EQ(index.CheckFile(dir.File("X.IDX")), c.valid) << c.name;
        if (c.valid) {
            EXPECT_NO_THROW(index.LoadFromFile(dir.File("X.IDX"))) << c.name;
        } else if (std::string(c.name) == "newer version") {
            try {
                index.LoadFromFile(dir.File("X.IDX"));
                ADD_FAILURE();
            } catch (const EDBAlbumError& e) {
                EXPECT_STREQ(e.what(), "Invalid Version");
            }
        } else {
            EXPECT_THROW(index.LoadFromFile(dir.File("X.IDX")), EIndexFileError) << c.name;
        }
    }
}

// The journal point after the entries: read when its check holds, -1 when the file has none
// (or a damaged one); readers that know nothing of it count the entries the same.
TEST(Index, TheJournalPointFollowsTheEntries) {
    TTempDir dir;
    const std::string entries = TBytes().I32(1).I32(7).I32(64).Str();
    const struct {
        const char* name;
        std::string trailer;
        std::int32_t start;
    } cases[] = {
        {"none", "", -1},
        {"a point", TBytes().I32(4242).I32(4242 ^ 0x4C4E524A).Str(), 4242},
        {"a point whose check fails", TBytes().I32(4242).I32(4243 ^ 0x4C4E524A).Str(), -1},
        {"the start of the file", TBytes().I32(0).I32(0x4C4E524A).Str(), 0},
    };
    // Each file is one entry followed by a trailer; a point whose check fails reads as -1 just
    // like a missing one, and in every case the entry is still read.
    for (const auto& c : cases) {
        WriteFileText(dir.File("J.IDX"), IndexHeader(DatabaseVersion, 1, 1) + entries + c.trailer);
        TIndexes index;
        EXPECT_TRUE(index.CheckFile(dir.File("J.IDX"))) << c.name;
        index.LoadFromFile(dir.File("J.IDX"));
        EXPECT_EQ(index.JournalStart, c.start) << c.name;
        ASSERT_EQ(index.Count(), 1) << c.name;
        EXPECT_EQ(index.Item(0).ID, 7) << c.name;
    }
    TIndexes index;
    index.Add(IndexFlags::InUse, 7, 64);
    // A JournalStart set by hand is written on save and read back unchanged.
    index.JournalStart = 1234;
    index.SaveToFile(dir.File("J.IDX"));
    TIndexes again;
    again.LoadFromFile(dir.File("J.IDX"));
    EXPECT_EQ(again.JournalStart, 1234);
}

// Remove takes out the entry a key leads to at once; the positions close the gap when the
// list is next walked, and a key held twice leads to its other entry.
TEST(Index, RemoveTakesOutTheEntryOfAKey) {
    TIndexes index;
    for (std::int32_t id = 1; id <= 5; ++id)
        index.Add(IndexFlags::InUse, id, id * 100);
    index.Add(IndexFlags::InUse, 3, 999); // key 3 twice: the new entry first
    index.Remove(2);
    // Key 3's newest entry, offset 999, is the one taken out, so Find then leads to offset 300.
    index.Remove(3);
    index.Remove(8); // none
    EXPECT_EQ(index.Find(2), nullptr);
    ASSERT_NE(index.Find(3), nullptr);
    EXPECT_EQ(index.Find(3)->Offset, 300);
    EXPECT_EQ(index.LiveCount(), 4);
    // Count already reports 4 with no purge, and the remaining entries keep their order.
    ASSERT_EQ(index.Count(), 4);
    const std::int32_t order[] = {1, 3, 4, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(index.Item(i).ID, order[i]);
    // Key 2 is no longer held, so its new entry goes at the end.
    index.Add(IndexFlags::InUse, 2, 700);
    EXPECT_EQ(index.Item(4).ID, 2);
    EXPECT_FALSE(index.HasDuplicateKeys());
    // Keys added and taken out again many times leave the list as it was.
    for (std::int32_t id = 10; id < 20000; ++id) {
        // 19990 add-and-remove pairs; Count staying at 5 afterwards shows that removed entries do
        // not pile up in the list.
        index.Add(IndexFlags::InUse, id, 1);
        index.Remove(id);
    }
    EXPECT_EQ(index.LiveCount(), 5);
    EXPECT_EQ(index.Count(), 5);
}

TEST(Index, TheCounterStopsAtItsLargestValue) {
    TTempDir dir;
    const std::string bytes = TBytes()
                                  .Raw(IndexHeader(DatabaseVersion, INT32_MAX - 1, 2))
                                  .I32(3)
                                  .I32(1)
                                  .I32(64)
                                  .I32(3)
                                  .I32(2)
                                  .I32(90)
                                  .Str();
    WriteFileText(dir.File("T.IDX"), bytes);
    TIndexes index;
    index.LoadFromFile(dir.File("T.IDX"));
    // Loading two entries on top of INT32_MAX - 1 stops at INT32_MAX instead of wrapping.
    EXPECT_EQ(index.Counter, INT32_MAX);
    // Add still stores the entry, a second one under key 3, while the counter stays put; the saved
    // file holds all 3.
    index.Add(IndexFlags::InUse, 3, 100);
    EXPECT_EQ(index.Counter, INT32_MAX);
    index.SaveToFile(dir.File("T.IDX"));
    TIndexes again;
    again.LoadFromFile(dir.File("T.IDX"));
    EXPECT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Counter, INT32_MAX);
}

// Taking in another program's changes: base is the list both sides started from (keys 50
// "Unknown", 51 "Alpha", 52 "Beta"); each side then changes it; the merged list keeps both
// sides' changes and never drops or re-keys an entry of theirs.
TEST(KeyedLists, MergeKeepsTheChangesOfBothSides) {
    using TEdit = std::function<void(TBands&)>;
    // Each helper returns an edit to apply to one side: rename by key, add by name (taking that
    // side's NextID), or delete by key.
    const auto rename = [](std::int32_t id, const char* name) {
        return [=](TBands& list) { list.FindByID(id)->Name = name; };
    };
    const auto add = [](const char* name) { return [=](TBands& list) { list.AddName(name); }; };
    const auto remove = [](std::int32_t id) { return [=](TBands& list) { list.Delete(id); }; };
    const TEdit none = [](TBands&) {};
    const struct {
        const char* name;
        TEdit ours, theirs;
        std::vector<std::pair<std::int32_t, std::string>> merged; // in order
        std::int32_t nextID;
        // Pairs of our old key and the new key given when one of our entries had to move.
        std::vector<std::pair<std::int32_t, std::int32_t>> rekeyed;
    } cases[] = {
        {"their new entry",
         none,
         add("Gamma"),
         {{50, "Unknown"}, {51, "Alpha"}, {52, "Beta"}, {53, "Gamma"}},
         54,
         {}},
        {"both new under one key: ours moves",
         add("Ours"),
         add("Theirs"),
         {{50, "Unknown"}, {51, "Alpha"}, {52, "Beta"}, {54, "Ours"}, {53, "Theirs"}},
         55,
         {{53, 54}}},
        {"their rename",
         none,
         rename(51, "Alpha 2"),
         {{50, "Unknown"}, {51, "Alpha 2"}, {52, "Beta"}},
         53,
         {}},
        {"our rename wins over theirs",
         rename(51, "Ours"),
         rename(51, "Theirs"),
         {{50, "Unknown"}, {51, "Ours"}, {52, "Beta"}},
         53,
         {}},
        {"their delete", none, remove(52), {{50, "Unknown"}, {51, "Alpha"}}, 53, {}},
        {"our delete", remove(52), none, {{50, "Unknown"}, {51, "Alpha"}}, 53, {}},
        {"their change outlives our delete",
         remove(52),
         rename(52, "Beta 2"),
         {{50, "Unknown"}, {51, "Alpha"}, {52, "Beta 2"}},
         53,
         {}},
        {"our change outlives their delete",
         rename(52, "Beta 2"),
         remove(52),
         {{50, "Unknown"}, {51, "Alpha"}, {52, "Beta 2"}},
         53,
         {}},
    };
    for (const auto& c : cases) {
        TBands base;
        for (const char* name : {"Unknown", "Alpha", "Beta"})
            base.AddName(name);
        TBands ours, theirs;
        // Both sides start as copies of base through a save and a load; Seek(0) rewinds so the
        // load reads what the save wrote.
        for (TBands* list : {&ours, &theirs}) {
            TMemoryStream stream;
            base.SaveToStream(stream);
            stream.Seek(0);
            list->LoadFromStream(stream);
        }
        c.ours(ours);
        c.theirs(theirs);
        // MergeChanges folds theirs into ours, with base as the list both started from, and
        // returns the re-keyed pairs. When both sides add under 53, theirs keeps 53, ours moves to
        // 54 and NextID becomes 55; a rename clashing with theirs keeps ours, and a change on
        // either side outlives a delete on the other.
        const auto rekeyed = ours.MergeChanges(base, theirs);
        std::vector<std::pair<std::int32_t, std::string>> merged;
        for (int i = 0; i < ours.Count(); ++i)
            merged.emplace_back(ours.Item(i).ID, ours.Item(i).Name);
        EXPECT_EQ(merged, c.merged) << c.name;
        EXPECT_EQ(ours.NextID, c.nextID) << c.name;
        EXPECT_EQ(rekeyed, c.rekeyed) << c.name;
    }
}

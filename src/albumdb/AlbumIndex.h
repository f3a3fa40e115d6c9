// The index of the album database: for every album key, the file that holds the album's
// current record and the record's byte offset there.
#pragma once

#include "albumdb/AlbumStreams.h"
#include "albumdb/StoredText.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace IndexFlags {
constexpr std::int32_t InUse = 1;
constexpr std::int32_t InDataFile = 2; // otherwise in the update file
constexpr std::int32_t Deleted = 4;
} // namespace IndexFlags

class TIndexEntry {
public:
    std::int32_t Flags = 0;
    std::int32_t ID = 0;
    std::int32_t Offset = 0;

    bool Live() const { return (Flags & IndexFlags::InUse) && !(Flags & IndexFlags::Deleted); }
    bool InDataFile() const { return (Flags & IndexFlags::InDataFile) != 0; }
};

class TIndexes {
public:
    std::int32_t Counter = 0;
    // Format version read from the file and written to it: the version of the data file the
    // index belongs to, so that a library is wholly in one form.
    std::int32_t Version = DatabaseVersion;
    // Where in the update file the changes start that this index does not hold yet (they are
    // read from the update file's frames); -1 for an index file that does not say (written
    // before the update file held frames: it holds every change).
    std::int32_t JournalStart = -1;

    void Clear();
    int Count() const {
        Settle();
        return int(m_items.size());
    }
    TIndexEntry& Item(int i) {
        Settle();
        return *m_items.at(std::size_t(i));
    }
    const TIndexEntry& Item(int i) const {
        Settle();
        return *m_items.at(std::size_t(i));
    }
    // Entries whose key leads to them, without settling the list: the albums.
    int LiveCount() const { return int(m_first.size()); }
    // The first entry in list order with that key, whatever its flags; nullptr when none.
    TIndexEntry* Find(std::int32_t id) const;
    // Whether some key has more than one entry.
    bool HasDuplicateKeys() const { return m_first.size() + m_removed != m_items.size(); }
    // Takes ownership; an entry whose key is present goes right before the present one.
    TIndexEntry& Add(std::unique_ptr<TIndexEntry> entry);
    TIndexEntry& Add(std::int32_t flags, std::int32_t id, std::int32_t offset);
    void MarkDeleted(std::int32_t id);
    void PurgeDeleted();
    // Takes out the entry the key leads to, at once for Find and in constant time: the list
    // closes the gap when it is next walked by position.
    void Remove(std::int32_t id);

    // Header check of the index file (the extension becomes ".IDX"); raises EFileError when
    // the file cannot be opened.
    bool CheckFile(const std::string& path) const;
    void LoadFromFile(const std::string& path);
    // Purges deleted entries and replaces the file atomically.
    void SaveToFile(const std::string& path);
    void LoadFromStream(TStream& stream);
    // Writes the file image without the deleted entries. With newOffsets (one per entry, -1
    // for none) the entries given an offset are written as living in the data file there.
    void SaveToStream(TStream& stream, const std::vector<std::int32_t>* newOffsets = nullptr) const;

private:
    // Marks an entry taken out by Remove until the list is settled.
    static constexpr std::int32_t kRemoved = 0x40000000;
    void Rebuild();
    // Drops the entries taken out (the list's positions then hold every entry again).
    void Settle() const {
        if (m_removed > 0)
            Compact();
    }
    void Compact() const;
    mutable std::vector<std::unique_ptr<TIndexEntry>> m_items;
    mutable std::size_t m_removed = 0;
    std::unordered_map<std::int32_t, TIndexEntry*> m_first;
};

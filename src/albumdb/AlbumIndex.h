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

    void Clear();
    int Count() const { return int(m_items.size()); }
    TIndexEntry& Item(int i) { return *m_items.at(std::size_t(i)); }
    const TIndexEntry& Item(int i) const { return *m_items.at(std::size_t(i)); }
    // The first entry in list order with that key, whatever its flags; nullptr when none.
    TIndexEntry* Find(std::int32_t id) const;
    // Whether some key has more than one entry.
    bool HasDuplicateKeys() const { return m_first.size() != m_items.size(); }
    // Takes ownership; an entry whose key is present goes right before the present one.
    TIndexEntry& Add(std::unique_ptr<TIndexEntry> entry);
    TIndexEntry& Add(std::int32_t flags, std::int32_t id, std::int32_t offset);
    void MarkDeleted(std::int32_t id);
    void PurgeDeleted();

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
    void Rebuild();
    std::vector<std::unique_ptr<TIndexEntry>> m_items;
    std::unordered_map<std::int32_t, TIndexEntry*> m_first;
};

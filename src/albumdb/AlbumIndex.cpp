/*
 * Loads, holds and writes the album index: entries owned in list order, plus a map from each key
 * to the first entry of that key. Remove only flags an entry with kRemoved and counts it; every
 * access by position first settles the list, so positions again cover the whole list. Entries
 * flagged Deleted stay until PurgeDeleted, which SaveToFile runs before writing. On disk the index
 * is a header, the entries, and an optional trailer that carries JournalStart.
 */
#include "albumdb/AlbumIndex.h"

#include "albumdb/AlbumDBErrors.h"
#include "albumdb/CategoriesAndBands.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

constexpr std::string_view kIndexHeader = "Tunora DB Index File version";
// The header string followed by three 4-byte fields: version, counter and entry count.
constexpr std::int64_t kIndexHeaderSize = 40;
// Each entry is flags, key and offset, each as a 4-byte integer.
constexpr std::int64_t kIndexEntrySize = 12;

// The index file of path: its ".IDX" file, or path itself when it names the index a
// maintain wrote beside it (".MNI").
std::string IndexPath(const std::string& path) {
    // A ".MNI" path is used as it stands; any other path gets its extension replaced by ".IDX".
    const std::string suffix = ".MNI";
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path;
    return ChangeFileExt(path, ".IDX");
}

} // namespace

// After the entries: the update file's offset from which its frames hold changes the index
// lacks, and a check of it. Readers that know nothing of it read the entries only: the file's
// size still gives their count.
constexpr std::int64_t kTrailerSize = 8;
// The trailer's second word is its first XOR this value. A load keeps the start only when the two
// agree and the start is not negative.
constexpr std::uint32_t kTrailerCheck = 0x4C4E524A; // "JRNL"

// Counter and Version are left as they are; only the entries and JournalStart are reset.
void TIndexes::Clear() {
    m_items.clear();
    m_first.clear();
    m_removed = 0;
    JournalStart = -1;
}

// Callable from const code because the list is mutable. No map entry points to a kRemoved entry,
// because Remove has already erased it from the map.
void TIndexes::Compact() const {
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [](const auto& item) { return item->Flags & kRemoved; }),
                  m_items.end());
    m_removed = 0;
}

void TIndexes::Remove(std::int32_t id) {
    const auto it = m_first.find(id);
    if (it == m_first.end())
        return;
    // This must be worked out before the count grows. With three entries, two keys and nothing
    // removed, 2+0 != 3 shows duplicates; after ++m_removed, 2+1 == 3 would hide them.
    const bool duplicates = HasDuplicateKeys();
    it->second->Flags |= kRemoved;
    ++m_removed;
    // Another entry of the key (an index that held a key twice) is found from now on.
    if (duplicates) {
        m_first.erase(it);
        // The next entry of the key in list order that has not been taken out becomes the key's
        // entry. Its Deleted flag is not looked at.
        for (const auto& item : m_items)
            if (item->ID == id && !(item->Flags & kRemoved)) {
                m_first.emplace(id, item.get());
                break;
            }
    } else {
        m_first.erase(it);
    }
    // The list is compacted here only after many removals. With 10000 entries, 5001 must be taken
    // out first; until then Settle compacts at the next access by position.
    if (m_removed > 4096 && m_removed > m_items.size() / 2)
        Compact();
}

TIndexEntry* TIndexes::Find(std::int32_t id) const {
    const auto it = m_first.find(id);
    return it == m_first.end() ? nullptr : it->second;
}

TIndexEntry& TIndexes::Add(std::unique_ptr<TIndexEntry> entry) {
    // The counter only records how many entries were ever added; it stops at its largest
    // value instead of turning negative.
    if (Counter < INT32_MAX)
        ++Counter;
    TIndexEntry* raw = entry.get();
    // A kRemoved bit carried in from loaded flags would otherwise hide the entry from Settle.
    raw->Flags &= ~kRemoved;
    const auto it = m_first.find(raw->ID);
    if (it == m_first.end()) {
        m_items.push_back(std::move(entry));
        m_first.emplace(raw->ID, raw);
    } else {
        // Goes in just before the key's current entry and takes its place in the map, so Find
        // returns the newest entry. This is a linear search.
        const auto at = std::find_if(m_items.begin(), m_items.end(),
                                     [&](const auto& item) { return item.get() == it->second; });
        m_items.insert(at, std::move(entry));
        it->second = raw;
    }
    return *raw;
}

TIndexEntry& TIndexes::Add(std::int32_t flags, std::int32_t id, std::int32_t offset) {
    auto entry = std::make_unique<TIndexEntry>();
    entry->Flags = flags;
    entry->ID = id;
    entry->Offset = offset;
    return Add(std::move(entry));
}

void TIndexes::MarkDeleted(std::int32_t id) {
    if (TIndexEntry* entry = Find(id))
        entry->Flags |= IndexFlags::Deleted;
}

// Settled first, so the erase below works on the full list and the map holds no entry flagged
// kRemoved.
void TIndexes::PurgeDeleted() {
    Settle();
    std::vector<std::int32_t> removedKeys;
    for (const auto& item : m_items)
        if (item->Flags & IndexFlags::Deleted)
            removedKeys.push_back(item->ID);
    if (removedKeys.empty())
        return;
    m_items.erase(
        std::remove_if(m_items.begin(), m_items.end(),
                       [](const auto& item) { return item->Flags & IndexFlags::Deleted; }),
        m_items.end());
    // Past 16 keys the whole map is rebuilt rather than searched key by key.
    if (removedKeys.size() > 16) {
        Rebuild();
        return;
    }
    // Usually one entry goes: only its key needs its first entry found again.
    for (const std::int32_t id : removedKeys) {
        m_first.erase(id);
        for (const auto& item : m_items)
            if (item->ID == id) {
                m_first.emplace(id, item.get());
                break;
            }
    }
}

// The list must be settled first, so that no entry taken out by Remove gets into the map.
void TIndexes::Rebuild() {
    Settle();
    m_first.clear();
    m_first.reserve(m_items.size());
    for (const auto& item : m_items)
        m_first.emplace(item->ID, item.get()); // keeps the first one of a key
}

bool TIndexes::CheckFile(const std::string& path) const {
    TFileStream file(IndexPath(path), TFileStream::fmOpenRead);
    std::string header(kIndexHeader.size(), '\0');
    if (file.Read(header.data(), header.size()) != header.size() || header != kIndexHeader)
        return false;
    // The three 4-byte header fields must be there before they are read.
    if (file.Remaining() < 12 || file.ReadInt32() > DatabaseVersion)
        return false;
    file.ReadInt32();
    const std::int32_t count = file.ReadInt32();
    if (count < 0)
        return false;
    // The division ignores a trailer. With 100 entries the file is 40+1200+8 = 1248 bytes, and
    // (1248-40)/12 gives 100.
    return count == 0 || (file.Size() - kIndexHeaderSize) / kIndexEntrySize == count;
}

void TIndexes::LoadFromStream(TStream& stream) {
    Clear();
    std::string header(kIndexHeader.size(), '\0');
    if (stream.Read(header.data(), header.size()) != header.size() || header != kIndexHeader)
        throw EIndexFileError();
    try {
        const std::int32_t version = stream.ReadInt32();
        if (version > DatabaseVersion)
            throw EDBAlbumError(DBMessages::InvalidVersion);
        Version = version;
        Counter = stream.ReadInt32();
        const std::int32_t count = stream.ReadInt32();
        if (count < 0 ||
            (count != 0 && (stream.Size() - kIndexHeaderSize) / kIndexEntrySize != count))
            throw EIndexFileError();
        m_items.reserve(std::size_t(count));
        m_first.reserve(std::size_t(count));
        for (std::int32_t i = 0; i < count; ++i) {
            auto entry = std::make_unique<TIndexEntry>();
            entry->Flags = stream.ReadInt32();
            entry->ID = stream.ReadInt32();
            entry->Offset = stream.ReadInt32();
            // Through Add, a repeated key ends up first in the list. Entries A then B of key 5 in
            // the file become the list [B, A], and Find returns B.
            Add(std::move(entry));
        }
        // A trailer is read only when exactly its 8 bytes are left.
        if (stream.Remaining() == kTrailerSize) {
            const std::int32_t start = stream.ReadInt32();
            if (std::uint32_t(stream.ReadInt32()) == (std::uint32_t(start) ^ kTrailerCheck) &&
                start >= 0)
                JournalStart = start;
        }
    } catch (const EReadError&) {
        // Short reads turn into an index-file error.
        throw EIndexFileError();
    }
}

void TIndexes::SaveToStream(TStream& stream, const std::vector<std::int32_t>* newOffsets) const {
    Settle();
    const auto kept = std::count_if(m_items.begin(), m_items.end(), [](const auto& item) {
        return !(item->Flags & IndexFlags::Deleted);
    });
    stream.WriteBytes(std::string(kIndexHeader));
    stream.WriteInt32(Version);
    stream.WriteInt32(Counter);
    // The count leaves out Deleted entries, which are skipped below.
    stream.WriteInt32(std::int32_t(kept));
    // The entries go out in blocks rather than field by field.
    std::string block;
    block.reserve(std::min<std::size_t>(m_items.size(), 4096) * kIndexEntrySize);
    const auto put = [&](std::int32_t value) {
        const std::uint32_t v = std::uint32_t(value);
        // Little-endian, whatever the host byte order.
        const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        block.append(bytes, 4);
    };
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const TIndexEntry& item = *m_items[i];
        if (item.Flags & IndexFlags::Deleted)
            continue;
        // newOffsets is indexed by position in the settled list, Deleted entries included.
        const bool moved = newOffsets && (*newOffsets)[i] >= 0;
        put(moved ? (item.Flags | IndexFlags::InDataFile) : item.Flags);
        put(item.ID);
        put(moved ? (*newOffsets)[i] : item.Offset);
        // The block is flushed every 4096 entries, which is 49152 bytes.
        if (block.size() >= 4096 * kIndexEntrySize) {
            stream.WriteBytes(block);
            block.clear();
        }
    }
    stream.WriteBytes(block);
    // An index with no JournalStart (-1) is written with a start of 0.
    const std::int32_t start = std::max(JournalStart, 0);
    stream.WriteInt32(start);
    stream.WriteInt32(std::int32_t(std::uint32_t(start) ^ kTrailerCheck));
}

void TIndexes::LoadFromFile(const std::string& path) {
    Clear();
    TFileStream file(IndexPath(path), TFileStream::fmOpenRead);
    LoadFromStream(file);
}

void TIndexes::SaveToFile(const std::string& path) {
    PurgeDeleted();
    // The file written always has the ".IDX" extension, even when path names ".MNI".
    SaveFileAtomically(ChangeFileExt(path, ".IDX"), [&](TStream& file) { SaveToStream(file); });
}

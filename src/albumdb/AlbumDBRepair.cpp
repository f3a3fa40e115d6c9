// Recovering the index of the album database from the records themselves. Every record
// carries its album's key, so the data file and the update file say which albums the library
// holds; the index only says which copy is current, which the order of the files tells too:
// Maintain writes each album once, the newest copy first, and the update file only ever grows.
#include "albumdb/AlbumDB.h"

#include "albumdb/AlbumJournal.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {

constexpr std::size_t kOptionsAt = 24;
constexpr std::size_t kVersionAt = 28;

std::int32_t HeaderInt32(const std::string& image, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(image[at + std::size_t(i)])) << (8 * i);
    return std::int32_t(value);
}

// Fields as a disc, an editor or an import makes them: what a record found by searching a
// damaged stretch of a file must look like to be taken.
bool Plausible(const TRecordView& view) {
    return view.Flags >= 0 && view.Flags <= 0xFFFF && view.TrackCount <= 99 && view.Rate <= 100 &&
           view.StoredTracks <= 99 && view.Length > 32;
}

// The notes of the record that marks a delete in the update file; no album's notes start
// with a control character.
constexpr std::string_view kDeletionMark = "\x01Tunora: album deleted";

bool IsDeletionMark(const TRecordView& view) {
    return view.Flags == 0 && view.StoredID == view.ID && view.Title.empty() &&
           view.ExtendedData == kDeletionMark;
}

struct TFoundRecord {
    std::int32_t ID;
    std::int32_t Offset;
    bool Deleted;
};

// The records of the file at path from offset first on, in file order. A stretch where no
// record can be read (a write cut short, damaged bytes) is passed over up to the next place
// where a plausible record starts; its size is added to unreadable.
std::vector<TFoundRecord> ScanRecords(const std::string& path, std::int64_t first,
                                      std::int64_t& unreadable) {
    std::vector<TFoundRecord> found;
    // Frames of the update file count when their commit frame follows.
    std::vector<TFoundRecord> pending;
    AlbumJournal::TFrame frame;
    TFileStream file(path, TFileStream::fmOpenRead);
    const std::int64_t size = file.Size();
    TRecordView view;
    view.DeferTracks = true;
    const auto readAt = [&](std::int64_t at) {
        const std::int64_t remaining = size - at;
        std::size_t wanted = 4096;
        try {
            while (true) {
                const std::string_view bytes = file.Peek(at, wanted);
                if (view.Parse(bytes, remaining))
                    break;
                if (std::int64_t(bytes.size()) >= remaining)
                    return false;
                wanted *= 2;
            }
        } catch (const EReadError&) {
            return false;
        }
        return view.Length > 0 && view.Length <= remaining &&
               !(view.Flags & (AlbumFlags::Modified | AlbumFlags::Partial));
    };
    std::int64_t at = first;
    while (at < size) {
        if (at > INT32_MAX) { // an index offset cannot reach further
            unreadable += size - at;
            break;
        }
        if (AlbumJournal::ReadFrame(file, at, frame)) {
            if (frame.Kind == AlbumJournal::TKind::Commit) {
                found.insert(found.end(), pending.begin(), pending.end());
                pending.clear();
            } else {
                pending.push_back({frame.Key, std::int32_t(frame.PayloadAt),
                                   frame.Kind == AlbumJournal::TKind::Remove});
            }
            at = frame.End();
            continue;
        }
        if (readAt(at)) {
            found.push_back({view.ID, std::int32_t(at), IsDeletionMark(view)});
            at += view.Length;
            continue;
        }
        std::int64_t next = at + 1;
        while (next < size && !AlbumJournal::ReadFrame(file, next, frame) &&
               !(readAt(next) && Plausible(view)))
            ++next;
        unreadable += next - at;
        at = next;
    }
    return found;
}

} // namespace

void TAlbumDB::AppendDeletionMark(std::int32_t id) {
    TAlbumEntry mark;
    mark.ID = mark.StoredID = id;
    mark.ExtendedData = std::string(kDeletionMark);
    mark.Flags = 0;
    TMemoryStream record;
    mark.SaveToStream(record);
    AppendFrame(int(AlbumJournal::TKind::Remove), id, record.Data());
}

bool TAlbumDB::IsIndexDamage(const std::exception& e) {
    return dynamic_cast<const EIndexFileError*>(&e) != nullptr ||
           dynamic_cast<const EDBAlbumError_NoIndexFilePresent*>(&e) != nullptr;
}

TAlbumDB::TRebuildReport TAlbumDB::RebuildIndex() {
    if (m_opened)
        throw EDBAlbumError("The index can only be rebuilt while the library is closed");
    BeginWrite();
    struct TEnd {
        TAlbumDB& db;
        ~TEnd() { db.EndWrite(); }
    } end{*this};
    ResolveDirectory();
    RecoverInterruptedMaintain();
    const std::string dataPath = FileName(".FDB");
    if (!FileExists(dataPath))
        throw EDBAlbumError_NoDatabase();
    std::string header(DataFileHeaderSize, '\0');
    {
        TFileStream data(dataPath, TFileStream::fmOpenRead);
        if (data.Read(header.data(), header.size()) != header.size())
            throw EDBAlbumError_BadAlbumData(std::string(DBMessages::BadAlbumData) +
                                             " the data file's header is truncated");
    }
    if (HeaderInt32(header, kVersionAt) > DatabaseVersion)
        throw EDBAlbumError(DBMessages::InvalidVersion);

    TRebuildReport report;
    struct TSlot {
        std::int32_t Flags, ID, Offset;
        bool Live;
    };
    std::vector<TSlot> slots;
    std::unordered_map<std::int32_t, std::size_t> current; // key -> its slot
    // The data file holds each album once unless the index held a key twice; the first copy is
    // the one the index led to when Maintain wrote it.
    for (const auto& record : ScanRecords(dataPath, DataFileHeaderSize, report.UnreadableBytes)) {
        if (record.Deleted)
            continue; // never copied there; only damage could put one there
        if (current.count(record.ID)) {
            ++report.Superseded;
            continue;
        }
        current.emplace(record.ID, slots.size());
        slots.push_back(
            {IndexFlags::InUse | IndexFlags::InDataFile, record.ID, record.Offset, true});
    }
    // Pending changes: the update file counts only while the header says the database is
    // unclean (a clean one may keep a stale update file that Maintain already merged). A
    // stored album goes to the end of the index, as storing it did.
    const std::string updatePath = FileName(".UPD");
    if (!(HeaderInt32(header, kOptionsAt) & DBOptions::NoUpdateFile) && FileExists(updatePath)) {
        for (const auto& record : ScanRecords(updatePath, 0, report.UnreadableBytes)) {
            const auto it = current.find(record.ID);
            if (it != current.end()) {
                slots[it->second].Live = false;
                ++report.Superseded;
                if (record.Deleted)
                    current.erase(it);
            }
            if (record.Deleted)
                continue;
            current[record.ID] = slots.size();
            slots.push_back({IndexFlags::InUse, record.ID, record.Offset, true});
        }
    }
    TIndexes index;
    index.Version = HeaderInt32(header, kVersionAt); // an old-form library stays wholly old
    // The new index holds every change the update file holds.
    index.JournalStart = std::int32_t(
        std::min<std::int64_t>(std::max<std::int64_t>(FileSizeOf(updatePath), 0), INT32_MAX));
    for (const auto& slot : slots)
        if (slot.Live)
            index.Add(slot.Flags, slot.ID, slot.Offset);
    report.Albums = index.Count();

    const std::string indexPath = FileName(".IDX");
    std::string damaged;
    if (ReadWholeFile(indexPath, damaged))
        SaveFileAtomically(indexPath + ".damaged", damaged);
    index.SaveToFile(indexPath);
    return report;
}

std::string TAlbumDB::IndexProblem() {
    CheckOpened();
    std::vector<std::int32_t> ids;
    ids.reserve(std::size_t(m_indexes.Count()));
    for (int i = 0; i < m_indexes.Count(); ++i)
        if (m_indexes.Item(i).Live())
            ids.push_back(m_indexes.Item(i).ID);
    try {
        ReadHeaders(ids);
    } catch (const EDBAlbumError_BadAlbumData& e) {
        return e.what();
    }
    return {};
}

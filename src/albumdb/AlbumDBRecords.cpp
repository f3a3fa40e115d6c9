// The albums' records: reading a record where the index points, appending a changed album to
// the update file and pointing the index at it, deleting, and the albums held in memory for
// editing until they are flushed.
//
// Sections:
//   reading         bounds-checked reads of one record, copied as it is or loaded
//   storing         appending records, saving the index, adding, changing and deleting albums
//   working albums  the albums cached for editing, flushed together
#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumDBInternal.h"
#include "albumdb/AlbumJournal.h"

#include "platform/PosixFile.h"

#include <climits>

using namespace AlbumDBFile;

// ---- reading

bool TAlbumDB::AlbumExists(std::int32_t id) const {
    return m_indexes.Find(id) != nullptr;
}

EDBAlbumError_BadAlbumData TAlbumDB::BadData(const TIndexEntry& entry,
                                             const std::string& what) const {
    const char* name = entry.InDataFile() ? ".FDB" : ".UPD";
    return EDBAlbumError_BadAlbumData(
        std::string(DBMessages::BadAlbumData) + " Album " + std::to_string(entry.ID) + " in " +
        BaseFileName(FileName(name)) + " at offset " + std::to_string(entry.Offset) + ": " + what);
}

TFileStream* TAlbumDB::CheckedFileOf(const TIndexEntry& entry) const {
    TFileStream* file = entry.InDataFile() ? m_dataFile.get() : m_updateFile.get();
    if (!file)
        throw BadData(entry, "the file is not open");
    const std::int64_t first = entry.InDataFile() ? DataFileHeaderSize : 0;
    if (entry.Offset < first || entry.Offset >= file->Size())
        throw BadData(entry, "the offset lies outside the file");
    return file;
}

bool TAlbumDB::CopyRecordAsIs(const TIndexEntry& entry, TRecordView& view, TStream& out) {
    // Records are copied in file order: the file is read in large blocks, each byte once.
    constexpr std::size_t SequentialRead = 1 << 20;
    TFileStream* file = CheckedFileOf(entry);
    const std::int64_t remaining = file->Size() - entry.Offset;
    std::size_t wanted = 4096;
    try {
        std::string_view bytes;
        while (!view.Parse(bytes = file->Peek(entry.Offset, wanted, SequentialRead), remaining)) {
            // Fewer bytes than the file held when opened: it was cut short meanwhile.
            if (std::int64_t(bytes.size()) < std::min(std::int64_t(wanted), remaining))
                throw EReadError("Stream read error: unexpected end of data");
            wanted *= 2;
        }
    } catch (const EReadError& e) {
        throw BadData(entry, e.what());
    }
    if (view.ID != entry.ID)
        throw BadData(entry, "the record there belongs to album " + std::to_string(view.ID));
    // Only a record that loading and saving would give back unchanged is copied as it is.
    if (view.Flags & (AlbumFlags::Modified | AlbumFlags::Partial))
        return false;
    const std::string_view record =
        file->Peek(entry.Offset, std::size_t(view.Length), SequentialRead);
    if (std::int64_t(record.size()) != view.Length)
        return false;
    if ((view.Flags & AlbumFlags::HasPicture) &&
        !TSizedBitmap::IsBitmapHeader(record.substr(std::size_t(view.PictureAt)), view.PictureSize))
        return false;
    out.Write(record.data(), record.size());
    return true;
}

void TAlbumDB::ReadAlbumAt(const TIndexEntry& entry, TAlbumEntry& album, bool full) {
    TFileStream* file = CheckedFileOf(entry);
    const auto bad = [&](const std::string& what) { return BadData(entry, what); };
    file->Seek(entry.Offset);
    try {
        album.LoadFromStream(*file, full, TextForm());
    } catch (const EReadError& e) {
        throw bad(e.what());
    }
    if (album.ID != entry.ID)
        throw bad("the record there belongs to album " + std::to_string(album.ID));
}

std::unique_ptr<TAlbumEntry> TAlbumDB::GetAlbum(std::int32_t id, bool full) {
    CheckOpened();
    const TIndexEntry* entry = m_indexes.Find(id);
    if (!entry)
        throw EDBAlbumError_AlbumDoesntExist();
    auto album = std::make_unique<TAlbumEntry>();
    ReadAlbumAt(*entry, *album, full);
    return album;
}

std::unique_ptr<TAlbumEntry> TAlbumDB::TryGetAlbum(std::int32_t id) {
    try {
        return GetAlbum(id);
    } catch (const EDBAlbumError_AlbumDoesntExist&) {
        return nullptr;
    }
}

// ---- storing

void TAlbumDB::EnsureUpdateFile() {
    if (m_updateFile)
        return;
    // No record lives in an update file while none is open, so a leftover one is replaced:
    // removed first, since it may still be the kept file of the library's old form.
    RemoveFile(FileName(".UPD"));
    m_updateFile = std::make_unique<TFileStream>(FileName(".UPD"), TFileStream::fmCreate);
    m_updateFile->Sync();
    SyncDirectoryOf(FileName(".UPD"));
    m_committedEnd = m_journalEnd = 0;
    m_journalChanges = 0;
}

std::int32_t TAlbumDB::AppendRecord(TAlbumEntry& album) {
    const std::int32_t flags = album.Flags;
    TMemoryStream record;
    album.SaveToStream(record);
    try {
        return AppendFrame(int(AlbumJournal::TKind::Record), album.ID, record.Data());
    } catch (...) {
        album.Flags = flags;
        throw;
    }
}

void TAlbumDB::AddAlbum(TAlbumEntry& album) {
    CheckOpened();
    TWriteScope scope(*this);
    // The lists first: the album may name an artist or genre they do not hold on disk yet.
    SaveSharedLists();
    RenumberAlbum(album);
    StoreAlbum(album, false, true);
}

bool TAlbumDB::ModifyAlbum(std::int32_t id, const std::function<void(TAlbumEntry&)>& change) {
    CheckOpened();
    TWriteScope scope(*this);
    auto album = TryGetAlbum(id);
    if (!album)
        return false;
    change(*album);
    UpdateAlbum(*album);
    return true;
}

void TAlbumDB::StoreAlbum(TAlbumEntry& album, bool replace, bool commit) {
    ConvertOldForm();
    const bool replaces = replace && m_indexes.Find(album.StoredID);
    if (replaces) {
        if (album.StoredID != album.ID)
            AppendDeletionMark(album.StoredID); // the album leaves its old key
        else
            AppendFrame(int(AlbumJournal::TKind::Remove), album.StoredID, {});
    }
    const std::int32_t offset = AppendRecord(album);
    if (replaces)
        m_indexes.Remove(album.StoredID);
    m_indexes.Add(IndexFlags::InUse, album.ID, offset);
    if (commit)
        CommitChanges();
}

void TAlbumDB::UpdateAlbum(TAlbumEntry& album) {
    if (!album.IsModified())
        return;
    CheckOpened();
    TWriteScope scope(*this);
    if (!m_indexes.Find(album.StoredID))
        throw EDBAlbumError_AlbumDoesntExist();
    SaveSharedLists();
    RenumberAlbum(album);
    // One index save replaces the old entry by the new one, so that a crash leaves either.
    StoreAlbum(album, true, true);
    album.SetFlag(AlbumFlags::Modified, false);
}

void TAlbumDB::DeleteAlbum(std::int32_t id) {
    CheckOpened();
    TWriteScope scope(*this);
    if (!m_indexes.Find(id))
        throw EDBAlbumError_AlbumDoesntExist();
    ConvertOldForm();
    AppendDeletionMark(id);
    m_indexes.Remove(id);
    CommitChanges();
    // Deletes are rare: the index file takes each one at once, so that it holds even where
    // the update file is lost.
    if (!m_pendingFrames) {
        try {
            SaveIndex();
        } catch (const std::exception&) {
            // Committed all the same: the update file holds the delete.
        }
    }
}

// ---- working albums

bool TAlbumDB::CacheAlbum(std::int32_t id) {
    if (!AlbumExists(id))
        return false;
    m_cached.push_back(GetAlbum(id));
    return true;
}

void TAlbumDB::FlushCached() {
    if (!m_opened || ReadOnly)
        return;
    TWriteScope scope(*this);
    bool stored = false, currentChanged = false;
    TChangeBatch batch(*this); // the working albums commit together
    const TAlbumEntry* current = CurrentAlbumProvider ? CurrentAlbumProvider() : nullptr;
    for (auto& album : m_cached) {
        if (!album->IsModified())
            continue;
        UpdateAlbum(*album);
        stored = true;
        if (current && current->ID == album->ID)
            currentChanged = true;
    }
    batch.Commit();
    // Nothing stored, nothing to merge: pending changes of others wait for their maintain.
    if (stored && MaintainDue())
        Maintain();
    if (currentChanged && OnCurrentAlbumChanged)
        OnCurrentAlbumChanged(*this);
}

void TAlbumDB::ClearCached(bool save) {
    if (save)
        FlushCached();
    m_cached.clear();
}

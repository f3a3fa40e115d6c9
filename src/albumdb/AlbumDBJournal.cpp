// The update file as the library's journal: appending the frames of a change, committing them
// with one flush to disk, undoing a change that failed halfway, reading the committed changes
// that the index file lacks, writing the index file again in bounded steps, and telling when
// the update file has grown enough to be merged.
#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumDBInternal.h"
#include "albumdb/AlbumJournal.h"

#include <algorithm>
#include <climits>
#include <vector>

using AlbumJournal::TFrame;
using AlbumJournal::TKind;

namespace {

// The index file is written again once the changes it lacks pass a sixteenth of the library
// (at least this many): each write is paid for by as many changes as it is long, and opening
// reads at most that share of the library from the update file.
constexpr std::int64_t kJournalChangesMin = 1024;

} // namespace

void TAlbumDB::PrepareJournal() {
    EnsureUpdateFile();
    // The header says "unclean" before any frame counts.
    ChangeOptions(m_options & ~DBOptions::NoUpdateFile);
    // An index file that does not say where its changes end (or names a point past the frames
    // there are, of an update file since replaced) is written again first: otherwise readers
    // would not look for the frames.
    if (m_diskJournalStart < 0 || m_diskJournalStart > m_committedEnd)
        SaveIndex();
}

std::int32_t TAlbumDB::AppendFrame(int kind, std::int32_t key, std::string_view payload) {
    if (!m_pendingFrames)
        PrepareJournal();
    const std::int64_t at = m_journalEnd;
    if (at + AlbumJournal::kFrameHeaderSize + std::int64_t(payload.size()) > INT32_MAX)
        throw EDBAlbumError("The update file is full; maintain the database");
    const std::string frame = AlbumJournal::Frame(TKind(kind), key, payload);
    m_updateFile->Seek(at);
    m_updateFile->Write(frame.data(), frame.size());
    m_journalEnd = at + std::int64_t(frame.size());
    m_pendingFrames = true;
    return std::int32_t(at + AlbumJournal::kFrameHeaderSize);
}

void TAlbumDB::CommitChanges() {
    if (!m_pendingFrames || m_batchDepth > 0)
        return;
    AppendFrame(int(TKind::Commit), 0, {});
    m_updateFile->DataSync(); // the commit point
    m_pendingFrames = false;
    m_committedEnd = m_journalEnd;
    ++m_journalChanges;
    if (m_journalChanges > std::max<std::int64_t>(kJournalChangesMin, m_indexes.LiveCount() / 16)) {
        try {
            SaveIndex();
        } catch (const std::exception&) {
            // Committed all the same: the update file holds the changes.
        }
    }
}

void TAlbumDB::RollBackChanges() noexcept {
    m_pendingFrames = false;
    try {
        if (m_updateFile)
            m_updateFile->Truncate(m_committedEnd);
    } catch (const std::exception&) {
        // Frames without their commit frame never count; the next writer cuts them off.
    }
    m_journalEnd = m_committedEnd;
    // The index in memory holds the undone changes: read the files again.
    try {
        if (m_opened) {
            ReleaseFiles();
            OpenFiles();
        }
    } catch (const std::exception&) {
        m_changeCount = ~std::uint64_t(0); // the next change or Refresh reads them again
    }
}

void TAlbumDB::SaveIndex() {
    m_indexes.JournalStart = std::int32_t(m_committedEnd);
    m_indexes.SaveToFile(FileName(".IDX"));
    m_diskJournalStart = m_indexes.JournalStart;
    m_journalChanges = 0;
}

void TAlbumDB::ReplayJournal() {
    m_diskJournalStart = m_indexes.JournalStart;
    m_journalChanges = 0;
    const std::int64_t size = m_updateFile ? m_updateFile->Size() : 0;
    // An index that does not say holds every change (it was written after each of them).
    if (!m_updateFile || m_indexes.JournalStart < 0 || (m_options & DBOptions::NoUpdateFile)) {
        m_committedEnd = m_journalEnd = size;
        return;
    }
    // An update file shorter than the point (damaged) takes new frames at its end.
    std::int64_t at = std::min<std::int64_t>(m_indexes.JournalStart, size);
    std::int64_t committed = at;
    std::vector<TFrame> pending;
    TFrame frame;
    while (AlbumJournal::ReadFrame(*m_updateFile, at, frame)) {
        at = frame.End();
        if (frame.Kind != TKind::Commit) {
            pending.push_back(frame);
            continue;
        }
        for (const TFrame& change : pending) {
            if (change.Kind == TKind::Remove)
                m_indexes.Remove(change.Key);
            else
                m_indexes.Add(IndexFlags::InUse, change.Key, std::int32_t(change.PayloadAt));
        }
        pending.clear();
        committed = at;
        ++m_journalChanges;
    }
    m_committedEnd = m_journalEnd = committed;
}

bool TAlbumDB::MaintainIsDue() const {
    if (!m_opened || ReadOnly || !m_updateFile || (m_options & DBOptions::NoUpdateFile))
        return false;
    const std::int64_t data = m_dataFile ? m_dataFile->Size() : 0;
    return m_updateFile->Size() > std::max(MaintainDueBytes, data / 2);
}

bool TAlbumDB::MaintainIfDue() {
    // Maintain reads the files again first when another program changed them (it may have
    // maintained already, and then nothing is left to do).
    return !MaintainIsDue() || Maintain();
}

void TAlbumDB::BeginBatch() {
    BeginWrite();
    ++m_batchDepth;
}

void TAlbumDB::EndBatch(bool commit) {
    --m_batchDepth;
    if (m_batchDepth == 0 && commit) {
        try {
            CommitChanges();
        } catch (...) {
            EndWrite(); // undoes what did not commit
            throw;
        }
    }
    EndWrite();
}

TAlbumDB::TChangeBatch::TChangeBatch(TAlbumDB& db) : m_db(db) {
    m_db.CheckOpened();
    m_db.BeginBatch();
}

TAlbumDB::TChangeBatch::~TChangeBatch() {
    if (!m_open)
        return;
    --m_db.m_batchDepth;
    m_db.EndWrite(); // the changes did not commit: undone
}

void TAlbumDB::TChangeBatch::Commit() {
    if (!m_open)
        return;
    m_open = false;
    m_db.EndBatch(true);
}

// Reading many records at once: the headers of the albums a list shows, and searching, both
// parsing records in place in the files' read-ahead buffers and reading runs of records that
// lie close together in one go.
#include "albumdb/AlbumDB.h"

namespace {

// How much of a record is read at first; most records' searchable parts are shorter.
constexpr std::size_t kFirstLook = 2048;
// Records that start this close after one another are read in one go; a wider gap is a
// picture, which a search never needs.
constexpr std::int64_t kCloseGap = 8192;
constexpr std::int64_t kMaxSpan = 64 * 1024;

} // namespace

// How many bytes to read at the record of index entry i: up to the first look at the last
// record of the run of records that follow it closely in the same file, in index order.
std::size_t TAlbumDB::ReadSpan(int i, const TIndexEntry& entry) const {
    const std::int64_t start = entry.Offset;
    std::int64_t last = start;
    for (int j = i + 1; j < m_indexes.Count(); ++j) {
        const TIndexEntry& next = m_indexes.Item(j);
        if (next.InDataFile() != entry.InDataFile() || next.Offset <= last ||
            next.Offset - last > kCloseGap ||
            next.Offset + std::int64_t(kFirstLook) - start > kMaxSpan)
            break;
        last = next.Offset;
    }
    return std::size_t(last - start) + kFirstLook;
}

std::vector<TAlbumHeader> TAlbumDB::ReadHeaders(const std::vector<std::int32_t>& ids,
                                                const TProgressEvent& progress) {
    CheckOpened();
    std::vector<TAlbumHeader> headers;
    headers.reserve(ids.size());
    const int total = int(ids.size());
    TRecordView view;
    // Keys listed in index order (the usual case: the whole library) read runs of records that
    // follow one another closely in one go, as a search does; any other key reads its own.
    int next = 0;
    for (int k = 0; k < total; ++k) {
        if (progress && k % 4096 == 0)
            progress(*this, k, total);
        const TIndexEntry* entry = m_indexes.Find(ids[std::size_t(k)]);
        if (!entry)
            continue;
        std::size_t span = kFirstLook;
        if (next < m_indexes.Count() && &m_indexes.Item(next) == entry)
            span = ReadSpan(next++, *entry);
        TFileStream* file = CheckedFileOf(*entry);
        try {
            const std::int64_t remaining = file->Size() - entry->Offset;
            std::string_view bytes = file->Buffered(entry->Offset);
            std::size_t wanted = 0;
            while (bytes.empty() || !view.Parse(bytes, remaining, false)) {
                const bool first = wanted == 0;
                wanted = std::max(wanted * 2, std::max(bytes.size() + 1, kFirstLook));
                bytes = file->Peek(entry->Offset, wanted, first ? span : 0);
                if (std::int64_t(bytes.size()) < std::min(std::int64_t(wanted), remaining))
                    throw EReadError("Stream read error: unexpected end of data");
            }
        } catch (const EReadError& e) {
            throw BadData(*entry, e.what());
        }
        if (view.ID != entry->ID)
            throw BadData(*entry, "the record there belongs to album " + std::to_string(view.ID));
        headers.push_back(
            {view.ID, StoredToText(view.Title, TextForm()), view.ArtistID, view.GenreID});
    }
    if (progress)
        progress(*this, total, total);
    return headers;
}

void TAlbumDB::Search(std::int32_t mask, std::int32_t op, std::vector<std::int32_t>& results,
                      const TMatchFlags& flags, const TSearchParameters& parameters) {
    results.clear();
    CheckOpened();
    // Records are matched in place, in the mapped data file or the update file's read-ahead
    // buffer: nothing is copied, pictures are never read, and tracks are looked at only when a
    // criterion needs them.
    const TSearchQuery query(mask, op, flags, parameters, TextForm());
    TRecordView view;
    view.DeferTracks = true;
    view.CheckTrackTexts = query.NeedsTrackTextsHigh();
    const bool duplicates = m_indexes.HasDuplicateKeys();
    // The data file is only ever replaced whole, never shortened: its records are parsed where
    // the system keeps its pages, mapped rather than copied.
    TFileStream* const dataFile = m_dataFile.get();
    const std::string_view mapped = dataFile ? dataFile->Mapped() : std::string_view();
    const auto inMapping = [&mapped](const TIndexEntry& entry) {
        return entry.InDataFile() && entry.Offset >= 0 && std::size_t(entry.Offset) < mapped.size();
    };
    // Records are asked for from memory a few albums ahead, so that their first bytes arrive
    // while the records before them are matched.
    constexpr int Ahead = 8;
    const auto prefetch = [&](int i) {
        if (i >= m_indexes.Count() || !inMapping(m_indexes.Item(i)))
            return;
        const std::string_view bytes = mapped.substr(std::size_t(m_indexes.Item(i).Offset));
        for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 256); at += 64)
            __builtin_prefetch(bytes.data() + at);
    };
    for (int i = 0; i < Ahead; ++i)
        prefetch(i);
    for (int i = 0; i < m_indexes.Count(); ++i) {
        prefetch(i + Ahead);
        const TIndexEntry& listed = m_indexes.Item(i);
        if (!listed.Live())
            continue;
        // An album is read where its key leads, which is the listed entry unless keys repeat.
        const TIndexEntry& entry = duplicates ? *m_indexes.Find(listed.ID) : listed;
        TFileStream* file = CheckedFileOf(entry);
        try {
            // The record is parsed where the last read left it when that holds it whole;
            // otherwise it is read, together with the records that follow it closely.
            const std::int64_t remaining = file->Size() - entry.Offset;
            std::string_view bytes = inMapping(entry) ? mapped.substr(std::size_t(entry.Offset))
                                                      : file->Buffered(entry.Offset);
            std::size_t wanted = 0;
            while (bytes.empty() || !view.Parse(bytes, remaining, query.NeedsTracks())) {
                const bool first = wanted == 0;
                wanted = std::max(wanted * 2, std::max(bytes.size() + 1, kFirstLook));
                bytes = file->Peek(entry.Offset, wanted, first ? ReadSpan(i, entry) : 0);
                if (std::int64_t(bytes.size()) < std::min(std::int64_t(wanted), remaining))
                    throw EReadError("Stream read error: unexpected end of data");
            }
        } catch (const EReadError& e) {
            throw BadData(entry, e.what());
        }
        if (view.ID != entry.ID)
            throw BadData(entry, "the record there belongs to album " + std::to_string(view.ID));
        if (query.Matches(view))
            results.push_back(entry.ID);
    }
}

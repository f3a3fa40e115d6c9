// Maintenance: rewriting the data file with the live records only, crash-safe through
// temporary files and one rename; finishing or rolling back what a killed program left; and
// the passes over the whole library that fix references, remove pictures or count references.
#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumDBInternal.h"

#include "platform/PosixFile.h"

#include <climits>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

using namespace AlbumDBFile;

// ---- rewriting the data file

void TAlbumDB::RemoveStaleTemporaries() {
    // Under the exclusive lock no other program is writing, so a temporary file of ours is
    // what a killed program left.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(Directory, error)) {
        const std::string name = item.path().filename().string();
        if (name.find(TemporaryFileMark) == std::string::npos)
            continue;
        const std::string base = name.substr(0, name.find(TemporaryFileMark));
        if (base.rfind(m_baseName + ".", 0) == 0 || base == BaseFileName(SharedGenresFileName) ||
            base == BaseFileName(SharedBandsFileName))
            RemoveFile(item.path().string());
    }
}

void TAlbumDB::RecoverInterruptedMaintain() {
    if (ReadOnly)
        return; // IndexFileName reads past what a killed maintain left
    const std::string mnt = FileName(".MNT");
    const std::string mni = FileName(".MNI");
    RemoveStaleTemporaries();
    if (FileExists(mnt)) {
        // Not committed: the old data, update and index files are intact.
        RemoveFile(mni);
        RemoveFile(mnt);
        SyncDirectoryOf(mnt);
    } else if (FileExists(mni)) {
        // Committed: the data file is the new one; its index waits beside it.
        RenameFile(mni, FileName(".IDX"));
        SyncDirectoryOf(mni);
        RemoveFile(FileName(".UPD"));
    }
}

bool TAlbumDB::MaintainDue() const {
    return TextForm() == TTextForm::Utf8 || !(m_options & DBOptions::NoUpdateFile);
}

void TAlbumDB::ConvertOldForm() {
    if (TextForm() == TTextForm::Utf8)
        return;
    if (!Maintain())
        throw EDBAlbumError(DBMessages::CouldntMaintain);
}

void TAlbumDB::KeepOldFiles() {
    for (const char* extension : {".FDB", ".IDX", ".UPD"}) {
        const std::string kept = FileName(std::string(extension) + KeptSuffix);
        RemoveFile(kept);
        // A clean library's update file, when one is left, holds nothing of it.
        if (std::string_view(extension) == ".UPD" && (m_options & DBOptions::NoUpdateFile))
            continue;
        if (FileExists(FileName(extension)))
            LinkOrCopyFile(FileName(extension), kept);
    }
    SyncDirectoryOf(FileName(".FDB"));
}

void TAlbumDB::RemoveKeptFiles() {
    std::vector<std::string> kept;
    for (const char* extension : {".FDB", ".IDX", ".UPD"})
        kept.push_back(FileName(std::string(extension) + KeptSuffix));
    for (const std::string* list : {&SharedGenresFileName, &SharedBandsFileName})
        if (!list->empty())
            kept.push_back(*list + KeptSuffix);
    for (const auto& path : kept) {
        try {
            RemoveFile(path);
        } catch (const std::exception&) {
        }
    }
}

bool TAlbumDB::Maintain() {
    CheckOpened();
    const auto report = [&](const std::string& detail) {
        if (OnMaintainError)
            OnMaintainError(DBMessages::CouldntMaintain, "Critical Error", detail);
        else
            std::cerr << "tunora: " << DBMessages::CouldntMaintain << ": " << detail << "\n";
    };
    std::optional<TWriteScope> scope;
    try {
        scope.emplace(*this);
    } catch (const std::exception& e) {
        report(e.what());
        return false;
    }
    // A library in the old form is rewritten even when clean: every record in UTF-8.
    const bool converting = TextForm() == TTextForm::Windows1252;
    if ((m_options & DBOptions::NoUpdateFile) && !converting)
        return true;
    const std::string mnt = FileName(".MNT");
    const std::string mni = FileName(".MNI");
    // The new offset of every live entry; the index itself changes only once the new data
    // file is in place.
    std::vector<std::int32_t> offsets(std::size_t(m_indexes.Count()), -1);
    const auto rollBack = [&] {
        m_indexes.Version = m_version;
        m_indexes.JournalStart = m_diskJournalStart;
        try {
            RemoveFile(mni);
            RemoveFile(mnt);
        } catch (const std::exception&) {
        }
    };
    try {
        RemoveFile(mni);
        TFileStream out(mnt, TFileStream::fmCreate);
        const std::string header =
            BuildHeader(DatabaseVersion, m_options | DBOptions::NoUpdateFile);
        out.Write(header.data(), header.size());
        constexpr std::int64_t WriteBackStep = 8 << 20;
        std::int64_t writtenBack = 0;
        TAlbumEntry album; // one object for every record keeps memory flat
        // A record is copied by its length: its tracks are checked but not taken apart.
        TRecordView view;
        view.DeferTracks = true;
        view.CheckTrackTexts = false;
        for (int i = 0; i < m_indexes.Count(); ++i) {
            const TIndexEntry& entry = m_indexes.Item(i);
            if (OnMaintainProgress)
                OnMaintainProgress(*this, i + 1, m_indexes.Count());
            if (!entry.Live())
                continue;
            const std::int64_t offset = out.Position();
            if (offset > INT32_MAX)
                throw EDBAlbumError("The data file would pass 2 GB");
            // Converting, every record is read (its texts decoded) and written anew.
            if (converting || !CopyRecordAsIs(entry, view, out)) {
                ReadAlbumAt(entry, album, true);
                album.SaveToStream(out);
            }
            offsets[std::size_t(i)] = std::int32_t(offset);
            // The disk writes what is copied while the copying goes on.
            if (out.Position() - writtenBack >= WriteBackStep) {
                out.StartWriteBack();
                writtenBack = out.Position();
            }
        }
        out.Sync();
        m_indexes.Version = DatabaseVersion;
        m_indexes.JournalStart = 0; // the next update file starts empty
        SaveFileAtomically(mni, [&](TStream& file) { m_indexes.SaveToStream(file, &offsets); });
        if (converting)
            KeepOldFiles();
    } catch (const std::exception& e) {
        rollBack();
        report(e.what());
        return false;
    }
    try {
        RenameFile(mnt, FileName(".FDB")); // the commit point
        SyncDirectoryOf(mnt);
    } catch (const std::exception& e) {
        rollBack();
        report(e.what());
        return false;
    }
    for (int i = 0; i < m_indexes.Count(); ++i)
        if (offsets[std::size_t(i)] >= 0) {
            m_indexes.Item(i).Flags |= IndexFlags::InDataFile;
            m_indexes.Item(i).Offset = offsets[std::size_t(i)];
        }
    m_indexes.PurgeDeleted();
    m_options |= DBOptions::NoUpdateFile;
    m_version = DatabaseVersion;
    FieldsToHeader();
    m_updateFile.reset();
    // Pending frames are in the new data file now.
    m_pendingFrames = false;
    m_committedEnd = m_journalEnd = m_journalChanges = 0;
    m_diskJournalStart = 0;
    try {
        m_dataFile = std::make_unique<TFileStream>(FileName(".FDB"), TFileStream::fmOpenReadWrite);
        RenameFile(mni, FileName(".IDX"));
        SyncDirectoryOf(mni);
        RemoveFile(FileName(".UPD"));
    } catch (const std::exception& e) {
        report(e.what()); // the next open finishes the step
        return false;
    }
    // The library's form before the conversion is kept until a maintain of the new form.
    if (!converting)
        RemoveKeptFiles();
    return true;
}

// ---- whole-library passes

template <class TPass> int TAlbumDB::RunStoringPass(const TProgressEvent& progress, TPass pass) {
    CheckOpened();
    TWriteScope scope(*this);
    // The keys first: storing an album moves its entry to the end of the index.
    std::vector<std::int32_t> ids;
    ids.reserve(std::size_t(m_indexes.Count()));
    for (int i = 0; i < m_indexes.Count(); ++i)
        if (m_indexes.Item(i).Live())
            ids.push_back(m_indexes.Item(i).ID);
    const int count = m_indexes.Count();
    int total = 0;
    // All albums of the pass commit at once.
    TChangeBatch batch(*this);
    try {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (auto album = TryGetAlbum(ids[i])) {
                const int n = pass(*album);
                if (n > 0)
                    StoreAlbum(*album, true, false);
                total += n;
            }
            if (progress)
                progress(*this, int(i) + 1, count);
        }
    } catch (...) {
        batch.Commit(); // albums already stored stay stored
        throw;
    }
    batch.Commit();
    if (total > 0)
        ChangeOptions(m_options & ~DBOptions::NoUpdateFile);
    return total;
}

int TAlbumDB::FixDatabase(std::int32_t mask) {
    return RunStoringPass(OnFixProgress, [&](TAlbumEntry& album) {
        return album.FixReferences(mask, *m_bands, *m_genres);
    });
}

int TAlbumDB::RemovePictures(std::int32_t mask) {
    return RunStoringPass(OnRemovePicturesProgress,
                          [&](TAlbumEntry& album) { return album.RemovePicture(mask); });
}

int TAlbumDB::CountReferences(std::int32_t mask, std::int32_t artistID, std::int32_t genreID) {
    CheckOpened();
    int total = 0;
    TAlbumEntry album;
    for (int i = 0; i < m_indexes.Count(); ++i) {
        const TIndexEntry& entry = m_indexes.Item(i);
        if (!entry.Live())
            continue;
        ReadAlbumAt(*m_indexes.Find(entry.ID), album, false);
        total += album.CountReferences(mask, artistID, genreID);
    }
    return total;
}

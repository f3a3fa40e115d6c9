// Sharing the library with other programs: the lock that every change runs under and whose
// counter tells a program that another one changed the files, and the shared genres and
// artists lists, whose changes by several programs are merged when a list is saved or read
// again. A key of this program's new entry that another program took meanwhile moves, and
// what refers to it here follows.
//
// Sections:
//   the lock        writable checks, the write scope's lock and counter, Refresh
//   shared lists    handing the lists over, loading, saving and merging their files, keys
//                   that moved
#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumDBInternal.h"

#include "platform/PosixFile.h"

#include <type_traits>

// ---- the lock

void TAlbumDB::CheckWritable() const {
    if (ReadOnly)
        throw EDBAlbumError("The library is open for reading only");
}

TFileLock& TAlbumDB::Lock() {
    // A lock file that could not be made (its folder did not exist yet) is tried again.
    if (!m_lock || !m_lock->Usable()) {
        ResolveDirectory();
        m_lock = std::make_unique<TFileLock>(FileName(".LCK"));
    }
    return *m_lock;
}

void TAlbumDB::BeginWrite() {
    CheckWritable();
    if (m_writeDepth++ > 0)
        return;
    try {
        // A termination signal waits until the change is complete.
        m_guard = std::make_unique<TTerminationGuard>();
        Lock().Lock(TFileLock::TMode::Exclusive, LockWait);
        const std::uint64_t count = m_lock->ReadCounter();
        if (count != m_changeCount) {
            RefreshSharedLists();
            if (m_opened) {
                ReleaseFiles();
                OpenFiles();
            }
        }
        // Counted before anything changes: a program killed halfway still makes the others
        // read the files again.
        m_changeCount = count + 1;
        m_lock->WriteRecord(m_changeCount);
    } catch (...) {
        m_writeDepth = 0;
        if (m_lock)
            m_lock->Unlock();
        m_guard.reset();
        throw;
    }
}

void TAlbumDB::EndWrite() {
    if (--m_writeDepth > 0)
        return;
    // A change that did not reach its commit (an exception on its way) is undone.
    m_batchDepth = 0;
    if (m_pendingFrames) {
        ++m_writeDepth;
        RollBackChanges();
        --m_writeDepth;
    }
    // A key that changed is taken by another entry from now on: only the albums stored within
    // the same change followed it.
    m_bandKeyChanges.clear();
    m_genreKeyChanges.clear();
    m_lock->Unlock();
    m_guard.reset();
}

bool TAlbumDB::Refresh() {
    if (!m_opened || m_writeDepth > 0)
        return false;
    TFileLock& lock = Lock();
    lock.Lock(TFileLock::TMode::Shared, LockWait);
    try {
        const std::uint64_t count = lock.ReadCounter();
        const bool changed = count != m_changeCount;
        if (changed) {
            RefreshSharedLists();
            ReleaseFiles();
            OpenFiles();
            m_changeCount = count;
        }
        lock.Unlock();
        return changed;
    } catch (...) {
        lock.Unlock();
        throw;
    }
}

// ---- shared lists

void TAlbumDB::SetMusicCategories(TMusicCategories* list) {
    if (m_genres && m_genres != m_ownGenres.get())
        m_genres->KeyGiver = nullptr;
    m_ownGenres.reset();
    m_genres = list;
    if (list)
        list->KeyGiver = [this](const std::function<void()>& step) {
            GiveKey(*m_genres, SharedGenresFileName, m_genresImage, m_genresDamaged, step);
        };
    m_options |= DBOptions::SharedGenres;
    FieldsToHeader();
}

void TAlbumDB::SetBands(TBands* list) {
    if (m_bands && m_bands != m_ownBands.get())
        m_bands->KeyGiver = nullptr;
    m_ownBands.reset();
    m_bands = list;
    if (list)
        list->KeyGiver = [this](const std::function<void()>& step) {
            GiveKey(*m_bands, SharedBandsFileName, m_bandsImage, m_bandsDamaged, step);
        };
    m_options |= DBOptions::SharedBands;
    FieldsToHeader();
}

namespace {

using TKeyChanges = std::vector<std::pair<std::int32_t, std::int32_t>>;

template <class TList> std::string ListImage(const TList& list) {
    TMemoryStream stream;
    list.SaveToStream(stream);
    return stream.TakeData();
}

// Loads a list from its file; returns the file's bytes as read (empty when missing).
template <class TList>
std::string LoadListFile(TList& list, const std::string& path, bool& damaged) {
    std::string bytes;
    damaged = false;
    if (ReadWholeFile(path, bytes)) {
        try {
            TMemoryStream stream(bytes);
            list.LoadFromStream(stream);
            return bytes;
        } catch (const std::exception&) {
            damaged = true;
        }
    }
    list.Clear();
    // Not a new key of the shared file: the list only stands in for a file it could not read.
    auto giver = std::move(list.KeyGiver);
    list.KeyGiver = nullptr;
    list.AddName("Unknown");
    list.KeyGiver = std::move(giver);
    return bytes;
}

// Takes into list what another program changed in its file: disk is the file's bytes now,
// image its bytes as this program last loaded or saved them. Returns the keys of this
// program's entries that had to change; throws when disk cannot be read as a list.
template <class TList>
TKeyChanges MergeListFile(TList& list, const std::string& disk, const std::string& image) {
    TList theirs, base;
    TMemoryStream stream(disk);
    theirs.LoadFromStream(stream);
    try {
        TMemoryStream before(image);
        base.LoadFromStream(before);
    } catch (const std::exception&) {
        base.Clear(); // nothing was read before: every entry counts as new on both sides
    }
    return list.MergeChanges(base, theirs);
}

// Saves list, whose serialised form is bytes, over path; image is the file's bytes as last seen.
// What another program stored there meanwhile is taken in first.
template <class TList>
TKeyChanges SaveListFile(TList& list, std::string bytes, const std::string& path,
                         std::string& image, bool& damaged) {
    TKeyChanges changes;
    std::string disk;
    if (ReadWholeFile(path, disk) && disk != image) {
        try {
            changes = MergeListFile(list, disk, image);
            bytes = ListImage(list);
            damaged = false;
        } catch (const std::exception&) {
            damaged = true;
        }
    }
    if (damaged)
        SaveFileAtomically(path + ".damaged", disk.empty() ? image : disk);
    // A list in the old form (Windows-1252) is kept beside the new one until the library's
    // next maintain.
    const std::int32_t version = ListFileVersion(disk);
    if (!damaged && version >= 0 && TextFormOf(version) == TTextForm::Windows1252)
        SaveFileAtomically(path + TAlbumDB::KeptSuffix, disk);
    SaveFileAtomically(path, bytes);
    image = std::move(bytes);
    damaged = false;
    return changes;
}

// Takes in what another program changed in the file since it was last seen; this program's
// own changes stay. An unreadable file changes nothing.
template <class TList>
TKeyChanges RefreshListFile(TList& list, const std::string& path, std::string& image) {
    std::string disk;
    if (path.empty() || !ReadWholeFile(path, disk) || disk == image)
        return {};
    try {
        TKeyChanges changes = MergeListFile(list, disk, image);
        image = std::move(disk);
        return changes;
    } catch (const std::exception&) {
        return {};
    }
}

void Renumber(std::int32_t& key, const TKeyChanges& changes) {
    for (const auto& [from, to] : changes)
        if (key == from) {
            key = to;
            return;
        }
}

} // namespace

void TAlbumDB::LoadSharedLists(bool* genresFailed, bool* bandsFailed) {
    if (m_genres && !SharedGenresFileName.empty()) {
        m_genresImage = LoadListFile(*m_genres, SharedGenresFileName, m_genresDamaged);
        if (genresFailed)
            *genresFailed = m_genresDamaged || m_genresImage.empty();
    }
    if (m_bands && !SharedBandsFileName.empty()) {
        m_bandsImage = LoadListFile(*m_bands, SharedBandsFileName, m_bandsDamaged);
        if (bandsFailed)
            *bandsFailed = m_bandsDamaged || m_bandsImage.empty();
    }
    if (ReadOnly)
        return;
    // An unreadable list is kept aside at once: the list saved later replaces it.
    const auto keepAside = [](const std::string& path, const std::string& image, bool& damaged) {
        if (damaged && WriteFileAtomically(path + ".damaged", image))
            damaged = false;
    };
    keepAside(SharedGenresFileName, m_genresImage, m_genresDamaged);
    keepAside(SharedBandsFileName, m_bandsImage, m_bandsDamaged);
}

void TAlbumDB::SaveSharedLists() {
    if (ReadOnly)
        return;
    // Each list is serialised once: what is compared is what is written.
    std::string bands = m_bands && !SharedBandsFileName.empty() ? ListImage(*m_bands) : "";
    std::string genres = m_genres && !SharedGenresFileName.empty() ? ListImage(*m_genres) : "";
    const bool bandsChanged = !bands.empty() && bands != m_bandsImage;
    const bool genresChanged = !genres.empty() && genres != m_genresImage;
    if (!genresChanged && !bandsChanged)
        return;
    TWriteScope scope(*this);
    if (bandsChanged)
        NoteKeyChanges(SaveListFile(*m_bands, std::move(bands), SharedBandsFileName, m_bandsImage,
                                    m_bandsDamaged),
                       {});
    if (genresChanged)
        NoteKeyChanges({}, SaveListFile(*m_genres, std::move(genres), SharedGenresFileName,
                                        m_genresImage, m_genresDamaged));
}

void TAlbumDB::RefreshSharedLists() {
    if (m_genres && (m_options & DBOptions::SharedGenres))
        NoteKeyChanges({}, RefreshListFile(*m_genres, SharedGenresFileName, m_genresImage));
    if (m_bands && (m_options & DBOptions::SharedBands))
        NoteKeyChanges(RefreshListFile(*m_bands, SharedBandsFileName, m_bandsImage), {});
}

template <class TList>
void TAlbumDB::GiveKey(TList& list, const std::string& path, std::string& image, bool& damaged,
                       const std::function<void()>& step) {
    if (ReadOnly || path.empty()) {
        step(); // this program never saves the list
        return;
    }
    TWriteScope scope(*this);
    TKeyChanges changes = RefreshListFile(list, path, image);
    step();
    TKeyChanges saved = SaveListFile(list, ListImage(list), path, image, damaged);
    changes.insert(changes.end(), saved.begin(), saved.end());
    if constexpr (std::is_same_v<TList, TBands>)
        NoteKeyChanges(changes, {});
    else
        NoteKeyChanges({}, changes);
}

void TAlbumDB::NoteKeyChanges(const TKeyChanges& bands, const TKeyChanges& genres) {
    if (bands.empty() && genres.empty())
        return;
    // Only entries this program had made and not yet saved change their keys (when a list
    // was changed without its key giver): what refers to them here follows.
    m_bandKeyChanges.insert(m_bandKeyChanges.end(), bands.begin(), bands.end());
    m_genreKeyChanges.insert(m_genreKeyChanges.end(), genres.begin(), genres.end());
    for (auto& album : m_cached)
        RenumberAlbum(*album);
    if (m_writeDepth == 0) {
        m_bandKeyChanges.clear();
        m_genreKeyChanges.clear();
    }
}

void TAlbumDB::RenumberAlbum(TAlbumEntry& album) const {
    Renumber(album.ArtistID, m_bandKeyChanges);
    Renumber(album.GenreID, m_genreKeyChanges);
    for (int n = 1; n <= album.Tracks.Count(); ++n)
        Renumber(album.Tracks.Track(n).ArtistID, m_bandKeyChanges);
}

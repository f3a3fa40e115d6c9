// The CD library: album records in a data file (".FDB") and an update file (".UPD"), found
// through an index (".IDX"), with the shared genres and artists lists. Records are only ever
// appended; Maintain rewrites the data file with the live records.
//
// Every change is crash-safe: its records are appended to the update file as frames that end
// with a commit frame, and the change counts once that is on disk; the index file is written
// again only now and then (when the changes it lacks grow past a share of the library) and by
// Maintain, and whoever opens the library reads the changes after the index's point from the
// update file. A batch of changes commits once. Maintain writes the new data file and its index
// to temporary files (".MNT", ".MNI") before a single rename commits them. Open finishes a
// committed Maintain or rolls back an uncommitted one, so that a process killed at any point
// leaves files that open and hold the state before or after the interrupted operation.
//
// Several programs share one library (the player, any number of tunoractl). Every change
// runs under an exclusive lock on the lock file (".LCK"), which also counts the changes: a
// program that finds the count moved since it last looked re-reads the files before it
// changes anything, so no change of another program is lost. Readers take the lock shared
// while they open the files and then read the files they opened, which later changes only
// replace, never rewrite. A database opened ReadOnly never writes any file.
#pragma once

#include "albumdb/AlbumDBErrors.h"
#include "albumdb/AlbumIndex.h"
#include "albumdb/AlbumRecord.h"
#include "albumdb/AlbumStreams.h"
#include "albumdb/CategoriesAndBands.h"
#include "platform/FileLock.h"
#include "platform/Termination.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DBOptions {
constexpr std::int32_t NameSet = 1;
constexpr std::int32_t PasswordSet = 2;
constexpr std::int32_t NoUpdateFile = 4;
constexpr std::int32_t AutoCreate = 16;
constexpr std::int32_t SharedGenres = 32;
constexpr std::int32_t SharedBands = 64;
constexpr std::int32_t MaintainOnClose = 128;
constexpr std::int32_t Default = 247;
} // namespace DBOptions

constexpr int DataFileHeaderSize = 64;

class TAlbumDB {
public:
    using TProgressEvent = std::function<void(TAlbumDB& sender, int position, int total)>;
    using TNotifyEvent = std::function<void(TAlbumDB& sender)>;
    // Shows a failed Maintain to the user: message "Couldn't maintain database", title
    // "Critical Error", an error icon; detail says what went wrong.
    using TMaintainErrorEvent = std::function<void(
        const std::string& message, const std::string& title, const std::string& detail)>;

    TAlbumDB();
    // Releases the files without writing: Close flushes and maintains.
    ~TAlbumDB();
    TAlbumDB(const TAlbumDB&) = delete;
    TAlbumDB& operator=(const TAlbumDB&) = delete;

    // ---- set-up
    std::int32_t Options() const { return m_options; }
    std::int32_t Version() const { return m_version; }
    // How the open library's files hold their texts. A library in the old form
    // (Windows-1252) is read as it is and converted to UTF-8 by its first change or
    // maintenance; its files are kept beside it, named with KeptSuffix after their
    // extension, until the next successful maintenance.
    TTextForm TextForm() const { return TextFormOf(m_version); }
    static constexpr const char* KeptSuffix = ".windows-1252";
    const std::string& BaseName() const { return m_baseName; }
    const std::string& Password() const { return m_password; } // transformed
    // Folder of the database files; empty means the data folder.
    std::string Directory;
    void SetName(const std::string& name);
    void SetPassword(const std::string& password);
    void SetOptions(std::int32_t options);
    // Uses the given list (not owned) and sets SharedGenres / SharedBands.
    void SetMusicCategories(TMusicCategories* list);
    void SetBands(TBands* list);
    TMusicCategories& MusicCategories() { return *m_genres; }
    TBands& Bands() { return *m_bands; }
    // Where the shared lists are loaded from and saved to; empty: not saved.
    std::string SharedGenresFileName;
    std::string SharedBandsFileName;
    // Loads the shared lists from their files. A missing or unreadable file gives the single
    // entry "Unknown" (and sets the list's failed flag); an unreadable one is copied aside
    // (".damaged"), since the list saved later replaces it.
    void LoadSharedLists(bool* genresFailed = nullptr, bool* bandsFailed = nullptr);
    // Saves each shared list that changed since it was loaded or saved, taking in first what
    // another program added to the file meanwhile.
    void SaveSharedLists();

    // Set before Open: the files are only read, never written, and pending changes stay
    // pending. A missing database opens as an empty library.
    bool ReadOnly = false;
    // How long a change waits for another program's change to end before it fails.
    std::chrono::milliseconds LockWait{10000};

    // ---- opening and closing
    void Open();
    // Flushes the cached albums and, with maintain, merges the update file; then releases.
    void Close(bool maintain);
    // Closes without flushing or maintaining (after a failure): the files stay as they are.
    void Release() { ReleaseFiles(); }
    // Re-reads the files when another program changed the library since this one last read
    // it; true when it did.
    bool Refresh();
    bool Opened() const { return m_opened; }
    void CreateDatabase();
    void CheckOpened() const;

    // ---- albums
    bool AlbumExists(std::int32_t id) const;
    std::unique_ptr<TAlbumEntry> GetAlbum(std::int32_t id, bool full = true);
    std::unique_ptr<TAlbumEntry> TryGetAlbum(std::int32_t id);
    void AddAlbum(TAlbumEntry& album);
    void UpdateAlbum(TAlbumEntry& album);
    void DeleteAlbum(std::int32_t id);
    // Reads the album as it is stored now, lets change edit it and stores it again when change
    // set its Modified flag, all within one change of the library, so that nothing another
    // program stored in between is lost. False (nothing called) when the album does not exist
    // (another program may have deleted it).
    bool ModifyAlbum(std::int32_t id, const std::function<void(TAlbumEntry&)>& change);
    int AlbumCount() const { return m_indexes.Count(); }
    // Many changes as one: they commit together when Commit is called, under one hold of the
    // library, so that a program killed halfway leaves none of them. Without Commit (an
    // exception on the way) they are undone. Other programs wait for the library meanwhile.
    class TChangeBatch {
    public:
        explicit TChangeBatch(TAlbumDB& db);
        ~TChangeBatch();
        TChangeBatch(const TChangeBatch&) = delete;
        TChangeBatch& operator=(const TChangeBatch&) = delete;
        void Commit();

    private:
        TAlbumDB& m_db;
        bool m_open = true;
    };
    const TIndexEntry& IndexEntry(int i) const { return m_indexes.Item(i); }
    const TIndexes& Indexes() const { return m_indexes; }
    // Merges the update file into the data file. False when it failed (reported through
    // OnMaintainError); the database then stays as it was.
    bool Maintain();
    // Maintains when it is due: the update file has grown past half the data file and past
    // MaintainDueBytes, so that superseded records take more room than merging costs. What
    // follows a single change: it is safe and seen by every program once committed to the
    // update file, and merging the whole library after each one would cost each change the
    // library's size. True when nothing was due or Maintain succeeded.
    bool MaintainIfDue();
    bool MaintainIsDue() const;
    static constexpr std::int64_t MaintainDueBytes = std::int64_t(1) << 20;

    // ---- working albums
    bool CacheAlbum(std::int32_t id);
    int CachedCount() const { return int(m_cached.size()); }
    TAlbumEntry& CachedAlbum(int i) { return *m_cached.at(std::size_t(i)); }
    void FlushCached();
    void ClearCached(bool save);

    // ---- maintenance and search
    int FixDatabase(std::int32_t mask);
    int RemovePictures(std::int32_t mask);
    // The header of each album of ids that the library holds, in the order of ids, read in
    // place from the files: neither tracks nor pictures are loaded. Keys it does not hold are
    // skipped. progress hears (position, total) every few thousand albums.
    std::vector<TAlbumHeader> ReadHeaders(const std::vector<std::int32_t>& ids,
                                          const TProgressEvent& progress = {});
    int CountReferences(std::int32_t mask, std::int32_t artistID, std::int32_t genreID);
    void Search(std::int32_t mask, std::int32_t op, std::vector<std::int32_t>& results,
                const TMatchFlags& flags, const TSearchParameters& parameters);

    TProgressEvent OnFixProgress;
    TProgressEvent OnRemovePicturesProgress;
    // Called by Maintain once per index entry it looks at (position, total).
    TProgressEvent OnMaintainProgress;
    TNotifyEvent OnCurrentAlbumChanged;
    TMaintainErrorEvent OnMaintainError;
    // The player's current album (for FlushCached); none when unset or returning nullptr.
    std::function<const TAlbumEntry*()> CurrentAlbumProvider;

    // Path of one of the database's files: Directory/BaseName + extension (".FDB", ...).
    std::string FileName(const std::string& extension) const;
    const std::string& HeaderImage() const { return m_header; }

    // ---- repairing the index
    // Whether a failed Open failed because the index cannot be read (missing, cut short, not
    // an index at all): RebuildIndex then recovers the library from its other files.
    static bool IsIndexDamage(const std::exception& e);
    struct TRebuildReport {
        int Albums = 0;                   // albums the new index holds
        int Superseded = 0;               // older copies and deleted albums left out
        std::int64_t UnreadableBytes = 0; // bytes where no record could be read
    };
    // Writes a new index from the records of the data file and, while changes are pending,
    // of the update file: an album's copy in the update file replaces its copy in the data
    // file, and a later copy an earlier one. The damaged index is kept as ".IDX.damaged".
    // Runs under the write lock on a closed database.
    TRebuildReport RebuildIndex();
    // The first live index entry that does not lead to a readable record of its album, as a
    // text; empty when every entry does (an index that reads but points wrong).
    std::string IndexProblem();

    static std::string TransformPassword(const std::string& text);
    static std::string MasterPassword();

private:
    class TWriteScope;
    // Takes the exclusive lock (nestable) and brings the object up to date with the files.
    void BeginWrite();
    void EndWrite();
    void CheckWritable() const;
    TFileLock& Lock();
    void OpenFiles();
    void ReleaseFiles();
    void RefreshSharedLists();
    using TKeyChanges = std::vector<std::pair<std::int32_t, std::int32_t>>;
    // Gives a new key in a shared list (its KeyGiver): under the exclusive lock, with the list
    // brought up to date with its file first and saved afterwards.
    template <class TList>
    void GiveKey(TList& list, const std::string& path, std::string& image, bool& damaged,
                 const std::function<void()>& step);
    // Keys of this program's unsaved entries that a merge had to change (old, new): the
    // working albums follow at once, and albums stored within the same change when stored.
    void NoteKeyChanges(const TKeyChanges& bands, const TKeyChanges& genres);
    void RenumberAlbum(TAlbumEntry& album) const;
    void RemoveStaleTemporaries();
    // Converts a library in the old form (a maintain that writes every record in UTF-8);
    // throws when that fails, so that nothing is stored in a library of mixed forms.
    void ConvertOldForm();
    // Whether closing or flushing has a maintain to run: an old-form library that is clean is
    // converted only by a change or an explicit Maintain.
    bool MaintainDue() const;
    // Links the old form's files to their kept names, before the conversion commits.
    void KeepOldFiles();
    void RemoveKeptFiles();
    std::string BuildHeader(std::int32_t version, std::int32_t options) const;
    // The index file to read: the index of a maintain that finished but was not tidied up
    // when a reader finds one, else ".IDX".
    std::string IndexFileName() const;
    void ResolveDirectory();
    void RecoverInterruptedMaintain();
    void CheckFiles();
    void ReadHeaderImage();
    void FieldsToHeader();
    void HeaderToFields();
    void WriteHeader();
    void ChangeOptions(std::int32_t options);
    void EnsureUpdateFile();
    // Appends the album's record to the update file; returns its offset.
    std::int32_t AppendRecord(TAlbumEntry& album);
    // Records in the update file that the album of key id is deleted (a frame that removes the
    // key, holding a record that RebuildIndex knows as the mark of a delete).
    void AppendDeletionMark(std::int32_t id);
    // The update file as a journal (AlbumDBJournal.cpp).
    // Appends a frame; returns where its payload starts.
    std::int32_t AppendFrame(int kind, std::int32_t key, std::string_view payload);
    // Before the first frame of a change: the update file exists, the header says unclean, and
    // the index file's journal point lies at or before the end of the committed frames.
    void PrepareJournal();
    // Commits the frames written since the last commit, unless a batch is open; writes the
    // index file again when the changes it lacks have grown past their bound.
    void CommitChanges();
    // Undoes the frames not committed: the update file is cut back and the files read again.
    void RollBackChanges() noexcept;
    // Reads the committed changes after the index's journal point into the index.
    void ReplayJournal();
    void BeginBatch();
    void EndBatch(bool commit);
    // Stores an album again: its record goes to the update file and its entry moves to the
    // end of the index. With commit the change commits (unless a batch is open).
    void StoreAlbum(TAlbumEntry& album, bool replace, bool commit);
    // Writes the index file with every committed change (none may be pending).
    void SaveIndex();
    void ReadAlbumAt(const TIndexEntry& entry, TAlbumEntry& album, bool full);
    // Writes the entry's record unchanged when loading and saving it would give the same
    // bytes; false when the album must be loaded and saved instead.
    bool CopyRecordAsIs(const TIndexEntry& entry, TRecordView& view, TStream& out);
    // The open file an entry points into, with its offset checked.
    TFileStream* CheckedFileOf(const TIndexEntry& entry) const;
    std::size_t ReadSpan(int i, const TIndexEntry& entry) const;
    EDBAlbumError_BadAlbumData BadData(const TIndexEntry& entry, const std::string& what) const;
    template <class TPass> int RunStoringPass(const TProgressEvent& progress, TPass pass);

    std::int32_t m_options = DBOptions::Default;
    std::int32_t m_version = DatabaseVersion;
    std::string m_baseName;
    std::string m_password;
    std::vector<std::unique_ptr<TAlbumEntry>> m_cached;
    TIndexes m_indexes;
    std::unique_ptr<TMusicCategories> m_ownGenres;
    std::unique_ptr<TBands> m_ownBands;
    TMusicCategories* m_genres = nullptr;
    TBands* m_bands = nullptr;
    std::string m_header;
    std::unique_ptr<TFileStream> m_dataFile;
    std::unique_ptr<TFileStream> m_updateFile;
    bool m_opened = false;

    std::unique_ptr<TFileLock> m_lock;
    std::unique_ptr<TTerminationGuard> m_guard;
    int m_writeDepth = 0;
    std::uint64_t m_changeCount = 0; // the lock file's count as this object last saw it
    // Each shared list's file image as last loaded or saved, and whether that file was
    // unreadable (it is copied aside before the first save over it).
    std::string m_genresImage, m_bandsImage;
    bool m_genresDamaged = false, m_bandsDamaged = false;
    TKeyChanges m_bandKeyChanges, m_genreKeyChanges;
    // The update file as a journal: the end of its committed frames, the end of all frames
    // written (past the committed ones while a change is under way), how many changes the
    // index file lacks, and the journal point the index file on disk holds (-1: none).
    std::int64_t m_committedEnd = 0;
    std::int64_t m_journalEnd = 0;
    std::int64_t m_journalChanges = 0;
    std::int32_t m_diskJournalStart = -1;
    bool m_pendingFrames = false;
    int m_batchDepth = 0;
};

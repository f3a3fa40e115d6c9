#include "albumdb/AlbumDB.h"

#include "platform/Paths.h"
#include "platform/PosixFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <type_traits>

namespace {

constexpr std::string_view kHeaderText = "Tunora Database";
constexpr std::size_t kOptionsAt = 24;
constexpr std::size_t kVersionAt = 28;
constexpr std::size_t kNameAt = 32;
constexpr std::size_t kNameMax = 20;
constexpr std::size_t kPasswordAt = 53;
constexpr std::size_t kPasswordMax = 10;

void PutInt32(std::string& image, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        image[at + std::size_t(i)] = char(std::uint32_t(value) >> (8 * i));
}

std::int32_t GetInt32(const std::string& image, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(image[at + std::size_t(i)])) << (8 * i);
    return std::int32_t(value);
}

void PutShortString(std::string& image, std::size_t at, std::size_t max, const std::string& text) {
    const std::size_t length = std::min(text.size(), max);
    image[at] = char(length);
    std::memset(image.data() + at + 1, 0, max);
    std::memcpy(image.data() + at + 1, text.data(), length);
}

std::string GetShortString(const std::string& image, std::size_t at, std::size_t max) {
    const std::size_t length = std::min<std::size_t>(std::uint8_t(image[at]), max);
    return image.substr(at + 1, length);
}

std::string BaseFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The built-in password accepted by every database.
constexpr const char* kMasterPasswordSource = "K7tunoRa";

} // namespace

// Every change of the files runs inside one: see BeginWrite.
class TAlbumDB::TWriteScope {
public:
    explicit TWriteScope(TAlbumDB& db) : m_db(db) { m_db.BeginWrite(); }
    ~TWriteScope() { m_db.EndWrite(); }
    TWriteScope(const TWriteScope&) = delete;
    TWriteScope& operator=(const TWriteScope&) = delete;

private:
    TAlbumDB& m_db;
};

std::string TAlbumDB::TransformPassword(const std::string& text) {
    std::string result(text);
    for (auto& c : result)
        c = char((std::uint8_t(c) + 17) % 255);
    return result;
}

std::string TAlbumDB::MasterPassword() {
    return TransformPassword(kMasterPasswordSource);
}

TAlbumDB::TAlbumDB() : m_header(DataFileHeaderSize, '\0') {
    FieldsToHeader();
}

// Only releases: every change is on disk when it returns, and flushing cached albums or
// maintaining is the owner's explicit Close.
TAlbumDB::~TAlbumDB() {
    if (m_genres && m_genres != m_ownGenres.get())
        m_genres->KeyGiver = nullptr;
    if (m_bands && m_bands != m_ownBands.get())
        m_bands->KeyGiver = nullptr;
}

// ---- set-up

void TAlbumDB::SetName(const std::string& name) {
    m_baseName = name;
    FieldsToHeader();
    if (m_opened && !ReadOnly)
        WriteHeader();
}

void TAlbumDB::SetPassword(const std::string& password) {
    m_password = TransformPassword(password);
    FieldsToHeader();
    if (m_opened && !ReadOnly)
        WriteHeader();
}

void TAlbumDB::SetOptions(std::int32_t options) {
    m_options = options;
    FieldsToHeader();
    if (m_opened && !ReadOnly)
        WriteHeader();
}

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

std::string TAlbumDB::FileName(const std::string& extension) const {
    std::string dir = Directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/" + m_baseName + extension;
}

void TAlbumDB::ResolveDirectory() {
    if (Directory.empty())
        Directory = ProgramDirectory();
}

void TAlbumDB::FieldsToHeader() {
    m_header[0] = char(kHeaderText.size());
    std::memcpy(m_header.data() + 1, kHeaderText.data(), kHeaderText.size());
    PutInt32(m_header, kOptionsAt, m_options);
    PutInt32(m_header, kVersionAt, m_version);
    PutShortString(m_header, kNameAt, kNameMax, m_baseName);
    PutShortString(m_header, kPasswordAt, kPasswordMax, m_password);
}

void TAlbumDB::HeaderToFields() {
    m_options = GetInt32(m_header, kOptionsAt);
    m_version = GetInt32(m_header, kVersionAt);
    // The file names follow the base name in use; the header keeps only its first 20
    // characters, which must not rename the files.
    const std::string name = GetShortString(m_header, kNameAt, kNameMax);
    if (!name.empty() && name != m_baseName.substr(0, kNameMax))
        m_baseName = name;
    m_password = GetShortString(m_header, kPasswordAt, kPasswordMax);
}

void TAlbumDB::WriteHeader() {
    CheckOpened();
    TWriteScope scope(*this);
    m_dataFile->Seek(0);
    m_dataFile->Write(m_header.data(), m_header.size());
    m_dataFile->Sync();
}

void TAlbumDB::ChangeOptions(std::int32_t options) {
    if (options != m_options)
        SetOptions(options);
}

void TAlbumDB::CheckOpened() const {
    if (!m_opened)
        throw EDBAlbumError_NotOpened();
}

// ---- sharing the library with other programs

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

// ---- creating, checking, opening and closing

void TAlbumDB::CreateDatabase() {
    TWriteScope scope(*this);
    const std::int32_t savedOptions = m_options;
    m_options = DBOptions::Default;
    if (m_baseName.empty())
        m_options &= ~DBOptions::NameSet;
    if (m_password.empty())
        m_options &= ~DBOptions::PasswordSet;
    m_version = DatabaseVersion;
    FieldsToHeader();
    const std::string header = m_header;
    m_options = savedOptions;
    FieldsToHeader();
    std::string dir = Directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!DirectoryExists(dir))
        CreateDirectoryOnce(dir);
    // The index first: an index without a data file still reads as "no database", which a
    // later open creates again, while a data file without an index would not open.
    TIndexes empty;
    empty.SaveToFile(FileName(".IDX"));
    SaveFileAtomically(FileName(".FDB"), header);
}

std::string TAlbumDB::IndexFileName() const {
    if (ReadOnly && !FileExists(FileName(".MNT")) && FileExists(FileName(".MNI")))
        return FileName(".MNI");
    return FileName(".IDX");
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

void TAlbumDB::ReadHeaderImage() {
    TFileStream file(FileName(".FDB"), TFileStream::fmOpenRead);
    std::string image(DataFileHeaderSize, '\0');
    if (file.Read(image.data(), image.size()) != image.size())
        throw EDBAlbumError_BadAlbumData(std::string(DBMessages::BadAlbumData) + " " +
                                         BaseFileName(FileName(".FDB")) +
                                         ": the header is truncated");
    m_header = image;
}

void TAlbumDB::CheckFiles() {
    ResolveDirectory();
    std::string dir = Directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!DirectoryExists(dir))
        throw EDBAlbumError_NoDirectory();
    RecoverInterruptedMaintain();
    if (!FileExists(FileName(".FDB")))
        throw EDBAlbumError_NoDatabase();
    ReadHeaderImage();
    const std::int32_t options = GetInt32(m_header, kOptionsAt);
    if (GetInt32(m_header, kVersionAt) > DatabaseVersion)
        throw EDBAlbumError(DBMessages::InvalidVersion);
    if (!FileExists(IndexFileName()))
        throw EDBAlbumError_NoIndexFilePresent();
    if (!m_indexes.CheckFile(IndexFileName()))
        throw EIndexFileError();
    if (!(options & DBOptions::SharedGenres)) {
        if (!FileExists(FileName(".MCF")))
            throw EDBAlbumError_NoMusicCategoriesFilePresent();
        if (!TMusicCategories().CheckFile(FileName(".MCF")))
            throw EMusicCategoryFileError();
    }
    if (!(options & DBOptions::SharedBands)) {
        if (!FileExists(FileName(".BND")))
            throw EDBAlbumError_NoBandsFilePresent();
        if (!TBands().CheckFile(FileName(".BND")))
            throw EBandFileError();
    }
    if (!(options & DBOptions::NoUpdateFile) && !FileExists(FileName(".UPD"))) {
        // Tolerated when no record lives there (a delete on a clean database leaves this).
        TIndexes index;
        index.LoadFromFile(IndexFileName());
        for (int i = 0; i < index.Count(); ++i)
            if (index.Item(i).Live() && !index.Item(i).InDataFile())
                throw EDBAlbumError_NoUpdateFilePresent();
    }
    if ((options & DBOptions::NameSet) && (options & DBOptions::PasswordSet)) {
        const std::string stored = GetShortString(m_header, kPasswordAt, kPasswordMax);
        if (stored != m_password.substr(0, kPasswordMax) && stored != MasterPassword())
            throw EDBAlbumError_InvalidPassword();
    }
}

void TAlbumDB::Open() {
    if (m_opened)
        Close(m_options & DBOptions::MaintainOnClose);
    if (ReadOnly) {
        TFileLock& lock = Lock();
        lock.Lock(TFileLock::TMode::Shared, LockWait);
        try {
            m_changeCount = lock.ReadCounter();
            // The lists as they are now, with the index: an album never names an artist or
            // genre that the lists read here lack, since a writer saves them first.
            RefreshSharedLists();
            OpenFiles();
        } catch (...) {
            lock.Unlock();
            throw;
        }
        lock.Unlock();
        return;
    }
    TWriteScope scope(*this);
    RefreshSharedLists();
    OpenFiles();
}

void TAlbumDB::OpenFiles() {
    try {
        CheckFiles();
    } catch (const EDBAlbumError_NoDirectory&) {
        if (!(m_options & DBOptions::AutoCreate))
            throw;
        if (ReadOnly) {
            m_opened = true; // nothing stored yet: an empty library
            return;
        }
        CreateDatabase();
        CheckFiles();
    } catch (const EDBAlbumError_NoDatabase&) {
        if (!(m_options & DBOptions::AutoCreate))
            throw;
        if (ReadOnly) {
            m_opened = true;
            return;
        }
        CreateDatabase();
        CheckFiles();
    }
    const std::int32_t objectOptions = m_options;
    const std::string objectName = m_baseName;
    const std::string objectPassword = m_password;
    TMusicCategories* const objectGenres = m_genres;
    TBands* const objectBands = m_bands;
    HeaderToFields();
    const TFileStream::TMode access =
        ReadOnly ? TFileStream::fmOpenRead : TFileStream::fmOpenReadWrite;
    try {
        m_indexes.LoadFromFile(IndexFileName());
        if (!(m_options & DBOptions::SharedGenres)) {
            if (!m_ownGenres || m_genres != m_ownGenres.get())
                m_ownGenres = std::make_unique<TMusicCategories>();
            m_genres = m_ownGenres.get();
            m_genres->LoadFromFile(FileName(".MCF"));
        }
        if (!(m_options & DBOptions::SharedBands)) {
            if (!m_ownBands || m_bands != m_ownBands.get())
                m_ownBands = std::make_unique<TBands>();
            m_bands = m_ownBands.get();
            m_bands->LoadFromFile(FileName(".BND"));
        }
        if (!m_genres || !m_bands)
            throw EDBAlbumError("The genres and artists lists were not handed to the database");
        m_dataFile = std::make_unique<TFileStream>(FileName(".FDB"), access);
        bool needUpdateFile = !(m_options & DBOptions::NoUpdateFile);
        for (int i = 0; i < m_indexes.Count() && !needUpdateFile; ++i)
            needUpdateFile = m_indexes.Item(i).Live() && !m_indexes.Item(i).InDataFile();
        if (needUpdateFile) {
            if (FileExists(FileName(".UPD")))
                m_updateFile = std::make_unique<TFileStream>(FileName(".UPD"), access);
        }
    } catch (...) {
        m_indexes.Clear();
        m_dataFile.reset();
        m_updateFile.reset();
        m_options = objectOptions;
        m_baseName = objectName;
        m_password = objectPassword;
        m_genres = objectGenres;
        m_bands = objectBands;
        FieldsToHeader();
        throw;
    }
    // The header follows the files found: unclean exactly while an update file is open.
    const std::int32_t diskOptions = GetInt32(m_header, kOptionsAt);
    if (m_updateFile)
        m_options &= ~DBOptions::NoUpdateFile;
    else
        m_options |= DBOptions::NoUpdateFile;
    m_opened = true;
    FieldsToHeader();
    if (m_options != diskOptions && !ReadOnly)
        WriteHeader();
}

void TAlbumDB::ReleaseFiles() {
    m_indexes.Clear();
    if (m_ownGenres)
        m_ownGenres->Clear();
    if (m_ownBands)
        m_ownBands->Clear();
    m_dataFile.reset();
    m_updateFile.reset();
    m_opened = false;
}

void TAlbumDB::Close(bool maintain) {
    if (!m_opened)
        return;
    if (!ReadOnly) {
        try {
            TWriteScope scope(*this);
            FlushCached();
            if (maintain)
                Maintain();
        } catch (...) {
            ReleaseFiles();
            throw;
        }
    }
    ReleaseFiles();
}

// ---- albums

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
    TFileStream* file = CheckedFileOf(entry);
    const std::int64_t remaining = file->Size() - entry.Offset;
    std::size_t wanted = 4096;
    try {
        std::string_view bytes;
        while (!view.Parse(bytes = file->Peek(entry.Offset, wanted), remaining)) {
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
    const std::string_view record = file->Peek(entry.Offset, std::size_t(view.Length));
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
        album.LoadFromStream(*file, full);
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

void TAlbumDB::EnsureUpdateFile() {
    if (m_updateFile)
        return;
    // No record lives in an update file while none is open, so a leftover one is replaced.
    m_updateFile = std::make_unique<TFileStream>(FileName(".UPD"), TFileStream::fmCreate);
    m_updateFile->Sync();
    SyncDirectoryOf(FileName(".UPD"));
}

std::int32_t TAlbumDB::AppendRecord(TAlbumEntry& album) {
    EnsureUpdateFile();
    const std::int64_t offset = m_updateFile->Size();
    if (offset > INT32_MAX)
        throw EDBAlbumError("The update file is full; maintain the database");
    const std::int32_t flags = album.Flags;
    TMemoryStream record;
    album.SaveToStream(record);
    try {
        m_updateFile->Seek(offset);
        m_updateFile->Write(record.Data().data(), record.Data().size());
        m_updateFile->Sync();
    } catch (...) {
        album.Flags = flags;
        throw;
    }
    // The header says "unclean" before any index entry points into the update file.
    ChangeOptions(m_options & ~DBOptions::NoUpdateFile);
    return std::int32_t(offset);
}

void TAlbumDB::SaveIndex() {
    try {
        m_indexes.SaveToFile(FileName(".IDX"));
    } catch (...) {
        ReloadIndex();
        throw;
    }
}

void TAlbumDB::ReloadIndex() {
    try {
        m_indexes.LoadFromFile(FileName(".IDX"));
    } catch (const std::exception&) {
    }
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
    if (replace && album.StoredID != album.ID && m_indexes.Find(album.StoredID))
        AppendDeletionMark(album.StoredID); // the album leaves its old key
    const std::int32_t offset = AppendRecord(album);
    if (replace) {
        m_indexes.MarkDeleted(album.StoredID);
        m_indexes.PurgeDeleted();
    }
    m_indexes.Add(IndexFlags::InUse, album.ID, offset);
    if (commit)
        SaveIndex();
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
    EnsureUpdateFile(); // an unclean database always has its update file
    ChangeOptions(m_options & ~DBOptions::NoUpdateFile);
    AppendDeletionMark(id);
    m_indexes.MarkDeleted(id);
    SaveIndex();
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
    if (m_options & DBOptions::NoUpdateFile)
        return true;
    const std::string mnt = FileName(".MNT");
    const std::string mni = FileName(".MNI");
    // The new offset of every live entry; the index itself changes only once the new data
    // file is in place.
    std::vector<std::int32_t> offsets(std::size_t(m_indexes.Count()), -1);
    try {
        RemoveFile(mni);
        TFileStream out(mnt, TFileStream::fmCreate);
        std::string header = m_header;
        PutInt32(header, kOptionsAt, m_options | DBOptions::NoUpdateFile);
        out.Write(header.data(), header.size());
        TAlbumEntry album; // one object for every record keeps memory flat
        TRecordView view;
        for (int i = 0; i < m_indexes.Count(); ++i) {
            const TIndexEntry& entry = m_indexes.Item(i);
            if (OnMaintainProgress)
                OnMaintainProgress(*this, i + 1, m_indexes.Count());
            if (!entry.Live())
                continue;
            const std::int64_t offset = out.Position();
            if (offset > INT32_MAX)
                throw EDBAlbumError("The data file would pass 2 GB");
            if (!CopyRecordAsIs(entry, view, out)) {
                ReadAlbumAt(entry, album, true);
                album.SaveToStream(out);
            }
            offsets[std::size_t(i)] = std::int32_t(offset);
        }
        out.Sync();
        SaveFileAtomically(mni, [&](TStream& file) { m_indexes.SaveToStream(file, &offsets); });
    } catch (const std::exception& e) {
        try {
            RemoveFile(mni);
            RemoveFile(mnt);
        } catch (const std::exception&) {
        }
        report(e.what());
        return false;
    }
    try {
        RenameFile(mnt, FileName(".FDB")); // the commit point
        SyncDirectoryOf(mnt);
    } catch (const std::exception& e) {
        try {
            RemoveFile(mni);
            RemoveFile(mnt);
        } catch (const std::exception&) {
        }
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
    FieldsToHeader();
    m_updateFile.reset();
    try {
        m_dataFile = std::make_unique<TFileStream>(FileName(".FDB"), TFileStream::fmOpenReadWrite);
        RenameFile(mni, FileName(".IDX"));
        SyncDirectoryOf(mni);
        RemoveFile(FileName(".UPD"));
    } catch (const std::exception& e) {
        report(e.what()); // the next open finishes the step
        return false;
    }
    return true;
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
    bool currentChanged = false;
    const TAlbumEntry* current = CurrentAlbumProvider ? CurrentAlbumProvider() : nullptr;
    for (auto& album : m_cached) {
        if (!album->IsModified())
            continue;
        UpdateAlbum(*album);
        if (current && current->ID == album->ID)
            currentChanged = true;
    }
    Maintain();
    if (currentChanged && OnCurrentAlbumChanged)
        OnCurrentAlbumChanged(*this);
}

void TAlbumDB::ClearCached(bool save) {
    if (save)
        FlushCached();
    m_cached.clear();
}

// ---- whole-library passes

template <class TPass> int TAlbumDB::RunStoringPass(const TProgressEvent& progress, TPass pass) {
    CheckOpened();
    TWriteScope scope(*this);
    const int count = m_indexes.Count();
    int updated = 0;
    int total = 0;
    try {
        for (int i = 0; i < count; ++i) {
            const TIndexEntry& entry = m_indexes.Item(i - updated);
            if (!entry.Live())
                continue;
            if (auto album = TryGetAlbum(entry.ID)) {
                const int n = pass(*album);
                if (n > 0) {
                    StoreAlbum(*album, true, false);
                    ++updated;
                }
                total += n;
            }
            if (progress)
                progress(*this, i + 1, count);
        }
    } catch (...) {
        if (updated > 0)
            SaveIndex(); // albums already stored stay stored
        throw;
    }
    // All albums of the pass become visible at once.
    if (updated > 0)
        SaveIndex();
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
        headers.push_back({view.ID, std::string(view.Title), view.ArtistID, view.GenreID});
    }
    if (progress)
        progress(*this, total, total);
    return headers;
}

void TAlbumDB::Search(std::int32_t mask, std::int32_t op, std::vector<std::int32_t>& results,
                      const TMatchFlags& flags, const TSearchParameters& parameters) {
    results.clear();
    CheckOpened();
    // Records are matched in place in the files' read-ahead buffers: nothing is copied,
    // pictures are never read, and tracks are looked at only when a criterion needs them.
    const TSearchQuery query(mask, op, flags, parameters);
    TRecordView view;
    view.DeferTracks = true;
    const bool duplicates = m_indexes.HasDuplicateKeys();
    for (int i = 0; i < m_indexes.Count(); ++i) {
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
            std::string_view bytes = file->Buffered(entry.Offset);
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

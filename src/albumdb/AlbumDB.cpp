// The album database object and its files: set-up, the data file's header, and creating,
// checking, opening and closing the files. The other parts live beside it: sharing the
// library with other programs (AlbumDBSharing.cpp), the albums' records (AlbumDBRecords.cpp),
// maintenance and whole-library passes (AlbumDBMaintain.cpp), reading many records at once
// for lists and searches (AlbumDBScan.cpp), and rebuilding a lost index (AlbumDBRepair.cpp).
//
// Sections:
//   set-up          name, password and options, the files' names, the header's fields
//   files           creating, checking, opening and closing the files
#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumDBInternal.h"

#include "foundation/TextConversion.h"
#include "platform/Paths.h"
#include "platform/PosixFile.h"

#include <cstring>

using namespace AlbumDBFile;

namespace {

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

// The built-in password accepted by every database.
constexpr const char* kMasterPasswordSource = "K7tunoRa";

// The characters of a transformed password. The transform maps both 0 and 255 to 17; a
// password never holds 0, nor UTF-8 the byte 255 (Windows-1252's "ÿ").
std::string UntransformPassword(const std::string& stored, TTextForm form) {
    std::string plain(stored);
    for (auto& c : plain) {
        const unsigned b = std::uint8_t(c);
        c = char(b == 17 ? (form == TTextForm::Windows1252 ? 255u : 0u) : (b + 238) % 255);
    }
    return plain;
}

// The name and the (transformed) password as the header of a file of that form holds them:
// as many whole characters as the slot's bytes hold.
std::string HeaderName(const std::string& name, TTextForm form) {
    if (form == TTextForm::Windows1252)
        return TextToStored(name, form).substr(0, kNameMax);
    return Utf8LeftBytes(name, kNameMax);
}

std::string HeaderPassword(const std::string& password, TTextForm form) {
    const std::string plain = UntransformPassword(password, TTextForm::Utf8);
    if (form == TTextForm::Windows1252)
        return TAlbumDB::TransformPassword(TextToStored(plain, form).substr(0, kPasswordMax));
    return TAlbumDB::TransformPassword(Utf8LeftBytes(plain, kPasswordMax));
}

} // namespace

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

std::string TAlbumDB::BuildHeader(std::int32_t version, std::int32_t options) const {
    std::string header = m_header;
    const TTextForm form = TextFormOf(version);
    header[0] = char(kHeaderText.size());
    std::memcpy(header.data() + 1, kHeaderText.data(), kHeaderText.size());
    PutInt32(header, kOptionsAt, options);
    PutInt32(header, kVersionAt, version);
    PutShortString(header, kNameAt, kNameMax, HeaderName(m_baseName, form));
    PutShortString(header, kPasswordAt, kPasswordMax, HeaderPassword(m_password, form));
    return header;
}

void TAlbumDB::FieldsToHeader() {
    m_header = BuildHeader(m_version, m_options);
}

void TAlbumDB::HeaderToFields() {
    m_options = GetInt32(m_header, kOptionsAt);
    m_version = GetInt32(m_header, kVersionAt);
    const TTextForm form = TextForm();
    // The file names follow the base name in use; the header keeps only its first 20
    // bytes, which must not rename the files.
    const std::string name = StoredToText(GetShortString(m_header, kNameAt, kNameMax), form);
    if (!name.empty() && name != StoredToText(HeaderName(m_baseName, form), form))
        m_baseName = name;
    m_password = GetShortString(m_header, kPasswordAt, kPasswordMax);
    if (form == TTextForm::Windows1252)
        m_password = TransformPassword(StoredToText(UntransformPassword(m_password, form), form));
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

// ---- files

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
        // Tolerated when no record lives there and the index holds the changes (a delete on a
        // clean database leaves this).
        TIndexes index;
        index.LoadFromFile(IndexFileName());
        for (int i = 0; i < index.Count(); ++i)
            if (index.Item(i).Live() && !index.Item(i).InDataFile())
                throw EDBAlbumError_NoUpdateFilePresent();
        // Nor when the index holds none of the update file's changes, which then live there
        // alone.
        if (index.JournalStart == 0)
            throw EDBAlbumError_NoUpdateFilePresent();
    }
    if ((options & DBOptions::NameSet) && (options & DBOptions::PasswordSet)) {
        const std::string stored = GetShortString(m_header, kPasswordAt, kPasswordMax);
        const TTextForm form = TextFormOf(GetInt32(m_header, kVersionAt));
        if (stored != HeaderPassword(m_password, form) && stored != MasterPassword())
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
        m_indexes.Version = m_version;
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
        ReplayJournal();
        // Frames after the last commit are of a change that never finished: cut off before
        // anything is appended after them.
        if (!ReadOnly && m_updateFile && m_updateFile->Size() > m_committedEnd)
            m_updateFile->Truncate(m_committedEnd);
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
    m_committedEnd = m_journalEnd = m_journalChanges = 0;
    m_diskJournalStart = -1;
    m_pendingFrames = false;
}

void TAlbumDB::Close(bool maintain) {
    if (!m_opened)
        return;
    if (!ReadOnly) {
        try {
            TWriteScope scope(*this);
            FlushCached();
            if (maintain && MaintainDue())
                Maintain();
        } catch (...) {
            ReleaseFiles();
            throw;
        }
    }
    ReleaseFiles();
}

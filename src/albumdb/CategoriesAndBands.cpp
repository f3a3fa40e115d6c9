/*
 * Reads and writes the genres and artists lists as binary files: a text header, the format
 * version, NextID, the entry count and then the entries. Loading goes through ReadListHeader,
 * which checks the header and version, picks the text form that version implies and refuses counts
 * the remaining bytes cannot hold. Each text is then passed through DecodeStored with that form.
 * Saving always writes DatabaseVersion and builds the whole image in a memory stream before
 * SaveFileAtomically gets it; every file name takes the list's extension through ChangeFileExt.
 */
#include "albumdb/CategoriesAndBands.h"

#include "albumdb/AlbumDBErrors.h"

#include <cstring>

namespace {

// Constants are plain literals: they are used at any time, also while the program ends.
constexpr std::string_view kCategoriesHeader = "Tunora DB Music Categories";
constexpr std::string_view kBandsHeader = "Tunora DB Bands";
// Smallest serialised entries: ID and two text lengths; ID, Flags, name and list lengths.
constexpr std::int64_t kMinCategorySize = 12;
constexpr std::int64_t kMinBandSize = 16;

// Reads exactly as many bytes as the header has; a short read fails before the comparison, so a
// truncated file counts as no match.
bool HeaderMatches(TStream& stream, std::string_view header) {
    std::string read(header.size(), '\0');
    return stream.Read(read.data(), read.size()) == read.size() && read == header;
}

// Used by CheckFile: true only when the file starts with the header followed by at least four
// bytes holding a version no newer than DatabaseVersion; nothing past the version is read.
bool CheckHeaderAndVersion(const std::string& path, std::string_view header) {
    TFileStream file(path, TFileStream::fmOpenRead);
    if (!HeaderMatches(file, header) || file.Remaining() < 4)
        return false;
    return file.ReadInt32() <= DatabaseVersion;
}

// Reads header, version, NextID and the entry count; returns the count. form tells how the
// file holds its texts.
template <class TError>
std::int32_t ReadListHeader(TStream& stream, std::string_view header, std::int32_t& nextID,
                            std::int64_t minEntrySize, TTextForm& form) {
    if (!HeaderMatches(stream, header))
        throw TError();
    const std::int32_t version = stream.ReadInt32();
    if (version > DatabaseVersion)
        throw EDBAlbumError(DBMessages::InvalidVersion);
    form = TextFormOf(version);
    nextID = stream.ReadInt32();
    const std::int32_t count = stream.ReadInt32();
    // Every entry takes at least minEntrySize bytes, so a count the rest of the stream cannot hold
    // is refused before any entry is made: 1000 categories need 12000 bytes. The product is taken
    // in 64 bits so a large count cannot overflow.
    if (count < 0 || std::int64_t(count) * minEntrySize > stream.Remaining())
        throw TError();
    return count;
}

} // namespace

std::int32_t ListFileVersion(const std::string& bytes) {
    // Each header is tried in turn; the bytes must hold that header plus four version bytes, and
    // when neither header fits the result is -1.
    for (const std::string_view header : {kCategoriesHeader, kBandsHeader})
        if (bytes.size() >= header.size() + 4 && bytes.compare(0, header.size(), header) == 0) {
            std::uint32_t value = 0;
            // The four bytes after the header form a little-endian value: bytes 02 00 00 00 give
            // 2.
            for (std::size_t i = 0; i < 4; ++i)
                value |= std::uint32_t(std::uint8_t(bytes[header.size() + i])) << (8 * i);
            return std::int32_t(value);
        }
    return -1;
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // Only a dot after the last slash starts an extension: "dir.x/name" becomes "dir.x/name.MCF",
    // while "a/b.txt" becomes "a/b.MCF".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + extension;
    return path + extension;
}

// ---- TMusicCategories

bool TMusicCategories::CheckFile(const std::string& path) const {
    return CheckHeaderAndVersion(ChangeFileExt(path, ".MCF"), kCategoriesHeader);
}

void TMusicCategories::LoadFromStream(TStream& stream) {
    Clear();
    try {
        TTextForm form = TTextForm::Utf8;
        const std::int32_t count = ReadListHeader<EMusicCategoryFileError>(
            stream, kCategoriesHeader, NextID, kMinCategorySize, form);
        for (std::int32_t i = 0; i < count; ++i) {
            auto entry = std::make_unique<TMusicCategoryEntry>();
            entry->ID = stream.ReadInt32();
            entry->Name = stream.ReadText();
            entry->Note = stream.ReadText();
            // Both texts are read before decoding, with the form the file's version gave.
            DecodeStored(entry->Name, form);
            DecodeStored(entry->Note, form);
            m_items.push_back(std::move(entry));
        }
    } catch (const EReadError&) {
        // A read error anywhere in the header or the entries is rethrown as the list's own file
        // error.
        throw EMusicCategoryFileError();
    }
}

void TMusicCategories::SaveToStream(TStream& stream) const {
    // The version written is always DatabaseVersion, whatever version the list was loaded from.
    stream.WriteBytes(std::string(kCategoriesHeader));
    stream.WriteInt32(DatabaseVersion);
    stream.WriteInt32(NextID);
    stream.WriteInt32(Count());
    for (const auto& entry : m_items) {
        stream.WriteInt32(entry->ID);
        stream.WriteText(entry->Name);
        stream.WriteText(entry->Note);
    }
}

void TMusicCategories::LoadFromFile(const std::string& path) {
    // Clearing first leaves the list empty even when opening the file fails.
    Clear();
    TFileStream file(ChangeFileExt(path, ".MCF"), TFileStream::fmOpenRead);
    LoadFromStream(file);
}

void TMusicCategories::SaveToFile(const std::string& path) const {
    // The whole file image is built in memory, so nothing reaches the file until SaveToStream has
    // finished.
    TMemoryStream stream;
    SaveToStream(stream);
    SaveFileAtomically(ChangeFileExt(path, ".MCF"), stream.Data());
}

// ---- TBands

void TBands::Delete(std::int32_t id) {
    // Removes only the first entry with that key; an unknown key changes nothing.
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if ((*it)->ID == id) {
            m_items.erase(it);
            return;
        }
}

bool TBands::CheckFile(const std::string& path) const {
    return CheckHeaderAndVersion(ChangeFileExt(path, ".BND"), kBandsHeader);
}

void TBands::LoadFromStream(TStream& stream) {
    Clear();
    try {
        TTextForm form = TTextForm::Utf8;
        const std::int32_t count =
            ReadListHeader<EBandFileError>(stream, kBandsHeader, NextID, kMinBandSize, form);
        for (std::int32_t i = 0; i < count; ++i) {
            auto entry = std::make_unique<TBandEntry>();
            entry->ID = stream.ReadInt32();
            entry->Flags = stream.ReadInt32();
            entry->Name = stream.ReadText();
            DecodeStored(entry->Name, form);
            // The URL list reads its own serialised form; its lines are decoded only after the
            // whole list is in.
            entry->URLs.LoadFromStream(stream);
            for (auto& line : entry->URLs)
                DecodeStored(line, form);
            // Each line without "||" is paired with itself, so "abc" becomes "abc||abc"; the flag
            // is then set, so the entry is saved in the paired form and not converted again.
            if (!(entry->Flags & BandFlags::PairedLinks)) {
                // Older files hold bare addresses: the address doubles as its description.
                for (auto& line : entry->URLs)
                    if (line.find("||") == std::string::npos)
                        line = line + "||" + line;
                entry->Flags |= BandFlags::PairedLinks;
            }
            m_items.push_back(std::move(entry));
        }
    } catch (const EReadError&) {
        throw EBandFileError();
    }
}

void TBands::SaveToStream(TStream& stream) const {
    stream.WriteBytes(std::string(kBandsHeader));
    stream.WriteInt32(DatabaseVersion);
    stream.WriteInt32(NextID);
    stream.WriteInt32(Count());
    for (const auto& entry : m_items) {
        stream.WriteInt32(entry->ID);
        stream.WriteInt32(entry->Flags);
        stream.WriteText(entry->Name);
        entry->URLs.SaveToStream(stream);
    }
}

void TBands::LoadFromFile(const std::string& path) {
    Clear();
    TFileStream file(ChangeFileExt(path, ".BND"), TFileStream::fmOpenRead);
    LoadFromStream(file);
}

void TBands::SaveToFile(const std::string& path) const {
    TMemoryStream stream;
    SaveToStream(stream);
    SaveFileAtomically(ChangeFileExt(path, ".BND"), stream.Data());
}

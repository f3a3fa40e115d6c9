// The local CDDB: one xmcd file per album, named by its disc ID, in the folder of its
// category.
#include "library/ExportLines.h"
#include "library/Exports.h"

#include "cddb/XmcdRecord.h"
#include "library/ExportFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

using namespace ExportLines;

// ---- local CDDB

TLocalCddbResult ExportLocalCddb(const std::string& folder, const TAlbumSource& albums,
                                 const TExportContext& settings) {
    // The settings are copied so that IndexNames builds its name index on a private copy, leaving
    // the caller's context as it was while each album's artist and genre lookups become hash
    // searches.
    TExportContext context = settings;
    context.IndexNames();
    // The folder itself must already exist; only the category folders below it are created.
    if (folder.empty() || !IsDirectory(folder))
        throw EFileWriteError("Cannot use folder \"" + folder + "\"");
    const std::string dir = WithSlash(folder);
    for (const auto& category : CddbCategories) {
        const std::string path = dir + category;
        // A category folder that already exists (EEXIST) is accepted, so the export can run again
        // into the same tree; any other failure stops before any record is written.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            throw EFileWriteError("Cannot create folder \"" + path + "\". " + std::strerror(errno));
    }
    // Each record goes straight into its file's buffer, line by line.
    class TFileLines : public TXmcdLineSink {
    public:
        explicit TFileLines(TExportFile& file) : m_file(file) {}
        // Reserves the parts' total plus two bytes for CR LF, copies the parts one after another
        // and commits up to the end of the break, so a line goes into the buffer without first
        // being built as a string.
        void Line(std::initializer_list<std::string_view> parts) override {
            std::size_t size = 2;
            for (const auto part : parts)
                size += part.size();
            char* out = m_file.Reserve(size);
            for (const auto part : parts) {
                // memcpy is skipped for an empty part, whose data pointer may be null.
                if (!part.empty())
                    std::memcpy(out, part.data(), part.size());
                out += part.size();
            }
            *out++ = '\r';
            *out++ = '\n';
            m_file.Commit(out);
        }

    private:
        TExportFile& m_file;
    };
    const TArtistLookup artistName = [&context](std::int32_t id) { return context.ArtistName(id); };
    TLocalCddbResult result;
    std::string path;
    while (const TAlbumEntry* album = albums()) {
        // Albums without a table of contents have no xmcd record; they are counted apart and get
        // no file.
        if (!HasXmcdRecord(*album)) {
            ++result.WithoutTOC;
            continue;
        }
        char discId[16];
        // The disc ID as eight lower-case hex digits, zero-padded: 0x1a2b3c becomes 001a2b3c; the
        // buffer holds those eight and the terminator.
        std::snprintf(discId, sizeof discId, "%08x", static_cast<std::uint32_t>(album->DiscID));
        const std::string* genre = context.GenreName(album->GenreID);
        path.assign(dir);
        // A genre key with no name falls back to "Unknown" before GenreToCategory turns it into a
        // category folder name.
        path += GenreToCategory(genre ? *genre : std::string("Unknown"));
        path += '/';
        path += discId;
        TExportFile file(path);
        TFileLines lines(file);
        WriteXmcdRecord(*album, artistName, lines);
        // Close comes before the count goes up, so Written only counts records whose file was
        // closed without an exception.
        file.Close();
        ++result.Written;
    }
    return result;
}

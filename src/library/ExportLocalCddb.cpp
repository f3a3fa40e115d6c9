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

using namespace ExportLines;

// ---- local CDDB

TLocalCddbResult ExportLocalCddb(const std::string& folder, const TAlbumSource& albums,
                                 const TExportContext& settings) {
    TExportContext context = settings;
    context.IndexNames();
    if (folder.empty() || !IsDirectory(folder))
        throw EFileWriteError("Cannot use folder \"" + folder + "\"");
    const std::string dir = WithSlash(folder);
    for (const auto& category : CddbCategories) {
        const std::string path = dir + category;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
            throw EFileWriteError("Cannot create folder \"" + path + "\". " + std::strerror(errno));
    }
    TLocalCddbResult result;
    while (const TAlbumEntry* album = albums()) {
        const std::optional<TStringList> record =
            BuildXmcdRecord(*album, [&context](std::int32_t id) { return context.ArtistName(id); });
        if (!record) {
            ++result.WithoutTOC;
            continue;
        }
        char discId[16];
        std::snprintf(discId, sizeof discId, "%08x", static_cast<std::uint32_t>(album->DiscID));
        const std::string category = GenreToCategory(GenreName(album->GenreID, context, "Unknown"));
        SaveLinesToFile(*record, dir + category + "/" + discId);
        ++result.Written;
    }
    return result;
}

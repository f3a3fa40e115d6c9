// CDPLAYER.INI: an album's section as the CD player of the original platform wrote it, and
// importing artist, title and track titles from such a section. The file is the original
// platform's and holds Windows-1252: ExportEntries converts the lines on the way out, and the
// import reads its values as Windows-1252 (values that are valid UTF-8, written by some other
// program of this platform, as UTF-8).
#include "library/ExportLines.h"
#include "library/Exports.h"

#include "albumdb/CategoriesAndBands.h"
#include "foundation/TextConversion.h"
#include "library/IniFile.h"

#include <cstdio>

using namespace ExportLines;

namespace {

const TTrackEntry* TrackAt(const TAlbumEntry& album, int n) {
    return n >= 1 && n <= album.Tracks.Count() ? &album.Tracks.Track(n) : nullptr;
}

} // namespace

// ---- CDPLAYER.INI

std::string CdPlayerIniSectionName(std::int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<std::uint32_t>(id));
    return text;
}

TStringList ExportCdPlayerIniEntry(const TAlbumEntry& album, const TExportContext& context) {
    TStringList lines;
    lines.push_back("[" + CdPlayerIniSectionName(album.ID) + "]");
    lines.emplace_back("EntryType=1");
    lines.push_back("artist=" + OneLine(ArtistName(album.ArtistID, context, "Unknown")));
    lines.push_back("title=" + OneLine(album.Title));
    lines.push_back("numtracks=" + std::to_string(album.TrackCount));
    for (int i = 1; i <= album.TrackCount; ++i) {
        const TTrackEntry* track = TrackAt(album, i);
        lines.push_back(std::to_string(i - 1) + "=" + (track ? OneLine(track->Title) : ""));
    }
    lines.push_back("order=" + album.Tracks.PlayOrder.Items);
    lines.push_back("numplay=" + std::to_string(album.Tracks.PlayOrder.Count()));
    return lines;
}

std::string CdPlayerIniPath(const std::string& fileName) {
    const std::string name = fileName.empty() ? std::string("CDPLAYER.INI") : fileName;
    if (name.find('/') != std::string::npos)
        return name;
    return WithSlash(WindowsDirectory()) + name;
}

bool HasCdPlayerIniEntry(const TIniFile& ini, std::int32_t id) {
    return !ini.ReadString(CdPlayerIniSectionName(id), "0").empty();
}

bool HasCdPlayerIniEntry(const std::string& fileName, std::int32_t id) {
    return HasCdPlayerIniEntry(TIniFile(CdPlayerIniPath(fileName)), id);
}

bool ImportCdPlayerIniEntry(const TIniFile& ini, std::int32_t id, TAlbumEntry& album,
                            TBands& bands) {
    const std::string section = CdPlayerIniSectionName(id);
    if (ini.ReadString(section, "0").empty())
        return false;
    album.SetModified();
    const std::string artist = ValidUtf8(ini.ReadString(section, "artist"));
    TBandEntry* band = bands.FindByName(artist);
    if (!band && !artist.empty())
        band = bands.AddName(artist);
    if (band)
        album.ArtistID = band->ID;
    const std::string title = ValidUtf8(ini.ReadString(section, "title"));
    if (!title.empty())
        album.Title = title;
    for (int i = 1; i <= album.TrackCount && i <= album.Tracks.Count(); ++i) {
        const std::string trackTitle = ValidUtf8(ini.ReadString(section, std::to_string(i - 1)));
        if (!trackTitle.empty())
            album.Tracks.Track(i).Title = trackTitle;
    }
    return true;
}

bool ImportCdPlayerIniEntry(const std::string& fileName, std::int32_t id, TAlbumEntry& album,
                            TBands& bands) {
    return ImportCdPlayerIniEntry(TIniFile(CdPlayerIniPath(fileName)), id, album, bands);
}

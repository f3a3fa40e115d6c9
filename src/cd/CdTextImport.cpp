#include "cd/CdTextImport.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "foundation/TextConversion.h"
#include "platform/CdText.h"

#include <QList>
#include <QString>

std::string CdTextToAnsi(const std::string& utf8) {
    std::string result;
    // By code point: a character outside the 16-bit range is one "?", not two.
    for (const uint u : QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4())
        result += u > 0xFFFF ? std::string("?") : QStringToText(QString(QChar(char16_t(u))));
    return result;
}

namespace {

std::int32_t BandOf(const std::string& name, TBands& bands) {
    if (name.empty())
        return -1;
    TBandEntry* band = bands.FindByName(name);
    if (!band)
        band = bands.AddName(name);
    return band ? band->ID : -1;
}

} // namespace

bool FillAlbumFromCdText(TAlbumEntry& album, const TCdText& text, TBands& bands, int firstTrack) {
    if (!text.HasTitles())
        return false;
    if (!text.Disc.Title.empty())
        album.Title = CdTextToAnsi(text.Disc.Title);
    const std::string albumArtist = CdTextToAnsi(text.Disc.Performer);
    if (!albumArtist.empty())
        album.ArtistID = BandOf(albumArtist, bands);
    if (!text.Disc.Songwriter.empty() && album.ExtendedData.empty())
        album.ExtendedData = "Songwriter: " + CdTextToAnsi(text.Disc.Songwriter);
    for (int n = 1; n <= album.Tracks.Count(); ++n) {
        const TCdTextEntry* entry = text.Track(firstTrack + n - 1);
        if (!entry)
            continue;
        TTrackEntry& track = album.Tracks.Track(n);
        if (!entry->Title.empty())
            track.Title = CdTextToAnsi(entry->Title);
        const std::string artist = CdTextToAnsi(entry->Performer);
        if (!artist.empty() && artist != albumArtist)
            track.ArtistID = BandOf(artist, bands);
        if (!entry->Songwriter.empty() && track.ExtendedData.empty())
            track.ExtendedData = "Songwriter: " + CdTextToAnsi(entry->Songwriter);
    }
    album.SetModified();
    return true;
}

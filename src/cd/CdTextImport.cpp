/*
 * Copies a disc's CD-Text into an album: the disc title, a performer as the album artist, and per
 * track its title, performer and songwriter. Performer names become band ids, and a name not yet
 * among the bands is added.
 */
#include "cd/CdTextImport.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "foundation/TextConversion.h"
#include "platform/CdText.h"

namespace {

// The texts are UTF-8 already; bytes that are not pass as Windows-1252, never as "?".
std::string Text(const std::string& text) {
    return ValidUtf8(text);
}

// Empty names and bands that cannot be added give -1.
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
        album.Title = Text(text.Disc.Title);
    const std::string albumArtist = Text(text.Disc.Performer);
    if (!albumArtist.empty())
        album.ArtistID = BandOf(albumArtist, bands);
    // A songwriter note is written only where ExtendedData is still empty.
    if (!text.Disc.Songwriter.empty() && album.ExtendedData.empty())
        album.ExtendedData = "Songwriter: " + Text(text.Disc.Songwriter);
    for (int n = 1; n <= album.Tracks.Count(); ++n) {
        // Example: with firstTrack 3, album track 1 reads the disc's track 3.
        const TCdTextEntry* entry = text.Track(firstTrack + n - 1);
        if (!entry)
            continue;
        TTrackEntry& track = album.Tracks.Track(n);
        if (!entry->Title.empty())
            track.Title = Text(entry->Title);
        const std::string artist = Text(entry->Performer);
        // A track performer equal to the album artist leaves the track's artist alone.
        if (!artist.empty() && artist != albumArtist)
            track.ArtistID = BandOf(artist, bands);
        if (!entry->Songwriter.empty() && track.ExtendedData.empty())
            track.ExtendedData = "Songwriter: " + Text(entry->Songwriter);
    }
    album.SetModified();
    return true;
}

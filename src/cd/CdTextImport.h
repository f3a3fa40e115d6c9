// A new album filled from the disc's CD-Text, when the disc carries titles; the texts keep
// every character. The album's revision is left alone: titles from the disc are not a user's
// edit, and such an album is not submitted.
#pragma once

#include <string>

class TAlbumEntry;
class TBands;
struct TCdText;

// False (and the album unchanged) when the text holds no titles. The text numbers the tracks
// as the disc does: album track n is the disc's track firstTrack + n - 1.
bool FillAlbumFromCdText(TAlbumEntry& album, const TCdText& text, TBands& bands,
                         int firstTrack = 1);

// CD-Text: the titles a disc carries itself (album and track titles, performers, songwriters).
// Real drives are read through libcdio; disc images through the TITLE, PERFORMER and
// SONGWRITER lines of their cue sheets. Texts are UTF-8 here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TCdTextEntry {
    std::string Title, Performer, Songwriter;
    bool Empty() const { return Title.empty() && Performer.empty() && Songwriter.empty(); }
};

struct TCdText {
    TCdTextEntry Disc;
    // Tracks[i] belongs to track number i + 1 (tracks without text are empty).
    std::vector<TCdTextEntry> Tracks;
    // Whether the disc carries titles (of the album or of any track).
    bool HasTitles() const;
    const TCdTextEntry* Track(int number) const;
};

// The CD-Text lines of a cue sheet's text; a text that is not valid UTF-8 is read as Latin-1.
TCdText CdTextFromCueSheet(const std::string& cueText);
// The CD-Text of the packs a drive reads from a disc's lead-in (18 bytes each, without the
// reply's 4-byte header): the texts of the disc's first language block, decoded from the
// block's character code (ISO-8859-1, ASCII or MS-JIS).
TCdText CdTextFromPacks(const std::uint8_t* data, std::size_t size);
// The CD-Text of the disc in the drive of letter (empty when it carries none or cannot be read).
// A drive read on its own thread answers with what it read there.
TCdText ReadCdText(char letter);
class TCdDrive;
// The CD-Text of the disc in drive, read now (slow on a real drive).
TCdText ReadCdTextOf(TCdDrive& drive);

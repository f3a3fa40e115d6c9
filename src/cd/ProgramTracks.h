// The list logic of the program tracks dialog: every track of the disc on one side, the
// program (the play order being composed) on the other, with the include and remove commands,
// the drag and drop rules and the length texts. The dialog is a thin view of it.
#pragma once

#include "foundation/TunoraUtils.h"

#include <cstdint>
#include <string>
#include <vector>

class TAlbumEntry;

// One item of either list: "%.02d : %s" of the track's number on the disc and its title, its
// length, and the track it stands for (its 1-based place in the album's tracks). Two items stand
// for the same track when their captions are equal.
struct TProgramItem {
    std::string Caption;
    std::string LengthText;
    MinSec Length = 0;
    int Track = 0;
    bool Selected = false;
};

// The track number of an item caption: the text before the first ":", leading characters up to
// the first digit 1 to 9 dropped ("03 : Title" gives 3, "12 : Title" 12); 0 when none.
std::int32_t GetNumberFromCaption(const std::string& caption);

class TProgramTracks {
public:
    // Fills the source list with every track and the program with the album's play order. The
    // captions number the tracks as the disc does, from firstTrack.
    void Show(const TAlbumEntry& album, int firstTrack = 1);

    std::vector<TProgramItem> Source;
    std::vector<TProgramItem> Dest;

    // "Length : " and the sum over the selected source items, or over all of them when that
    // sum is zero.
    std::string SourceLengthText() const;
    // "Length : " and the sum over the program ("Length : " alone when it is empty).
    std::string DestLengthText() const;

    // ">", ">>", "<", "<<".
    void IncludeSelected();
    void IncludeAll();
    void RemoveSelected();
    void RemoveAll();
    // Source items dropped on the program: on the item at position (0-based) the selected
    // items not yet in the program go in after it; on no item (-1) they go to the end.
    void DropSourceOnDest(int position);
    // Program items dropped on the program item at position: each selected item in list order
    // exchanges its place with the target and the items after it. On a selected item or on
    // no item nothing changes.
    void DropDestOnDest(int position);
    // Program items dropped on the window leave the program.
    void DropOnForm() { RemoveSelected(); }

    // The album's track numbers of the program in order.
    std::vector<int> Program() const;
    // OK: the program replaces the album's play order; an empty program leaves it as it was.
    // True when the play order was replaced.
    bool Apply(TAlbumEntry& album) const;

private:
    int m_firstTrack = 1;
    bool InProgram(const std::string& caption) const;
    void Include(const TProgramItem& item, int at);
};

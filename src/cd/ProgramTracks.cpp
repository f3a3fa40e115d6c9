/*
 * Keeps the two lists of the program dialog. Show fills Source with every track of an album and
 * Dest with the tracks of its play order, each captioned with its number on the disc. The include,
 * remove and drop commands change Dest and treat items with equal captions as one track, so none
 * of them adds a track that is already there. Program and Apply read the numbers back out of the
 * captions, undo the disc offset that Show recorded, and write the result over the album's play
 * order.
 */
#include "cd/ProgramTracks.h"

#include "albumdb/AlbumRecord.h"

#include <algorithm>
#include <cstdio>

namespace {

TProgramItem ItemOf(const TTrackEntry& track, int index, int firstTrack) {
    char caption[16];
    // %.02d pads the number to two digits: track 3 with firstTrack 5 is captioned "07 : " followed
    // by its title.
    std::snprintf(caption, sizeof caption, "%.02d : ", int(track.Number) + firstTrack - 1);
    return {caption + track.Title, FormatMinSec(track.Length), track.Length, index, false};
}

std::string LengthText(MinSec total) {
    return "Length : " + FormatMinSec(total);
}

} // namespace

std::int32_t GetNumberFromCaption(const std::string& caption) {
    // Every character before the first digit 1 to 9 becomes a space and is trimmed away, so "07 :
    // x" parses as 7 and "10 : x" as 10; "00 : x" and a caption with no such digit give 0.
    std::string text = caption.substr(0, caption.find(':'));
    for (char& c : text) {
        if (c >= '1' && c <= '9')
            break;
        c = ' ';
    }
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return 0;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    long long value = 0;
    if (!TryStrToInt(text, value) || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return std::int32_t(value);
}

void TProgramTracks::Show(const TAlbumEntry& album, int firstTrack) {
    m_firstTrack = firstTrack;
    Source.clear();
    Dest.clear();
    const TTracks& tracks = album.Tracks;
    for (int n = 1; n <= tracks.Count(); ++n)
        Source.push_back(ItemOf(tracks.Track(n), n, firstTrack));
    const TPlayOrder& order = tracks.PlayOrder;
    for (int k = 1; k <= order.Count(); ++k) {
        const int track = order.Item(k);
        // An entry naming a track the album lacks has nothing to show.
        if (track >= 1 && track <= tracks.Count())
            Dest.push_back(ItemOf(tracks.Track(track), track, firstTrack));
    }
}

std::string TProgramTracks::SourceLengthText() const {
    MinSec selected = 0, all = 0;
    for (const auto& item : Source) {
        all = AddMinSec(all, item.Length);
        if (item.Selected)
            selected = AddMinSec(selected, item.Length);
    }
    // A selection whose lengths sum to zero, as when nothing is selected, shows the length of the
    // whole list instead.
    return LengthText(selected != 0 ? selected : all);
}

std::string TProgramTracks::DestLengthText() const {
    if (Dest.empty())
        return "Length : ";
    MinSec total = 0;
    for (const auto& item : Dest)
        total = AddMinSec(total, item.Length);
    return LengthText(total);
}

bool TProgramTracks::InProgram(const std::string& caption) const {
    return std::any_of(Dest.begin(), Dest.end(),
                       [&](const TProgramItem& item) { return item.Caption == caption; });
}

void TProgramTracks::Include(const TProgramItem& item, int at) {
    TProgramItem copy = item;
    copy.Selected = false;
    // The copy enters unselected; an index outside 0..size appends it, which is how -1 stands for
    // the end.
    if (at < 0 || at > int(Dest.size()))
        Dest.push_back(std::move(copy));
    else
        Dest.insert(Dest.begin() + at, std::move(copy));
}

void TProgramTracks::IncludeSelected() {
    for (const auto& item : Source)
        if (item.Selected && !InProgram(item.Caption))
            Include(item, -1);
}

void TProgramTracks::IncludeAll() {
    for (const auto& item : Source)
        if (!InProgram(item.Caption))
            Include(item, -1);
}

void TProgramTracks::RemoveSelected() {
    std::erase_if(Dest, [](const TProgramItem& item) { return item.Selected; });
}

void TProgramTracks::RemoveAll() {
    Dest.clear();
}

void TProgramTracks::DropSourceOnDest(int position) {
    if (position < 0 || position >= int(Dest.size())) {
        IncludeSelected();
        return;
    }
    // at advances with each insert, which keeps the source order: two items dropped on position 1
    // land at positions 2 and 3.
    int at = position + 1;
    for (const auto& item : Source)
        if (item.Selected && !InProgram(item.Caption))
            Include(item, at++);
}

void TProgramTracks::DropDestOnDest(int position) {
    if (position < 0 || position >= int(Dest.size()) || Dest[std::size_t(position)].Selected)
        return;
    // q is the 1-based slot of the target. With A B C D, B and D selected and a drop on A, B swaps
    // into slot 1 (B A C D), then D into slot 2, giving B D C A. Selected flags are cleared as
    // items are visited, not exchanged.
    std::size_t q = std::size_t(position) + 1;
    for (std::size_t i = 0; i < Dest.size(); ++i) {
        if (!Dest[i].Selected)
            continue;
        Dest[i].Selected = false;
        // Items beyond the end of the list have nobody to exchange with: they stay.
        if (q - 1 < Dest.size()) {
            std::swap(Dest[i].Caption, Dest[q - 1].Caption);
            std::swap(Dest[i].LengthText, Dest[q - 1].LengthText);
            std::swap(Dest[i].Length, Dest[q - 1].Length);
            std::swap(Dest[i].Track, Dest[q - 1].Track);
        }
        ++q;
    }
}

std::vector<int> TProgramTracks::Program() const {
    std::vector<int> numbers;
    for (const auto& item : Dest)
        numbers.push_back(GetNumberFromCaption(item.Caption) - (m_firstTrack - 1));
    return numbers;
}

bool TProgramTracks::Apply(TAlbumEntry& album) const {
    if (Dest.empty())
        return false;
    TPlayOrder& order = album.Tracks.PlayOrder;
    order.Clear();
    for (const int number : Program())
        order.Add(number);
    return true;
}

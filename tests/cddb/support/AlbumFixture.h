// Albums for the record and export tests, built the way the player builds an album for a
// disc it does not know: tracks titled "Track n", all in the program, with a table of
// contents.
#pragma once

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "foundation/TunoraUtils.h"

#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<TAlbumEntry> AlbumFromDisc(int trackCount, std::int32_t id = 123456) {
    auto album = std::make_unique<TAlbumEntry>();
    album->Flags = AlbumFlags::HasTracks | AlbumFlags::HasTOC;
    album->ID = album->StoredID = id;
    album->Title = std::to_string(id);
    album->TrackCount = static_cast<std::uint16_t>(trackCount);
    album->Rate = 50;
    album->Year = 2026;
    for (int i = 1; i <= trackCount; ++i) {
        TTrackEntry& track = album->Tracks.Add();
        track.Number = static_cast<std::uint16_t>(i);
        track.Title = "Track " + std::to_string(i);
        track.Length = PackMinSec(3, i % 60);
        album->Tracks.SetSelected(i, true);
        album->TOC.push_back(150 + (i - 1) * 15000);
    }
    album->Tracks.SelectedToPlayOrder();
    album->TOC.push_back(150 / 75 + trackCount * 200 + 2);
    album->TotalTime = album->Tracks.TotalTime();
    return album;
}

inline std::string ReadTestData(const std::string& relative) {
    std::string text;
    const std::string path = std::string(TUNORA_SOURCE_DIR) + "/tests/data/" + relative;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

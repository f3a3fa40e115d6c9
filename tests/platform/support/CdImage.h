// Disc images for tests: a cue sheet and a sparse BIN file of a given track layout.
#pragma once

#include "platform/CdDrive.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TImageTrack {
    int Sectors = 0;
    bool Audio = true;
};

inline std::string MsfText(int frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60,
                  frames % 75);
    return text;
}

// Writes DIR/NAME.bin (sectors of 2352 bytes, all zero) and DIR/NAME.cue; returns the cue path.
inline std::string WriteCdImage(const std::string& dir, const std::string& name,
                                const std::vector<TImageTrack>& tracks) {
    int total = 0;
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1,
                      tracks[i].Audio ? "AUDIO" : "MODE1/2352");
        cue += line;
        cue += "    INDEX 01 " + MsfText(total) + "\n";
        total += tracks[i].Sectors;
    }
    { std::ofstream(dir + "/" + name + ".cue", std::ios::binary) << cue; }
    { std::ofstream(dir + "/" + name + ".bin", std::ios::binary); }
    std::filesystem::resize_file(dir + "/" + name + ".bin", std::uintmax_t(total) * 2352);
    return dir + "/" + name + ".cue";
}

// A table of contents from track start frames and the lead-out; data tracks by number.
inline TCdToc MakeToc(const std::vector<std::int32_t>& starts, std::int32_t leadOut,
                      const std::vector<int>& dataTracks = {}) {
    TCdToc toc;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        TCdTrack track;
        track.Start = starts[i];
        for (int data : dataTracks)
            if (data == int(i) + 1)
                track.Audio = false;
        toc.Tracks.push_back(track);
    }
    toc.LeadOut = leadOut;
    return toc;
}

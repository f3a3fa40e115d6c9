// A disc image of known tones for sound tests: every sample is non-zero (the left channel
// positive, the right negative), so that silence at a sound sink is told from the disc's
// audio, and a slow ramp makes every stretch of it unique for alignment.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

struct TToneTrack {
    int Sectors = 0;
    bool PreEmphasis = false;
};

inline std::int16_t ToneSample(std::int64_t n, int channel) {
    constexpr double pi = 3.14159265358979323846;
    if (channel == 0)
        return std::int16_t(9000 + std::lround(6000 * std::sin(2 * pi * double(n) * 441 / 44100)) +
                            (n / 64) % 1500);
    return std::int16_t(-9000 - std::lround(5000 * std::sin(2 * pi * double(n) * 3003 / 44100)) -
                        (n / 97) % 1300);
}

// Samples that count: sample n of the image is (n % 30000 + 1, -(n / 30000 + 1)), never zero
// and never repeated, so that every recorded sample tells where on the disc it came from.
inline std::int16_t CounterSample(std::int64_t n, int channel) {
    return channel == 0 ? std::int16_t(n % 30000 + 1) : std::int16_t(-(n / 30000 + 1));
}
// The image's sample number of a recorded sample; -1 for one that no counter sample equals.
inline std::int64_t CounterIndex(std::int16_t left, std::int16_t right) {
    if (left < 1 || left > 30000 || right > -1)
        return -1;
    return std::int64_t(left - 1) + 30000 * std::int64_t(-right - 1);
}

// Writes DIR/NAME.bin and DIR/NAME.cue with the samples of sampleOf; returns the cue path.
inline std::string WriteToneImage(const std::string& dir, const std::string& name,
                                  const std::vector<TToneTrack>& tracks,
                                  std::int16_t (*sampleOf)(std::int64_t, int) = ToneSample) {
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    std::ofstream bin(dir + "/" + name + ".bin", std::ios::binary);
    std::int64_t sample = 0;
    int sector = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        char line[96];
        std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\n", t + 1);
        cue += line;
        if (tracks[t].PreEmphasis)
            cue += "    FLAGS PRE\n";
        std::snprintf(line, sizeof line, "    INDEX 01 %02d:%02d:%02d\n", sector / 4500,
                      sector / 75 % 60, sector % 75);
        cue += line;
        for (int s = 0; s < tracks[t].Sectors; ++s, ++sector)
            for (int i = 0; i < 588; ++i, ++sample)
                for (int ch = 0; ch < 2; ++ch) {
                    const auto v = std::uint16_t(sampleOf(sample, ch));
                    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
                    bin.write(bytes, 2);
                }
    }
    std::ofstream(dir + "/" + name + ".cue", std::ios::binary) << cue;
    return dir + "/" + name + ".cue";
}

// Writes a disc image of music-like audio for bench/rip_bench.sh: DIR/NAME.cue and .bin with
// TRACKS tracks of SECONDS seconds each (a few tones with a slow melody and a little noise, so
// that FLAC works as hard as on music).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tunora_rip_bench_image DIR NAME TRACKS SECONDS\n");
        return 2;
    }
    const std::string dir = argv[1], name = argv[2];
    // atoi turns text that is not a number into 0, which gives no tracks or empty ones.
    const int tracks = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
    std::ofstream bin(dir + "/" + name + ".bin", std::ios::binary);
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    std::uint32_t noise = 12345;
    std::int64_t n = 0;
    const double pi = 3.14159265358979323846;
    std::vector<std::int16_t> buffer;
    for (int t = 0; t < tracks; ++t) {
        // Track starts in CD frames of 1/75 s; with 30-second tracks, track 3 starts at frame
        // 4500, written 01:00:00 since a minute is 4500 frames.
        const int frame = t * seconds * 75;
        char line[80];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", t + 1,
                      frame / 4500, frame / 75 % 60, frame % 75);
        cue += line;
        // n counts samples over the whole disc, so tone and noise run on unbroken across track
        // borders.
        for (std::int64_t i = 0; i < std::int64_t(seconds) * 44100; ++i, ++n) {
            const double time = double(n) / 44100;
            // The note climbs one semitone every half second (22050 samples) through an octave
            // from 220 Hz, then starts again.
            const double note = 220.0 * std::pow(2.0, double((n / 22050) % 12) / 12.0);
            noise = noise * 1664525u + 1013904223u;
            // The top 16 bits of the generator, shifted to the range -1 up to just under 1.
            const double hiss = double(std::int32_t(noise >> 16) - 32768) / 32768.0;
            const double left = 0.45 * std::sin(2 * pi * note * time) +
                                0.2 * std::sin(2 * pi * 3.01 * note * time) + 0.02 * hiss;
            const double right = 0.4 * std::sin(2 * pi * note * 1.5 * time + 0.3) +
                                 0.15 * std::sin(2 * pi * 97.0 * time) + 0.02 * hiss;
            // Peaks stay below 0.67 × 30000 ≈ 20100, within 16 bits, so the casts do not wrap.
            buffer.push_back(std::int16_t(std::lround(left * 30000)));
            buffer.push_back(std::int16_t(std::lround(right * 30000)));
            // Written out in blocks of 65536 values, 128 KiB.
            if (buffer.size() >= 1 << 16) {
                bin.write(reinterpret_cast<const char*>(buffer.data()),
                          std::streamsize(buffer.size() * 2));
                buffer.clear();
            }
        }
    }
    // Writes whatever the last block left in the buffer.
    bin.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size() * 2));
    std::ofstream(dir + "/" + name + ".cue", std::ios::binary) << cue;
    // Only the data file's stream state decides the exit status.
    return bin ? 0 : 1;
}

// Encodes raw CD audio (16-bit little-endian stereo) with the rip's FLAC writer at level 5,
// for bench/rip_bench.sh to set against `flac -5` on the same samples.
#include "cd/FlacWriter.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tunora_flac_encode RAW OUT.flac\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    const auto bytes = std::uint64_t(in.tellg());
    in.seekg(0);
    TFlacWriter writer;
    std::string error;
    if (!writer.Open(argv[2], 5, bytes / 4, {}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::int16_t> samples(588 * 32 * 2);
    while (in) {
        in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 2));
        const auto count = std::size_t(in.gcount()) / 4;
        if (count > 0 && !writer.Write(samples.data(), count, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    if (!writer.Finish(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Writes the audio of the demo disc: one quiet sine tone per track, 44.1 kHz 16-bit stereo
// little-endian samples as a raw CD image holds them, with a short fade at each end.
//   MakeDemoBin OUTPUT SECONDS:HERTZ...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: MakeDemoBin OUTPUT SECONDS:HERTZ...\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr int rate = 44100;
    constexpr double amplitude = 1000; // about -30 dB: quiet
    constexpr double pi = 3.14159265358979323846;
    for (int i = 2; i < argc; ++i) {
        const std::string tone = argv[i];
        const auto colon = tone.find(':');
        const long seconds = std::strtol(tone.c_str(), nullptr, 10);
        const double hertz = colon == std::string::npos ? 0 : std::atof(tone.c_str() + colon + 1);
        const long samples = seconds * rate; // whole seconds: whole 1/75 s sectors
        const long fade = rate / 10;
        std::vector<unsigned char> buffer;
        buffer.reserve(std::size_t(samples) * 4);
        for (long n = 0; n < samples; ++n) {
            double gain = 1;
            if (n < fade)
                gain = double(n) / fade;
            else if (samples - n < fade)
                gain = double(samples - n) / fade;
            const auto value =
                short(std::lround(amplitude * gain * std::sin(2 * pi * hertz * n / rate)));
            for (int channel = 0; channel < 2; ++channel) {
                buffer.push_back((unsigned char)(value & 0xFF));
                buffer.push_back((unsigned char)((value >> 8) & 0xFF));
            }
        }
        if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) {
            std::perror(argv[1]);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

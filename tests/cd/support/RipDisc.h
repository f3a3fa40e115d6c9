// Discs for rip tests: images whose every audio sample is known (silence at the disc's edges,
// as on real discs, so that an offset correction loses nothing), images read by a drive with
// a read offset, a local AccurateRip-like web server, and the decoding of FLAC files with the
// flac tool.
#pragma once

#include "cd/AccurateRip.h"
#include "support/TestPeers.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TRipDiscLayout {
    std::vector<int> Sectors;  // audio tracks' lengths
    int HiddenSectors = 0;     // audio before track 1 (its INDEX 00)
    bool HiddenSilent = false; // that audio is silence
    int DataSectors = 0;       // a data track after the audio session (an Enhanced CD)
    std::vector<int> Pregaps;  // at n: sectors of track n + 1's INDEX 00 before its INDEX 01
    std::vector<bool> PreEmphasis;
};

inline constexpr std::int64_t RipEdgeSilence = 1500; // samples of silence at either edge

// The disc's true sample (channel 0 or 1) at absolute sample a (0 at the first sector).
inline std::int16_t RipTrueSample(const TRipDiscLayout& disc, std::int64_t a, int channel) {
    std::int64_t total = disc.HiddenSectors;
    for (int s : disc.Sectors)
        total += s;
    total *= 588;
    if (a < RipEdgeSilence || a >= total - RipEdgeSilence)
        return 0;
    if (disc.HiddenSilent && a < std::int64_t(disc.HiddenSectors) * 588)
        return 0;
    std::uint32_t x = std::uint32_t(a) * 2654435761u + std::uint32_t(channel) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return std::int16_t(std::int32_t(x % 40001) - 20000);
}

inline std::int64_t RipAudioSamples(const TRipDiscLayout& disc) {
    std::int64_t total = disc.HiddenSectors;
    for (int s : disc.Sectors)
        total += s;
    return total * 588;
}

// Writes DIR/NAME.bin and .cue as a drive with read offset `offset` delivers them: the
// raw sample at a is the true sample at a - offset. Returns the cue sheet's path.
inline std::string WriteRipDisc(const std::string& dir, const std::string& name,
                                const TRipDiscLayout& disc, int offset = 0) {
    const auto msf = [](int f) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", f / 4500, f / 75 % 60, f % 75);
        return std::string(text);
    };
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    int sector = 0;
    for (std::size_t t = 0; t < disc.Sectors.size(); ++t) {
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\n", t + 1);
        cue += line;
        if (t < disc.PreEmphasis.size() && disc.PreEmphasis[t])
            cue += "    FLAGS PRE\n";
        if (t == 0 && disc.HiddenSectors > 0) {
            cue += "    INDEX 00 00:00:00\n";
            sector = disc.HiddenSectors;
        }
        if (t > 0 && t < disc.Pregaps.size() && disc.Pregaps[t] > 0)
            cue += "    INDEX 00 " + msf(sector - disc.Pregaps[t]) + "\n";
        cue += "    INDEX 01 " + msf(sector) + "\n";
        sector += disc.Sectors[t];
    }
    const std::int64_t audio = RipAudioSamples(disc);
    std::ofstream bin(dir + "/" + name + ".bin", std::ios::binary);
    std::vector<std::int16_t> buffer;
    buffer.reserve(588 * 2 * 64);
    for (std::int64_t a = 0; a < audio; ++a) {
        buffer.push_back(RipTrueSample(disc, a - offset, 0));
        buffer.push_back(RipTrueSample(disc, a - offset, 1));
        if (buffer.size() == buffer.capacity() || a + 1 == audio) {
            bin.write(reinterpret_cast<const char*>(buffer.data()),
                      std::streamsize(buffer.size() * 2));
            buffer.clear();
        }
    }
    if (disc.DataSectors > 0) {
        // The audio session's lead-out and the data session's lead-in and pregap lie between.
        const int dataStart = sector + 11400;
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02zu MODE1/2352\n", disc.Sectors.size() + 1);
        cue += line;
        cue += "    INDEX 01 " + msf(dataStart) + "\n";
        bin.close();
        std::filesystem::resize_file(dir + "/" + name + ".bin",
                                     std::uintmax_t(dataStart + disc.DataSectors) * 2352);
    }
    std::ofstream(dir + "/" + name + ".cue", std::ios::binary) << cue;
    return dir + "/" + name + ".cue";
}

// The samples of a track (interleaved), the disc's truth.
inline std::vector<std::int16_t> RipTrackSamples(const TRipDiscLayout& disc, std::int64_t from,
                                                 std::int64_t count) {
    std::vector<std::int16_t> out;
    out.reserve(std::size_t(count) * 2);
    for (std::int64_t a = from; a < from + count; ++a) {
        out.push_back(RipTrueSample(disc, a, 0));
        out.push_back(RipTrueSample(disc, a, 1));
    }
    return out;
}

// Start and length (samples) of album track n (1..) of the disc.
inline std::pair<std::int64_t, std::int64_t> RipTrackSpan(const TRipDiscLayout& disc, int n) {
    std::int64_t start = disc.HiddenSectors;
    for (int t = 1; t < n; ++t)
        start += disc.Sectors[std::size_t(t - 1)];
    return {start * 588, std::int64_t(disc.Sectors[std::size_t(n - 1)]) * 588};
}

// The samples of a FLAC file as `flac -d` decodes them.
inline std::vector<std::int16_t> DecodeFlac(const std::string& path) {
    const TProcessResult run = RunProcess({"/usr/bin/flac", "-d", "-s", "-c", "--force-raw-format",
                                           "--endian=little", "--sign=signed", path});
    std::vector<std::int16_t> samples(run.Out.size() / 2);
    if (run.ExitCode == 0)
        std::memcpy(samples.data(), run.Out.data(), samples.size() * 2);
    else
        samples.clear();
    return samples;
}

// The AccurateRip checksum (v1 or v2) of a FLAC file by the independent tool.
inline std::string ToolChecksum(const std::string& flac, int track, int tracks, bool v1) {
    const std::string wav = flac + ".wav";
    RunProcess({"/usr/bin/flac", "-d", "-s", "-f", "-o", wav, flac});
    const TProcessResult run =
        RunProcess({"/usr/bin/accuraterip-checksum", v1 ? "--accuraterip-v1" : "--accuraterip-v2",
                    wav, std::to_string(track), std::to_string(tracks)});
    std::filesystem::remove(wav);
    std::string text = run.Out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One pressing of an answer: the disc's identifiers and per track (confidence, CRC).
inline std::string ArPressingBytes(const TArDiscIds& ids,
                                   const std::vector<std::pair<int, std::uint32_t>>& tracks) {
    std::string out;
    const auto le32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char(v >> (8 * i) & 0xFF);
    };
    out += char(tracks.size());
    le32(ids.Id1);
    le32(ids.Id2);
    le32(ids.CddbId);
    for (const auto& [confidence, crc] : tracks) {
        out += char(confidence);
        le32(crc);
        le32(0);
    }
    return out;
}

// A web server on 127.0.0.1 serving the files of a folder under their paths; anything else
// is 404.
class TArTestServer {
public:
    explicit TArTestServer(const std::string& root) : m_root(root) {
        const std::string script = root + "/../ar_server.py";
        WriteFileText(script, R"(import http.server, os, sys
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = os.path.normpath(root + self.path.split('?')[0])
        if not path.startswith(root) or not os.path.isfile(path):
            self.send_error(404)
            return
        body = open(path, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html' if body[:1] == b'<' else 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)");
        m_peer.Start("/usr/bin/python3",
                     {QString::fromStdString(script), QString::fromStdString(root)}, 0);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_peer.Port); }
    bool Running() const { return m_peer.Port != 0; }
    // Serves body as the disc's answer.
    void Serve(const TArDiscIds& ids, const std::string& body) const {
        const std::string url = ids.Url("");
        const std::string path = m_root + url;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
    }

private:
    std::string m_root;
    TPeerProcess m_peer;
};

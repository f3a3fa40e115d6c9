// Backup archive speed and size against gzip -9, pigz -9 and gunzip on the same bytes, and
// LZRW1-KH decoding against memcpy of the same output.
//
// The data set (TUNORA_BENCH_MB megabytes, 200 by default) is a mix of album-database-like
// binary records, catalogue text and random bytes, in several files. The references run as
// separate programs on one file holding the same bytes. Ours and the references take turns
// TUNORA_BENCH_REPEATS times (at least 5), each repetition starting with another of them; wall
// time and the processor time of all threads (ours: this process's; a reference's: the
// waited-for child's) are reported as ratios our time / the reference's, min/median/max.
//
// Counters: speed_vs_X = X's time / our time, medians (above 1: we are faster);
//           size_vs_gzip9 = our archive size / gzip -9's size.
#include "backup/Backup.h"
#include "backup/Lzrw1kh.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <ctime>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double ProcessCpu() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int Repeats() {
    const char* text = std::getenv("TUNORA_BENCH_REPEATS");
    return std::max(5, text ? std::atoi(text) : 5);
}

// A reference program reading input and writing output, run to its end.
bench::TChildRun RunReference(const std::vector<std::string>& args, const std::string& output) {
    const bench::TChildRun run = bench::RunChild(args, output.c_str());
    if (run.Status != 0)
        throw std::runtime_error("failed: " + args[0]);
    return run;
}

// Our work in this process: wall and processor time of all its threads.
template <class TWork> bench::TChildRun RunOurs(TWork&& work) {
    const auto start = Clock::now();
    const double cpu = ProcessCpu();
    if (!work())
        throw std::runtime_error("our run failed");
    bench::TChildRun run;
    run.Status = 0;
    run.Wall = Seconds(start);
    run.Cpu = ProcessCpu() - cpu;
    return run;
}

// Runs ours and the references in turns, each repetition starting with the next of them, and
// prints the ratios; returns the median wall ratio of each reference (reference / ours).
std::vector<double>
Compare(const char* what, const std::function<bench::TChildRun()>& ours,
        const std::vector<std::pair<std::string, std::function<bench::TChildRun()>>>& refs) {
    const std::size_t sides = refs.size() + 1;
    std::vector<std::vector<bench::TChildRun>> runs(sides);
    for (int i = 0; i < Repeats(); ++i) {
        for (std::size_t k = 0; k < sides; ++k) {
            const std::size_t side = (std::size_t(i) + k) % sides;
            runs[side].push_back(side == 0 ? ours() : refs[side - 1].second());
        }
        std::printf("  %s %d: ours %.3f s (CPU %.3f s)", what, i + 1, runs[0].back().Wall,
                    runs[0].back().Cpu);
        for (std::size_t r = 0; r < refs.size(); ++r)
            std::printf(", %s %.3f s (CPU %.3f s)", refs[r].first.c_str(), runs[r + 1].back().Wall,
                        runs[r + 1].back().Cpu);
        std::printf("\n");
    }
    std::vector<double> speeds;
    for (std::size_t r = 0; r < refs.size(); ++r) {
        std::vector<double> wall, cpu;
        for (std::size_t i = 0; i < runs[0].size(); ++i) {
            wall.push_back(runs[0][i].Wall / runs[r + 1][i].Wall);
            cpu.push_back(runs[0][i].Cpu / runs[r + 1][i].Cpu);
        }
        const bench::TSpread w = bench::Spread(wall);
        std::printf("%s, ours / %s, min/median/max: wall %s, CPU %s\n", what, refs[r].first.c_str(),
                    bench::SpreadText(w).c_str(), bench::SpreadText(bench::Spread(cpu)).c_str());
        speeds.push_back(1 / w.Median);
    }
    return speeds;
}

// A vocabulary of a few thousand made-up words, as titles and names in a real catalogue.
const std::vector<std::string>& Words() {
    static const std::vector<std::string> words = [] {
        const char* syllables[] = {"ka", "lo", "mi", "ren", "tor",  "a",  "bel", "sun",
                                   "do", "ri", "an", "ve",  "stra", "mo", "lin", "ter",
                                   "go", "na", "el", "pha", "qui",  "zo", "ber", "ton"};
        std::mt19937 random(42);
        std::vector<std::string> list;
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int n = 1 + int(random() % 3);
            for (int s = 0; s < n; ++s)
                word += syllables[random() % (sizeof syllables / sizeof *syllables)];
            if (random() % 3 == 0)
                word[0] = char(word[0] - 'a' + 'A');
            list.push_back(word);
        }
        return list;
    }();
    return words;
}

std::string Phrase(std::mt19937& random, int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
        if (i)
            text += ' ';
        // Common words come up far more often than rare ones.
        const std::size_t rank = std::size_t(random() % 3000) * (random() % 3000) / 3000;
        text += Words()[rank];
    }
    return text;
}

void PutInt(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Album records in the database's style: length-prefixed texts, numbers, track tables.
std::string DatabaseBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        PutInt(out, random());              // media identity
        PutInt(out, random() & 0xFFFFFFFF); // disc identifier
        const std::string title = Phrase(random, 2 + int(random() % 4));
        PutInt(out, std::uint32_t(title.size()));
        out += title;
        const int tracks = 8 + int(random() % 10);
        PutInt(out, std::uint32_t(tracks));
        for (int t = 0; t < tracks; ++t) {
            const std::string name = Phrase(random, 1 + int(random() % 5));
            PutInt(out, std::uint32_t(name.size()));
            out += name;
            PutInt(out, 150 + std::uint32_t(random() % 400000)); // offset
            out += char(random() % 5);                           // rating
            out += std::string(3, '\0');
        }
    }
    out.resize(size);
    return out;
}

std::string TextBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size + 4096);
    int disc = 0;
    while (out.size() < size) {
        char id[16];
        std::snprintf(id, sizeof id, "%08x", unsigned(random()));
        out += "# xmcd\r\nDISCID=" + std::string(id) + "\r\nDTITLE=" + Phrase(random, 2) + " / " +
               Phrase(random, 3) + "\r\nDYEAR=" + std::to_string(1960 + random() % 60) + "\r\n";
        for (int t = 0; t < 12; ++t)
            out +=
                "TTITLE" + std::to_string(t) + "=" + Phrase(random, 1 + int(random() % 5)) + "\r\n";
        out += "EXTD=Disc " + std::to_string(++disc) + "\r\n";
    }
    out.resize(size);
    return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

// The data set, made once per run.
struct TDataSet {
    std::string Folder;
    std::string Concatenated; // one file with the same bytes, for the references
    std::uint64_t Bytes = 0;

    TDataSet() {
        const char* mb = std::getenv("TUNORA_BENCH_MB");
        const std::size_t total = std::size_t(mb ? std::atoi(mb) : 200) << 20;
        std::string pattern = (fs::temp_directory_path() / "tunora-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        Folder = pattern;
        fs::create_directories(Folder + "/data");
        Concatenated = Folder + "/all.bin";
        std::ofstream all(Concatenated, std::ios::binary);
        // 40% database records, 30% text, 30% random, in files of various sizes.
        const std::size_t parts[][2] = {
            {0, total * 40 / 100}, {1, total * 30 / 100}, {2, total * 30 / 100}};
        unsigned seed = 1;
        for (const auto& part : parts) {
            std::size_t left = part[1];
            int index = 0;
            while (left > 0) {
                const std::size_t size =
                    std::min(left, std::size_t(1 + seed % 5) * (8 << 20) + seed * 977);
                const std::string bytes = part[0] == 0   ? DatabaseBytes(size, seed)
                                          : part[0] == 1 ? TextBytes(size, seed)
                                                         : RandomBytes(size, seed);
                const std::string name = Folder + "/data/" + std::to_string(part[0]) + "_" +
                                         std::to_string(index++) + ".dat";
                std::ofstream(name, std::ios::binary).write(bytes.data(), std::streamsize(size));
                all.write(bytes.data(), std::streamsize(size));
                Bytes += size;
                left -= size;
                ++seed;
            }
        }
    }
    ~TDataSet() {
        std::error_code ec;
        fs::remove_all(Folder, ec);
    }
};

TDataSet& Data() {
    static TDataSet data;
    return data;
}

std::string Archive() {
    return Data().Folder + "/TUNORA.FBK";
}

void BM_BackupMax(benchmark::State& state) {
    TDataSet& data = Data();
    const std::string gz = data.Folder + "/all.gz";
    for (auto _ : state) {
        const auto ours = [&] {
            return RunOurs([&] {
                TBackupFile archive;
                archive.CompressionLevel = clMax;
                archive.SaveFileID = true;
                return archive.Backup(Archive(), {data.Folder + "/data/*"});
            });
        };
        const std::vector<double> speeds =
            Compare("backup", ours,
                    {{"gzip -9",
                      [&] {
                          return RunReference({"gzip", "-9", "-c", data.Concatenated}, gz);
                      }},
                     {"pigz -9", [&] {
                          return RunReference({"pigz", "-9", "-c", data.Concatenated},
                                              data.Folder + "/all.pigz.gz");
                      }}});
        state.SetIterationTime(1);
        state.counters["speed_vs_gzip9"] = speeds[0];
        state.counters["speed_vs_pigz9"] = speeds[1];
    }
    state.counters["size_vs_gzip9"] = double(fs::file_size(Archive())) / double(fs::file_size(gz));
    state.counters["MB"] = double(data.Bytes) / (1 << 20);
}
BENCHMARK(BM_BackupMax)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Restore(benchmark::State& state) {
    TDataSet& data = Data();
    const std::string gz = data.Folder + "/all.gz";
    if (!fs::exists(Archive()) || !fs::exists(gz)) {
        state.SkipWithError("run BM_BackupMax first");
        return;
    }
    for (auto _ : state) {
        const auto ours = [&] {
            fs::remove_all(data.Folder + "/restored");
            return RunOurs([&] {
                TBackupFile archive;
                return archive.Restore(Archive(), data.Folder + "/restored");
            });
        };
        const std::vector<double> speeds =
            Compare("restore", ours,
                    {{"gunzip", [&] {
                          return RunReference({"gunzip", "-c", gz}, data.Folder + "/all.out");
                      }}});
        state.SetIterationTime(1);
        state.counters["speed_vs_gunzip"] = speeds[0];
    }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Lzrw1khDecode(benchmark::State& state) {
    // 32 MB of the mix as 16384-byte blocks.
    const std::string input =
        DatabaseBytes(12 << 20, 5) + TextBytes(12 << 20, 6) + RandomBytes(8 << 20, 7);
    std::vector<std::vector<std::uint8_t>> blocks;
    for (std::size_t pos = 0; pos < input.size(); pos += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, input.size() - pos);
        std::vector<std::uint8_t> block(n + 1);
        block.resize(Lzrw1khCompress(reinterpret_cast<const std::uint8_t*>(input.data()) + pos, n,
                                     block.data()));
        blocks.push_back(std::move(block));
    }
    std::vector<std::uint8_t> output(input.size() + Lzrw1khMaxOutput);
    double decode = 0, copy = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::size_t out = 0;
        for (const auto& block : blocks)
            out += Lzrw1khDecompress(block.data(), block.size(), output.data() + out,
                                     Lzrw1khMaxOutput);
        decode = Seconds(start);
        benchmark::DoNotOptimize(output.data());
        if (out != input.size())
            state.SkipWithError("wrong size");
        start = Clock::now();
        for (std::size_t pos = 0; pos < input.size(); pos += 16384)
            std::memcpy(output.data() + pos, input.data() + pos,
                        std::min<std::size_t>(16384, input.size() - pos));
        benchmark::ClobberMemory();
        copy = Seconds(start);
        state.SetIterationTime(decode);
    }
    std::size_t packed = 0;
    for (const auto& block : blocks)
        packed += block.size();
    state.counters["speed_vs_memcpy"] = copy / decode;
    state.counters["size_ratio"] = double(packed) / double(input.size());
    state.SetBytesProcessed(std::int64_t(input.size()) * state.iterations());
}
BENCHMARK(BM_Lzrw1khDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();

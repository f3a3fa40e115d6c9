// Export throughput for a library of 100,000 albums (TUNORA_BENCH_ALBUMS overrides): plain
// text into one file, xmcd records into the local CDDB folders, and the HTML catalogue site.
// An export gets each album just read from the library, so the album is in the processor's
// caches when it is written: the albums are handed out from a set of 256 that stay there,
// each with its own key and disc ID. TUNORA_BENCH_SPREAD=1 holds every album in memory
// instead (some 2.5 KB each, in many small blocks), which adds the memory's latency on every
// field of every album to the export's time.
// Each is compared with writing the very same bytes to the same files with plain sequential
// writes (open, write, close; the bytes held in memory beforehand). The first export, which
// gives those bytes, meets cold caches and is reported on its own; then the export and the
// reference take turns TUNORA_BENCH_REPEATS times (at least 5), each repetition starting with
// the other one, into fresh folders. Both wall time and the processor time of all the
// process's threads (user and system, so the kernel's copying into the page cache counts)
// are reported as ratios export / reference, min/median/max. TUNORA_BENCH_KEEP=DIR keeps the
// first export of each kind in DIR.
#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "library/Exports.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Processor time of all the process's threads.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

int Repeats() {
    const char* text = std::getenv("TUNORA_BENCH_REPEATS");
    return std::max(5, text ? std::atoi(text) : 5);
}

// Wall and processor seconds of a piece of work.
struct TCost {
    double Wall = 0, Cpu = 0;
};
template <class TWork> TCost Measure(TWork&& work) {
    const double wall = WallSeconds(), cpu = CpuSeconds();
    work();
    return {WallSeconds() - wall, CpuSeconds() - cpu};
}

int AlbumCount() {
    const char* text = std::getenv("TUNORA_BENCH_ALBUMS");
    return text ? std::max(1, std::atoi(text)) : 100000;
}

// A library of generated albums, held in memory so that the export is what is measured.
struct TLibrary {
    TBands Bands;
    TMusicCategories Genres;
    TExportContext Context{Bands, Genres};
    std::vector<std::int32_t> ArtistIDs;
    std::vector<std::int32_t> GenreIDs;

    // The albums handed out: all of them when spread, else a set that album i takes turns in.
    std::vector<std::unique_ptr<TAlbumEntry>> Albums;
    // What the library window holds of every album, for the HTML catalogue's tree.
    std::vector<TAlbumHeader> Headers;

    static bool Spread() {
        const char* text = std::getenv("TUNORA_BENCH_SPREAD");
        return text && std::atoi(text) != 0;
    }

    explicit TLibrary(int count) {
        for (int i = 0; i < 500; ++i)
            ArtistIDs.push_back(Bands.AddName("Artist Number " + std::to_string(i))->ID);
        for (const char* genre : {"Rock", "Jazz", "Blues", "Classical", "New Age", "Pop"})
            GenreIDs.push_back(Genres.AddName(genre)->ID);
        const int held = Spread() ? count : std::min(count, 256);
        for (int i = 0; i < held; ++i) {
            Albums.push_back(std::make_unique<TAlbumEntry>());
            Fill(*Albums.back(), i);
        }
        Headers.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            Headers.push_back({100000 + i, Title(i), Artist(i), Genre(i)});
    }

    std::string Title(int i) const {
        return "Album Title Number " + std::to_string(i) + " (Deluxe Edition)";
    }
    std::int32_t Artist(int i) const { return ArtistIDs[std::size_t(i) % ArtistIDs.size()]; }
    std::int32_t Genre(int i) const { return GenreIDs[std::size_t(i) % GenreIDs.size()]; }
    static std::int32_t DiscID(int i, int tracks) {
        return std::int32_t(0x10000000u + std::uint32_t(i) * 256u + std::uint32_t(tracks));
    }

    // Album i of the library, handed out without a copy; valid until the next one is asked
    // for.
    const TAlbumEntry* Album(int i) const {
        TAlbumEntry& album = *Albums.at(std::size_t(i) % Albums.size());
        album.ID = album.StoredID = 100000 + i;
        album.DiscID = DiscID(i, album.TrackCount);
        return &album;
    }

    void Fill(TAlbumEntry& album, int i) const {
        const int tracks = 8 + i % 8;
        album.Flags = AlbumFlags::HasTracks | AlbumFlags::HasTOC;
        album.ID = album.StoredID = 100000 + i;
        album.DiscID = DiscID(i, tracks);
        album.Title = Title(i);
        album.ArtistID = Artist(i);
        album.GenreID = Genre(i);
        album.Year = std::uint16_t(1960 + i % 60);
        album.Rate = std::uint8_t(i % 101);
        album.Revision = std::uint8_t(i % 5);
        album.TrackCount = std::uint16_t(tracks);
        album.ExtendedData = "Recorded in studio " + std::to_string(i % 17) + ".\r\nLiner notes.";
        album.Tracks.Clear();
        album.TOC.clear();
        for (int n = 1; n <= tracks; ++n) {
            TTrackEntry& track = album.Tracks.Add();
            track.Number = std::uint16_t(n);
            track.Title = "Song " + std::to_string(n) + " of album " + std::to_string(i);
            track.Length = PackMinSec(3 + n % 4, (n * 7) % 60);
            album.TOC.push_back(150 + (n - 1) * 16000);
        }
        album.TOC.push_back(tracks * 215 + 2);
        album.Tracks.PlayOrder.Clear();
        for (int n = 1; n <= tracks; ++n)
            album.Tracks.PlayOrder.Add(n);
        album.TotalTime = album.Tracks.TotalTime();
    }

    TAlbumSource Source(int count) const {
        auto next = std::make_shared<int>(0);
        return [this, next, count]() -> const TAlbumEntry* {
            return *next < count ? Album((*next)++) : nullptr;
        };
    }
};

const TLibrary& Library() {
    static const TLibrary library(AlbumCount());
    return library;
}

struct TScratch {
    fs::path Root;
    TScratch() {
        Root =
            fs::temp_directory_path() / ("tunora-bench-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(Root);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
};

// The files an export wrote, read back into memory: folders first, each file's path relative
// to the export's folder and its bytes.
struct TWritten {
    std::vector<fs::path> Dirs;
    std::vector<std::pair<fs::path, std::string>> Files;
    std::uint64_t Bytes = 0;
};

TWritten ReadBack(const fs::path& from) {
    TWritten written;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path relative = fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            written.Dirs.push_back(relative);
            continue;
        }
        std::string bytes(std::size_t(entry.file_size()), '\0');
        std::ifstream(entry.path(), std::ios::binary)
            .read(bytes.data(), std::streamsize(bytes.size()));
        written.Bytes += bytes.size();
        written.Files.emplace_back(relative, std::move(bytes));
    }
    return written;
}

// The reference: the same folders and files made with mkdir and open/write/close.
void ReferenceWrites(const TWritten& written, const fs::path& to) {
    for (const fs::path& dir : written.Dirs)
        ::mkdir((to / dir).c_str(), 0777);
    for (const auto& [relative, bytes] : written.Files) {
        const fs::path target = to / relative;
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + target.string());
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done,
                                      std::min<std::size_t>(bytes.size() - done, 1 << 16));
            if (n <= 0)
                throw std::runtime_error("cannot write " + target.string());
            done += std::size_t(n);
        }
        ::close(fd);
    }
}

std::string Spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", v.front(), median, v.back());
    return text;
}

template <class TExport>
void RunExport(benchmark::State& state, const char* name, TExport exportTo) {
    const int count = AlbumCount();
    const TLibrary& library = Library();
    for (auto _ : state) {
        TScratch scratch;
        // The first export, on cold caches, gives the bytes for the reference.
        fs::create_directories(scratch.Root / "first");
        const TCost first = Measure([&] { exportTo(library, count, scratch.Root / "first"); });
        const TWritten written = ReadBack(scratch.Root / "first");
        // TUNORA_BENCH_KEEP=DIR keeps the first export as DIR/<name>, to compare the bytes
        // of two builds.
        if (const char* keep = std::getenv("TUNORA_BENCH_KEEP")) {
            fs::remove_all(fs::path(keep) / name);
            fs::create_directories(keep);
            fs::copy(scratch.Root / "first", fs::path(keep) / name, fs::copy_options::recursive);
        }
        fs::remove_all(scratch.Root / "first");
        std::vector<double> wall, cpu;
        double exportWall = 0, referenceWall = 0;
        for (int i = 0; i < Repeats(); ++i) {
            const fs::path ours = scratch.Root / ("export" + std::to_string(i));
            const fs::path theirs = scratch.Root / ("reference" + std::to_string(i));
            fs::create_directories(ours);
            fs::create_directories(theirs);
            TCost a, b;
            if (i % 2 == 0) {
                a = Measure([&] { exportTo(library, count, ours); });
                b = Measure([&] { ReferenceWrites(written, theirs); });
            } else {
                b = Measure([&] { ReferenceWrites(written, theirs); });
                a = Measure([&] { exportTo(library, count, ours); });
            }
            std::printf("  %s %d: export %.3f s (CPU %.3f s), plain writes %.3f s (CPU %.3f s)\n",
                        name, i + 1, a.Wall, a.Cpu, b.Wall, b.Cpu);
            wall.push_back(a.Wall / b.Wall);
            cpu.push_back(a.Cpu / b.Cpu);
            exportWall += a.Wall;
            referenceWall += b.Wall;
            fs::remove_all(ours);
            fs::remove_all(theirs);
        }
        std::printf("%s, %d albums, %.1f MB in %zu files: first (cold) export %.3f s (CPU %.3f "
                    "s); export / plain writes, min/median/max: wall %s, CPU %s (target <= 1.2)\n",
                    name, count, double(written.Bytes) / 1e6, written.Files.size(), first.Wall,
                    first.Cpu, Spread(wall).c_str(), Spread(cpu).c_str());
        state.SetIterationTime(exportWall / Repeats());
        state.counters["albums"] = count;
        state.counters["export_MB/s"] = double(written.Bytes) / 1e6 / (exportWall / Repeats());
        state.counters["reference_MB/s"] =
            double(written.Bytes) / 1e6 / (referenceWall / Repeats());
    }
}

void BM_PlainText(benchmark::State& state) {
    RunExport(state, "text", [](const TLibrary& library, int count, const fs::path& dir) {
        ExportEntries(ExportKind::PlainText, library.Source(count), (dir / "export.txt").string(),
                      library.Context);
    });
}

void BM_LocalCddb(benchmark::State& state) {
    RunExport(state, "CDDB", [](const TLibrary& library, int count, const fs::path& dir) {
        ExportLocalCddb(dir.string(), library.Source(count), library.Context);
    });
}

void BM_HtmlCatalogue(benchmark::State& state) {
    RunExport(state, "HTML", [](const TLibrary& library, int count, const fs::path& dir) {
        // The tree is made from the headers the library window holds, as the window's
        // export makes it.
        const TLibraryTree tree = BuildLibraryTree(library.Headers, false, library.Context);
        ExportLibraryHtml(
            dir.string(), tree,
            [&library](std::int32_t id) {
                return std::shared_ptr<const TAlbumEntry>(std::shared_ptr<const TAlbumEntry>(),
                                                          library.Album(id - 100000));
            },
            {library.Bands.Count(), count}, library.Context);
    });
}

} // namespace

BENCHMARK(BM_PlainText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalCddb)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCatalogue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Export throughput for a library of 100,000 albums (TUNORA_BENCH_ALBUMS overrides): plain
// text into one file, xmcd records into the local CDDB folders, and the HTML catalogue site.
// Each is compared with writing the very same bytes to the same number of files with plain
// sequential writes, timed in the same run; "ratio" is export time / reference time. Times are
// the thread's CPU time (user and system, so the kernel's copying into the page cache counts):
// on a shared machine wall-clock time mostly measures the neighbours.
#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "library/Exports.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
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

    std::vector<std::unique_ptr<TAlbumEntry>> Albums;

    explicit TLibrary(int count) {
        for (int i = 0; i < 500; ++i)
            ArtistIDs.push_back(Bands.AddName("Artist Number " + std::to_string(i))->ID);
        for (const char* genre : {"Rock", "Jazz", "Blues", "Classical", "New Age", "Pop"})
            GenreIDs.push_back(Genres.AddName(genre)->ID);
        for (int i = 0; i < count; ++i) {
            Albums.push_back(std::make_unique<TAlbumEntry>());
            Fill(*Albums.back(), i);
        }
    }

    // An album of the library, handed out without a copy.
    std::shared_ptr<const TAlbumEntry> Album(int i) const {
        return {std::shared_ptr<const TAlbumEntry>(), Albums.at(std::size_t(i)).get()};
    }

    void Fill(TAlbumEntry& album, int i) const {
        const int tracks = 8 + i % 8;
        album.Flags = AlbumFlags::HasTracks | AlbumFlags::HasTOC;
        album.ID = album.StoredID = 100000 + i;
        album.DiscID = std::int32_t(0x10000000u + std::uint32_t(i) * 256u + std::uint32_t(tracks));
        album.Title = "Album Title Number " + std::to_string(i) + " (Deluxe Edition)";
        album.ArtistID = ArtistIDs[std::size_t(i) % ArtistIDs.size()];
        album.GenreID = GenreIDs[std::size_t(i) % GenreIDs.size()];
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
            return *next < count ? Albums[std::size_t((*next)++)].get() : nullptr;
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
        for (const char* dir : {"warmup", "reference", "export"})
            fs::create_directories(Root / dir);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
};

// Writes every file below from into the same place below to with open/write/close, timing
// only the writes; returns the seconds taken and adds the bytes to total.
double ReferenceWrites(const fs::path& from, const fs::path& to, std::uint64_t& total) {
    double seconds = 0;
    std::string bytes;
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
            continue;
        }
        {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.resize(std::size_t(entry.file_size()));
            in.read(bytes.data(), std::streamsize(bytes.size()));
        }
        const double start = CpuSeconds();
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
        seconds += CpuSeconds() - start;
        total += bytes.size();
    }
    return seconds;
}

template <class TExport> void RunExport(benchmark::State& state, TExport exportTo) {
    const int count = AlbumCount();
    const TLibrary& library = Library();
    double exportSeconds = 0, referenceSeconds = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // A first, untimed export gives the bytes for the reference and warms the file
        // system's caches, so that the timed reference and the timed export meet the same
        // conditions.
        TScratch scratch;
        exportTo(library, count, scratch.Root / "warmup");
        std::uint64_t written = 0;
        const double reference =
            ReferenceWrites(scratch.Root / "warmup", scratch.Root / "reference", written);
        const double start = CpuSeconds();
        exportTo(library, count, scratch.Root / "export");
        const double seconds = CpuSeconds() - start;
        state.SetIterationTime(seconds);
        exportSeconds += seconds;
        referenceSeconds += reference;
        bytes += written;
    }
    state.counters["albums"] = count;
    state.counters["export_MB/s"] = double(bytes) / 1e6 / exportSeconds;
    state.counters["reference_MB/s"] = double(bytes) / 1e6 / referenceSeconds;
    state.counters["ratio"] = exportSeconds / referenceSeconds;
}

void BM_PlainText(benchmark::State& state) {
    RunExport(state, [](const TLibrary& library, int count, const fs::path& dir) {
        ExportEntries(ExportKind::PlainText, library.Source(count), (dir / "export.txt").string(),
                      library.Context);
    });
}

void BM_LocalCddb(benchmark::State& state) {
    RunExport(state, [](const TLibrary& library, int count, const fs::path& dir) {
        ExportLocalCddb(dir.string(), library.Source(count), library.Context);
    });
}

void BM_HtmlCatalogue(benchmark::State& state) {
    RunExport(state, [](const TLibrary& library, int count, const fs::path& dir) {
        std::vector<TAlbumHeader> headers;
        headers.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const TAlbumEntry& album = *library.Albums[std::size_t(i)];
            headers.push_back({album.ID, album.Title, album.ArtistID, album.GenreID});
        }
        const TLibraryTree tree = BuildLibraryTree(headers, false, library.Context);
        ExportLibraryHtml(
            dir.string(), tree, [&library](std::int32_t id) { return library.Album(id - 100000); },
            {library.Bands.Count(), count}, library.Context);
    });
}

} // namespace

BENCHMARK(BM_PlainText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalCddb)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlCatalogue)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

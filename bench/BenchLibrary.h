// The benchmarks' large library: albums of twelve tracks, one in ten with a picture, written
// straight into the database files of a data folder; and timing tunoractl runs on it.
#pragma once

#include "BenchSupport.h"
#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "app/TunoraGlobals.h"
#include "platform/Paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

// Reads a whole-number setting from the environment; unset gives the fallback, and any set value,
// even text that does not parse, is raised to at least 1.
inline int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A 24-bit BMP of about kb kilobytes: soft gradients with some noise, as a scanned cover.
inline std::string Cover(int kb, std::mt19937& random) {
    // Rows of 64 pixels at 3 bytes each are 192 bytes, already a multiple of four, so no padding
    // is needed; for kb = 20 the height is 20480 / 192 = 106 rows, 20352 bytes of pixels.
    const int width = 64;
    const int row = width * 3;
    const int height = std::max(1, kb * 1024 / row);
    const int pixels = row * height;
    std::string bits(std::size_t(pixels), '\0');
    // Each cover draws its own base shade, and every pixel byte takes one more draw, so a cover
    // uses many values from the caller's generator.
    const int base = int(random() % 200);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < row; ++x)
            bits[std::size_t(y * row + x)] = char(base + (x + y) / 8 + int(random() % 6));
    return BmpFile(width, height, bits);
}

inline const char* const kWords[] = {"river", "night", "blue",  "stone", "fire", "glass", "train",
                                     "light", "dream", "storm", "echo",  "gold", "rain",  "shadow"};

// Rebuilds home from nothing: the genre and band lists, an empty database, then every album record
// appended to its data file with an index of their offsets. The generator is seeded with 42 and
// covers draw from it too, so the same arguments always give the same library.
inline void BuildLibrary(const std::string& home, int albums, int pictureKb) {
    fs::remove_all(home);
    fs::create_directories(home);
    std::fprintf(stderr, "building %d albums in %s ...\n", albums, home.c_str());
    TMusicCategories genres;
    TBands bands;
    // Ten genres and 500 artists, the counts that GenreID and ArtistID below cycle through with i
    // % 10 and i % 500.
    for (int i = 0; i < 10; ++i)
        genres.AddName("Genre " + std::to_string(i));
    for (int i = 0; i < 500; ++i)
        bands.AddName("Artist " + std::to_string(i));
    genres.SaveToFile(home + "/MCAT.MCF");
    bands.SaveToFile(home + "/BANDS.BND");
    {
        // Opening and closing an empty database lays down its files; the data file is opened
        // read-write below, not created, so this has to come first.
        TAlbumDB db;
        db.SetMusicCategories(&genres);
        db.SetBands(&bands);
        db.Directory = home;
        db.SetName("Tunora");
        db.SetPassword(DatabasePassword);
        db.Open();
        db.Close(false);
    }
    std::mt19937 random(42);
    TIndexes index;
    {
        TFileStream fdb(home + "/Tunora.FDB", TFileStream::fmOpenReadWrite);
        // Records go after whatever the empty database already wrote.
        fdb.Seek(fdb.Size());
        for (int i = 0; i < albums; ++i) {
            TAlbumEntry album;
            // IDs are 1000000 + 7i, so album 3 is 1000021; StoredID gets the same value.
            album.ID = album.StoredID = 1000000 + i * 7;
            album.DiscID = std::int32_t(random());
            album.Year = std::uint16_t(1950 + i % 70);
            album.GenreID = 50 + i % 10;
            album.ArtistID = 50 + i % 500;
            album.TrackCount = 12;
            album.Title = std::string("Album ") + kWords[random() % 14] + " " + std::to_string(i);
            album.ExtendedData = "Liner notes about the sessions.";
            album.Flags = AlbumFlags::HasTracks;
            for (int n = 1; n <= 12; ++n) {
                auto& track = album.Tracks.Add();
                track.Number = std::uint16_t(n);
                // For n = 12 this is PackMinSec(3, 48).
                track.Length = PackMinSec(3 + n % 4, n * 4);
                track.Title = std::string("The ") + kWords[random() % 14] + " " + std::to_string(n);
                album.Tracks.PlayOrder.Add(n);
            }
            // Albums 0, 10, 20 and so on carry a cover, one in ten.
            if (i % 10 == 0) {
                album.Picture.Assign(Cover(pictureKb, random));
                album.Flags |= AlbumFlags::HasPicture;
            }
            // The offset is taken before the record is written, so the index points at the
            // record's first byte.
            const std::int64_t offset = fdb.Position();
            album.SaveToStream(fdb);
            index.Add(IndexFlags::InUse | IndexFlags::InDataFile, album.ID, std::int32_t(offset));
        }
        // Synced before the index file that refers to these offsets is written.
        fdb.Sync();
    }
    index.SaveToFile(home + "/Tunora.IDX");
}

// Runs the command in args (args[0] is a path, not searched on PATH) and returns its wall time
// including fork and exec. Its output is discarded while its errors still reach the terminal; an
// exit other than 0, or death by signal, ends the whole benchmark.
inline double RunCtl(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    // Flushed so that buffered text is not written twice, once more by the child's copy.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // 126 marks a failed redirect and 127 a failed exec; the parent sees both as failure.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // args[3] is printed as the name of what failed, so callers pass at least four arguments.
        std::fprintf(stderr, "tunoractl failed: %s\n", args[3].c_str());
        std::exit(1);
    }
    return seconds;
}

// A benchmark's large library: TUNORA_BENCH_ALBUMS albums (100,000 by default), one in ten with
// a picture of TUNORA_BENCH_PICTURE_KB kilobytes (20), built in TUNORA_BENCH_DIR (/tmp) and
// TUNORA_BENCH_ROUNDS rounds (3) to run on it.
struct TBenchLibrary {
    // Albums, PictureKb and Rounds as read from the environment; Dir is the folder under the root,
    // Home its "home" subfolder that BuildLibrary wipes and fills.
    int Albums = 0, PictureKb = 0, Rounds = 0;
    std::string Dir, Home;
};

// Builds the library in the folder of that name and opens it as the player opens its own;
// nothing when it does not open.
inline std::optional<TBenchLibrary> OpenBenchLibrary(const std::string& folder) {
    TBenchLibrary library;
    library.Albums = EnvInt("TUNORA_BENCH_ALBUMS", 100000);
    library.PictureKb = EnvInt("TUNORA_BENCH_PICTURE_KB", 20);
    library.Rounds = EnvInt("TUNORA_BENCH_ROUNDS", 3);
    const char* root = std::getenv("TUNORA_BENCH_DIR");
    library.Dir = std::string(root ? root : "/tmp") + "/" + folder;
    library.Home = library.Dir + "/home";
    // The library is rebuilt on every call, whatever the folder held before.
    BuildLibrary(library.Home, library.Albums, library.PictureKb);
    // The player's paths point at the new home before its globals are set up and the database is
    // opened.
    SetHomeOverride(library.Home);
    InitializeGlobals(false);
    if (!OpenAlbumDatabase()) {
        std::fprintf(stderr, "cannot open the library\n");
        return std::nullopt;
    }
    return library;
}

} // namespace bench

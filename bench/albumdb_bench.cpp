// The album database against SQLite holding the same rows and against a plain sequential read
// of the data file, on synthetic libraries: 100,000 albums of 12 tracks with notes, without
// pictures and with a 100 KB picture on one album in ten (TUNORA_BENCH_ALBUMS scales them).
// Prints the ratios against the references at the end.
#include "BenchSupport.h"
#include "albumdb/AlbumDB.h"
#include "platform/PosixFile.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

// Twenty words, drawn with random() % kWordCount, so kWordCount has to match the array's length.
const char* const kWords[] = {"river", "night", "blue",  "stone", "fire", "glass", "train",
                              "light", "dream", "storm", "echo",  "gold", "rain",  "shadow",
                              "sky",   "ocean", "wind",  "heart", "moon", "city"};
constexpr int kWordCount = 20;

// Album count of the libraries; a set value below 1000, or text that is not a number, becomes
// 1000.
int AlbumCount() {
    const char* text = std::getenv("TUNORA_BENCH_ALBUMS");
    return text ? std::max(1000, std::atoi(text)) : 100000;
}

// Root of every library folder; main deletes it at the end.
std::string BenchRoot() {
    const char* text = std::getenv("TUNORA_BENCH_DIR");
    return std::string(text ? text : "/tmp") + "/tunora-albumdb-bench";
}

std::string Bitmap(std::size_t bytes, std::uint8_t seed) {
    // A 24-bit BMP of about the given size.
    const int width = 200;
    // 200 pixels × 3 bytes are 600, already a multiple of four; for 100 KB the height is 102400 /
    // 600 = 170 rows, 102000 bytes of one repeated value.
    const int rowSize = (width * 3 + 3) / 4 * 4;
    const int height = int(bytes / std::size_t(rowSize));
    return bench::BmpFile(width, height, std::string(std::size_t(rowSize * height), char(seed)));
}

// Builds the album from id and from exactly 28 draws (one disc ID, two title words, one notes
// word, two words per track), with or without a picture, so one seed gives the same series of
// albums in every library built from it.
TAlbumEntry SyntheticAlbum(std::int32_t id, bool picture, std::mt19937& random) {
    TAlbumEntry album;
    album.ID = album.StoredID = id;
    album.DiscID = std::int32_t(random());
    // For id 1000007 this gives year 2007, genre and artist 57, and rate 6.
    album.Year = std::uint16_t(1950 + id % 70);
    album.GenreID = 50 + id % 10;
    album.ArtistID = 50 + id % 500;
    album.Rate = std::uint8_t(id % 101);
    album.Revision = 1;
    album.TrackCount = 12;
    album.Title = std::string("Album ") + kWords[random() % kWordCount] + " " +
                  kWords[random() % kWordCount] + " " + std::to_string(id);
    album.ExtendedData = "Recorded in " + std::to_string(album.Year) +
                         ".\r\nLiner notes about the " + kWords[random() % kWordCount] +
                         " sessions and the people who played on them.";
    album.Flags = AlbumFlags::HasTracks | AlbumFlags::HasTOC;
    for (int n = 1; n <= 12; ++n) {
        auto& track = album.Tracks.Add();
        track.Number = std::uint16_t(n);
        track.Length = PackMinSec(3 + n % 4, n * 4);
        track.Title = std::string("The ") + kWords[random() % kWordCount] + " of " +
                      kWords[random() % kWordCount] + " " + std::to_string(n);
        // Tracks 3, 6, 9 and 12 carry notes.
        track.ExtendedData = n % 3 == 0 ? "Solo by the second guitar." : "";
        // Twelve TOC entries of 150 + 15000n, then 3000 appended after the loop.
        album.TOC.push_back(150 + n * 15000);
        album.Tracks.PlayOrder.Add(n);
    }
    album.TOC.push_back(3000);
    album.TotalTime = album.Tracks.TotalTime();
    if (picture) {
        album.Picture.Assign(Bitmap(100 * 1024, std::uint8_t(id)));
        album.Flags |= AlbumFlags::HasPicture;
    }
    return album;
}

// Any result other than OK, DONE or ROW prints SQLite's message and ends the process.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Prepares the statement at construction and finalizes it on destruction, so it lasts as long as
// the enclosing scope.
struct TStatement {
    sqlite3_stmt* stmt = nullptr;
    TStatement(sqlite3* db, const char* sql) {
        Check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
    }
    ~TStatement() { sqlite3_finalize(stmt); }
};

void BindText(sqlite3_stmt* s, int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
    sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

// Reuses the two prepared statements by reset, bind and step. The album row holds no TOC or track
// list; each track becomes its own row, numbered 1 to Count.
void SqliteInsert(sqlite3* db, sqlite3_stmt* album, sqlite3_stmt* track, const TAlbumEntry& a) {
    sqlite3_reset(album);
    sqlite3_bind_int(album, 1, a.ID);
    sqlite3_bind_int(album, 2, a.DiscID);
    sqlite3_bind_int(album, 3, a.Year);
    sqlite3_bind_int(album, 4, a.GenreID);
    sqlite3_bind_int(album, 5, a.ArtistID);
    sqlite3_bind_int(album, 6, a.Rate);
    BindText(album, 7, a.Title);
    BindText(album, 8, a.ExtendedData);
    // An album without a picture stores NULL, which the lookup benchmark reads back as no picture.
    if (a.Picture.Empty())
        sqlite3_bind_null(album, 9);
    else
        sqlite3_bind_blob(album, 9, a.Picture.Data().data(), int(a.Picture.Data().size()),
                          SQLITE_TRANSIENT);
    Check(sqlite3_step(album), db, "insert album");
    for (int n = 1; n <= a.Tracks.Count(); ++n) {
        const auto& t = a.Tracks.Track(n);
        sqlite3_reset(track);
        sqlite3_bind_int(track, 1, a.ID);
        sqlite3_bind_int(track, 2, t.Number);
        sqlite3_bind_int(track, 3, t.Length);
        sqlite3_bind_int(track, 4, t.ArtistID);
        BindText(track, 5, t.Title);
        BindText(track, 6, t.ExtendedData);
        Check(sqlite3_step(track), db, "insert track");
    }
}

// Nine parameters in the column order of the albums table that Library creates.
const char* const kInsertAlbum =
    "INSERT OR REPLACE INTO albums VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
const char* const kInsertTrack = "INSERT INTO tracks VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// One synthetic library on disk, in the album database and in SQLite.
struct TLibrary {
    std::string dir;
    int albums = 0;
    bool pictures = false;
    // genres and bands live here because the database is given pointers to them; each TLibrary
    // sits behind a unique_ptr in a static map, so their addresses stay fixed.
    TMusicCategories genres;
    TBands bands;
    std::unique_ptr<TAlbumDB> db;
    // Stays open for the life of the process.
    sqlite3* sql = nullptr;
    // IDs of the built albums, from which the read and change benchmarks pick.
    std::vector<std::int32_t> ids;
    // First ID not yet used, for BM_AddAlbum; it keeps rising across rounds.
    std::int32_t nextID = 0;

    // Replaces any open database with a new one over dir; the old instance is destroyed by the
    // assignment.
    void OpenDB() {
        db = std::make_unique<TAlbumDB>();
        db->SetMusicCategories(&genres);
        db->SetBands(&bands);
        db->Directory = dir;
        db->SetName("Tunora");
        db->Open();
    }
};

// 100000 albums with pictures give ROOT/100000-pictures.
std::string DirFor(int albums, bool pictures) {
    return BenchRoot() + "/" + std::to_string(albums) + (pictures ? "-pictures" : "");
}

// Builds each (albums, pictures) library once per process and hands back the same object
// afterwards, so changes made by one benchmark remain for the ones run after it.
TLibrary& Library(int albums, bool pictures) {
    static std::map<std::pair<int, bool>, std::unique_ptr<TLibrary>> libraries;
    auto& slot = libraries[{albums, pictures}];
    if (slot)
        return *slot;
    slot = std::make_unique<TLibrary>();
    TLibrary& lib = *slot;
    lib.dir = DirFor(albums, pictures);
    lib.albums = albums;
    lib.pictures = pictures;
    for (int i = 0; i < 10; ++i)
        lib.genres.AddName("Genre " + std::to_string(i));
    for (int i = 0; i < 500; ++i)
        lib.bands.AddName("Artist " + std::to_string(i));
    std::filesystem::remove_all(lib.dir);
    std::filesystem::create_directories(lib.dir);
    std::fprintf(stderr, "building %s ...\n", lib.dir.c_str());
    // Opening and closing creates the database files; the database is then dropped so the data
    // file can be appended to directly below.
    lib.OpenDB();
    lib.db->Close(false);
    lib.db.reset();

    Check(sqlite3_open((lib.dir + "/library.sqlite").c_str(), &lib.sql), lib.sql, "open");
    Exec(lib.sql, "CREATE TABLE albums (id INTEGER PRIMARY KEY, discid INT, year INT, genre INT, "
                  "artist INT, rate INT, title TEXT, notes TEXT, picture BLOB)");
    Exec(lib.sql, "CREATE TABLE tracks (album INT, number INT, length INT, artist INT, "
                  "title TEXT, notes TEXT)");
    Exec(lib.sql, "CREATE INDEX tracks_album ON tracks (album)");
    // Every row of the build goes in one transaction.
    Exec(lib.sql, "BEGIN");
    TStatement insertAlbum(lib.sql, kInsertAlbum);
    TStatement insertTrack(lib.sql, kInsertTrack);

    // A maintained library: every record in the data file, read through the index.
    std::mt19937 random(42);
    TIndexes index;
    {
        TFileStream fdb(lib.dir + "/Tunora.FDB", TFileStream::fmOpenReadWrite);
        fdb.Seek(fdb.Size());
        for (int i = 0; i < albums; ++i) {
            const std::int32_t id = 1000000 + i * 7;
            TAlbumEntry album = SyntheticAlbum(id, pictures && i % 10 == 0, random);
            // Taken before the record is written, so the index points at its first byte.
            const std::int64_t offset = fdb.Position();
            album.SaveToStream(fdb);
            index.Add(IndexFlags::InUse | IndexFlags::InDataFile, id, std::int32_t(offset));
            SqliteInsert(lib.sql, insertAlbum.stmt, insertTrack.stmt, album);
            lib.ids.push_back(id);
        }
        fdb.Sync();
    }
    // Written after the data file is synced.
    index.SaveToFile(lib.dir + "/Tunora.IDX");
    Exec(lib.sql, "COMMIT");
    // One step of 7 past the last ID: 100000 albums give 1700000.
    lib.nextID = 1000000 + albums * 7;
    // Opened again over the finished files for the benchmarks.
    lib.OpenDB();
    return lib;
}

// ---- reads

void BM_Open(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    // Timing begins with no database open.
    lib.db.reset();
    for (auto _ : state) {
        lib.OpenDB();
        benchmark::DoNotOptimize(lib.db->AlbumCount());
        // Closing is kept out of the measured time.
        state.PauseTiming();
        lib.db.reset();
        state.ResumeTiming();
    }
    // Opened again for the benchmarks that follow.
    lib.OpenDB();
}

void BM_GetAlbum(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    // Seed 7, as in BM_SQLitePrimaryKey, so both fetch the same IDs in the same order.
    std::mt19937 random(7);
    for (auto _ : state) {
        const std::int32_t id = lib.ids[random() % lib.ids.size()];
        if (!lib.db->AlbumExists(id))
            state.SkipWithError("missing album");
        auto album = lib.db->GetAlbum(id);
        benchmark::DoNotOptimize(album->Title.data());
    }
}

void BM_SQLitePrimaryKey(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    // Rebuilds an album entry from its row and its track rows, copying title, notes, picture and
    // track titles, to stand against GetAlbum.
    TStatement album(lib.sql, "SELECT * FROM albums WHERE id = ?1");
    TStatement tracks(lib.sql, "SELECT * FROM tracks WHERE album = ?1");
    std::mt19937 random(7);
    for (auto _ : state) {
        const std::int32_t id = lib.ids[random() % lib.ids.size()];
        TAlbumEntry result;
        sqlite3_reset(album.stmt);
        sqlite3_bind_int(album.stmt, 1, id);
        if (sqlite3_step(album.stmt) != SQLITE_ROW)
            state.SkipWithError("missing row");
        result.ID = sqlite3_column_int(album.stmt, 0);
        // Column indices follow the CREATE TABLE order: 6 title, 7 notes, 8 picture; for tracks, 1
        // number, 4 title, 5 notes.
        result.Title = reinterpret_cast<const char*>(sqlite3_column_text(album.stmt, 6));
        result.ExtendedData = reinterpret_cast<const char*>(sqlite3_column_text(album.stmt, 7));
        if (const void* blob = sqlite3_column_blob(album.stmt, 8))
            result.Picture.Assign(std::string(static_cast<const char*>(blob),
                                              std::size_t(sqlite3_column_bytes(album.stmt, 8))));
        sqlite3_reset(tracks.stmt);
        sqlite3_bind_int(tracks.stmt, 1, id);
        while (sqlite3_step(tracks.stmt) == SQLITE_ROW) {
            auto& t = result.Tracks.Add();
            t.Number = std::uint16_t(sqlite3_column_int(tracks.stmt, 1));
            t.Title = reinterpret_cast<const char*>(sqlite3_column_text(tracks.stmt, 4));
            t.ExtendedData = reinterpret_cast<const char*>(sqlite3_column_text(tracks.stmt, 5));
        }
        benchmark::DoNotOptimize(result.Title.data());
    }
}

void BM_SequentialRead(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    std::string buffer(1 << 16, '\0');
    for (auto _ : state) {
        // The whole data file in 64 KiB reads, reopened each iteration; the byte count adds up so
        // the report shows throughput.
        const int fd = ::open((lib.dir + "/Tunora.FDB").c_str(), O_RDONLY);
        std::int64_t total = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}

void BM_SearchTitle(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    std::vector<std::int32_t> results;
    // results holds the matches of the last iteration, shown as a counter.
    for (auto _ : state)
        lib.db->Search(SearchMask::AlbumTitle, SearchOperator::Or, results, {MatchFlag::Contains},
                       {std::string("storm stone")});
    state.counters["matches"] = double(results.size());
}

void BM_SearchTrackTitle(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    std::vector<std::int32_t> results;
    for (auto _ : state)
        lib.db->Search(SearchMask::Tracks | SearchMask::TrackTitle, SearchOperator::Or, results,
                       {MatchFlag::Contains}, {std::string("echo of moon 7")});
    state.counters["matches"] = double(results.size());
}

// Collects the first column of every row; matches keeps the last iteration's count.
void SqliteLike(benchmark::State& state, const char* sql) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    TStatement query(lib.sql, sql);
    std::size_t matches = 0;
    for (auto _ : state) {
        std::vector<std::int32_t> results;
        sqlite3_reset(query.stmt);
        while (sqlite3_step(query.stmt) == SQLITE_ROW)
            results.push_back(sqlite3_column_int(query.stmt, 0));
        matches = results.size();
    }
    state.counters["matches"] = double(matches);
}

void BM_SQLiteLikeTitle(benchmark::State& state) {
    SqliteLike(state, "SELECT id FROM albums WHERE title LIKE '%storm stone%'");
}

void BM_SQLiteLikeTrackTitle(benchmark::State& state) {
    SqliteLike(state, "SELECT DISTINCT album FROM tracks WHERE title LIKE '%echo of moon 7%'");
}

// ---- changes

void BM_AddAlbum(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    std::mt19937 random(3);
    // Seed 3, as in BM_SQLiteInsert, so both add the same series of albums; building the album is
    // not timed.
    for (auto _ : state) {
        state.PauseTiming();
        TAlbumEntry album = SyntheticAlbum(lib.nextID++, false, random);
        state.ResumeTiming();
        lib.db->AddAlbum(album);
    }
}

void BM_SQLiteInsert(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    TStatement insertAlbum(lib.sql, kInsertAlbum);
    TStatement insertTrack(lib.sql, kInsertTrack);
    std::mt19937 random(3);
    // IDs from 900000 stay below the 1000000 where the library's IDs begin.
    std::int32_t id = 900000;
    for (auto _ : state) {
        state.PauseTiming();
        TAlbumEntry album = SyntheticAlbum(id++, false, random);
        state.ResumeTiming();
        // One transaction per album, so every insert is committed on its own.
        Exec(lib.sql, "BEGIN");
        SqliteInsert(lib.sql, insertAlbum.stmt, insertTrack.stmt, album);
        Exec(lib.sql, "COMMIT");
    }
}

void BM_UpdateAlbum(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    // Seed 5, as in BM_SQLiteUpdate, so both change the same albums; only the update call is
    // timed.
    std::mt19937 random(5);
    for (auto _ : state) {
        state.PauseTiming();
        auto album = lib.db->GetAlbum(lib.ids[random() % lib.ids.size()]);
        // A title grows by one more suffix each time its album is picked again.
        album->Title += " (remastered)";
        album->SetModified();
        state.ResumeTiming();
        lib.db->UpdateAlbum(*album);
    }
}

void BM_SQLiteUpdate(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    TStatement update(lib.sql, "UPDATE albums SET title = title || ' (remastered)' WHERE id = ?1");
    std::mt19937 random(5);
    for (auto _ : state) {
        Exec(lib.sql, "BEGIN");
        sqlite3_reset(update.stmt);
        sqlite3_bind_int(update.stmt, 1, lib.ids[random() % lib.ids.size()]);
        Check(sqlite3_step(update.stmt), lib.sql, "update");
        Exec(lib.sql, "COMMIT");
    }
}

// Value of the first /proc/self/status line that starts with field, in kB as the kernel reports
// it; 0 when no line matches.
long StatusKB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 to clear_refs resets the process's peak resident size, so VmHWM afterwards starts
    // from the current size.
    clear << "5";
}

void BM_Maintain(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One changed album makes the database unclean; Maintain then rewrites everything.
        auto album = lib.db->GetAlbum(lib.ids[0]);
        album->SetModified();
        lib.db->UpdateAlbum(*album);
        ::sync();
        ResetPeakMemory();
        const long before = StatusKB("VmRSS:");
        state.ResumeTiming();
        if (!lib.db->Maintain())
            state.SkipWithError("maintain failed");
        state.PauseTiming();
        // Peak resident size during Maintain less the size before it, in MB; the largest over the
        // iterations is kept.
        growth = std::max(growth, double(StatusKB("VmHWM:") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["peak_growth_MB"] = growth;
    // Size of the data file after the last Maintain.
    state.counters["data_MB"] = double(FileSizeOf(lib.dir + "/Tunora.FDB")) / 1048576.0;
}

// Reference for Maintain: a plain copy of the data file in 1 MiB blocks, made durable with fsync.
void BM_CopyLiveBytes(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        const int in = ::open((lib.dir + "/Tunora.FDB").c_str(), O_RDONLY);
        const int out = ::open((lib.dir + "/copy.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
            if (::write(out, buffer.data(), std::size_t(n)) != n)
                state.SkipWithError("write failed");
        ::fsync(out);
        ::close(out);
        ::close(in);
    }
    std::filesystem::remove(lib.dir + "/copy.tmp");
}

// Writing the index file of the library again as the album database does now and then while
// albums are added: into a temporary file, flushed, renamed over the old one.
void BM_IndexWrite(benchmark::State& state) {
    TLibrary& lib = Library(int(state.range(0)), state.range(1));
    TIndexes index;
    // Loaded once; every iteration writes the same index to copy.IDX.
    index.LoadFromFile(lib.dir + "/Tunora.IDX");
    for (auto _ : state) {
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        index.SaveToFile(lib.dir + "/copy.IDX");
    }
    std::filesystem::remove(lib.dir + "/copy.IDX");
}

// ---- converting a library of the old form

// The library of (albums, pictures) as the original program stores it: the same albums with
// accented titles and notes in Windows-1252, format version 500, in its own folder.
std::string OldFormLibrary(int albums, bool pictures) {
    // Reused within a run when its index file already exists.
    const std::string dir = DirFor(albums, pictures) + "-old";
    if (std::filesystem::exists(dir + "/Tunora.IDX"))
        return dir;
    std::filesystem::create_directories(dir);
    std::fprintf(stderr, "building %s ...\n", dir.c_str());
    {
        TMusicCategories genres;
        TBands bands;
        TAlbumDB db;
        db.SetMusicCategories(&genres);
        db.SetBands(&bands);
        db.Directory = dir;
        db.SetName("Tunora");
        db.Open();
        db.Close(false);
    }
    std::string header;
    ReadWholeFile(dir + "/Tunora.FDB", header);
    // Header of a freshly made data file, with the four bytes at offset 28 replaced by 500,
    // little-endian.
    header.replace(28, 4, std::string("\xF4\x01\0\0", 4)); // version 500
    // Seed 42 as in Library, so the albums match the new-form library apart from the appended
    // words.
    std::mt19937 random(42);
    TIndexes index;
    index.Version = 500;
    {
        // fmCreate starts the file over: the patched header, then the records.
        TFileStream fdb(dir + "/Tunora.FDB", TFileStream::fmCreate);
        fdb.Write(header.data(), header.size());
        const char* const accents[] = {"\xE9t\xE9", "na\xEFve", "\xC0 la f\xEAte", "caf\xE9"};
        for (int i = 0; i < albums; ++i) {
            const std::int32_t id = 1000000 + i * 7;
            TAlbumEntry album = SyntheticAlbum(id, pictures && i % 10 == 0, random);
            // The four endings rotate over title, notes and first track title: album 1 gets
            // endings 1, 2 and 3.
            album.Title += std::string(" ") + accents[i % 4];
            album.ExtendedData += std::string(" ") + accents[(i + 1) % 4];
            album.Tracks.Track(1).Title += std::string(" ") + accents[(i + 2) % 4];
            const std::int64_t offset = fdb.Position();
            album.SaveToStream(fdb);
            index.Add(IndexFlags::InUse | IndexFlags::InDataFile, id, std::int32_t(offset));
        }
        fdb.Sync();
    }
    index.SaveToFile(dir + "/Tunora.IDX");
    return dir;
}

// Copies with the caller's buffer and fsyncs the target; a short write aborts the program.
void CopyFile(const std::string& from, const std::string& to, std::string& buffer) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
        if (::write(out, buffer.data(), std::size_t(n)) != n)
            std::abort();
    ::fsync(out);
    ::close(out);
    ::close(in);
}

// Middle element after sorting, the upper middle for an even count; needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The conversion of the old form (the maintain that rewrites every record in UTF-8) against a
// plain copy of the same data file, alternated five times; the library is copied back into
// the old form before each conversion, outside the time.
void BM_ConvertOldForm(benchmark::State& state) {
    const std::string old = OldFormLibrary(int(state.range(0)), state.range(1));
    const std::string work = old + "-work";
    std::string buffer(1 << 20, '\0');
    std::vector<double> convert, copy;
    for (auto _ : state) {
        // Five rounds inside a single iteration; the work folder is rebuilt from the old form each
        // time so every conversion starts from the same files.
        for (int round = 0; round < 5; ++round) {
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            for (const char* name : {"/Tunora.FDB", "/Tunora.IDX"})
                CopyFile(old + name, work + name, buffer);
            TMusicCategories genres;
            TBands bands;
            TAlbumDB db;
            db.SetMusicCategories(&genres);
            db.SetBands(&bands);
            db.Directory = work;
            db.SetName("Tunora");
            db.Open();
            // Confirms the copy opened in the old text form before anything is timed.
            if (db.TextForm() != TTextForm::Windows1252)
                state.SkipWithError("not the old form");
            ::sync();
            auto start = std::chrono::steady_clock::now();
            if (!db.Maintain() || db.TextForm() != TTextForm::Utf8)
                state.SkipWithError("conversion failed");
            convert.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            // Released before the copy is timed.
            db.Release();
            ::sync();
            start = std::chrono::steady_clock::now();
            // Copy of the old data file, the same bytes the conversion read.
            CopyFile(old + "/Tunora.FDB", work + "/copy.tmp", buffer);
            copy.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::filesystem::remove_all(work);
    const auto put = [&](const char* name, const std::vector<double>& times) {
        state.counters[std::string(name) + "_min_ms"] =
            *std::min_element(times.begin(), times.end()) * 1e3;
        state.counters[std::string(name) + "_median_ms"] = Median(times) * 1e3;
        state.counters[std::string(name) + "_max_ms"] =
            *std::max_element(times.begin(), times.end()) * 1e3;
    };
    put("convert", convert);
    put("copy", copy);
    // Each round's conversion over that same round's copy.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < convert.size(); ++i)
        ratios.push_back(convert[i] / copy[i]);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

// Collects the mean time of every run for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;
    std::map<std::string, double> counters;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Times brought to nanoseconds: milliseconds × 1e6, microseconds × 1e3, any other unit
            // taken as nanoseconds.
            const double unit = run.time_unit == benchmark::kMillisecond   ? 1e6
                                : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                           : 1.0;
            // Adjusted times are per iteration; a later run of the same name overwrites the entry.
            times[run.benchmark_name()] = run.GetAdjustedRealTime() * unit;
            cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime() * unit;
            for (const auto& [name, counter] : run.counters)
                counters[run.benchmark_name() + ":" + name] = counter.value;
        }
        // Then printed as the console reporter does.
        ConsoleReporter::ReportRuns(runs);
    }
};

// The value stored under the first name that is name + suffix, or that plus "/...".
double Lookup(const std::map<std::string, double>& values, const std::string& name,
              const std::string& suffix = "") {
    // Keys are tried in the map's sorted order; a key must equal name or continue with "/", so a
    // name ending in r1 never takes a key for r10. 0 means not found, and callers treat 0 as
    // missing.
    for (const auto& [key, value] : values)
        if (key.rfind(name, 0) == 0 && (key.size() == name.size() || key[name.size()] == '/') &&
            (suffix.empty() || key.find(suffix) != std::string::npos))
            return value;
    return 0;
}

int Rounds() {
    const char* text = std::getenv("TUNORA_BENCH_ROUNDS");
    return text ? std::max(1, std::atoi(text)) : 5;
}

// Iterations of each change benchmark (adding and updating albums, each flushed to disk).
int Changes() {
    const char* text = std::getenv("TUNORA_BENCH_CHANGES");
    return text ? std::max(1, std::atoi(text)) : 1000;
}

// A comparison of the album database (a) with a reference (b), run in rounds that alternate
// the two sides (the side that goes first alternates too).
struct TPair {
    const char* label;
    const char* a;
    // A null runner registers nothing: that benchmark is registered by another pair in the same
    // round, and this pair only looks its times up by name.
    void (*runA)(benchmark::State&);
    const char* b;
    void (*runB)(benchmark::State&);
    // A negative count stands for Changes().
    int iterations; // 0: as many as the benchmark library chooses
    // Printed beside the ratios; nothing checks it.
    const char* target;
};

void BM_IndexWrite(benchmark::State& state);

// BM_SearchTitle runs under the first title pair and BM_SequentialRead under the title/sequential
// pair; the track-title/sequential pair reuses both runs.
const TPair kPairs[] = {
    {"GetAlbum / SQLite primary-key lookup", "BM_GetAlbum", BM_GetAlbum, "BM_SQLitePrimaryKey",
     BM_SQLitePrimaryKey, 0, "target <= 2"},
    {"Search title / SQLite LIKE scan", "BM_SearchTitle", BM_SearchTitle, "BM_SQLiteLikeTitle",
     BM_SQLiteLikeTitle, 0, "target < 1"},
    {"Search title / sequential read", "BM_SearchTitle", nullptr, "BM_SequentialRead",
     BM_SequentialRead, 0, "target <= 2"},
    {"Search track title / SQLite LIKE scan", "BM_SearchTrackTitle", BM_SearchTrackTitle,
     "BM_SQLiteLikeTrackTitle", BM_SQLiteLikeTrackTitle, 0, "target < 1"},
    {"Search track title / sequential read", "BM_SearchTrackTitle", nullptr, "BM_SequentialRead",
     nullptr, 0, "target <= 2"},
    {"Maintain / copy of the live bytes", "BM_Maintain", BM_Maintain, "BM_CopyLiveBytes",
     BM_CopyLiveBytes, 1, "target <= 1.2"},
    {"AddAlbum / SQLite insert", "BM_AddAlbum", BM_AddAlbum, "BM_SQLiteInsert", BM_SQLiteInsert, -1,
     "target <= 1.2"},
    {"UpdateAlbum / SQLite update", "BM_UpdateAlbum", BM_UpdateAlbum, "BM_SQLiteUpdate",
     BM_SQLiteUpdate, -1, "target <= 1.2"},
};

// ("BM_GetAlbum", 2) gives "BM_GetAlbum/r2".
std::string RoundName(const char* name, int round) {
    return std::string(name) + "/r" + std::to_string(round);
}

// Prints nothing when no round produced a ratio.
void PrintSpread(const char* label, std::vector<double> wall, std::vector<double> cpu,
                 const char* target) {
    if (wall.empty())
        return;
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("  %-42s wall %5.2f/%5.2f/%5.2f  cpu %5.2f/%5.2f/%5.2f  (%s)\n", label,
                wall.front(), Median(wall), wall.back(), cpu.front(), Median(cpu), cpu.back(),
                target);
}

void PrintRatios(const TRatioReporter& r, int albums) {
    const int rounds = Rounds();
    std::printf("\nRatios (below 1: the album database is faster), min/median/max over %d "
                "alternating rounds, of wall-clock and of CPU time (all threads):\n",
                rounds);
    for (int pictures = 0; pictures <= 1; ++pictures) {
        // Arguments as they appear in run names, such as "/100000/0".
        const std::string args = "/" + std::to_string(albums) + "/" + std::to_string(pictures);
        std::printf("%d albums, %s:\n", albums,
                    pictures ? "one in ten with a 100 KB picture" : "no pictures");
        for (const TPair& pair : kPairs) {
            std::vector<double> wall, cpu;
            for (int round = 0; round < rounds; ++round) {
                const std::string a = RoundName(pair.a, round) + args;
                const std::string b = RoundName(pair.b, round) + args;
                const double ta = Lookup(r.times, a), tb = Lookup(r.times, b);
                const double ca = Lookup(r.cpuTimes, a), cb = Lookup(r.cpuTimes, b);
                // A round counts only when all four times were found.
                if (ta > 0 && tb > 0 && ca > 0 && cb > 0) {
                    wall.push_back(ta / tb);
                    cpu.push_back(ca / cb);
                }
            }
            PrintSpread(pair.label, wall, cpu, pair.target);
        }
        // Adding albums also pays, now and then, for writing the index file again: once every
        // max(1024, albums / 16) changes. Shown with that share of the index write.
        std::vector<double> wall, cpu;
        // 100,000 albums give 6250 changes between index writes and 10,000 give 1024; an index
        // write of 50 ms then adds 8 us to each album at 6250.
        const double interval = std::max(1024.0, albums / 16.0);
        for (int round = 0; round < rounds; ++round) {
            const std::string a = RoundName("BM_AddAlbum", round) + args;
            const std::string b = RoundName("BM_SQLiteInsert", round) + args;
            const std::string w = RoundName("BM_IndexWrite", round) + args;
            const double ta = Lookup(r.times, a) + Lookup(r.times, w) / interval;
            const double ca = Lookup(r.cpuTimes, a) + Lookup(r.cpuTimes, w) / interval;
            const double tb = Lookup(r.times, b), cb = Lookup(r.cpuTimes, b);
            if (Lookup(r.times, w) > 0 && tb > 0 && cb > 0) {
                wall.push_back(ta / tb);
                cpu.push_back(ca / cb);
            }
        }
        PrintSpread("AddAlbum with its share of index writes", wall, cpu, "target <= 1.2");
        std::vector<double> addUs;
        for (int round = 0; round < rounds; ++round)
            if (const double t = Lookup(r.times, RoundName("BM_AddAlbum", round) + args); t > 0)
                addUs.push_back(t / 1e3);
        if (!addUs.empty())
            std::printf("  %-42s %8.1f us (median of rounds)\n", "AddAlbum", Median(addUs));
        const auto counter = [&](const char* name) {
            return Lookup(r.counters, "BM_ConvertOldForm" + args, name);
        };
        if (counter("ratio_median") > 0)
            std::printf("  %-42s %8.2f   (min %.2f, max %.2f; conversion %.0f ms, copy %.0f ms "
                        "median)\n",
                        "Converting the old form / copy of its bytes", counter("ratio_median"),
                        counter("ratio_min"), counter("ratio_max"), counter("convert_median_ms"),
                        counter("copy_median_ms"));
        // Open runs once per picture setting, outside the rounds; nanoseconds over 1e6 give
        // milliseconds.
        std::printf("  %-42s %8.1f ms\n", "Open", Lookup(r.times, "BM_Open" + args) / 1e6);
        // Peak memory growth is taken from round 0 only.
        std::printf("  %-42s %8.1f MB\n", "Maintain peak memory growth",
                    Lookup(r.counters, RoundName("BM_Maintain", 0) + args, "peak_growth_MB"));
    }
    // The tenth-size library registered in main, without pictures.
    std::printf(
        "  %-42s %8.1f MB\n",
        ("Maintain peak memory growth, " + std::to_string(albums / 10) + " albums").c_str(),
        Lookup(r.counters, "BM_Maintain/" + std::to_string(albums / 10) + "/0", "peak_growth_MB"));
}

// Registers, for each picture setting, Open, then per round every pair in alternating order
// followed by three index writes, and the old-form conversion without pictures only; the
// benchmarks run in registration order.
void Register(int albums) {
    const int rounds = Rounds();
    for (int pictures = 0; pictures <= 1; ++pictures) {
        // Every benchmark takes (albums, pictures), reports microseconds and counts the CPU time
        // of all threads of the process.
        const auto args = [&](benchmark::internal::Benchmark* b) {
            return b->Args({albums, pictures})
                ->Unit(benchmark::kMicrosecond)
                ->MeasureProcessCPUTime();
        };
        args(benchmark::RegisterBenchmark("BM_Open", BM_Open)->Iterations(5));
        for (int round = 0; round < rounds; ++round) {
            const auto one = [&](const char* name, void (*run)(benchmark::State&), int iterations) {
                if (!run)
                    return;
                auto* b = args(benchmark::RegisterBenchmark(RoundName(name, round).c_str(), run));
                // A positive count is fixed, a negative one takes Changes(), and 0 leaves the
                // count to the benchmark library.
                if (iterations > 0)
                    b->Iterations(iterations);
                else if (iterations < 0)
                    b->Iterations(Changes());
            };
            for (const TPair& pair : kPairs) {
                // Even rounds run a then b, odd rounds b then a.
                if (round % 2 == 0) {
                    one(pair.a, pair.runA, pair.iterations);
                    one(pair.b, pair.runB, pair.iterations);
                } else {
                    one(pair.b, pair.runB, pair.iterations);
                    one(pair.a, pair.runA, pair.iterations);
                }
            }
            one("BM_IndexWrite", BM_IndexWrite, 3);
        }
        if (pictures == 0)
            args(benchmark::RegisterBenchmark("BM_ConvertOldForm", BM_ConvertOldForm)
                     ->Iterations(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int albums = AlbumCount();
    // The tenth-size Maintain below is registered after everything else, so it runs last and
    // builds its own library of albums / 10, for instance 10,000.
    Register(albums);
    // A tenth of the library, to show that Maintain's memory does not grow with it.
    benchmark::RegisterBenchmark("BM_Maintain", BM_Maintain)
        ->Args({albums / 10, 0})
        ->Iterations(2)
        ->Unit(benchmark::kMicrosecond)
        ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, albums);
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing.
    std::filesystem::remove_all(BenchRoot(), ec);
    return 0;
}

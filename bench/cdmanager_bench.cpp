// The CD manager's backup and restore, run through its window on a large library, against
// tunoractl backup and restore of the same files at the same compression level; and the
// longest time the window's event loop went without turning while the window's jobs ran.
//
// The library: TUNORA_BENCH_ALBUMS albums (100,000 by default) of twelve tracks, one in ten
// with a picture of about TUNORA_BENCH_PICTURE_KB kilobytes (20 by default), built in
// TUNORA_BENCH_DIR (/tmp by default). Each side runs TUNORA_BENCH_ROUNDS times (3), the two
// taking turns; every round prints its own times, and the ratios are given as min/median/max.
//
// Prints: window time / tunoractl time for backup and for restore (target: at most 1.1), and
// the longest gap between ticks of a 10 ms timer while the window's jobs ran (target: at most
// 100 ms).
#include "BenchLibrary.h"
#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "app/TunoraGlobals.h"
#include "gui/library/CDManagerFormUnit.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

using namespace bench;

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto library = OpenBenchLibrary("tunora-cdmanager-bench");
    if (!library)
        return 1;
    const int albums = library->Albums, pictureKb = library->PictureKb, rounds = library->Rounds;
    const std::string& dir = library->Dir;
    const std::string& home = library->Home;
    std::uintmax_t bytes = 0;
    TStringList files;
    {
        TCDManagerForm probe(*AlbumDB);
        files = probe.Engine().DatabaseFiles();
    }
    // Only the files there are: the MusicBrainz identifiers come with the first lookup.
    std::erase_if(files, [](const std::string& file) { return !fs::exists(file); });
    for (const auto& file : files)
        bytes += fs::file_size(file);
    std::printf("library: %d albums, %d pictures of about %d KB, %.1f MB in the database files\n",
                albums, (albums + 9) / 10, pictureKb, double(bytes) / 1e6);

    // The event loop's pulse: the longest time between two ticks while a window job runs.
    double longestGapMs = 0;
    bool measuring = false;
    Clock::time_point lastTick = Clock::now(), jobStart = lastTick;
    // Where in which job the longest gap ended, to tell what held the loop.
    double gapEndMs = 0;
    const char* gapJob = "";
    const char* currentJob = "";
    QTimer pulse;
    pulse.setInterval(10);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
        if (measuring && gap > longestGapMs) {
            longestGapMs = gap;
            gapEndMs = std::chrono::duration<double, std::milli>(now - jobStart).count();
            gapJob = currentJob;
        }
        lastTick = now;
    });
    pulse.start();

    auto owned = std::make_unique<TCDManagerForm>(*AlbumDB);
    TCDManagerForm& form = *owned;
    form.show();
    // A job runs as a menu command does: from an event the window's loop delivers.
    const auto windowJob = [&](const char* name, const std::function<void()>& job) {
        QCoreApplication::processEvents();
        double seconds = 0;
        QEventLoop outer;
        QTimer::singleShot(0, &form, [&] {
            lastTick = jobStart = Clock::now();
            currentJob = name;
            measuring = true;
            job();
            seconds = Seconds(jobStart);
            outer.quit();
        });
        outer.exec();
        // The work up to the end of the job counts too: the loop turns and waits once more.
        QEventLoop settle;
        QTimer::singleShot(30, &settle, [&] { settle.quit(); });
        settle.exec();
        measuring = false;
        return seconds;
    };

    const std::string ctl = TUNORACTL_EXE;
    const std::string ctlArchive = dir + "/ctl.fbk";
    const std::string ctlRestore = dir + "/ctl-restore";
    std::vector<double> windowBackup, ctlBackup, windowRestore, ctlRestoreTime;
    std::vector<double> backupRatio, restoreRatio;
    for (int round = 0; round < rounds; ++round) {
        // The window and tunoractl take turns: each round starts with the other one.
        std::vector<std::string> backup = {
            ctl,       "--home",          home,      "backup", ctlArchive,
            "--title", "Tunora Database", "--level", "max"};
        backup.insert(backup.end(), files.begin(), files.end());
        if (round % 2 == 1)
            ctlBackup.push_back(RunCtl(backup));
        windowBackup.push_back(windowJob("backup", [&] { form.BackupClick(); }));
        if (form.Engine().LastError() != "") {
            std::fprintf(stderr, "backup failed: %s\n", form.Engine().LastError().c_str());
            return 1;
        }
        if (round % 2 == 0)
            ctlBackup.push_back(RunCtl(backup));

        const auto ctlRestoreRun = [&] {
            fs::remove_all(ctlRestore);
            ctlRestoreTime.push_back(
                RunCtl({ctl, "--home", home, "restore", ctlArchive, ctlRestore}));
        };
        if (round % 2 == 1)
            ctlRestoreRun();
        windowRestore.push_back(windowJob("restore", [&] { form.RestoreClick(); }));
        if (form.Engine().LastError() != "" || !AlbumDB->Opened()) {
            std::fprintf(stderr, "restore failed: %s\n", form.Engine().LastError().c_str());
            return 1;
        }
        if (round % 2 == 0)
            ctlRestoreRun();
        backupRatio.push_back(windowBackup.back() / ctlBackup.back());
        restoreRatio.push_back(windowRestore.back() / ctlRestoreTime.back());
        std::fprintf(stderr, "round %d: backup %.2f s / %.2f s, restore %.2f s / %.2f s\n",
                     round + 1, windowBackup.back(), ctlBackup.back(), windowRestore.back(),
                     ctlRestoreTime.back());
    }
    // What of the restore stays on the window's thread: opening the library again.
    std::vector<double> openMs;
    for (int round = 0; round < rounds; ++round) {
        AlbumDB->Close(false);
        const auto start = Clock::now();
        AlbumDB->LoadSharedLists();
        AlbumDB->Open();
        openMs.push_back(Seconds(start) * 1000);
    }
    const TSpread open = Spread(openMs);
    std::printf("reloading the lists and opening the library (on the window's thread), "
                "min/median/max: %.1f/%.1f/%.1f ms\n",
                open.Min, open.Median, open.Max);
    std::printf("archive: %.1f MB\n", double(fs::file_size(form.Engine().ArchiveName())) / 1e6);
    std::printf("backup  window / tunoractl: median %.2f s / %.2f s, ratio min/median/max %s  "
                "(target <= 1.1)\n",
                Spread(windowBackup).Median, Spread(ctlBackup).Median,
                SpreadText(Spread(backupRatio)).c_str());
    std::printf("restore window / tunoractl: median %.2f s / %.2f s, ratio min/median/max %s  "
                "(target <= 1.1)\n",
                Spread(windowRestore).Median, Spread(ctlRestoreTime).Median,
                SpreadText(Spread(restoreRatio)).c_str());
    std::printf("longest event-loop gap during the window's jobs: %.1f ms  (target <= 100), "
                "ending %.0f ms after a %s started\n",
                longestGapMs, gapEndMs, gapJob);
    form.close();
    owned.reset();
    AlbumDB->Close(false);
    FinalizeGlobals();
    SetHomeOverride("");
    fs::remove_all(dir);
    return 0;
}

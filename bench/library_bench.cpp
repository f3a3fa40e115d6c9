// Opening the CD library window on a large library, against `tunoractl db list` of the same
// library: the window reads every album's title, artist and genre and builds its tree grouped
// by artist, then by genre; tunoractl lists every album.
//
// The library: TUNORA_BENCH_ALBUMS albums (100,000 by default) of twelve tracks, one in ten
// with a picture of about TUNORA_BENCH_PICTURE_KB kilobytes (20 by default), built in
// TUNORA_BENCH_DIR (/tmp by default). Each side runs TUNORA_BENCH_ROUNDS times (3), the two
// taking turns (each round starts with the other one); every round prints its own times.
// With TUNORA_BENCH_KEEP set the library stays in TUNORA_BENCH_DIR/tunora-library-bench/home,
// to be opened with TUNORA_HOME.
//
// Prints: window opening / tunoractl db list, min/median/max of the rounds' ratios (target: at
// most 1.5, and under 2 s), and the regrouping by genre, a "Show All" and "To Batch Continer"
// on the open window.
#include "BenchLibrary.h"

#include "app/TunoraGlobals.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "platform/Paths.h"

#include <QAction>
#include <QApplication>
#include <QRadioButton>
#include <QTreeView>

using namespace bench;

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto library = OpenBenchLibrary("tunora-library-bench");
    if (!library)
        return 1;
    const int albums = library->Albums, pictureKb = library->PictureKb, rounds = library->Rounds;
    const std::string& dir = library->Dir;
    const std::string& home = library->Home;
    RegSettings->WriteInteger(SettingsSection, "SortLibraryBy", 0);
    std::printf("library: %d albums, %d pictures of about %d KB\n", albums, (albums + 9) / 10,
                pictureKb);

    const std::string ctl = TUNORACTL_EXE;
    std::vector<double> window, listing, ratio, byGenre, showAll, toBatch;
    std::size_t headings = 0, shown = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 1)
            listing.push_back(RunCtl({ctl, "--home", home, "db", "list"}));
        {
            // Opening: the window is made, shown and painted once.
            const auto start = Clock::now();
            TCDLibraryForm form;
            form.show();
            QCoreApplication::processEvents();
            window.push_back(Seconds(start));
            headings = form.Engine().Tree().size();
            shown = form.Engine().ShownAlbums().size();

            auto timed = [](const std::function<void()>& job) {
                const auto begin = Clock::now();
                job();
                QCoreApplication::processEvents();
                return Seconds(begin);
            };
            byGenre.push_back(timed([&] { form.SortByGenreRadioButton->click(); }));
            form.SortByArtistRadioButton->click();
            showAll.push_back(timed([&] { form.ShowAllItem->trigger(); }));
            toBatch.push_back(timed([&] { form.ToBatchContainerItem->trigger(); }));
            form.close();
        }
        if (round % 2 == 0)
            listing.push_back(RunCtl({ctl, "--home", home, "db", "list"}));
        ratio.push_back(window.back() / listing.back());
        std::fprintf(stderr, "round %d: window %.3f s, db list %.3f s\n", round + 1, window.back(),
                     listing.back());
    }
    std::printf("tree: %zu headings, %zu albums shown\n", headings, shown);
    const TSpread w = Spread(window), l = Spread(listing);
    std::printf("opening the window / tunoractl db list: median %.3f s / %.3f s, ratio "
                "min/median/max %s  (target <= 1.5, < 2 s)\n",
                w.Median, l.Median, SpreadText(Spread(ratio)).c_str());
    std::printf("regrouping by genre: %.3f s; Show All: %.3f s; To Batch Continer: %.3f s "
                "(medians)\n",
                Spread(byGenre).Median, Spread(showAll).Median, Spread(toBatch).Median);
    AlbumDB->Close(false);
    FinalizeGlobals();
    SetHomeOverride("");
    if (!std::getenv("TUNORA_BENCH_KEEP"))
        fs::remove_all(dir);
    return 0;
}

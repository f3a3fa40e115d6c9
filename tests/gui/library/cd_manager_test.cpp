// The CD manager window over a real library in a private data folder: repairs, picture
// removal, the integrity check, and backup and restore through the real archive.
#include "gui/library/CDManagerFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "app/TunoraGlobals.h"
#include "backup/Backup.h"
#include "library/LibraryEvents.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// A BMP file image of width x height pixels whose bytes do not compress.
std::string NoisyBitmap(int width, int height, unsigned seed) {
    // Each BMP pixel row is padded to a multiple of four bytes: width 40 gives 120 bytes as it is,
    // and width 5 gives 15, rounded up to 16.
    const int row = (width * 3 + 3) / 4 * 4;
    const int pixels = row * height;
    std::string b = "BM";
    const auto i32 = [&](std::int32_t v) {
        for (int k = 0; k < 4; ++k)
            b += char((v >> (8 * k)) & 0xFF);
    };
    // Writes the low 16 bits in little-endian order, as every BMP header field is stored.
    const auto w16 = [&](int v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    };
    // The file header's total size is the pixel bytes plus 54 header bytes, which are the 14-byte
    // file header and the 40-byte info header written next.
    i32(54 + pixels);
    w16(0);
    w16(0);
    i32(54);
    i32(40);
    i32(width);
    i32(height);
    w16(1);
    w16(24);
    // These are the compression, image size, two resolution and two palette-count fields of the
    // info header; only the image size depends on the picture.
    for (std::int32_t v : {0, pixels, 2835, 2835, 0, 0})
        i32(v);
    // Seeding with the album id gives each album a different picture that is the same on every
    // run, and random bytes leave a compressor nothing to shrink.
    std::mt19937 random(seed);
    for (int k = 0; k < pixels; ++k)
        b += char(random() & 0xFF);
    return b;
}

// Everything a user sees of an album, as one text.
std::string Describe(const TAlbumEntry& a) {
    // The picture appears only by its byte count, so removing a picture changes the text while the
    // picture bytes never have to be compared.
    std::string text = std::to_string(a.ID) + "|" + a.Title + "|" + std::to_string(a.ArtistID) +
                       "|" + std::to_string(a.GenreID) + "|" + std::to_string(a.Flags) + "|" +
                       std::to_string(a.Picture.Data().size()) + "|" + a.Tracks.PlayOrder.Items;
    // Track numbers are one-based here, running from 1 to Count().
    for (int n = 1; n <= a.Tracks.Count(); ++n)
        text += "|" + a.Tracks.Track(n).Title + "/" + std::to_string(a.Tracks.Track(n).ArtistID);
    return text;
}

class CDManagerTest : public ::testing::Test {
protected:
    // The home override has to be in place before InitializeGlobals and the database open, so that
    // every library file lands in the private folder.
    void SetUp() override {
        SetHomeOverride(home.Path());
        InitializeGlobals(false);
        ASSERT_TRUE(OpenAlbumDatabase());
        artist = Bands->AddName("The Artist")->ID;
        genre = MusicCategories->AddName("Ambient")->ID;
        // Even ids get a 40 x 40 picture and odd ids get none, so three of the six albums carry a
        // picture.
        for (int id = 1; id <= 6; ++id)
            AddAlbum(id, id % 2 == 0 ? 40 : 0);
        ASSERT_TRUE(AlbumDB->Maintain());
        form = std::make_unique<TCDManagerForm>(*AlbumDB);
        // These hooks take the place of the message and question dialogs: errors are collected,
        // and each question gets the value of answer, which is false until a test sets it.
        form->ErrorShown = [this](const std::string& text) { errors.push_back(text); };
        form->AnswerQuestion = [this](const std::string&) { return answer; };
        // Each LibraryReloaded signal appends its flag, which lets tests check that a restore
        // reopened the library exactly once.
        QObject::connect(&TLibraryEvents::Instance(), &TLibraryEvents::LibraryReloaded, form.get(),
                         [this](bool opened) { reloads.push_back(opened); });
    }
    void TearDown() override {
        // The form was built over *AlbumDB, so it is destroyed before the database is closed.
        form.reset();
        if (AlbumDB && AlbumDB->Opened())
            AlbumDB->Close(false);
        FinalizeGlobals();
        SetHomeOverride("");
    }

    // An album of three tracks by the fixture's artist, with a picture of size x size pixels.
    void AddAlbum(std::int32_t id, int size, const std::string& title = "") {
        TAlbumEntry album;
        album.ID = id;
        album.StoredID = id;
        album.Title = title.empty() ? "Album " + std::to_string(id) : title;
        album.ArtistID = artist;
        album.GenreID = genre;
        album.TrackCount = 3;
        album.Flags = AlbumFlags::HasTracks;
        for (int n = 1; n <= 3; ++n) {
            auto& track = album.Tracks.Add();
            track.Number = std::uint16_t(n);
            track.Title = "Song " + std::to_string(n);
            track.Length = PackMinSec(2, n);
            // Only track 2 names the artist, and the others keep -1. Each album therefore refers
            // to the artist twice, once for itself and once for track 2.
            track.ArtistID = n == 2 ? artist : -1;
            album.Tracks.PlayOrder.Add(n);
        }
        if (size > 0) {
            album.Picture.Assign(NoisyBitmap(size, size, unsigned(id)));
            album.Flags |= AlbumFlags::HasPicture;
        }
        AlbumDB->AddAlbum(album);
    }
    std::map<std::int32_t, std::string> Library() {
        std::map<std::int32_t, std::string> albums;
        // Deleted albums keep their index slot, so only live entries are described. The map is
        // keyed by id, which makes two libraries comparable with ==.
        for (int i = 0; i < AlbumDB->AlbumCount(); ++i)
            if (AlbumDB->IndexEntry(i).Live()) {
                const std::int32_t id = AlbumDB->IndexEntry(i).ID;
                albums[id] = Describe(*AlbumDB->GetAlbum(id));
            }
        return albums;
    }
    // Deletes, renames, adds albums and an artist, and stores it all.
    void ChangeLibrary() {
        // Album 1 is deleted, album 2 gets a new title, and album 99 is new. The artists list
        // gains a name and is saved, so both the album data and the shared lists differ from any
        // earlier backup.
        AlbumDB->DeleteAlbum(1);
        auto second = AlbumDB->GetAlbum(2);
        second->Title = "Renamed";
        second->SetModified();
        AlbumDB->UpdateAlbum(*second);
        AddAlbum(99, 0, "Newcomer");
        Bands->AddName("Someone New");
        AlbumDB->SaveSharedLists();
        ASSERT_TRUE(AlbumDB->Maintain());
    }
    std::string Data(const std::string& name) const { return home.File(name); }
    // Lists the .BAK and .new files that lie beside the library files. Backup and restore are
    // expected to leave none of them behind.
    std::vector<std::string> BackupTwins() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(home.Path()))
            if (entry.path().extension() == ".BAK" || entry.path().extension() == ".new")
                found.push_back(entry.path().filename().string());
        return found;
    }
    std::string Status() const { return form->MessagePanel->text().toStdString(); }

    TTempDir home;
    std::int32_t artist = -1, genre = -1;
    std::unique_ptr<TCDManagerForm> form;
    std::vector<std::string> errors;
    std::vector<bool> reloads;
    bool answer = false;
};

TEST_F(CDManagerTest, DatabaseFilesAreTheNamesTheLibraryUses) {
    const TStringList expected = {Data("BANDS.BND"), Data("MCAT.MCF"), Data("Tunora.IDX"),
                                  Data("Tunora.FDB"), Data("musicbrainz-ids.txt")};
    // The expected order is the order DatabaseFiles returns, because the two lists are compared as
    // a whole.
    EXPECT_EQ(form->Engine().DatabaseFiles(), expected);
    EXPECT_EQ(form->Engine().ArchiveName(), Data("TUNORA.FBK"));
    // The identifiers' file comes with the first MusicBrainz lookup; the others are always there.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(fs::exists(expected[i])) << expected[i];
}

// Every menu entry does something: no empty menu, no entry that is always disabled.
TEST_F(CDManagerTest, EveryMenuEntryHasACommand) {
    // Wrapping the lambda in a std::function lets it call itself for submenus at any depth.
    std::function<void(QMenu*)> check = [&](QMenu* menu) {
        EXPECT_FALSE(menu->actions().isEmpty()) << menu->title().toStdString();
        for (QAction* item : menu->actions()) {
            if (item->isSeparator())
                continue;
            if (item->menu()) {
                check(item->menu());
                continue;
            }
            EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
        }
    };
    const auto* bar = form->findChild<QMenuBar*>("CDManagerMainMenu");
    ASSERT_TRUE(bar);
    for (QAction* top : bar->actions()) {
        // Every top-level entry of the bar has to open a menu, because a bare command there would
        // not be checked.
        ASSERT_TRUE(top->menu()) << top->text().toStdString();
        check(top->menu());
    }
}

TEST_F(CDManagerTest, FixReferencesCountsAndMaintainsOnlyWhenSomethingWasBroken) {
    struct Case {
        bool DeleteArtist;
        int Count;
        const char* Status;
    };
    // Six albums name the artist, and track 2 of each: twelve references.
    for (const Case& c : {Case{false, 0, "0 errors found and fixed"},
                          Case{true, 12, "12 errors found and fixed : Maintaining"}}) {
        if (c.DeleteArtist)
            Bands->Delete(artist);
        const auto before = fs::last_write_time(Data("Tunora.FDB"));
        form->ReferencesClick();
        EXPECT_EQ(Status(), c.Status);
        // The progress bar counts albums, so both its maximum and its final value are 6.
        EXPECT_EQ(form->CDManager_ProgressBar->maximum(), 6);
        EXPECT_EQ(form->CDManager_ProgressBar->value(), 6);
        EXPECT_TRUE(form->Engine().LibraryChanged());
        // NoUpdateFile set and no Tunora.UPD file means that nothing was left pending, whether the
        // run maintained the database or changed nothing.
        EXPECT_TRUE(AlbumDB->Options() & DBOptions::NoUpdateFile) << "maintained or untouched";
        EXPECT_FALSE(fs::exists(Data("Tunora.UPD")));
        if (c.Count == 0) {
            EXPECT_EQ(fs::last_write_time(Data("Tunora.FDB")), before) << "nothing rewritten";
        }
        for (const auto& [id, text] : Library()) {
            EXPECT_EQ(AlbumDB->GetAlbum(id)->ArtistID, c.DeleteArtist ? -1 : artist);
        }
    }
    EXPECT_FALSE(form->BusyCursor);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CDManagerTest, RemovePicturesAsksFirst) {
    const auto size = fs::file_size(Data("Tunora.FDB"));
    const auto library = Library();
    // The first click is refused, so the question is recorded but the library, the file size and
    // the changed flag must stay as they were.
    answer = false;
    form->RemovePicturesClick();
    ASSERT_EQ(form->Questions.size(), 1u);
    EXPECT_EQ(form->Questions[0],
              "Compact database: You chose to remove some database elements.\r\nAre you sure?");
    EXPECT_EQ(Library(), library) << "No changes nothing";
    EXPECT_EQ(fs::file_size(Data("Tunora.FDB")), size);
    EXPECT_FALSE(form->Engine().LibraryChanged());

    answer = true;
    form->RemovePicturesClick();
    // Albums 2, 4 and 6 are the ones with pictures, which makes three items.
    EXPECT_EQ(Status(), "3 items removed : Maintaining");
    for (const auto& [id, text] : Library())
        EXPECT_FALSE(AlbumDB->GetAlbum(id)->HasFlag(AlbumFlags::HasPicture)) << id;
    // Each 40 x 40 picture holds 120 x 40 = 4800 pixel bytes that do not compress, so the file
    // must shrink by more than the 14400 bytes of all three.
    EXPECT_LT(fs::file_size(Data("Tunora.FDB")) + 3 * 40 * 40 * 3, size);
    EXPECT_TRUE(AlbumDB->Options() & DBOptions::NoUpdateFile);
}

TEST_F(CDManagerTest, IntegrityShowsWhatTunoractlDbCheckFinds) {
    form->IntegrityClick();
    EXPECT_EQ(Status(), "0 problems found");
    EXPECT_EQ(form->CDManagerListView->topLevelItemCount(), 0);

    // Deleting the artist and saving the lists breaks the same twelve references that the
    // FixReferences test counts.
    Bands->Delete(artist);
    AlbumDB->SaveSharedLists();
    form->IntegrityClick();
    EXPECT_EQ(Status(), "12 problems found");
    ASSERT_EQ(form->CDManagerListView->topLevelItemCount(), 12);
    std::string shown;
    for (int i = 0; i < form->CDManagerListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = form->CDManagerListView->topLevelItem(i);
        // Rebuilds the list in the line format that tunoractl prints, so the two outputs can be
        // compared as whole texts.
        shown += "album " + row->text(0).toStdString() + ": " + row->text(1).toStdString() + "\n";
    }
    // One branch per album in the tree.
    ASSERT_EQ(form->CDManagerTreeView->topLevelItemCount(), 1);
    EXPECT_EQ(form->CDManagerTreeView->topLevelItem(0)->childCount(), 6);

    // tunoractl runs as a separate process over the same home folder. It exits with 1 when it
    // finds problems, and its output must match the window row for row.
    const TProcessResult check = TCtl(home.Path())({"db", "check"});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_EQ(check.Out, shown);
    EXPECT_EQ(check.Err, "") << "no progress line without a terminal";
}

TEST_F(CDManagerTest, BackupThenRestoreBringsBackTheLibraryAlbumByAlbum) {
    const auto library = Library();
    // The identifiers file is included in the backup, so its text is used to check that it is
    // restored as well.
    const std::string ids = "2:0A02B003 release-2 - recording-2a\n";
    WriteFileText(Data("musicbrainz-ids.txt"), ids);
    form->BackupClick();
    EXPECT_EQ(Status(), "Performing Backup/Restore : 100% done");
    EXPECT_EQ(form->CDManager_ProgressBar->value(), 100);
    ASSERT_TRUE(fs::exists(Data("TUNORA.FBK")));
    // A finished backup leaves no .BAK or .new file beside the archive.
    EXPECT_TRUE(BackupTwins().empty());

    ChangeLibrary();
    WriteFileText(Data("musicbrainz-ids.txt"), "99:0B03C004 release-99 -\n");
    ASSERT_NE(Library(), library);
    // The question names the archive and its albums; No changes nothing.
    const auto before = Library();
    // Answer is still false at this point, so this click asks the question and must leave the
    // library and the engine untouched.
    form->RestoreClick();
    ASSERT_EQ(form->Questions.size(), 1u);
    EXPECT_NE(form->Questions[0].find("Restore: Restore the library from the archive " +
                                      Data("TUNORA.FBK") + ", made "),
              std::string::npos)
        << form->Questions[0];
    EXPECT_NE(form->Questions[0].find(", holding 6 albums?"), std::string::npos)
        << form->Questions[0];
    EXPECT_EQ(Library(), before);
    EXPECT_FALSE(form->Engine().RestoreRan());
    answer = true;
    form->RestoreClick();
    EXPECT_EQ(form->Engine().LastError(), "");
    EXPECT_TRUE(AlbumDB->Opened());
    EXPECT_EQ(Library(), library);
    EXPECT_EQ(Bands->FindByName("Someone New"), nullptr) << "the artists file came back too";
    EXPECT_NE(Bands->FindByID(artist), nullptr);
    EXPECT_EQ(ReadFileText(Data("musicbrainz-ids.txt")), ids) << "the identifiers came back too";
    EXPECT_TRUE(BackupTwins().empty()) << "the .BAK files are gone after a good restore";
    // A good restore reloads the library once, and the reload reports that the library opened.
    EXPECT_EQ(reloads, std::vector<bool>{true});
    EXPECT_TRUE(form->Engine().ReopenedAfterRestore());
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(form->BusyCursor);
}

TEST_F(CDManagerTest, AFailedRestoreLeavesThePreviousLibraryOpen) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& archive)> Prepare;
    };
    // Each case spoils the archive in a different way. The "missing archive" case does nothing,
    // because the loop deletes the archive before every round and makes no backup for that case.
    const Case cases[] = {
        {"missing archive", [](const std::string&) {}},
        {"damaged archive",
         [](const std::string& archive) {
             std::string bytes = ReadFileText(archive);
             // Inverts the 64 bytes that start a third of the way into the archive.
             for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i)
                 bytes[i] = char(~bytes[i]);
             WriteFileText(archive, bytes);
         }},
        {"cut archive",
         [](const std::string& archive) {
             // Cuts the archive down to two thirds of its size, so its end is missing.
             fs::resize_file(archive, fs::file_size(archive) * 2 / 3);
         }},
        {"archive of files that do not open as a library",
         [](const std::string& archive) {
             TTempDir other;
             WriteFileText(other.File("Tunora.FDB"), "not a data file");
             WriteFileText(other.File("Tunora.IDX"), "not an index");
             TBackupFile broken;
             // A well-formed archive whose database files are text, so it unpacks but the library
             // cannot open from it.
             broken.SaveFileID = true;
             ASSERT_TRUE(broken.Backup(archive, {other.File("*")}));
         }},
        {"archive of other files",
         [this](const std::string& archive) {
             WriteFileText(home.File("notes.txt"), "not a library");
             TBackupFile other;
             other.SaveFileID = true;
             // Holds only notes.txt. The check on notes.txt.BAK below makes sure the restore did
             // not treat this foreign file as one of its own.
             ASSERT_TRUE(other.Backup(archive, {home.File("notes.txt")}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(Data("TUNORA.FBK"));
        if (std::string(c.Name) != "missing archive") {
            form->BackupClick();
            ASSERT_TRUE(fs::exists(Data("TUNORA.FBK")));
        }
        c.Prepare(Data("TUNORA.FBK"));
        // The library is changed after the archive is made, so a restore that wrongly succeeded
        // would show up as a difference from the state captured next.
        ChangeLibrary();
        const auto library = Library();
        const std::string bands = ReadFileText(Data("BANDS.BND"));
        reloads.clear();
        answer = true;
        form->RestoreClick();
        EXPECT_EQ(Status(), "Error during backup/restore");
        EXPECT_FALSE(form->BusyCursor);
        EXPECT_TRUE(AlbumDB->Opened());
        EXPECT_EQ(Library(), library);
        EXPECT_EQ(ReadFileText(Data("BANDS.BND")), bands);
        EXPECT_NE(Bands->FindByName("Someone New"), nullptr);
        EXPECT_TRUE(BackupTwins().empty()) << "the .BAK files were moved back";
        EXPECT_FALSE(fs::exists(home.File("notes.txt.BAK")));
        // Even a failed restore reloads the library once, in this case the previous files, which
        // were moved back.
        EXPECT_EQ(reloads, std::vector<bool>{true});
        EXPECT_TRUE(form->Engine().ReopenedAfterRestore());
        EXPECT_TRUE(errors.empty());
        // The next round starts from the library as it is now.
        AddAlbum(1, 0);
        ASSERT_TRUE(AlbumDB->Maintain());
    }
}

TEST_F(CDManagerTest, RestoreTakesTheDatabaseFilesFromAnyFolderUnderTheirRealNames) {
    // An archive as a system without case in file names writes it: lower-case names in
    // another folder, with a file that is no part of the library.
    const auto library = Library();
    TTempDir elsewhere;
    // Real names are mapped to lower-case copies. After the restore, the lower-case names must not
    // exist in the data folder, and the real names must hold the old library.
    const std::map<std::string, std::string> names = {{"Tunora.FDB", "tunora.fdb"},
                                                      {"Tunora.IDX", "tunora.idx"},
                                                      {"BANDS.BND", "bands.bnd"},
                                                      {"MCAT.MCF", "mcat.mcf"}};
    for (const auto& [real, lower] : names)
        fs::copy_file(Data(real), elsewhere.File(lower));
    WriteFileText(elsewhere.File("settings.reg"), "do not restore me");
    TBackupFile archive;
    archive.SaveFileID = true;
    // The archive holds everything in the other folder, including settings.reg, which the restore
    // must skip.
    ASSERT_TRUE(archive.Backup(Data("TUNORA.FBK"), {elsewhere.File("*")}));

    ChangeLibrary();
    answer = true;
    form->RestoreClick();
    EXPECT_EQ(form->Engine().LastError(), "");
    EXPECT_EQ(Library(), library);
    for (const auto& [real, lower] : names)
        EXPECT_FALSE(fs::exists(Data(lower))) << lower;
    EXPECT_FALSE(fs::exists(Data("settings.reg")));
    EXPECT_TRUE(BackupTwins().empty());
}

TEST_F(CDManagerTest, ABackupThatFailsHalfWayLeavesNoArchiveTakenForAGoodOne) {
    // Pictures that do not compress make the archive larger than the limit set below.
    for (int id = 10; id < 16; ++id)
        AddAlbum(id, 120);
    ASSERT_TRUE(AlbumDB->Maintain());
    const std::uintmax_t libraryBytes = fs::file_size(Data("Tunora.FDB"));

    // A disk that fills up: no file of this process may grow past a third of the library.
    const auto withSizeLimit = [&](const std::function<void()>& step) {
        // RLIMIT_FSIZE caps the size of any file this process writes. With SIGXFSZ ignored, a
        // write past the cap fails with an error instead of ending the process.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = rlim_t(libraryBytes / 3);
        // The signal is ignored before the limit is lowered and restored only after the limit is
        // raised again, so no write runs under the limit while the signal is still active.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // An ASSERT that fails before this call returns from the lambda, so the old limit and
        // handler are then never put back.
        step();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    };
    withSizeLimit([&] { form->BackupClick(); });
    EXPECT_EQ(Status(), "Error during backup/restore");
    EXPECT_EQ(form->Engine().LastError(), "Cannot write to archive");
    // The first backup fails while no archive exists yet, and it must not leave a partial
    // TUNORA.FBK.
    EXPECT_FALSE(fs::exists(Data("TUNORA.FBK")));
    EXPECT_TRUE(BackupTwins().empty()) << "no half archive beside it either";

    form->BackupClick();
    ASSERT_EQ(Status(), "Performing Backup/Restore : 100% done");
    const std::string good = ReadFileText(Data("TUNORA.FBK"));
    // A second backup that fails must leave the earlier good archive exactly as it was, byte for
    // byte.
    withSizeLimit([&] { form->BackupClick(); });
    EXPECT_EQ(Status(), "Error during backup/restore");
    EXPECT_EQ(ReadFileText(Data("TUNORA.FBK")), good) << "the last good archive stays";
    EXPECT_TRUE(BackupTwins().empty());

    // And it still restores.
    const auto library = Library();
    ChangeLibrary();
    answer = true;
    form->RestoreClick();
    EXPECT_EQ(Library(), library);
}

TEST_F(CDManagerTest, ClosingDuringARestoreCancelsItAndPutsTheLibraryBack) {
    // Thirty albums with 200 x 200 noise pictures make the restore long enough for the window to
    // show a progress value between 0 and 100.
    for (int id = 10; id < 40; ++id)
        AddAlbum(id, 200);
    ASSERT_TRUE(AlbumDB->Maintain());
    form->BackupClick();
    ChangeLibrary();
    const auto library = Library();
    // The first progress the window shows closes it, as a user would.
    bool closedWhileBusy = false;
    QObject::connect(
        form->CDManager_ProgressBar, &QProgressBar::valueChanged, form.get(), [&](int value) {
            // Only the first value strictly inside 0 to 100 is used, and only while the engine is
            // busy. The close attempt is made once.
            if (value > 0 && value < 100 && form->Engine().Busy() && !closedWhileBusy) {
                closedWhileBusy = true;
                EXPECT_FALSE(form->close()) << "refused while the job runs";
            }
        });
    // The window is shown so that close() and isVisible() refer to a real window.
    form->show();
    answer = true;
    form->RestoreClick();
    // On a fast machine the restore can finish without showing any middle progress value. In that
    // case there was no close to test.
    if (!closedWhileBusy)
        GTEST_SKIP() << "the restore ended before the window saw its progress";
    EXPECT_EQ(Status(), "Error during backup/restore");
    EXPECT_EQ(Library(), library);
    EXPECT_TRUE(BackupTwins().empty());
    EXPECT_TRUE(AlbumDB->Opened());
    // The close asked for happens once the job has ended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

} // namespace

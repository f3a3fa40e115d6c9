// The "Rip CD" window, offscreen: a rip judged by a local database with the bar moving, and a
// cancel that leaves no file.
#include "cd/support/RipDisc.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "gui/cd/RipCDFormUnit.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Each test writes a three-track test disc of 900, 700 and 800 sectors into a temporary folder and
// rips it from the cue file WriteRipDisc returns.
class RipCDFormTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TRipDiscLayout Disc;
    std::string Cue;

    void SetUp() override {
        Disc.Sectors = {900, 700, 800};
        Cue = WriteRipDisc(Dir.Path(), "disc", Disc);
    }
    // Rips go to the "out" subfolder; the server argument sets the AccurateRip address, given as
    // "" by the rips here that need no database.
    TRipOptions Options(const std::string& server) const {
        TRipOptions options;
        options.Source = Cue;
        options.Mode = TCdReadMode::Plain;
        options.DriveName = "D: (disc.cue)";
        options.Folder = Dir.File("out");
        options.AccurateRipServer = server;
        return options;
    }
    static TRipAlbum Album() {
        TRipAlbum album;
        album.Artist = "Artist";
        album.Title = "Album";
        album.TrackTitles = {"One", "Two", "Three"};
        album.TrackArtists = {"", "", ""};
        // Track lengths in seconds; the list shows the second track as "(0:09)".
        album.TrackSeconds = {12, 9, 11};
        return album;
    }
    // Lists every regular file below folder, sorted, and an empty list if the folder does not
    // exist, so the "no file" checks pass whether or not the folder was created.
    static std::vector<std::string> Files(const std::string& folder) {
        std::vector<std::string> files;
        if (fs::exists(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file())
                    files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
};

// A first rip with no server yields each track's ArV2 checksum; the test server then serves those
// with confidence 12, so the form's rip of the same disc is reported as accurately ripped on every
// track.
TEST_F(RipCDFormTest, RipsWithProgressAndShowsTheVerdicts) {
    // The database knows the disc by the checksums of a first rip.
    TRipOptions firstOptions = Options("");
    firstOptions.Folder = Dir.File("first");
    const TRipResult plain = TRipJob(firstOptions, Album()).Run();
    ASSERT_EQ(plain.Error, "");
    fs::create_directories(Dir.File("www"));
    TArTestServer server(Dir.File("www"));
    ASSERT_TRUE(server.Running());
    std::vector<std::pair<int, std::uint32_t>> entries;
    for (const auto& track : plain.Tracks)
        entries.push_back({12, track.ArV2});
    server.Serve(plain.DiscIds, ArPressingBytes(plain.DiscIds, entries));

    TRipCDForm form(Options(server.Url()), Album());
    form.show();
    EXPECT_EQ(form.FolderEdit->text().toStdString(), Dir.File("out"));
    // The folder field is named by its label, whose "&" is the key, not a shown character.
    const auto labels = form.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* label) { return label->buddy() == form.FolderEdit; }));
    std::vector<int> values;
    // Every progress value is recorded to show the bar passes through values between 0 and the
    // final 1000 rather than jumping to the end.
    QObject::connect(form.RipProgressBar, &QProgressBar::valueChanged,
                     [&values](int value) { values.push_back(value); });
    form.RipButton->click();
    // Running() is already true when the click returns, with Rip disabled and Cancel enabled until
    // the rip ends.
    EXPECT_TRUE(form.Running());
    EXPECT_FALSE(form.RipButton->isEnabled());
    EXPECT_TRUE(form.CancelButton->isEnabled());
    // The event loop is pumped until the rip ends, with 120000 as the limit.
    ASSERT_TRUE(PumpUntil([&] { return !form.Running(); }, 120000));
    ASSERT_NE(form.Result(), nullptr);
    EXPECT_EQ(form.Result()->ExitCode(), 0) << form.Result()->Error;
    EXPECT_EQ(form.RipProgressBar->value(), 1000);
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 1000; }))
        << "the bar moves during the rip";
    const std::string shown = form.ResultsMemo->toPlainText().toStdString();
    for (int t = 1; t <= 3; ++t)
        EXPECT_NE(shown.find("Track " + std::to_string(t) + ": Accurately ripped (confidence 12)"),
                  std::string::npos)
            << shown;
    EXPECT_EQ(form.StatusLabel->text(), "Done: every track verified");
    EXPECT_TRUE(form.RipButton->isEnabled());
    for (int t = 1; t <= 3; ++t) {
        // Each FLAC file decodes to exactly the samples of its track's span on the test disc.
        const auto [from, count] = RipTrackSpan(Disc, t);
        EXPECT_TRUE(DecodeFlac(form.Result()->Tracks[std::size_t(t - 1)].File) ==
                    RipTrackSamples(Disc, from, count));
    }
}

TEST_F(RipCDFormTest, CancelLeavesNoFile) {
    TRipCDForm form(Options(""), Album());
    form.show();
    form.TestAndCopyCheckBox->setChecked(true);
    bool cancelled = false;
    // Cancel is clicked once, from the first progress value past 300; the flag keeps later values
    // from clicking again. No file may stay in "out" afterwards, even with test-and-copy on.
    QObject::connect(form.RipProgressBar, &QProgressBar::valueChanged, [&](int value) {
        if (value > 300 && !cancelled) {
            cancelled = true;
            form.CancelButton->click();
        }
    });
    form.RipButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !form.Running(); }, 120000));
    EXPECT_TRUE(cancelled);
    ASSERT_NE(form.Result(), nullptr);
    EXPECT_TRUE(form.Result()->Cancelled);
    EXPECT_EQ(form.StatusLabel->text(), "Cancelled: no file was kept");
    EXPECT_EQ(Files(Dir.File("out")), std::vector<std::string>{});
}

// The chosen tracks only, with the window's names, level and offset; the choices are kept for
// the next rip, the offset under the drive's model. With no track chosen nothing starts.
TEST_F(RipCDFormTest, RipsTheChosenTracksAndKeepsTheChoices) {
    TRegSettings settings(ProgramKey, Dir.File("settings.reg"));
    settings.Write(Setting::DriveReadOffsets, "OTHER DRIVE=12");
    TRipCDForm form(Options(""), Album());
    // Choices are saved in the settings file under the drive model "TEST DRIVE"; the offset entry
    // already held for "OTHER DRIVE" is kept and the new one is appended after a ";".
    form.RememberChoicesIn(&settings, "TEST DRIVE");
    form.show();
    ASSERT_EQ(form.TracksList->count(), 3);
    EXPECT_EQ(form.TracksList->item(1)->text(), "2. Two (0:09)");
    for (int row = 0; row < 3; ++row)
        form.TracksList->item(row)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(form.RipButton->isEnabled());
    // StartRip is called directly, past the disabled button, to show that it too refuses to start
    // with no track checked.
    form.StartRip();
    EXPECT_FALSE(form.Running());
    form.TracksList->item(0)->setCheckState(Qt::Checked);
    form.TracksList->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(form.RipButton->isEnabled());
    // "NN TITLE" turns into the two-digit track number and the title, so tracks 1 and 3 become "01
    // One.flac" and "03 Three.flac".
    form.TemplateEdit->setText("NN TITLE.flac");
    form.CompressionSpin->setValue(8);
    form.OffsetSpin->setValue(6);
    form.RipButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !form.Running(); }, 120000));
    ASSERT_NE(form.Result(), nullptr);
    ASSERT_EQ(form.Result()->Error, "");
    std::vector<std::string> flacs;
    for (const std::string& file : Files(Dir.File("out")))
        if (fs::path(file).extension() == ".flac")
            flacs.push_back(fs::path(file).filename().string());
    EXPECT_EQ(flacs, (std::vector<std::string>{"01 One.flac", "03 Three.flac"}));
    // The offset was applied: the log says so.
    EXPECT_NE(form.Result()->Log.find("Read offset correction: +6"), std::string::npos);
    EXPECT_EQ(settings.Read(Setting::RipFileTemplate), "NN TITLE.flac");
    EXPECT_EQ(settings.ReadWithin(Setting::RipCompression), 8);
    EXPECT_EQ(settings.Read(Setting::RipFolder), Dir.File("out"));
    EXPECT_EQ(settings.Read(Setting::DriveReadOffsets), "OTHER DRIVE=12;TEST DRIVE=6");
    // Choices are locked only while a rip runs.
    EXPECT_TRUE(form.TracksList->isEnabled());
    EXPECT_TRUE(form.OffsetSpin->isEnabled());
}

// Closing the window in the middle of a rip stops it first; nothing stays behind.
TEST_F(RipCDFormTest, ClosingDuringARipCancelsIt) {
    auto form = std::make_unique<TRipCDForm>(Options(""), Album());
    form->show();
    form->RipButton->click();
    // Waits until the bar has moved, or the rip has already ended, so the close lands in the
    // middle of a rip.
    ASSERT_TRUE(
        PumpUntil([&] { return form->RipProgressBar->value() > 0 || !form->Running(); }, 60000));
    form->CloseButton->click();
    // Running() is false as soon as the click returns: closing waits for the rip to stop.
    EXPECT_FALSE(form->Running());
    // The form is destroyed before the folder is checked.
    form.reset();
    EXPECT_EQ(Files(Dir.File("out")), std::vector<std::string>{});
}

} // namespace

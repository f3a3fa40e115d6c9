// The "Rip CD" window, offscreen: a rip judged by a local database with the bar moving, and a
// cancel that leaves no file.
#include "cd/support/RipDisc.h"
#include "gui/cd/RipCDFormUnit.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class RipCDFormTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TRipDiscLayout Disc;
    std::string Cue;

    void SetUp() override {
        Disc.Sectors = {900, 700, 800};
        Cue = WriteRipDisc(Dir.Path(), "disc", Disc);
    }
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
        return album;
    }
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
    QObject::connect(form.RipProgressBar, &QProgressBar::valueChanged,
                     [&values](int value) { values.push_back(value); });
    form.RipButton->click();
    EXPECT_TRUE(form.Running());
    EXPECT_FALSE(form.RipButton->isEnabled());
    EXPECT_TRUE(form.CancelButton->isEnabled());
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

// Closing the window in the middle of a rip stops it first; nothing stays behind.
TEST_F(RipCDFormTest, ClosingDuringARipCancelsIt) {
    auto form = std::make_unique<TRipCDForm>(Options(""), Album());
    form->show();
    form->RipButton->click();
    ASSERT_TRUE(
        PumpUntil([&] { return form->RipProgressBar->value() > 0 || !form->Running(); }, 60000));
    form->CloseButton->click();
    EXPECT_FALSE(form->Running());
    form.reset();
    EXPECT_EQ(Files(Dir.File("out")), std::vector<std::string>{});
}

} // namespace

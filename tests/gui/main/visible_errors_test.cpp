// Problems a user started from the desktop must see: shown in a box (and in the log and on
// stderr), never only on a terminal nobody reads.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/MprisService.h"
#include "foundation/TunoraSettings.h"
#include "gui/library/SearchLyricsFormUnit.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/ProblemNotice.h"
#include "support/FakeBrowser.h"
#include "support/MainWindowTest.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusObjectPath>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class VisibleErrorsTest : public TMainWindowTest {
protected:
    void Make() {
        MakeRig(3);
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        StartForm();
    }
    void TearDown() override {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "ProblemBox")
                delete window;
        TMainWindowTest::TearDown();
    }
    // The text of the problem box that shows, once one shows.
    static QString ProblemBoxText() {
        QString text;
        WaitUntil(
            [&] {
                QApplication::processEvents();
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(window))
                        if (box->objectName() == "ProblemBox" && box->isVisible())
                            text = box->text();
                return !text.isEmpty();
            },
            std::chrono::seconds(10));
        return text;
    }
};

} // namespace

// Help with no program to open the manual says where the manual is.
TEST_F(VisibleErrorsTest, HelpWithoutABrowserSaysWhereTheManualIs) {
    for (const char* opener : {"/nonexistent/xdg-open", "/bin/false"}) {
        SCOPED_TRACE(opener);
        Make();
        form->OpenerProgram = opener;
        form->HelpExplorerButton->click();
        const QString text = ProblemBoxText();
        EXPECT_TRUE(text.contains("manual.htm")) << text.toStdString();
        EXPECT_TRUE(text.contains("web browser")) << text.toStdString();
        TearDown();
    }
}

// A lyrics search with no web browser on the desktop says so and gives the address.
TEST_F(VisibleErrorsTest, ALyricsSearchWithoutABrowserGivesTheAddress) {
    Make();
    TFakeBrowser noBrowser(3);
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<TSearchLyricsForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->SongNameEditBox->setText("Blue in Green");
        dialog->SearchBitBtn->click();
    });
    form->SearchLyricsItem->trigger();
    EXPECT_EQ(noBrowser.Opened().size(), 1u);
    const QString text = ProblemBoxText();
    EXPECT_TRUE(text.contains("No web browser")) << text.toStdString();
    EXPECT_TRUE(text.contains("song=Blue+in+Green")) << text.toStdString();
}

TEST_F(VisibleErrorsTest, ARefusedLookFileIsShown) {
    Make();
    TTempDir dir;
    WriteFileText(dir.File("broken.look"), "[TunoraLook]\nLookName=Half\nTimer=#000000\n");
    RegSettings->WriteString(SettingsSection, "TunoraLookFile", dir.File("broken.look"));
    form->ApplySettings();
    const QString text = ProblemBoxText();
    EXPECT_TRUE(text.contains("broken.look")) << text.toStdString();
    EXPECT_EQ(form->Look().Name, "Dark Grey") << "the built-in look stays";
}

// The album's picture reaches the desktop as a file (mpris:artUrl), named by its content.
TEST_F(VisibleErrorsTest, TheAlbumPictureIsOfferedAsAFile) {
    Make();
    TMprisService service(form->Controller());
    EXPECT_FALSE(service.Metadata().contains("mpris:artUrl")) << "no picture yet";
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "BMP"));
    CurrentAlbum->Picture.Assign(bmp.toStdString());
    const QVariantMap metadata = service.Metadata();
    ASSERT_TRUE(metadata.contains("mpris:artUrl"));
    const QUrl url(metadata.value("mpris:artUrl").toString());
    ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bmp);
    EXPECT_EQ(metadata.value("xesam:title").toString(), "Track 1");
    EXPECT_EQ(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(),
              TMprisService::TrackId(1));
}

// From the desktop's point of view: a bad disc image, a damaged settings file and unknown
// options are reported on stderr and in the log, and the player goes on with the demo disc.
TEST(VisibleErrorsProcessTest, StartupProblemsAreReportedAndThePlayerGoesOn) {
    TTempDir home;
    WriteFileText(home.File("bad.cue"), "FILE \"none.bin\" BINARY\nTRACK 01 AUDIO\n");
    WriteFileText(home.File("settings.reg"), "this is not a settings file\n\x01\x02");
    const TEnvironment env{{"TUNORA_HOME", home.Path()},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"TUNORA_VIRTUAL_CD", UnsetVariable},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.File("no-bus")}};
    const std::string errors = home.File("stderr.txt");
    TChildProcess player({"/bin/sh", "-c",
                          "exec '" + std::string(TUNORA_EXE) + "' /log --frobnicate --cd '" +
                              home.File("bad.cue") + "' 2> '" + errors + "'"},
                         env);
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFileText(home.File("Tunora.UPD")).size() > 64 ||
               ReadFileText(home.File("Tunora.FDB")).size() > 64;
    })) << ReadFileText(errors);
    player.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string err = ReadFileText(errors);
    const std::string log = ReadFileText(home.File("Tunora.LOG"));
    for (const std::string& text :
         {home.File("bad.cue"), std::string("unknown option --frobnicate"),
          std::string("settings file")}) {
        EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

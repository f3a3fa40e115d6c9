// The player's lookup of a newly loaded disc with the default source order, offscreen: the
// MusicBrainz-like test service fills the album (CDDB knows nothing of the disc) and its
// cover shows in the disc editor; when MusicBrainz does not know the disc, CDDB is asked.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/support/MusicBrainzPeer.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"
#include "support/MainWindowTest.h"
#include "support/ModalRunner.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class LookupSourcesTest : public TMainWindowTest {
protected:
    TMusicBrainzPeer service, images;
    TCddbTestServer cddb;
    TTempDir files;

    // The disc loaded with the titles looked up as the default order says.
    void Load() {
        ASSERT_TRUE(service.Running());
        ASSERT_TRUE(images.Running());
        ASSERT_TRUE(cddb.Running());
        MakeRig(3);
        rig->Set("OnLoadingCD", OnLoadingCDBits::AutoObtain | OnLoadingCDBits::FromCDDB);
        RegSettings->WriteString(SettingsSection, "MusicBrainzServer", service.Base());
        RegSettings->WriteString(SettingsSection, "CoverArtServer", service.Base());
        RegSettings->WriteInteger(SettingsSection, "Timeout", 20);
        RegSettings->WriteString(ServersSection, "Server0",
                                 "127.0.0.1 cddbp " + std::to_string(cddb.CddbpPort()) + " - Test");
        RegSettings->WriteInteger(ServersSection, "DefaultServer", 1);
        StartForm();
        ASSERT_TRUE(CurrentAlbum);
    }
    static bool WaitIdle() {
        return PumpUntil([] { return !TunoraDataModule.Busy; }, 20000);
    }
    QAction* MenuItem(const QString& text) {
        for (QMenu* menu : form->findChildren<QMenu*>())
            for (QAction* action : menu->actions())
                if (action->text() == text)
                    return action;
        return nullptr;
    }
};

TEST_F(LookupSourcesTest, MusicBrainzFillsTheDiscAndTheCoverShows) {
    QImage front(500, 500, QImage::Format_RGB32);
    front.fill(QColor(20, 90, 200));
    const std::string jpeg = files.File("front.jpg");
    ASSERT_TRUE(front.save(QString::fromStdString(jpeg), "JPG"));
    images.Answer("/front.jpg",
                  {TMusicBrainzPeer::Reply(200, "", {{"Content-Type", "image/jpeg"}}, jpeg)});
    service.Answer("/release/",
                   {TMusicBrainzPeer::Reply(
                       307, "", {{"Location", images.Base("localhost") + "/front.jpg"}})});
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(200, DemoExactAnswer())});
    Load();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->DiscTitleLabel->text(), "Alpha & Beta / Brainz Album");
    EXPECT_EQ(CurrentAlbum->Tracks.Track(1).Title, "Brainz Album One");
    ASSERT_TRUE(PumpUntil([] { return CurrentAlbum && !CurrentAlbum->Picture.Empty(); }, 20000));
    EXPECT_EQ(AlbumDB->GetAlbum(CurrentAlbum->ID)->Picture.Width(), 500);
    // The disc was looked up by its own identifier, which libdiscid agrees with; CDDB was not
    // asked once MusicBrainz had filled the album.
    ASSERT_FALSE(service.Log().empty());
    EXPECT_NE(service.Log()[0].find("\tid-ok"), std::string::npos) << service.Log()[0];
    EXPECT_EQ(cddb.Log().find("cddb query"), std::string::npos) << cddb.Log();

    QAction* info = MenuItem("Show &CD info");
    ASSERT_NE(info, nullptr);
    QImage shown;
    bool real = false;
    WhenModalOpens([&](QWidget* window) {
        auto* editor = qobject_cast<TEditDiscDataForm*>(window);
        ASSERT_NE(editor, nullptr);
        shown = editor->PictureImage->Image();
        real = editor->PictureImage->HasPicture && editor->PictureImage->HasPicture();
        editor->CancelButton->click();
    });
    info->trigger();
    EXPECT_TRUE(real);
    EXPECT_EQ(shown.size(), QSize(500, 500));
    const QColor centre = shown.pixelColor(250, 250);
    EXPECT_NEAR(centre.blue(), 200, 12);
    EXPECT_NEAR(centre.red(), 20, 12);
}

TEST_F(LookupSourcesTest, CDDBIsAskedWhenMusicBrainzDoesNotKnowTheDisc) {
    service.Answer("/ws/2/discid/", {TMusicBrainzPeer::Reply(404, "{\"error\":\"Not Found\"}")});
    Load();
    char discId[16];
    std::snprintf(discId, sizeof discId, "%08x", std::uint32_t(CurrentAlbum->DiscID));
    // CDDB is asked after MusicBrainz; it does not know the disc either, so the album keeps
    // its own titles. Then it learns the disc, and the next lookup takes its record.
    ASSERT_TRUE(
        PumpUntil([&] { return cddb.Log().find("cddb query") != std::string::npos; }, 20000))
        << cddb.Log();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(service.Log().size(), 1u);
    cddb.AddRecord("rock", discId,
                   "# xmcd\n#\n# Revision: 1\n#\nDISCID=" + std::string(discId) +
                       "\nDTITLE=Someone / From CDDB\nTTITLE0=A\nTTITLE1=B\nTTITLE2=C\nEXTD=\n"
                       "EXTT0=\nEXTT1=\nEXTT2=\nPLAYORDER=\n");
    form->QueryOnLoad();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(
        PumpUntil([&] { return form->DiscTitleLabel->text() == "Someone / From CDDB"; }, 20000))
        << form->DiscTitleLabel->text().toStdString();
    EXPECT_EQ(service.Log().size(), 2u);
}

} // namespace

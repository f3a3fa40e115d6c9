// The main window over a drive whose every reading takes seconds (a drive spinning up): the
// window's event loop goes on answering while the drive is read, and the disc shows once it
// has been read.
#include "gui/main/TunoraMainFormUnit.h"

#include "cd/CDPlayer.h"
#include "cd/support/PlayerRig.h"
#include "foundation/TunoraSettings.h"
#include "gui/widgets/PlayerWidgets.h"
#include "platform/BackgroundCdDrive.h"
#include "platform/Drives.h"
#include "platform/Thread.h"
#include "platform/VirtualDrives.h"
#include "platform/support/CdImage.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int ReadDelayMs = 1500;
// The longest the window may go without handling its events.
constexpr qint64 LongestGapMs = 100;

// Measures the longest time between two turns of the event loop: a timer asks for a turn
// every 5 ms, and a turn that comes late shows how long the loop was held.
class TLoopGaps {
public:
    TLoopGaps() {
        m_clock.start();
        m_beat.setInterval(5);
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (now - m_last > Longest) {
                Longest = now - m_last;
                LongestAt = m_last;
            }
            m_last = now;
        });
        m_beat.start();
    }
    qint64 Longest = 0;
    qint64 LongestAt = 0; // ms since the measurement began

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    QTimer m_beat;
};

} // namespace

TEST(SlowDriveTest, TheWindowAnswersWhileTheDriveReadsForSeconds) {
    TPlayerRig rig({});
    rig.Set("OnStartup", 1); // stopped at start
    rig.Set("OnLoadingCD", OnLoadingCDBits::Play);
    const std::string cue = WriteCdImage(rig.home.Path(), "slow", {{1500}, {1500}, {1500}});
    const auto useDrive = [](std::shared_ptr<TCdDrive> drive) {
        auto provider = std::make_shared<TStandardDriveProvider>(
            [] { return std::vector<std::string>(); }, TDriveAccess::Background);
        provider->AddVirtualDrive(std::move(drive));
        SetDriveProvider(provider);
    };
    // The disc is one the library knows (it was in a quick drive before), so that what the
    // window does when it arrives is reading, not storing, the album.
    useDrive(MakeBackgroundImageCdDrive(cue, 0));
    auto form = std::make_unique<TTunoraMainForm>(nullptr, true); // as the player starts it
    ASSERT_TRUE(
        PumpUntil([&] { return form->Controller().DiscState == TDiscState::AudioDisc; }, 10000));
    form.reset();

    auto drive = MakeBackgroundImageCdDrive(cue, ReadDelayMs);
    useDrive(drive);
    form = std::make_unique<TTunoraMainForm>(nullptr, true);
    auto& controller = form->Controller();
    // The window shows at once and says that no disc is ready; the drive's first reading (its
    // state, table of contents, label and CD-Text) takes four readings' time. The loop is
    // watched from the window's first paint on (which, with the services that start after it,
    // takes its own time in a sanitizer build, drive or no drive).
    ASSERT_TRUE(PumpUntil([&] { return form->isVisible(); }, 5000));
    PumpUntil([] { return false; }, 300);
    TLoopGaps gaps;
    EXPECT_NE(controller.DiscState, TDiscState::AudioDisc);
    EXPECT_EQ(form->TimerLabel->text(), "no disc");
    ASSERT_TRUE(PumpUntil([&] { return controller.DiscState == TDiscState::AudioDisc; }, 30000))
        << "the disc never loaded";
    EXPECT_TRUE(static_cast<TBackgroundCdDrive&>(*drive).Ready());
    EXPECT_EQ(form->TrackButtons[2]->text(), "3");
    EXPECT_EQ(CDPlayer->GetNumberOfTracks(), 3);

    // Commands go to the drive's thread; the window sees their effect at once.
    form->PlayExplorerButton->click();
    EXPECT_EQ(CDPlayer->GetMode(), MCI_MODE_PLAY);
    PumpUntil([] { return false; }, 2 * ReadDelayMs); // ticks and media checks meanwhile
    EXPECT_EQ(CDPlayer->GetMode(), MCI_MODE_PLAY);
    EXPECT_EQ(CDPlayer->GetCurrentTrack(), 1);
    form->StopExplorerButton->click();
    EXPECT_EQ(CDPlayer->GetMode(), MCI_MODE_STOP);
    PumpUntil([] { return false; }, ReadDelayMs);

    EXPECT_LT(gaps.Longest, LongestGapMs) << "the event loop was held " << gaps.Longest << " ms, "
                                          << gaps.LongestAt << " ms into the watch";
    form.reset();
}

// The main window's sound controls: the volume buttons and meter, the mute box, the volume
// source menu and the tray's volume items, over the volume mixer.
#include "gui/main/TunoraMainFormUnit.h"

#include "cd/MixerVolume.h"
#include "foundation/KYTLoggerUnit.h"
#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraUtils.h"
#include "gui/widgets/PlayerWidgets.h"
#include "platform/CdStreamPlayer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <cstdlib>

void TTunoraMainForm::InitVolume() {
    // m_refreshingSound is raised while the controls are set from the mixer, so a programmatic
    // setChecked is not passed back to the mixer as a click.
    connect(MuteCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_refreshingSound)
            MuteClicked(on);
    });
    // Problems of the sound output reach the status line once, on this thread.
    QPointer<TTunoraMainForm> self(this);
    // The handler may be called from any thread. The text is posted to the application's event
    // loop, and the QPointer skips the status update if the window is gone by the time the call
    // runs.
    SetSoundMessageHandler([self](const std::string& text) {
        QMetaObject::invokeMethod(
            qApp,
            [self, text] {
                if (LogEnabled)
                    Logger->Log(text);
                if (self)
                    self->SetStatusText(text);
            },
            Qt::QueuedConnection);
    });

    m_volumeAvailable = false;
    // The /novolume switch skips the mixer. A mixer that throws EMixerException while being
    // created is also treated as absent.
    if (!FindStartupSwitch("/novolume")) {
        try {
            m_mixer = std::make_unique<TKYTMixer>(*RegSettings);
            m_volumeAvailable = true;
        } catch (const EMixerException&) {
            m_mixer.reset();
            if (LogEnabled)
                Logger->Log("Couldn't create volume control");
        }
    }
    // Without a mixer the sound controls are disabled and the meter shows zero. m_volumeAvailable
    // stays false, so SetVolumePercent, SetMuted and VolumeStep do nothing.
    if (!m_mixer) {
        MuteCheckBox->setEnabled(false);
        TrayMuteItem->setEnabled(false);
        VolumeUpExplorerButton->setEnabled(false);
        VolumeDownExplorerButton->setEnabled(false);
        SetVolume(0);
        return;
    }
    // The mixer calls back when its current line changes, which refreshes the controls, and when
    // its device menu changes, which rebuilds the menu.
    m_mixer->OnLineChange = [this] { RefreshSoundControls(); };
    m_mixer->OnMenuChange = [this] { BuildSoundMenu(); };
    m_mixer->ShowError = [](const std::string& text) {
        QMessageBox::critical(nullptr, "Error", TextToQString(text));
    };
    BuildSoundMenu();
    RefreshSoundControls();
}

void TTunoraMainForm::BuildSoundMenu() {
    // Rebuilt from scratch on each call: one submenu per mixer device and one checkable item per
    // line, with object names taken from the mixer's names.
    SoundMenu->clear();
    if (!m_mixer)
        return;
    for (const auto& device : m_mixer->Menu()) {
        QMenu* sub = SoundMenu->addMenu(TextToQString(device.Caption));
        sub->setObjectName(QString::fromStdString(device.Name));
        sub->menuAction()->setObjectName(QString::fromStdString(device.Name));
        for (const auto& line : device.Lines) {
            // Ampersands are doubled so Qt shows them literally instead of treating them as
            // shortcut marks.
            QAction* item = sub->addAction(TextToQString(DoubleAmpersands(line.Caption)));
            item->setObjectName(QString::fromStdString(line.Name));
            item->setCheckable(true);
            item->setChecked(line.Checked);
            // The device number and line index are captured by value, so each item selects its own
            // line.
            const int number = device.Device, index = line.Index;
            connect(item, &QAction::triggered, this, [this, number, index] {
                // The menu is rebuilt by the mixer's own notice; leave this item first.
                QMetaObject::invokeMethod(
                    this,
                    [this, number, index] {
                        // m_mixer is checked again because the queued call runs later, after the
                        // menu has been left.
                        if (m_mixer) {
                            m_mixer->SelectMixerLine(number, index);
                            BuildSoundMenu();
                            RefreshSoundControls();
                        }
                    },
                    Qt::QueuedConnection);
            });
        }
    }
}

void TTunoraMainForm::RefreshSoundControls() {
    if (!m_mixer)
        return;
    // Raised so that the setChecked calls below do not reach MuteClicked through the box's toggled
    // handler.
    m_refreshingSound = true;
    const QString source = TextToQString(m_mixer->SourceCaption());
    VolumeSourceLabel->setToolTip(source.isEmpty()
                                      ? QString("Right-click to change volume source")
                                      : source + "\nRight-click to change volume source");
    NameDisplay(VolumeSourceLabel, "Volume source", source);
    const bool hasMute = m_mixer->HasMute();
    MuteCheckBox->setEnabled(hasMute);
    TrayMuteItem->setEnabled(hasMute);
    // Mute state is read only when the line has a mute control; otherwise both items keep their
    // previous check.
    if (hasMute) {
        const bool muted = m_mixer->GetMute();
        MuteCheckBox->setChecked(muted);
        TrayMuteItem->setChecked(muted);
    }
    const bool hasVolume = m_mixer->HasVolume();
    VolumeUpExplorerButton->setEnabled(hasVolume);
    VolumeDownExplorerButton->setEnabled(hasVolume);
    // The mixer also reports our own changes; a value that is the one we set (within the
    // mixer's rounding) keeps the percentage, so that steps of five do not creep.
    const unsigned value = hasVolume ? m_mixer->GetVolume() : 0;
    // A reported value within 65535 / 200 = 327 units of ours leaves m_volume unchanged. A farther
    // value replaces the percentage. Without a volume control the meter goes to zero.
    const int ours = PercentOf(m_volume, 65535);
    if (!hasVolume || std::abs(int(value) - ours) > 65535 / 200)
        SetVolume(PercentRatio(value, 65535));
    m_refreshingSound = false;
}

// Does nothing when no volume is available. SetVolume clamps the percentage to 0..100 before it is
// converted and sent to the mixer.
void TTunoraMainForm::SetVolumePercent(int percent) {
    if (!m_volumeAvailable)
        return;
    SetVolume(percent);
    if (m_mixer)
        m_mixer->SetVolume(unsigned(PercentOf(m_volume, 65535)));
}

// True only with a mixer whose line has a mute control and the box checked.
bool TTunoraMainForm::Muted() const {
    return m_mixer && m_mixer->HasMute() && MuteCheckBox->isChecked();
}

// Checking the box fires toggled, which reaches MuteClicked unless a refresh is running.
void TTunoraMainForm::SetMuted(bool muted) {
    if (m_volumeAvailable && MuteCheckBox->isEnabled())
        MuteCheckBox->setChecked(muted);
}

// Sets the mixer first, then mirrors the state in the box and the tray item with the guard raised,
// so the box's toggled signal does not call back here.
void TTunoraMainForm::MuteClicked(bool on) {
    if (!m_mixer || !m_mixer->HasMute())
        return;
    m_mixer->SetMute(on);
    m_refreshingSound = true;
    MuteCheckBox->setChecked(on);
    TrayMuteItem->setChecked(on);
    m_refreshingSound = false;
}

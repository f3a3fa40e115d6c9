// The main window as the playback controller's view: times, titles, the slider, the state
// icon, the track buttons and menus, the busy cursor, errors, the tray hint, the window's
// place on the screen, and the volume.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "gui/main/TunoraMainFormUnitParts.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/WindowPlacement.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

using MainFormParts::Q;
using MainFormParts::SetTextColour;

namespace {} // namespace

// Like the other view setters, this updates the TPlaybackView base state first and then the
// widgets.
void TTunoraMainForm::SetTimeText(const std::string& text) {
    TPlaybackView::SetTimeText(text);
    TimerLabel->setText(Q(text));
    NameDisplay(TimerLabel, "Time", TimerLabel->text());
    FitFont(TimerLabel);
}

// The playback controller repeats its view's state every second; the desktop hears of changes
// only.
void TTunoraMainForm::SetSongTitle(const std::string& text) {
    // The change is measured against SongTitle before the base setter runs.
    const bool changed = text != SongTitle;
    TPlaybackView::SetSongTitle(text);
    SongTitleLabel->setText(Q(text));
    NameDisplay(SongTitleLabel, "Song title", SongTitleLabel->text());
    if (changed)
        NotifyDesktop();
}

void TTunoraMainForm::SetDiscTitle(const std::string& text) {
    // Measured before the base setter runs, as for the song title.
    const bool changed = text != DiscTitle;
    TPlaybackView::SetDiscTitle(text);
    DiscTitleLabel->setText(Q(text));
    NameDisplay(DiscTitleLabel, "Disc title", DiscTitleLabel->text());
    if (changed)
        NotifyDesktop();
}

void TTunoraMainForm::SetStatusText(const std::string& text) {
    TPlaybackView::SetStatusText(text);
    // The status line is narrow: a long text shows its beginning, and all of it on hovering.
    const QString full = Q(text);
    // The full text is kept in the tool tip, and CurrentStatusText reads it back from there, never
    // from the elided label text.
    StatusLabel->setToolTip(full);
    NameDisplay(StatusLabel, "Status", full);
    StatusLabel->setText(
        StatusLabel->fontMetrics().elidedText(full, Qt::ElideRight, StatusLabel->width()));
}

std::string TTunoraMainForm::CurrentStatusText() {
    // Returns the full, unelided status text held in the tool tip.
    return QStringToText(StatusLabel->toolTip());
}

void TTunoraMainForm::SetSliderRange(int max) {
    TPlaybackView::SetSliderRange(max);
    // Signals are blocked so the slider emits no valueChanged for these programmatic changes.
    QSignalBlocker block(TimerKYTSlider);
    TimerKYTSlider->setRange(0, max);
    TimerKYTSlider->setValue(0);
}

void TTunoraMainForm::SetSliderPosition(int position) {
    TPlaybackView::SetSliderPosition(position);
    if (TimerKYTSlider->isSliderDown())
        return; // the user holds the thumb
    QSignalBlocker block(TimerKYTSlider);
    TimerKYTSlider->setValue(SliderPosition);
}

void TTunoraMainForm::SetSliderReversed(bool reversed) {
    TPlaybackView::SetSliderReversed(reversed);
    TimerKYTSlider->setInvertedAppearance(reversed);
}

void TTunoraMainForm::ShowIcon(TPlayIcon icon) {
    // The desktop is notified only when the icon changes. The tray icon is set on every call, from
    // m_icons indexed by the enum value.
    const bool changed = icon != Icon;
    TPlaybackView::ShowIcon(icon);
    if (changed)
        NotifyDesktop();
    if (m_tray)
        m_tray->setIcon(m_icons[std::size_t(icon)]);
}

void TTunoraMainForm::SetTrayPauseChecked(bool checked) {
    TPlaybackView::SetTrayPauseChecked(checked);
    TrayPauseItem->setChecked(checked);
}

void TTunoraMainForm::SetDiscControlsEnabled(bool enabled) {
    // When disabling, this first clears the time, the titles and the slider range and empties the
    // track menus; those setters may notify the desktop again.
    const bool changed = enabled != DiscControlsEnabled;
    TPlaybackView::SetDiscControlsEnabled(enabled);
    if (changed)
        NotifyDesktop();
    if (!enabled) {
        SetTimeText("");
        SetSongTitle("");
        SetDiscTitle("");
        SetSliderRange(0);
        ClearTrackMenus();
    }
    for (QWidget* control : std::initializer_list<QWidget*>{
             StatusLabel, SongTitleLabel, DiscTitleLabel, PlayExplorerButton, PauseExplorerButton,
             StopExplorerButton, PrevExplorerButton, NextExplorerButton, TracksUpExplorerButton,
             TracksDownExplorerButton, DeleteTrackLabel, ProgramTracksExplorerButton,
             TimerKYTSlider})
        control->setEnabled(enabled);
    // Track buttons are hidden as well as disabled. A disabled button also loses its caption and
    // tool tip and is named with track 0.
    for (auto* button : TrackButtons) {
        button->setEnabled(enabled);
        button->setVisible(enabled);
        if (!enabled) {
            button->setText("");
            button->setToolTip("");
            NameTrackButton(button, 0, {});
        }
    }
    TracksUpExplorerButton->setVisible(enabled);
    TracksDownExplorerButton->setVisible(enabled);
    ProgramTracksExplorerButton->setVisible(enabled);
    TimerKYTSlider->setVisible(enabled);
    MainCDDBMenu->setEnabled(enabled);
    TrayCDDBMenu->setEnabled(enabled);
    // The disc info item also needs OpenDiscEditor to be set.
    ShowCDInfoItem->setEnabled(enabled && OpenDiscEditor != nullptr);
    // In the disc title menu, only the query and rip items follow enabled; every other item there
    // is disabled either way.
    for (QAction* item : DiscTitleMenu->actions())
        item->setEnabled((item == DiscTitleQueryItem || item == DiscTitleRipItem) && enabled);
    for (QAction* item : {TrayStopItem, TrayPlayItem, TrayPauseItem, TrayBwdItem, TrayFwdItem,
                          AllTracksItem, TrayRipItem})
        item->setEnabled(enabled);
}

void TTunoraMainForm::ShowTrackButtons(int count, bool scrollButtons) {
    TPlaybackView::ShowTrackButtons(count, scrollButtons);
    TracksUpExplorerButton->setVisible(scrollButtons);
    TracksDownExplorerButton->setVisible(scrollButtons);
    // Loops over 15 track buttons and shows the first count of them; a count above 15 shows all of
    // them.
    for (int i = 0; i < 15; ++i)
        TrackButtons[std::size_t(i)]->setVisible(i < count);
}

void TTunoraMainForm::UpdateTrackButtons() {
    // Labels the visible part of the play order: button i shows the disc number of play-order item
    // FirstVisible + i - 1, for at most 15 buttons.
    if (!m_controller || !m_controller->HasAlbum())
        return;
    const TPlayOrder& order = *m_controller->PlayOrder();
    const auto& tracks = CurrentAlbum->Tracks;
    const int shown = std::min(15, order.Count());
    for (int i = 1; i <= shown; ++i) {
        auto* button = TrackButtons[std::size_t(i - 1)];
        const int track = order.Item(m_controller->FirstVisible + i - 1);
        button->setText(QString::number(m_controller->DiscTrack(track))); // the disc's number
        // A track outside the album's track list keeps its number but gets no title.
        if (track >= 1 && track <= tracks.Count()) {
            const auto& entry = tracks.Track(track);
            button->setToolTip(Q(entry.Title + " (" + FormatMinSec(entry.Length) + ")"));
            NameTrackButton(button, m_controller->DiscTrack(track), Q(entry.Title));
        } else {
            NameTrackButton(button, m_controller->DiscTrack(track), {});
        }
    }
    // Clears all highlights, then colours the current track's button if it is in the visible part.
    // For example, Current 7 with FirstVisible 5 gives index 2, the third button.
    ResetHighlight();
    if (m_controller->IsPlaying() && m_controller->CurrentVisible()) {
        const int index = order.Current - m_controller->FirstVisible;
        TrackButtons[std::size_t(index)]->SetTextColour(
            TextColour(lcTrackSelected, TrackButtons[std::size_t(index)]));
    }
}

void TTunoraMainForm::ResetHighlight() {
    // Resets every button to the usual colour and unchecks every item in the three play-order
    // menus; ProgramMenu keeps its checks.
    for (auto* button : TrackButtons)
        button->SetTextColour(TextColour(lcTrackUsual, button));
    for (QMenu* menu : {SongTitlesMenu, MainFastTrackMenu, TrayFastTrackMenu})
        for (QAction* item : menu->actions())
            item->setChecked(false);
}

QAction* TTunoraMainForm::FindTrackItem(QMenu* menu, int track) const {
    // Items are found by the object name FillTrackMenu gives them, Track_<n>. Returns nullptr when
    // the menu has no such item.
    const QString name = QString("Track_%1").arg(track);
    for (QAction* item : menu->actions())
        if (item->objectName() == name)
            return item;
    return nullptr;
}

void TTunoraMainForm::SetTrackHighlight(int track, bool on) {
    // The desktop is told only when a new track is highlighted. Turning a highlight off leaves
    // m_desktopTrack unchanged.
    if (on && track != m_desktopTrack) {
        m_desktopTrack = track;
        NotifyDesktop();
    }
    if (on)
        AnnounceTrack(track);
    for (QMenu* menu : {SongTitlesMenu, MainFastTrackMenu, TrayFastTrackMenu})
        if (QAction* item = FindTrackItem(menu, track))
            item->setChecked(on);
    const QString caption = QString::number(m_controller->DiscTrack(track));
    // Buttons are matched by caption, which is the disc's number for the track, and only among
    // visible buttons.
    for (auto* button : TrackButtons)
        if (button->isVisible() && button->text() == caption)
            button->SetTextColour(TextColour(on ? lcTrackSelected : lcTrackUsual, button));
}

void TTunoraMainForm::FillTrackMenu(QMenu* menu, bool fromPlayOrder) {
    // Adds items 1..count. With fromPlayOrder, items come from the play order and jump to their
    // track. Otherwise they list every album track, toggle it in the program, and start checked if
    // the track is already in it.
    const TPlayOrder& order = *m_controller->PlayOrder();
    const auto& tracks = CurrentAlbum->Tracks;
    const int count = fromPlayOrder ? order.Count() : tracks.Count();
    for (int i = 1; i <= count; ++i) {
        const int track = fromPlayOrder ? order.Item(i) : i;
        char number[16];
        // The precision pads to two digits, so disc track 3 gives "03. ".
        std::snprintf(number, sizeof number, "%.02d. ", m_controller->DiscTrack(track));
        const std::string title =
            track >= 1 && track <= tracks.Count() ? tracks.Track(track).Title : std::string();
        QAction* item = menu->addAction(Q(number + DoubleAmpersands(title)));
        item->setObjectName(QString("Track_%1").arg(track));
        item->setCheckable(true);
        if (fromPlayOrder) {
            connect(item, &QAction::triggered, this,
                    [this, track] { m_controller->JumpToTrack(track); });
        } else {
            item->setChecked(order.Contains(track));
            connect(item, &QAction::triggered, this,
                    [this, track] { m_controller->ToggleProgramTrack(track); });
        }
    }
}

void TTunoraMainForm::ClearTrackMenus() {
    // A null menu pointer is skipped.
    for (QMenu* menu : {SongTitlesMenu, ProgramMenu, MainFastTrackMenu, TrayFastTrackMenu}) {
        if (!menu)
            continue;
        for (QAction* item : menu->actions())
            item->deleteLater();
        menu->clear();
    }
}

void TTunoraMainForm::RebuildTrackMenus() {
    // Without an album the menus stay empty. The three play-order menus jump to tracks, and the
    // program menu lists every album track.
    ClearTrackMenus();
    if (!m_controller->HasAlbum())
        return;
    for (QMenu* menu : {SongTitlesMenu, MainFastTrackMenu, TrayFastTrackMenu})
        FillTrackMenu(menu, true);
    FillTrackMenu(ProgramMenu, false);
}

void TTunoraMainForm::ShowRepeatShuffle() {
    if (!m_controller)
        return;
    // Notifies the desktop on every call, with no check for a change.
    NotifyDesktop();
    // The labels take the look's on or off colour, and their accessible names carry the state as
    // text.
    SetTextColour(RepeatLabel,
                  TextColour(m_controller->Repeat ? lcStatesOn : lcStatesOff, RepeatLabel));
    SetTextColour(ShuffleLabel,
                  TextColour(m_controller->Shuffle ? lcStatesOn : lcStatesOff, ShuffleLabel));
    RepeatLabel->setAccessibleName(m_controller->Repeat ? "Repeat: on" : "Repeat: off");
    ShuffleLabel->setAccessibleName(m_controller->Shuffle ? "Shuffle: on" : "Shuffle: off");
    TrayRepeatItem->setChecked(m_controller->Repeat);
    TrayShuffleItem->setChecked(m_controller->Shuffle);
}

void TTunoraMainForm::CheckDriveItem(char letter) {
    // Checks only the CD-ROM menu item named Drive_<letter> and unchecks all the others.
    const QString name = QString("Drive_%1").arg(QChar(letter));
    for (QAction* item : CDROMsMenu->actions())
        item->setChecked(item->objectName() == name);
}

void TTunoraMainForm::SetBusyCursor(bool busy) {
    TPlaybackView::SetBusyCursor(busy);
    // Pops every override cursor, not just one, and then pushes at most one wait cursor, so the
    // stack never holds more than one.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void TTunoraMainForm::ShowError(const std::string& text) {
    TPlaybackView::ShowError(text);
    // With the window hidden, the message box has no parent.
    QMessageBox::critical(isVisible() ? this : nullptr, "Error", Q(text));
}

void TTunoraMainForm::SetTrayHint(const std::string& hint) {
    TPlaybackView::SetTrayHint(hint);
    if (m_tray)
        m_tray->setToolTip(Q(hint));
}

void TTunoraMainForm::RestorePosition() {
    // Does nothing when windows cannot be placed. The setting has the form "x,y"; both parts must
    // parse and be under a million in magnitude, or the position counts as unknown.
    if (!WindowsCanBePlaced())
        return;
    const std::string text = RegSettings->Read(Setting::WindowPosition);
    QPoint at;
    bool known = false;
    if (const auto comma = text.find(','); comma != std::string::npos) {
        long long x = 0, y = 0;
        known = TryStrToInt(text.substr(0, comma), x) && TryStrToInt(text.substr(comma + 1), y) &&
                std::llabs(x) < 1000000 && std::llabs(y) < 1000000;
        at = QPoint(int(x), int(y));
    }
    // Kept on a visible screen: most of the window must lie on one; otherwise (first start,
    // a screen gone) it opens in the middle of the primary screen.
    const QRect window(at, size());
    // For example, a 300x300 window with 200x300 of it on a screen shares 60000, and twice that is
    // 120000 >= 90000, so it stays. An unknown position never counts as visible, so the window is
    // centred.
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(window);
        visible = visible || (known && shared.width() * shared.height() * 2 >=
                                           window.width() * window.height());
    }
    if (!visible) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        // With no primary screen, the window is not moved.
        if (!primary)
            return;
        at = primary->availableGeometry().center() - QPoint(width() / 2, height() / 2);
    }
    move(at);
}

// Skipped until ShowMainWindow has restored the position once, so an earlier save cannot overwrite
// the stored place.
void TTunoraMainForm::SavePosition() {
    // Where the compositor places windows, the position read back is not the window's.
    if (!RegSettings || !m_positionRestored || !WindowsCanBePlaced())
        return;
    const QPoint at = pos();
    // Stored as "x,y", the form that RestorePosition parses.
    RegSettings->Write(Setting::WindowPosition,
                       std::to_string(at.x()) + "," + std::to_string(at.y()));
}

void TTunoraMainForm::ShowMainWindow() {
    TPlaybackView::ShowMainWindow();
    // The position is restored once, before the first show.
    if (!m_positionRestored) {
        RestorePosition();
        m_positionRestored = true;
    }
    // A minimised start applies to the first show only: the window is shown and then minimised.
    if (m_startMinimised) {
        m_startMinimised = false;
        show();
        Minimise();
    } else {
        show();
    }
    // The volume and desktop controls start once, deferred by a zero timer until control returns
    // to the event loop after the first show.
    if (m_lateServices) {
        m_lateServices = false;
        QTimer::singleShot(0, this, [this] {
            InitVolume();
            StartDesktopControls();
        });
    }
}

void TTunoraMainForm::CloseMainWindow() {
    TPlaybackView::CloseMainWindow();
    close();
}

void TTunoraMainForm::SetVolume(int percent) {
    // Clamps to 0..100 and updates the meter and the desktop. It never writes to the mixer;
    // SetVolumePercent does that.
    m_volume = std::clamp(percent, 0, 100);
    VolumeMeterPaintBox->SetVolume(m_volume);
    NotifyDesktop();
}

void TTunoraMainForm::VolumeStep(int delta) {
    if (!m_volumeAvailable)
        return;
    // For example, m_volume 3 with delta -5 gives -2, which becomes 0. Upward steps are capped at
    // 100.
    int value = m_volume + delta;
    if (delta < 0 && value < 1)
        value = 0;
    SetVolumePercent(std::min(value, 100));
}

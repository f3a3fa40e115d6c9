// The player's controller: it drives the CD player for the main window and keeps the
// window's view of it (TPlaybackView) current. This file holds its life, the drives, the
// notices it gets from the system and the deferred actions of start-up, eject and exit. The
// other parts live beside it: loading a disc's album and sequencing its play order
// (PlaybackAlbum.cpp), the display texts (PlaybackDisplay.cpp) and the user's commands
// (PlaybackCommands.cpp).
//
// Sections:
//   life              construction, settings, the play order's small questions
//   drives and device choosing and opening the drive, reopening it
//   notices and drops a disc arriving or leaving, files dropped, the album changed elsewhere
//   start and exit    the deferred start-up, eject and reload, and the exit routine
#include "cd/PlaybackController.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/CdTextImport.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "platform/CdText.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

// ---- life

TPlaybackController::TPlaybackController(TCDPlayer& player, TAlbumDB& database, TPlaybackView& view)
    : m_player(player), m_database(database), m_view(view) {
    Wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    ImportFromCdText = [this](TAlbumEntry& album) {
        TBands& bands = ::Bands ? *::Bands : m_database.Bands();
        return FillAlbumFromCdText(album, ReadCdText(CurrentDrive), bands, FirstTrack);
    };
    m_startTimer = std::make_unique<QTimer>();
    m_startTimer->setInterval(250);
    m_startTimer->setSingleShot(true);
    QObject::connect(m_startTimer.get(), &QTimer::timeout, [this] { DeferredAction(); });
    m_mainTimer = std::make_unique<QTimer>();
    m_mainTimer->setInterval(1000);
    QObject::connect(m_mainTimer.get(), &QTimer::timeout, [this] { Tick(); });
    m_ejectCursorTimer = std::make_unique<QTimer>();
    m_ejectCursorTimer->setSingleShot(true);
    QObject::connect(m_ejectCursorTimer.get(), &QTimer::timeout,
                     [this] { m_view.SetBusyCursor(false); });
    PlayerFlagsProvider = [this] {
        return TPlayerFlags{IsPlaying(), IsStopped(), IsPaused(), CurrentAlbum.get()};
    };
}

TPlaybackController::~TPlaybackController() {
    PlayerFlagsProvider = nullptr;
    if (m_player.OnPlayDone)
        m_player.OnPlayDone = nullptr;
    m_player.OnNotifyOther = nullptr;
}

int TPlaybackController::ReadSetting(const TIntegerSetting& setting) const {
    return RegSettings ? RegSettings->Read(setting) : setting.Default;
}

bool TPlaybackController::HasAlbum() const {
    return CurrentAlbum != nullptr && m_playOrder != nullptr;
}

int TPlaybackController::CurrentTrack() const {
    return m_playOrder ? m_playOrder->CurrentTrack() : -1;
}

int TPlaybackController::PositionOfTrack(int track) const {
    return m_playOrder ? m_playOrder->IndexOf(track) : -1;
}

bool TPlaybackController::CurrentVisible() const {
    return m_playOrder && m_playOrder->Current >= FirstVisible &&
           m_playOrder->Current <= FirstVisible + 14;
}

std::int64_t TPlaybackController::FramesOfMs(std::int64_t ms) {
    return std::int64_t(std::nearbyint(double(ms) * 0.001 * 75));
}

int TPlaybackController::TrackNumberFromFileName(const std::string& name) {
    std::string text = UpperCase(name);
    // Only the file's own name counts: "/media/TRACKS/Track07.cda" names track 7.
    if (const auto slash = text.rfind('/'); slash != std::string::npos)
        text.erase(0, slash + 1);
    const auto tr = text.find("TR");
    if (tr != std::string::npos)
        text.erase(0, std::min(text.size(), tr + 5));
    if (const auto dot = text.find('.'); dot != std::string::npos)
        text.erase(dot);
    long long value = 0;
    if (!TryStrToInt(text, value) || value < 0 || value > 99)
        return 0;
    return int(value);
}

// ---- drives and device

void TPlaybackController::SetDrives(const std::string& letters) {
    DriveLetters = letters;
    CurrentDrive = letters.empty() ? ' ' : letters[0];
}

void TPlaybackController::ConnectEvents() {
    m_player.OnPlayDone = [this](TCDPlayer*) { PlayDone(); };
    m_player.OnNotifyOther = [this](TCDPlayer*) { NotifyOther(); };
}

void TPlaybackController::DriveFailure() {
    LogMessage("Couldn't open CD device");
    m_view.ShowError("Error opening device");
    m_view.SetTimeText("error");
    CurrentDrive = ' ';
}

bool TPlaybackController::OpenDevice() {
    if (CurrentDrive == ' ') {
        // No CD drive at all: nothing to open and nothing to complain about.
        m_view.SetTimeText("no disc");
        return false;
    }
    try {
        m_player.SetDriveLetter(CurrentDrive);
        m_player.Shareable = true;
        m_player.StopOnClose = false;
        m_player.Open();
        ConnectEvents();
        m_view.CheckDriveItem(CurrentDrive);
        return true;
    } catch (const ECDPlayerException&) {
        DriveFailure();
        m_view.SetBusyCursor(false);
        return false;
    }
}

void TPlaybackController::Reopen() {
    if (m_player.Opened)
        m_player.Stop();
    // The drive no longer plays: the controller's state follows it.
    m_playState = TPlayState::Stopped;
    m_view.ShowIcon(TPlayIcon::Stopped);
    Wait(250);
    m_player.Close();
    m_player.SetDriveLetter(CurrentDrive);
    m_player.Shareable = true;
    m_player.StopOnClose = false;
    m_player.Open();
    ConnectEvents();
    Wait(50);
    LoadDisc();
    m_view.SetBusyCursor(false);
}

void TPlaybackController::SelectDrive(char letter) {
    if (letter == CurrentDrive)
        return;
    CurrentDrive = letter;
    try {
        Reopen();
        m_view.CheckDriveItem(letter);
    } catch (const ECDPlayerException&) {
        DriveFailure();
        DiscState = TDiscState::NoDisc;
        DisableDiscControls();
        m_view.SetBusyCursor(false);
    }
}

void TPlaybackController::Refresh(bool forceAudio) {
    ForceAudio = forceAudio;
    try {
        if (CurrentDrive == ' ' && !DriveLetters.empty())
            CurrentDrive = DriveLetters[0];
        Reopen();
    } catch (const ECDPlayerException&) {
        DriveFailure();
        DiscState = TDiscState::NoDisc;
        DisableDiscControls();
    }
    ForceAudio = false;
    m_view.SetBusyCursor(false);
}

// ---- notices and drops

bool TPlaybackController::VolumeNotice(bool arrival, std::uint32_t unitMask) {
    const char letter = DriveLetterFromMask(unitMask);
    if (CurrentDrive == ' ' || letter != CurrentDrive)
        return false;
    if (arrival) {
        if (!Exiting && !MediaArrived) {
            m_ejectCursorTimer->stop();
            m_view.SetBusyCursor(true);
            MediaArrived = true;
            Wait(50);
            LoadDisc();
            // A data disc, or a disc that failed to load, never reaches InitPlayback.
            MediaArrived = false;
            m_view.SetBusyCursor(false);
        }
    } else if (!Exiting) {
        m_ejectCursorTimer->stop();
        m_view.SetBusyCursor(false);
        if (ReadSetting(Setting::OnEject) & OnEjectBits::ExitProgram) {
            CloseAfterExit = true;
            ExitRoutine();
        } else {
            ReleaseAlbum();
            m_playState = TPlayState::Stopped;
            m_view.ShowIcon(TPlayIcon::Stopped);
            m_view.SetTrayPauseChecked(false);
            DiscState = TDiscState::NoDisc;
            DisableDiscControls();
            m_view.SetTimeText("no disc");
        }
    }
    return true;
}

void TPlaybackController::FilesDropped(const TStringList& names) {
    if (!HasAlbum())
        return;
    std::vector<int> tracks;
    for (const auto& name : names) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || UpperCase(name.substr(dot)) != ".CDA")
            continue;
        const int track = AlbumTrack(TrackNumberFromFileName(name));
        // A file of another disc can name a track this disc lacks.
        if (track >= 1 && track <= CurrentAlbum->Tracks.Count())
            tracks.push_back(track);
    }
    if (tracks.empty())
        return;
    m_playOrder->Clear();
    for (int track : tracks)
        m_playOrder->Add(track);
    m_playOrder->Sort(false);
    AfterOrderChange(true);
}

void TPlaybackController::AlbumChanged() {
    if (!HasAlbum() || !m_database.Opened())
        return;
    std::unique_ptr<TAlbumEntry> old = std::move(CurrentAlbum);
    CurrentAlbum = m_database.GetAlbum(old->ID);
    m_playOrder = &CurrentAlbum->Tracks.PlayOrder;
    OrderChanged = true;
    InitPlayback();
    OrderChanged = false;
    TrackChanged = true;
    RefreshTrackDisplay();
    m_view.RebuildTrackMenus();
    m_view.SetDiscTitle(DiscTitleText());
    m_view.UpdateTrackButtons();
    m_view.ShowRepeatShuffle();
}

// ---- start, deferred actions and exit

void TPlaybackController::StartDeferred(TDeferredAction action) {
    DeferredTag = action;
    m_startTimer->start(); // a quarter of a second, for start-up, eject and reload alike
}

void TPlaybackController::DeferredAction() {
    m_startTimer->stop();
    switch (DeferredTag) {
    case TDeferredAction::Startup:
        AtStart = true;
        try {
            LoadDisc();
        } catch (...) {
            AtStart = false;
            throw;
        }
        AtStart = false;
        m_mainTimer->start();
        TimeShow = ReadSetting(Setting::TimeShow) & 3;
        SetTimeShow(TimeShow);
        m_view.ShowMainWindow();
        Started = true;
        Busy = false;
        break;
    case TDeferredAction::Eject:
        Eject();
        break;
    case TDeferredAction::ReloadAndPlay:
        m_view.SetBusyCursor(true);
        Reopen();
        StartRequested = true;
        if (m_playOrder)
            m_playOrder->Current = 1;
        FirstVisible = 1;
        m_view.UpdateTrackButtons();
        PlayDone();
        break;
    }
    DeferredTag = TDeferredAction::Startup;
    if (!m_ejectCursorTimer->isActive())
        m_view.SetBusyCursor(false);
}

void TPlaybackController::ExitRoutine() {
    if (ExitDone)
        return;
    ExitDone = true;
    Exiting = true;
    m_mainTimer->stop();
    m_startTimer->stop();
    if (TunoraDataModule.Busy && TerminateJob && !TerminateJob())
        LogMessage("Couldn't terminate thread in ExitRoutine");
    if (RegSettings) {
        // Before the start-up the mode was never read: the stored one stays.
        if (Started)
            RegSettings->Write(Setting::TimeShow, TimeShow);
        RegSettings->Write(Setting::StretchFactor, StretchFactorInUse);
    }
    if (CurrentAlbum)
        StoreAlbum();
    switch (ReadSetting(Setting::OnShutdown)) {
    case OnShutdownAction::Stop:
        m_player.StopOnClose = true;
        break;
    case OnShutdownAction::Eject:
        if (m_player.Opened)
            m_player.Eject();
        break;
    default:
        break;
    }
    if (CloseAfterExit)
        m_view.CloseMainWindow();
}

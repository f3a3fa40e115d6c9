#include "cd/PlaybackController.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/CdTextImport.h"
#include "cd/DiscId.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "platform/CdText.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::uint32_t ModePlay = MCI_MODE_PLAY;
constexpr std::uint32_t ModeStop = MCI_MODE_STOP;

// The bits of InitPlayback's action: stop, then start from the current entry.
constexpr int ActionStop = 1;
constexpr int ActionStart = 2;

// A media identity text as a number; anything else is a conversion error for the report.
std::int32_t MediaIdentityNumber(const std::string& text) {
    long long value = 0;
    if (!TryStrToInt(text, value))
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return std::int32_t(value);
}

} // namespace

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

// ---- the album

void TPlaybackController::StoreAlbum() {
    if (!CurrentAlbum || !m_database.Opened())
        return;
    m_database.UpdateAlbum(*CurrentAlbum);
    m_database.Maintain();
}

void TPlaybackController::ReleaseAlbum() {
    // A running query fills the album it was given: it ends before the album goes.
    if (CurrentAlbum && TunoraDataModule.Busy && TerminateJob && !TerminateJob())
        LogMessage("Couldn't terminate thread before releasing the album");
    if (CurrentAlbum) {
        CurrentAlbum->SetModified();
        StoreAlbum();
        CurrentAlbum.reset();
    }
    m_playOrder = nullptr;
}

void TPlaybackController::DisableDiscControls() {
    m_view.SetTimeText("");
    m_view.SetSongTitle("");
    m_view.SetDiscTitle("");
    m_view.SetSliderRange(0);
    m_view.ClearTrackMenus();
    m_view.SetDiscControlsEnabled(false);
}

std::string TPlaybackController::DiscTitleText() const {
    if (!CurrentAlbum)
        return {};
    if (const auto* band = m_database.Bands().FindByID(CurrentAlbum->ArtistID))
        return band->Name + " / " + CurrentAlbum->Title;
    return CurrentAlbum->Title;
}

void TPlaybackController::SelectEveryTrack() {
    auto& tracks = CurrentAlbum->Tracks;
    tracks.PlayOrder.Clear();
    for (int n = 1; n <= tracks.Count(); ++n)
        // Not the data track of an Enhanced CD.
        tracks.SetSelected(n, m_player.IsAudioTrack(DiscTrack(n)));
    tracks.SelectedToPlayOrder();
    CurrentAlbum->SetModified();
}

void TPlaybackController::LoadDisc() {
    if (Exiting || !m_player.Opened)
        return;
    if (!CDDriveHasMedia(CurrentDrive)) {
        ReleaseAlbum();
        DiscState = TDiscState::NoDisc;
        DisableDiscControls();
        m_view.SetTimeText("no disc");
        return;
    }
    // Enhanced CDs (audio tracks, then a data track) play as audio CDs.
    if (!IsAudioCDVolume(CurrentDrive) && !IsEnhancedAudioCD(CurrentDrive) && !ForceAudio) {
        ReleaseAlbum();
        DiscState = TDiscState::DataDisc;
        DisableDiscControls();
        m_view.SetTimeText("data disc");
        return;
    }
    m_view.SetDiscControlsEnabled(true);
    m_view.SetTimeText("");
    m_view.SetDiscTitle("");
    m_view.SetSongTitle("");

    const std::int32_t id = MediaIdentityNumber(m_player.MediaIdentity());
    ReleaseAlbum();
    FirstTrack = DiscFirstTrack(m_player);
    // The stored album whose table of contents is the disc's; another disc of the same
    // identity has an album of its own.
    TDiscAlbum found = FindDiscAlbum(m_player, m_database, id);
    CurrentAlbum = std::move(found.Album);
    if (found.IsNew) {
        if (!CurrentAlbum) {
            // The disc could not be read into an album: nothing to play from it.
            DiscState = TDiscState::NoDisc;
            DisableDiscControls();
            m_view.SetTimeText("error");
            return;
        }
        // Obtaining the titles: the CD player's INI file first, then a CDDB server.
        const int onLoading = ReadSetting(Setting::OnLoadingCD);
        const bool obtain = onLoading & OnLoadingCDBits::AutoObtain;
        bool imported = obtain && (onLoading & OnLoadingCDBits::FromIniFile) && ImportFromIni &&
                        ImportFromIni(*CurrentAlbum);
        // Then the titles the disc carries itself (CD-Text), before and instead of CDDB.
        imported = imported || (obtain && ImportFromCdText && ImportFromCdText(*CurrentAlbum));
        if (m_database.Opened()) {
            m_database.AddAlbum(*CurrentAlbum);
            if (imported)
                m_database.Maintain();
        }
        // Started once the album is stored: the query's finished routine stores it again.
        if (obtain && !imported && (onLoading & OnLoadingCDBits::FromCDDB) && StartQuery)
            StartQuery();
    }
    m_playOrder = &CurrentAlbum->Tracks.PlayOrder;
    m_view.SetSliderRange(0);
    InitPlayback();
    m_view.ShowRepeatShuffle();
    DiscState = TDiscState::AudioDisc;
    m_view.SetDiscTitle(DiscTitleText());
}

void TPlaybackController::InitPlayback() {
    if (!CurrentAlbum)
        return;
    int action = 0;
    m_playOrder = &CurrentAlbum->Tracks.PlayOrder;
    if (AtStart) {
        switch (ReadSetting(Setting::OnStartup)) {
        case OnStartupAction::RetainState:
            if (m_player.GetMode() == ModePlay) {
                SelectEveryTrack();
                m_playOrder->SetCurrent(PositionOfTrack(AlbumTrack(m_player.GetCurrentTrack())));
                m_view.ShowIcon(TPlayIcon::Playing);
                HighlightedTrack = 0;
                TrackChanged = true;
                m_playState = TPlayState::Playing;
            } else {
                m_playState = TPlayState::Stopped;
            }
            break;
        case OnStartupAction::Stop:
            action = ActionStop;
            break;
        case OnStartupAction::Play:
            action = ActionStart;
            break;
        default:
            break;
        }
        MediaArrived = false;
    } else if (MediaArrived) {
        if (ReadSetting(Setting::OnLoadingCD) & OnLoadingCDBits::Play) {
            HighlightedTrack = 0;
            m_playOrder->Current = 1;
            action = ActionStart;
        }
        MediaArrived = false;
    } else if (OrderChanged && IsPlaying()) {
        const int position = PositionOfTrack(AlbumTrack(m_player.GetCurrentTrack()));
        if (position != -1)
            m_playOrder->Current = position;
        else
            action = ActionStop | ActionStart;
    }
    int playIndex = -1;
    // "/play", or a disc the desktop handed over (its handler of audio CDs).
    const bool playSwitch = FindStartupSwitch("/play", &playIndex);
    if (AtStart && (playSwitch || DiscHandedOver())) {
        SelectEveryTrack();
        m_playOrder->Current = 1;
        m_view.ShowIcon(TPlayIcon::Stopped);
        action = ActionStop | ActionStart;
        const auto& args = CommandLineArguments();
        if (playIndex >= 0 && std::size_t(playIndex) + 1 < args.size()) {
            const int named = TrackNumberFromFileName(args[std::size_t(playIndex) + 1]);
            const int track = AlbumTrack(named);
            if (named != 0 && track >= 1 && track <= CurrentAlbum->Tracks.Count())
                m_playOrder->ExchangeTracks(track, 1);
        }
    }
    PlayListLength = CurrentAlbum->Tracks.PlayOrderTime();
    if (action & ActionStop) {
        m_playState = TPlayState::Stopped;
        m_player.Stop();
        m_view.SetTimeText("");
        m_view.SetSliderRange(0);
        m_playOrder->Current = 1;
        HighlightedTrack = 0;
    }
    m_view.ResetHighlight();
    const int count = m_playOrder->Count();
    if (count > 15)
        m_view.ShowTrackButtons(15, true);
    else
        m_view.ShowTrackButtons(count, false);
    FirstVisible = 1;
    m_view.UpdateTrackButtons();
    if (action & ActionStart) {
        StartRequested = true;
        PlayDone();
    }
    m_view.RebuildTrackMenus();
}

// Plays the current entry; false when the play order is empty (nothing to play).
bool TPlaybackController::PlayCurrent() {
    if (!m_playOrder || m_playOrder->Count() == 0)
        return false;
    m_player.PlayTrack(DiscTrack(m_playOrder->CurrentTrack()));
    m_view.ShowIcon(TPlayIcon::Playing);
    m_playState = TPlayState::Playing;
    return true;
}

void TPlaybackController::PlayDone() {
    if (Exiting || !CurrentAlbum || !m_playOrder)
        return;
    TrackChanged = true;
    if (StartRequested || NextRequested || PrevRequested) {
        StartRequested = NextRequested = PrevRequested = false;
        if (PlayCurrent())
            m_view.SetTrayPauseChecked(false);
        return;
    }
    if (!IsPlaying() || m_player.GetMode() == ModePlay)
        return;
    if (!m_playOrder->IsLast()) {
        m_playOrder->Next();
        PlayCurrent();
        return;
    }
    if (Repeat) {
        m_playOrder->Next();
        PlayCurrent();
        return;
    }
    const int onDone = ReadSetting(Setting::OnDonePlaying);
    if (onDone & OnDonePlayingBits::Eject) {
        StartDeferred(TDeferredAction::Eject);
    } else if (DriveLetters.size() >= 2 && (onDone & OnDonePlayingBits::ContinueOnNextDrive)) {
        const auto at = DriveLetters.find(CurrentDrive);
        CurrentDrive = (at == std::string::npos || at + 1 >= DriveLetters.size())
                           ? DriveLetters[0]
                           : DriveLetters[at + 1];
        StartDeferred(TDeferredAction::ReloadAndPlay);
    } else {
        m_playState = TPlayState::Stopped;
        m_playOrder->Current = 1;
        m_view.SetTimeText("");
        m_view.SetSliderRange(0);
        m_view.ShowIcon(TPlayIcon::Stopped);
    }
}

void TPlaybackController::NotifyOther() {
    if (m_player.GetMode() == ModePlay) {
        // Playing again (resumed elsewhere while paused here): the view follows the drive.
        if (IsPaused()) {
            m_view.SetTrayPauseChecked(false);
            m_view.ShowIcon(TPlayIcon::Playing);
        }
        m_playState = TPlayState::Playing;
    } else if (!IsPaused()) {
        m_playState = TPlayState::Stopped;
    }
    if (HasAlbum())
        RefreshTrackDisplay();
}

// ---- the display

void TPlaybackController::RefreshTrackDisplay() {
    if (!HasAlbum())
        return;
    const int driveTrack = AlbumTrack(m_player.GetCurrentTrack());
    if (driveTrack < 1 || driveTrack > CurrentAlbum->TrackCount)
        return;
    if (HighlightedTrack != 0)
        m_view.SetTrackHighlight(HighlightedTrack, false);
    if (!IsStopped() && m_playOrder->Current != 1) {
        const int position = PositionOfTrack(driveTrack);
        if (position != -1)
            m_playOrder->Current = position;
    }
    if (!IsStopped() && m_playOrder->Count() > 0) {
        const int track = CurrentTrack();
        m_view.SetTrackHighlight(track, true);
        if (track >= 1 && track <= CurrentAlbum->Tracks.Count())
            m_view.SetSongTitle(CurrentAlbum->Tracks.Track(track).Title);
        HighlightedTrack = track;
        int maximum = MinSecToSeconds(PlayListLength);
        if (TimeShow == TimeShowMode::TrackElapsed || TimeShow == TimeShowMode::TrackRemaining) {
            maximum = driveTrack <= CurrentAlbum->Tracks.Count()
                          ? MinSecToSeconds(CurrentAlbum->Tracks.Track(driveTrack).Length)
                          : 0;
        }
        if (SkipSliderRange)
            SkipSliderRange = false;
        else
            m_view.SetSliderRange(maximum);
    }
    TrackChanged = false;
}

void TPlaybackController::RefreshTimeDisplay() {
    if (Seeking || !HasAlbum() || m_playOrder->Count() == 0)
        return;
    const int track = CurrentTrack();
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const std::int64_t elapsed = std::int64_t(m_player.GetPosition()) -
                                 std::int64_t(m_player.GetTrackPosition(DiscTrack(track)));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    const std::int64_t seconds = FramesOfMs(elapsed) / 75;
    const int minutes = std::max<std::int64_t>(seconds / 60, 0);
    const int rest = std::max<std::int64_t>(seconds % 60, 0);
    MinSec t = PackMinSec(minutes, rest);
    const MinSec length = track >= 1 && track <= CurrentAlbum->Tracks.Count()
                              ? CurrentAlbum->Tracks.Track(track).Length
                              : 0;
    const MinSec before = CurrentAlbum->Tracks.ElapsedBeforeCurrent();
    switch (TimeShow) {
    case TimeShowMode::TrackRemaining:
        t = MinSecDifference(length, t);
        break;
    case TimeShowMode::PlayListElapsed:
        t = AddMinSec(t, before);
        break;
    case TimeShowMode::PlayListRemaining:
        t = MinSecDifference(PlayListLength, AddMinSec(t, before));
        break;
    default:
        break;
    }
    const bool remaining =
        TimeShow == TimeShowMode::TrackRemaining || TimeShow == TimeShowMode::PlayListRemaining;
    m_view.SetTimeText((remaining ? "-" : "") + FormatMinSec(t));
    int position = MinSecToSeconds(t);
    if (TimeShow == TimeShowMode::TrackRemaining)
        position = MinSecToSeconds(length) - position;
    else if (TimeShow == TimeShowMode::PlayListRemaining)
        position = MinSecToSeconds(PlayListLength) - position;
    m_view.SetSliderPosition(position);
}

void TPlaybackController::Tick() {
    const bool audio = DiscState == TDiscState::AudioDisc;
    if (audio && TrackChanged) {
        RefreshTrackDisplay();
    } else if (audio && m_player.GetMode() == ModeStop) {
        if (HighlightedTrack >= 1 && !IsPaused())
            m_view.ResetHighlight();
        if (!IsPaused())
            m_view.SetSongTitle("");
    }
    if (audio && m_player.GetMode() == ModePlay)
        RefreshTimeDisplay();
    SkipSliderRange = false;

    if (FastTrackDigits.size() == 1)
        ++DigitTicks;
    else
        DigitTicks = 0;
    if (DigitTicks > 3) {
        FastTrackDigits.clear();
        DigitTicks = 0;
    }

    const std::string status = m_view.CurrentStatusText();
    if (status == m_lastStatus && !status.empty()) {
        ++m_statusTicks;
    } else {
        m_lastStatus = status;
        m_statusTicks = 0;
    }
    if (m_statusTicks > 30) {
        m_view.SetStatusText("");
        m_lastStatus.clear();
        m_statusTicks = 0;
    }
    ShowTrayHint();
}

std::string TPlaybackController::TrayHintText() const {
    if (DiscState != TDiscState::AudioDisc)
        return {};
    if (IsPaused())
        return "Paused";
    if (IsStopped())
        return "Stopped";
    std::string hint;
    if (TrayHintParts & ShowOnTrayBits::DiscTitle)
        hint = m_view.DiscTitle;
    if (TrayHintParts & ShowOnTrayBits::TrackTitle) {
        std::string song = m_view.SongTitle;
        for (auto at = song.find("&&"); at != std::string::npos; at = song.find("&&", at + 1))
            song.erase(at, 1);
        hint += (hint.empty() ? "" : " - ") + song;
    }
    if (TrayHintParts & ShowOnTrayBits::Time)
        hint += (hint.empty() ? " [" : " - [") + m_view.TimeText + "]";
    return hint;
}

void TPlaybackController::ShowTrayHint() {
    m_view.SetTrayHint(TrayHintText());
}

void TPlaybackController::SetTimeShow(int mode) {
    TimeShow = mode & 3;
    m_view.SetSliderReversed(TimeShow == TimeShowMode::TrackRemaining ||
                             TimeShow == TimeShowMode::PlayListRemaining);
    if (!HasAlbum())
        return;
    int maximum = MinSecToSeconds(PlayListLength);
    const int track = CurrentTrack();
    if ((TimeShow == TimeShowMode::TrackElapsed || TimeShow == TimeShowMode::TrackRemaining) &&
        track >= 1 && track <= CurrentAlbum->Tracks.Count())
        maximum = MinSecToSeconds(CurrentAlbum->Tracks.Track(track).Length);
    m_view.SetSliderRange(maximum);
    if (IsPlaying())
        RefreshTimeDisplay();
}

void TPlaybackController::StepTimeShow() {
    // Track elapsed -> play list remaining -> play list elapsed -> track remaining -> ...
    static const int next[4] = {TimeShowMode::PlayListRemaining, TimeShowMode::TrackElapsed,
                                TimeShowMode::TrackRemaining, TimeShowMode::PlayListElapsed};
    SetTimeShow(next[TimeShow & 3]);
}

// ---- commands

void TPlaybackController::Play() {
    if (!HasAlbum() || m_player.GetMode() == ModePlay || m_playOrder->Count() == 0)
        return;
    if (!IsPaused()) {
        PlayCurrent();
        TrackChanged = true;
    } else {
        HighlightedTrack = 0;
        Resume();
    }
}

std::int64_t TPlaybackController::EndOfTrackMs(int track) {
    const int disc = DiscTrack(track);
    const int last = DiscTrack(m_player.GetNumberOfTracks());
    // The last audio track of an Enhanced CD ends with the audio session, before the gap.
    if (disc < last && m_player.IsAudioTrack(disc + 1))
        return m_player.GetTrackPosition(disc + 1);
    return std::int64_t(m_player.GetTrackPosition(disc)) + m_player.GetTrackLength(disc);
}

void TPlaybackController::Resume() {
    m_playState = TPlayState::Playing;
    m_view.SetTrayPauseChecked(false);
    m_player.Paused = false;
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    m_player.SetFrom(m_player.GetPosition());
    m_player.SetTo(MciTime(EndOfTrackMs(CurrentTrack())));
    m_player.Play();
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    m_view.ShowIcon(TPlayIcon::Playing);
}

void TPlaybackController::Pause() {
    if (!HasAlbum() || IsStopped())
        return;
    if (IsPaused()) {
        Resume();
        return;
    }
    m_playState = TPlayState::Paused;
    m_view.SetTrayPauseChecked(true);
    m_view.ShowIcon(TPlayIcon::Paused);
    m_player.Pause();
}

void TPlaybackController::Stop() {
    if (!HasAlbum())
        return;
    m_playState = TPlayState::Stopped;
    m_view.SetTrayPauseChecked(false);
    m_player.Stop();
    m_view.SetTimeText("");
    m_view.SetSliderRange(0);
    m_playOrder->Current = 1;
    HighlightedTrack = 0;
    m_view.ResetHighlight();
    m_view.ShowIcon(TPlayIcon::Stopped);
}

void TPlaybackController::ScrollToCurrent(bool afterNext) {
    const int count = m_playOrder->Count();
    if (count >= 16 && !CurrentVisible()) {
        const int current = m_playOrder->Current;
        if (afterNext)
            FirstVisible = current == 1 ? 1 : current - 14;
        else
            FirstVisible = current == count ? count - 14 : current;
    }
    m_view.UpdateTrackButtons();
}

void TPlaybackController::Next() {
    if (!HasAlbum())
        return;
    if (IsPlaying()) {
        NextRequested = true;
        m_playOrder->Next();
        PlayDone();
    } else {
        m_playOrder->Next();
    }
    ScrollToCurrent(true);
}

void TPlaybackController::Prev() {
    if (!HasAlbum())
        return;
    if (IsPlaying()) {
        PrevRequested = true;
        m_playOrder->Prev();
        PlayDone();
    } else {
        m_playOrder->Prev();
    }
    ScrollToCurrent(false);
}

void TPlaybackController::Eject() {
    if (!m_player.Opened)
        return;
    m_player.Eject();
    m_view.SetBusyCursor(true);
    // The disc notice restores the cursor; opening an empty drive may send none.
    m_ejectCursorTimer->start(EjectCursorMs);
}

void TPlaybackController::JumpToButton(int button) {
    if (!HasAlbum() || button < 1 || button > 15)
        return;
    const int position = FirstVisible + button - 1;
    if (position > m_playOrder->Count())
        return;
    m_playOrder->Current = position;
    StartRequested = true;
    m_view.UpdateTrackButtons();
    PlayDone();
}

void TPlaybackController::JumpToTrack(int track) {
    if (!HasAlbum())
        return;
    const int position = PositionOfTrack(track);
    if (position == -1)
        return;
    m_playOrder->Current = position;
    FirstVisible = position > 15 ? position - 14 : 1;
    StartRequested = true;
    m_view.UpdateTrackButtons();
    PlayDone();
}

void TPlaybackController::TypeDigit(int digit) {
    if (digit < 0 || digit > 9)
        return;
    FastTrackDigits += char('0' + digit);
    if (FastTrackDigits.size() < 2)
        return;
    // The number typed is the disc's.
    const int typed = std::stoi(FastTrackDigits);
    FastTrackDigits.clear();
    DigitTicks = 0;
    const int track = AlbumTrack(typed);
    if (typed == 0 || !HasAlbum() || PositionOfTrack(track) == -1)
        return;
    StartRequested = true;
    m_playOrder->Current = PositionOfTrack(track);
    FirstVisible = m_playOrder->Current <= 15 ? 1 : m_playOrder->Current - 14;
    m_view.UpdateTrackButtons();
    PlayDone();
}

void TPlaybackController::ClearDigits() {
    FastTrackDigits.clear();
    DigitTicks = 0;
}

void TPlaybackController::AfterOrderChange(bool store) {
    OrderChanged = true;
    if (store) {
        CurrentAlbum->SetModified();
        StoreAlbum();
    }
    InitPlayback();
    m_view.SetDiscTitle(DiscTitleText());
    OrderChanged = false;
}

void TPlaybackController::PlayOrderChanged(bool store) {
    if (HasAlbum())
        AfterOrderChange(store);
}

void TPlaybackController::ToggleProgramTrack(int track) {
    if (!HasAlbum() || track < 1 || track > CurrentAlbum->Tracks.Count())
        return;
    if (m_playOrder->Contains(track))
        m_playOrder->Remove(track);
    else
        m_playOrder->Add(track);
    // Kept with the album: the exit stores only changed albums.
    CurrentAlbum->SetModified();
    AfterOrderChange(false);
}

void TPlaybackController::AddAllTracks() {
    if (!HasAlbum())
        return;
    SelectEveryTrack();
    AfterOrderChange(false);
    CurrentAlbum->SetModified();
}

void TPlaybackController::ToggleRepeat() {
    Repeat = !Repeat;
    m_view.ShowRepeatShuffle();
}

void TPlaybackController::ToggleShuffle() {
    Shuffle = !Shuffle;
    m_view.ShowRepeatShuffle();
    if (!HasAlbum())
        return;
    if (Shuffle)
        m_playOrder->Shuffle();
    else
        m_playOrder->Sort(!IsStopped());
    AfterOrderChange(true);
}

void TPlaybackController::PlayFromTrack(int track, std::int64_t offsetMs) {
    Seeking = true;
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    m_player.SetFrom(MciTime(std::int64_t(m_player.GetTrackPosition(DiscTrack(track))) + offsetMs));
    m_player.SetTo(MciTime(EndOfTrackMs(track)));
    m_player.Play();
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    Wait(25);
    Seeking = false;
}

void TPlaybackController::Seek(int position) {
    if (!IsPlaying() || !HasAlbum() || m_playOrder->Count() == 0)
        return;
    if (TimeShow == TimeShowMode::TrackElapsed || TimeShow == TimeShowMode::TrackRemaining) {
        const int track = CurrentTrack();
        const int length = track <= CurrentAlbum->Tracks.Count()
                               ? MinSecToSeconds(CurrentAlbum->Tracks.Track(track).Length)
                               : 0;
        PlayFromTrack(track, std::int64_t(std::clamp(position, 0, std::max(length, 0))) * 1000);
        SkipSliderRange = true;
    } else {
        int offset = 0;
        const int track = CurrentAlbum->Tracks.TrackAtTime(position, offset);
        if (track < 1)
            return;
        PlayFromTrack(track, std::int64_t(offset) * 1000);
        SkipSliderRange = true;
        m_playOrder->Current = PositionOfTrack(track);
        TrackChanged = true;
    }
}

void TPlaybackController::Skip(int seconds) {
    if (!IsPlaying() || !HasAlbum())
        return;
    Seeking = true;
    m_view.SetSliderPosition(m_view.SliderPosition + seconds);
    Seeking = false;
    Seek(m_view.SliderPosition);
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

// ---- for the desktop's media controls

std::int64_t TPlaybackController::TrackElapsedMs() {
    if (!HasAlbum() || m_playOrder->Count() == 0 || !m_player.Opened)
        return 0;
    const int track = CurrentTrack();
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const std::int64_t elapsed = std::int64_t(m_player.GetPosition()) -
                                 std::int64_t(m_player.GetTrackPosition(DiscTrack(track)));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    return std::max<std::int64_t>(elapsed, 0);
}

std::int64_t TPlaybackController::TrackLengthMs(int track) {
    if (!HasAlbum() || !m_player.Opened || track < 1)
        return 0;
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const std::int64_t length = m_player.GetTrackLength(DiscTrack(track));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    return length;
}

void TPlaybackController::SeekTrackMs(std::int64_t ms) {
    if (!IsPlaying() || !HasAlbum() || m_playOrder->Count() == 0)
        return;
    const int track = CurrentTrack();
    PlayFromTrack(track, std::clamp<std::int64_t>(
                             ms, 0, std::max<std::int64_t>(TrackLengthMs(track) - 1, 0)));
    SkipSliderRange = true;
}

bool TPlaybackController::PlayTrackFile(const std::string& name) {
    const int named = TrackNumberFromFileName(name);
    const int track = AlbumTrack(named);
    if (!HasAlbum() || named < 1 || track < 1 || track > CurrentAlbum->Tracks.Count())
        return false;
    if (!m_playOrder->Contains(track))
        ToggleProgramTrack(track);
    JumpToTrack(track);
    return true;
}

// Loading a disc: the album stored for it or a new one (titles from the CD player's INI file,
// the disc's CD-Text or a CDDB server), and the play order's start and sequence: what plays
// first on start-up, on a new disc and after a change of order, and what follows a track.
#include "cd/PlaybackController.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/DiscId.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "foundation/Startup.h"

#include <stdexcept>

namespace {

constexpr std::uint32_t ModePlay = MCI_MODE_PLAY;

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

// ---- the album

void TPlaybackController::StoreAlbum() {
    if (!CurrentAlbum || !m_database.Opened())
        return;
    m_database.UpdateAlbum(*CurrentAlbum);
    m_database.MaintainIfDue();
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
    DiscMusicBrainzToc = MusicBrainzTocOfDisc(m_player);
    if (found.IsNew) {
        if (!CurrentAlbum) {
            // The disc could not be read into an album: nothing to play from it.
            DiscState = TDiscState::NoDisc;
            DisableDiscControls();
            m_view.SetTimeText("error");
            return;
        }
        // Obtaining the titles: the CD player's INI file first, then CD-Text, MusicBrainz and
        // a CDDB server, stopping at the first that fills the album.
        const int onLoading = ReadSetting(Setting::OnLoadingCD);
        const bool obtain = onLoading & OnLoadingCDBits::AutoObtain;
        bool imported = obtain && (onLoading & OnLoadingCDBits::FromIniFile) && ImportFromIni &&
                        ImportFromIni(*CurrentAlbum);
        // Then the titles the disc carries itself (CD-Text), before and instead of the services.
        imported = imported || (obtain && !(onLoading & OnLoadingCDBits::NotFromCdText) &&
                                ImportFromCdText && ImportFromCdText(*CurrentAlbum));
        if (m_database.Opened()) {
            m_database.AddAlbum(*CurrentAlbum);
            if (imported)
                m_database.MaintainIfDue();
        }
        // Started once the album is stored: the query's finished routine stores it again.
        // The services: MusicBrainz, then CDDB (StartQuery asks them in turn).
        const bool services = (onLoading & OnLoadingCDBits::FromCDDB) ||
                              !(onLoading & OnLoadingCDBits::NotFromMusicBrainz);
        if (obtain && !imported && services && StartQuery)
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

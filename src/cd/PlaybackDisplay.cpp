// The display texts: the disc and song titles, the time shown in one of four modes with its
// slider, the tray's hint, and the once-a-second tick that keeps them current.
#include "cd/PlaybackController.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"

#include <algorithm>

namespace {

constexpr std::uint32_t ModePlay = MCI_MODE_PLAY;
constexpr std::uint32_t ModeStop = MCI_MODE_STOP;

} // namespace

// ---- the display

void TPlaybackController::DisableDiscControls() {
    m_view.SetTimeText("");
    m_view.SetSongTitle("");
    m_view.SetDiscTitle("");
    m_view.SetSliderRange(0);
    m_view.ClearTrackMenus();
    m_view.SetDiscControlsEnabled(false);
}

std::string TPlaybackController::DiscTitleText() const {
    // With no current album the title is empty. An artist ID not found among the bands leaves the
    // album title alone; otherwise the text is "Band / Title".
    if (!CurrentAlbum)
        return {};
    if (const auto* band = m_database.Bands().FindByID(CurrentAlbum->ArtistID))
        return band->Name + " / " + CurrentAlbum->Title;
    return CurrentAlbum->Title;
}

void TPlaybackController::RefreshTrackDisplay() {
    if (!HasAlbum())
        return;
    // A drive track outside the album's 1..TrackCount returns before anything changes,
    // TrackChanged included, so the next Tick tries again.
    const int driveTrack = AlbumTrack(m_player.GetCurrentTrack());
    if (driveTrack < 1 || driveTrack > CurrentAlbum->TrackCount)
        return;
    if (HighlightedTrack != 0)
        m_view.SetTrackHighlight(HighlightedTrack, false);
    // While not stopped, and unless the order's current position is 1, the play order position
    // follows the drive's track; a -1 from PositionOfTrack leaves it where it was.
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
        // In the play list modes the slider spans the whole play list; in the two track modes it
        // spans the drive track's length, or 0 when that track is past the stored track list.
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
    // The position is read in milliseconds and the track's start subtracted, giving the time into
    // the track; the format is set back to TMSF afterwards.
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const std::int64_t elapsed = std::int64_t(m_player.GetPosition()) -
                                 std::int64_t(m_player.GetTrackPosition(DiscTrack(track)));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    const std::int64_t seconds = FramesOfMs(elapsed) / 75;
    // A position before the track's start gives a negative elapsed time; each part is clamped at
    // 0, so it shows as 0:00.
    const int minutes = std::max<std::int64_t>(seconds / 60, 0);
    const int rest = std::max<std::int64_t>(seconds % 60, 0);
    MinSec t = PackMinSec(minutes, rest);
    const MinSec length = track >= 1 && track <= CurrentAlbum->Tracks.Count()
                              ? CurrentAlbum->Tracks.Track(track).Length
                              : 0;
    const MinSec before = CurrentAlbum->Tracks.ElapsedBeforeCurrent();
    // Track elapsed keeps t. The other modes subtract t from the track's length, add the time
    // before the current track, or subtract that sum from the play list's length.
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
    // The slider position is elapsed seconds in every mode, so a remaining value is turned back:
    // 1:25 left of a 3:30 track gives 210 - 85 = 125.
    int position = MinSecToSeconds(t);
    if (TimeShow == TimeShowMode::TrackRemaining)
        position = MinSecToSeconds(length) - position;
    else if (TimeShow == TimeShowMode::PlayListRemaining)
        position = MinSecToSeconds(PlayListLength) - position;
    m_view.SetSliderPosition(position);
}

void TPlaybackController::Tick() {
    const bool audio = DiscState == TDiscState::AudioDisc;
    // A pending track change refreshes the titles and the slider; otherwise a stopped drive loses
    // its highlight and song title unless paused.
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

    // DigitTicks counts ticks while exactly one typed track digit is pending; on the fourth such
    // tick the digit is dropped, and any other count of digits resets the counter.
    if (FastTrackDigits.size() == 1)
        ++DigitTicks;
    else
        DigitTicks = 0;
    if (DigitTicks > 3) {
        FastTrackDigits.clear();
        DigitTicks = 0;
    }

    // A non-empty status text unchanged for more than 30 ticks is cleared; any change, or an empty
    // text, restarts the count.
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
    // The hint is empty without an audio disc, and paused and stopped give fixed words; otherwise
    // the parts chosen in TrayHintParts are joined with " - ".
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
        // Each "&&" in the song title is cut to "&", so "Rock && Roll" shows as "Rock & Roll".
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
    // mode & 3 folds any int into 0..3, so 6 gives 2; the slider runs reversed in both remaining
    // modes.
    TimeShow = mode & 3;
    m_view.SetSliderReversed(TimeShow == TimeShowMode::TrackRemaining ||
                             TimeShow == TimeShowMode::PlayListRemaining);
    if (!HasAlbum())
        return;
    // The range is set as in RefreshTrackDisplay, but from CurrentTrack() rather than the drive's
    // track; the time is redrawn at once only while playing.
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

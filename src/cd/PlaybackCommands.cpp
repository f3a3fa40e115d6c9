// The user's commands: play, pause, stop, next and previous, eject, jumps to a track, the
// digits typed, changes of the play order, seeking; and the desktop's media controls.
#include "cd/PlaybackController.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr std::uint32_t ModePlay = MCI_MODE_PLAY;

} // namespace

// ---- commands

void TPlaybackController::Play() {
    // Play does nothing without an album, with an empty play order, or while the drive already
    // reports the play mode.
    if (!HasAlbum() || m_player.GetMode() == ModePlay || m_playOrder->Count() == 0)
        return;
    // From stopped, PlayCurrent starts the current play order entry afresh; from paused, Resume
    // continues at the drive's present position.
    if (!IsPaused()) {
        PlayCurrent();
        TrackChanged = true;
    } else {
        HighlightedTrack = 0;
        Resume();
    }
}

// Both callers switch the device to milliseconds first, so the positions and lengths read here are
// milliseconds. The album track is turned into the disc's number; if an audio track follows, this
// track ends where that one starts; otherwise it ends at its own start plus its length.
std::int64_t TPlaybackController::EndOfTrackMs(int track) {
    const int disc = DiscTrack(track);
    const int last = DiscTrack(m_player.GetNumberOfTracks());
    // The last audio track of an Enhanced CD ends with the audio session, before the gap.
    if (disc < last && m_player.IsAudioTrack(disc + 1))
        return m_player.GetTrackPosition(disc + 1);
    return std::int64_t(m_player.GetTrackPosition(disc)) + m_player.GetTrackLength(disc);
}

// Sets the range in milliseconds, from the paused position to the end of the current track, then
// returns the device to track/minute/second/frame format.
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

// A second Pause resumes. A stopped player ignores it.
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

// Besides stopping the drive, this rewinds the play order to its first entry and resets the time
// label, slider and highlights.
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

// Only lists longer than the 15 track buttons scroll, and only when the current entry is off
// screen. After Next, the current entry becomes the last of the 15 shown: with 20 entries and
// current 17, FirstVisible is 3. After Prev, it becomes the first shown, except that the last
// entry shows the last page: current 20 gives FirstVisible 6.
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
    // While playing, the flag and PlayDone start the new entry, as the device's play-done notice
    // would; otherwise only the current entry moves.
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

// EjectCursorMs defaults to 5000.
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
    // Button numbers are relative to the scroll: with FirstVisible 6, button 3 is position 8.
    // Buttons past the list's end do nothing.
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
    // Scrolls so that the entry is the last button shown: position 20 gives FirstVisible 6.
    FirstVisible = position > 15 ? position - 14 : 1;
    StartRequested = true;
    m_view.UpdateTrackButtons();
    PlayDone();
}

void TPlaybackController::TypeDigit(int digit) {
    if (digit < 0 || digit > 9)
        return;
    // Digits gather until there are two. A pair such as 0 then 7 gives 7, which AlbumTrack turns
    // into the album's number.
    FastTrackDigits += char('0' + digit);
    if (FastTrackDigits.size() < 2)
        return;
    // The number typed is the disc's.
    const int typed = std::stoi(FastTrackDigits);
    // The buffer empties before the checks, so a rejected pair still leaves the next digit
    // starting a new number.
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
    // OrderChanged is true only while InitPlayback and the title refresh run.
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
    // Passes false: the album is only marked modified here, not stored.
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
    // Turning shuffle on saves the album's ID with its order. Turning it off restores that order
    // only for the same album; otherwise the order is sorted, with !IsStopped() passed on. The
    // saved order is dropped each time shuffle ends, and the result is stored.
    if (Shuffle) {
        m_orderBeforeShuffle = {CurrentAlbum->ID, m_playOrder->Items};
        m_playOrder->Shuffle();
    } else if (m_orderBeforeShuffle && m_orderBeforeShuffle->first == CurrentAlbum->ID) {
        RestoreOrderBeforeShuffle(m_orderBeforeShuffle->second);
    } else {
        m_playOrder->Sort(!IsStopped());
    }
    if (!Shuffle)
        m_orderBeforeShuffle.reset();
    AfterOrderChange(true);
}

// The order that was in force before shuffling, with the tracks programmed since in the
// order they stand now; the track playing stays current, a stopped list keeps its position.
void TPlaybackController::RestoreOrderBeforeShuffle(const std::string& items) {
    TPlayOrder before;
    before.Items = items;
    TPlayOrder restored;
    // The first pass keeps the saved order's entries that the present order still holds. The
    // second pass appends the present order's entries.
    for (int pos = 1; pos <= before.Count(); ++pos)
        if (m_playOrder->Contains(before.Item(pos)))
            restored.Add(before.Item(pos));
    for (int pos = 1; pos <= m_playOrder->Count(); ++pos)
        restored.Add(m_playOrder->Item(pos));
    // The playing track is read before Items is replaced, so its new position can be looked up.
    const int playing = m_playOrder->CurrentTrack();
    m_playOrder->Items = restored.Items;
    if (!IsStopped())
        m_playOrder->SetCurrent(m_playOrder->IndexOf(playing));
}

void TPlaybackController::PlayFromTrack(int track, std::int64_t offsetMs) {
    // Seeking stays true from the device command through the 25 ms wait.
    Seeking = true;
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    // The start is the track's disc position plus the offset; the play stops at the end of the
    // same track.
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
    // In the track modes, the position is seconds into the current track, clamped to the album's
    // stored length: 95 on a 3:20 track plays from 95000 ms. In the other modes it is seconds into
    // the album; TrackAtTime yields the track and the offset within it, and the current entry
    // moves to that track.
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
    // The view clamps the new position to 0..SliderMax: at 10 a skip of -15 gives 0, and the seek
    // uses that clamped value.
    m_view.SetSliderPosition(m_view.SliderPosition + seconds);
    Seeking = false;
    Seek(m_view.SliderPosition);
}

// ---- for the desktop's media controls

std::int64_t TPlaybackController::TrackElapsedMs() {
    if (!HasAlbum() || m_playOrder->Count() == 0 || !m_player.Opened)
        return 0;
    const int track = CurrentTrack();
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    // The drive's position minus the track's start, both in milliseconds, clamped at 0.
    const std::int64_t elapsed = std::int64_t(m_player.GetPosition()) -
                                 std::int64_t(m_player.GetTrackPosition(DiscTrack(track)));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    return std::max<std::int64_t>(elapsed, 0);
}

std::int64_t TPlaybackController::TrackLengthMs(int track) {
    if (!HasAlbum() || !m_player.Opened || track < 1)
        return 0;
    // The time format goes back to track/minute/second/frame after the read, as elsewhere.
    m_player.SetTimeFormat(MCI_FORMAT_MILLISECONDS);
    const std::int64_t length = m_player.GetTrackLength(DiscTrack(track));
    m_player.SetTimeFormat(MCI_FORMAT_TMSF);
    return length;
}

void TPlaybackController::SeekTrackMs(std::int64_t ms) {
    if (!IsPlaying() || !HasAlbum() || m_playOrder->Count() == 0)
        return;
    const int track = CurrentTrack();
    // The upper bound is length minus 1 ms: with a length of 200000, a request of 250000 plays
    // from 199999.
    PlayFromTrack(track, std::clamp<std::int64_t>(
                             ms, 0, std::max<std::int64_t>(TrackLengthMs(track) - 1, 0)));
    SkipSliderRange = true;
}

bool TPlaybackController::PlayTrackFile(const std::string& name) {
    // The file names the disc's number, which is turned into the album track. A missing track is
    // added through ToggleProgramTrack, which marks the album modified.
    const int named = TrackNumberFromFileName(name);
    const int track = AlbumTrack(named);
    if (!HasAlbum() || named < 1 || track < 1 || track > CurrentAlbum->Tracks.Count())
        return false;
    if (!m_playOrder->Contains(track))
        ToggleProgramTrack(track);
    JumpToTrack(track);
    return true;
}

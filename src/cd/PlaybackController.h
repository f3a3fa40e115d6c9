// The playback controller: decides what the CD drive plays. It keeps the playing, paused and
// stopped state, the current entry of the album's play order, the time display, disc arrival
// and removal, drive switching and the steps at exit. It plays one track at a time and moves
// on when the device reports that the track ended, so the play order decides the sequence.
//
// The main window is its view (TPlaybackView); tests drive it with the base view, a virtual
// drive and a manual clock.
#pragma once

#include "cddb/MusicBrainzDiscID.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QTimer;
class TCDPlayer;
class TAlbumDB;
class TAlbumEntry;
class TPlayOrder;
class TPlaybackController;

enum class TPlayIcon { Stopped, Playing, Paused };

// What is in the drive. The numbers are those the error report and the tools show.
enum class TDiscState : std::uint8_t { NoDisc = 0, DataDisc = 1, AudioDisc = 2 };

// The controller's view of the drive: exactly one of the three.
enum class TPlayState { Stopped, Playing, Paused };

// The start timer's action.
enum class TDeferredAction { Startup = 0, Eject = 1, ReloadAndPlay = 2 };

// What the controller shows. The base class keeps every value so that the controller's
// output can be read back; the main window overrides the methods and calls the base.
class TPlaybackView {
public:
    virtual ~TPlaybackView() = default;

    virtual void SetTimeText(const std::string& text) { TimeText = text; }
    virtual void SetSongTitle(const std::string& text) { SongTitle = text; }
    virtual void SetDiscTitle(const std::string& text) { DiscTitle = text; }
    virtual void SetStatusText(const std::string& text) { StatusText = text; }
    virtual std::string CurrentStatusText() { return StatusText; }
    // Range 0..max with the position at 0 (max 0 resets the slider).
    virtual void SetSliderRange(int max) {
        SliderMax = max;
        SliderPosition = 0;
    }
    virtual void SetSliderPosition(int position) {
        SliderPosition = position < 0 ? 0 : (position > SliderMax ? SliderMax : position);
    }
    virtual void SetSliderReversed(bool reversed) { SliderReversed = reversed; }
    virtual void ShowIcon(TPlayIcon icon) { Icon = icon; }
    virtual void SetTrayPauseChecked(bool checked) { TrayPauseChecked = checked; }
    virtual void SetDiscControlsEnabled(bool enabled) { DiscControlsEnabled = enabled; }
    // The number of track buttons to show and whether the scroll buttons show.
    virtual void ShowTrackButtons(int count, bool scrollButtons) {
        VisibleTrackButtons = count;
        ScrollButtonsVisible = scrollButtons;
    }
    virtual void UpdateTrackButtons() {}
    // Removes every highlight from the track buttons and menus.
    virtual void ResetHighlight() {}
    virtual void SetTrackHighlight(int /*track*/, bool /*on*/) {}
    virtual void RebuildTrackMenus() {}
    virtual void ClearTrackMenus() {}
    virtual void ShowRepeatShuffle() {}
    virtual void CheckDriveItem(char /*letter*/) {}
    virtual void SetBusyCursor(bool busy) { BusyCursor = busy; }
    // An error box ("Error" title, error icon).
    virtual void ShowError(const std::string& text) { LastError = text; }
    virtual void SetTrayHint(const std::string& hint) { TrayHint = hint; }
    virtual void ShowMainWindow() { Shown = true; }
    virtual void CloseMainWindow() { Closed = true; }

    std::string TimeText, SongTitle, DiscTitle, StatusText, TrayHint, LastError;
    int SliderMax = 0;
    int SliderPosition = 0;
    bool SliderReversed = false;
    TPlayIcon Icon = TPlayIcon::Stopped;
    bool TrayPauseChecked = false;
    bool DiscControlsEnabled = false;
    int VisibleTrackButtons = 0;
    bool ScrollButtonsVisible = false;
    bool BusyCursor = false;
    bool Shown = false;
    bool Closed = false;
};

class TPlaybackController {
public:
    // Reads the settings through the RegSettings global; the album of the disc is the
    // CurrentAlbum global.
    TPlaybackController(TCDPlayer& player, TAlbumDB& database, TPlaybackView& view);
    ~TPlaybackController();
    TPlaybackController(const TPlaybackController&) = delete;
    TPlaybackController& operator=(const TPlaybackController&) = delete;

    // ---- drives and device
    // The CD drives' letters; the current drive becomes the first (a space without drives).
    void SetDrives(const std::string& letters);
    // Opens the current drive shareable, not stopping on close, and connects its events.
    // False (with the log line, box and "error" label) when it cannot be opened.
    bool OpenDevice();

    // ---- the operations
    void LoadDisc();
    void InitPlayback();
    void PlayDone();
    void NotifyOther();
    void Tick();
    void Play();
    void Pause();
    void Stop();
    void Next();
    void Prev();
    void Eject();
    // Track button i (1..15) and the fast-track item of a track number.
    void JumpToButton(int button);
    void JumpToTrack(int track);
    void TypeDigit(int digit);
    void ClearDigits();
    // Program menu item of a track: checked means the play order holds it.
    void ToggleProgramTrack(int track);
    void AddAllTracks();
    void ToggleRepeat();
    void ToggleShuffle();
    // The slider was moved to position (seconds of elapsed time).
    void Seek(int position);
    void Skip(int seconds);
    void SetTimeShow(int mode);
    void StepTimeShow();
    void SelectDrive(char letter);
    void Refresh(bool forceAudio);
    // A volume arrival (or removal) notice for the drives of unitMask; true when it named the
    // current drive and was handled.
    bool VolumeNotice(bool arrival, std::uint32_t unitMask);
    void FilesDropped(const TStringList& names);
    void AlbumChanged();
    // The play order was changed elsewhere (drag and drop, program dialog): store and reload.
    void PlayOrderChanged(bool store);
    void ExitRoutine();
    // Runs the start timer's action now.
    void DeferredAction();
    // Sets the start timer's action and starts it (250 ms).
    void StartDeferred(TDeferredAction action);

    // ---- shown elsewhere
    std::string DiscTitleText() const;
    std::string TrayHintText() const;
    // Releases the album, storing it first.
    void ReleaseAlbum();
    bool HasAlbum() const;
    TPlayOrder* PlayOrder() const { return m_playOrder; }
    int CurrentTrack() const;
    bool CurrentVisible() const;
    // Album tracks count from 1; the drive and the user number them as the disc does, which
    // on some discs starts above 1 (FirstTrack).
    int DiscTrack(int albumTrack) const { return albumTrack + FirstTrack - 1; }
    int AlbumTrack(int discTrack) const { return discTrack - FirstTrack + 1; }

    // ---- for the desktop's media controls
    // Milliseconds played of the current track (0 without an album).
    std::int64_t TrackElapsedMs();
    // Length of a track of the album in milliseconds, as far as it plays.
    std::int64_t TrackLengthMs(int track);
    // Moves the play of the current track to ms into it (only while playing, as the slider).
    void SeekTrackMs(std::int64_t ms);
    // Plays the track a shell track file names by the disc's number ("Track07.cda"); a track
    // outside the play order is added to it. False when the name holds no track of the disc.
    bool PlayTrackFile(const std::string& name);

    // The track number of a shell track file name ("Track07.cda" is 7; 0 when none).
    static int TrackNumberFromFileName(const std::string& name);
    // Frames of a millisecond time, rounded half to even.
    static std::int64_t FramesOfMs(std::int64_t ms);

    // ---- state
    TDiscState DiscState = TDiscState::NoDisc;
    // The disc's number of the album's first track (read when the disc is loaded).
    int FirstTrack = 1;
    TPlayState PlayState() const { return m_playState; }
    bool IsPlaying() const { return m_playState == TPlayState::Playing; }
    bool IsStopped() const { return m_playState == TPlayState::Stopped; }
    bool IsPaused() const { return m_playState == TPlayState::Paused; }
    bool StartRequested = false, NextRequested = false, PrevRequested = false;
    bool TrackChanged = false;
    bool Seeking = false;
    bool SkipSliderRange = false;
    int HighlightedTrack = 0;
    int FirstVisible = 1;
    MinSec PlayListLength = 0;
    int TimeShow = Setting::TimeShow.Default; // a TimeShowMode
    bool Repeat = true, Shuffle = false;
    std::string DriveLetters;
    char CurrentDrive = ' ';
    bool AtStart = false;
    bool Started = false; // the deferred start has run
    bool Exiting = false;
    bool ExitDone = false;
    bool CloseAfterExit = false;
    bool MediaArrived = false;
    bool OrderChanged = false;
    bool ForceAudio = false;
    bool Busy = false;
    std::string FastTrackDigits;
    int DigitTicks = 0;
    TDeferredAction DeferredTag = TDeferredAction::Startup;
    // Parts of the tray hint (ShowOnTrayBits) and the size factor in use.
    int TrayHintParts = Setting::ShowOnTray.Default;
    double StretchFactorInUse = Setting::StretchFactor.Default;
    // How long the hourglass of Eject stays when no disc notice follows.
    int EjectCursorMs = 5000;

    // ---- hooks the window and the later subsystems fill in
    // Waits between drive commands (the real time by default).
    std::function<void(int ms)> Wait;
    // Starts the lookup of a newly loaded disc: MusicBrainz, then CDDB, as the settings say.
    std::function<void()> StartQuery;
    // The MusicBrainz table of contents of the disc loaded last (exact, unlike the album's).
    std::optional<TMusicBrainzToc> DiscMusicBrainzToc;
    // Fills the album from the CD player's INI file; false when the file has no entry for it.
    std::function<bool(TAlbumEntry&)> ImportFromIni;
    // Fills the album from the disc's CD-Text; false when the disc carries no titles. Reads
    // the current drive by default.
    std::function<bool(TAlbumEntry&)> ImportFromCdText;
    // Asks a running CDDB job to end; false when it could not.
    std::function<bool()> TerminateJob;

private:
    int ReadSetting(const TIntegerSetting& setting) const;
    void DisableDiscControls();
    void RefreshTrackDisplay();
    void RefreshTimeDisplay();
    void ShowTrayHint();
    void Resume();
    void Reopen();
    void DriveFailure();
    void ConnectEvents();
    bool PlayCurrent();
    void PlayFromTrack(int track, std::int64_t offsetMs);
    std::int64_t EndOfTrackMs(int track);
    void StoreAlbum();
    void SelectEveryTrack();
    void AfterOrderChange(bool store);
    void ScrollToCurrent(bool afterNext);
    int PositionOfTrack(int track) const;
    void RestoreOrderBeforeShuffle(const std::string& items);

    TCDPlayer& m_player;
    TAlbumDB& m_database;
    TPlaybackView& m_view;
    TPlayOrder* m_playOrder = nullptr;
    // The album and play order that shuffling replaced, restored when shuffle goes off.
    std::optional<std::pair<std::int32_t, std::string>> m_orderBeforeShuffle;
    TPlayState m_playState = TPlayState::Stopped;
    std::unique_ptr<QTimer> m_startTimer;
    std::unique_ptr<QTimer> m_mainTimer;
    std::unique_ptr<QTimer> m_ejectCursorTimer;
    std::string m_lastStatus;
    int m_statusTicks = 0;
};

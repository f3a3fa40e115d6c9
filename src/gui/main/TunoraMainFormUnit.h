// The main window: a round, borderless, skinned window with the time, the disc and song
// titles, fifteen track buttons, the player buttons and the volume meter. It carries every
// menu of the program, the keyboard table and the tray icon, and is the view of the playback
// controller that owns the player's state.
#pragma once

#include "cd/OptionsModel.h"
#include "cd/PlaybackController.h"
#include "gui/main/TunoraLookGui.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QTimer;
class TExplorerButton;
class TFocusRing;
class TKYTSlider;
class TKYTMixer;
class TMprisService;
class TVolumeMeter;
class TVolumeWatcher;
enum class TGlyph;

// Writes the wall-clock time in nanoseconds to file (the start-up benchmark's mark).
void WriteShownMark(const std::string& file);

class TTunoraMainForm : public QWidget, public TPlaybackView {
    Q_OBJECT
public:
    // startServicesLater: the library, the tray icon, the disc notices, the mixer and the
    // desktop's media controls start once the event loop runs, so that they never hold the
    // window's first paint (the player); otherwise all of them start here (tests).
    explicit TTunoraMainForm(QWidget* parent = nullptr, bool startServicesLater = false);
    ~TTunoraMainForm() override;

    // Brings the window forward, restoring it when minimised (a second start asks for this).
    void RestoreOrRaise();
    // A second start handed over its arguments: the window comes forward, each disc image
    // becomes a new drive (the last one is loaded), and "/play" or a cdda: address plays.
    void HandOver(const std::vector<std::string>& args);

    TPlaybackController& Controller() { return *m_controller; }
    const TTunoraLook& Look() const { return m_look; }

    // Reads the tray hint parts, the look and the size factor and applies what changed.
    void ApplySettings();
    // The keyboard table; true when the key did something.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    // Track dragging: start on button i (1..15), drop on button i or on the delete label.
    void BeginTrackDrag(int button);
    void DropOnTrackButton(int button);
    void DropOnDeleteLabel();
    void ScrollTracks(int delta);
    void TrayClicked(Qt::KeyboardModifiers modifiers);
    void TrayDoubleClicked();
    void Minimise();
    void ExitClicked();
    bool MinimisedToTray() const { return m_minimisedToTray; }
    QSystemTrayIcon* TrayIcon() const { return m_tray; }
    double AppliedFactor() const { return m_appliedFactor; }
    // Help: the manual in the web browser; without one, a box says where the manual is.
    void OpenManual();
    // F1: the keys of the window (the about box's "Using" page).
    void ShowKeys();
    // The context menu of a control of the window (the window's own for the background);
    // null when the control has none now.
    QMenu* ContextMenuFor(QWidget* control);
    // Shows the context menu of control below it (the Menu key, a screen reader's "show menu").
    void PopupMenuAt(QWidget* control);
    // The program that opens the manual (tests put another in its place).
    QString OpenerProgram = "xdg-open";
    // The desktop's media controls; null without a session bus.
    TMprisService* Mpris() const { return m_mpris; }

    // Windows of other parts of the program; the menu items that open them stay disabled
    // until they are set.
    std::function<void()> OpenProgramTracks;
    // "Rip CD" (disc title menu, tray menu, Ctrl+R): the disc in the drive to FLAC files.
    std::function<void()> OpenRipCD;
    std::function<void()> OpenDiscEditor;
    std::function<void()> OpenCDManager;
    std::function<void()> OpenLibrary;

    // ---- the library's editors (TunoraMainFormUnitEditors.cpp)
    // The disc editor on the current album; with "&Save" the album is stored and its titles
    // shown again. False when nothing was saved.
    bool EditCurrentDisc();
    // The artists editor; afterwards the artists file is saved and the disc title refreshed.
    void EditArtists();
    // The music genres editor; afterwards the genres file is saved.
    void EditMusicGenres();
    // The lyrics search; fromSongTitle fills its fields from the album in the drive and its
    // current track (the double click on the song title), else they start empty.
    void SearchLyrics(bool fromSongTitle);

    // The options dialog at page, modal; with OK the new settings are applied. True for OK.
    bool ShowOptions(TOptionsPage page);
    // The server list fetch and the server test the options dialog offers (its buttons stay
    // disabled while these are empty).
    std::function<bool(QWidget* parent, int via)> GetServers;
    std::function<void(QWidget* parent, const std::string& entry)> TestServer;

    // ---- sound
    // The volume in percent (0..100) as the meter shows it; SetVolumePercent also sets the
    // mixer. Nothing changes while the volume is unavailable ("--novolume", no mixer).
    bool VolumeAvailable() const { return m_volumeAvailable; }
    int VolumePercent() const { return m_volume; }
    void SetVolumePercent(int percent);
    bool Muted() const;
    void SetMuted(bool muted);
    TKYTMixer* Mixer() const { return m_mixer.get(); }
    // Reads the mixer's volume source, volume and mute into the controls (another program
    // changed them, or the source changed).
    void RefreshSoundControls();

    // ---- CDDB
    // "&Query CD": looks the current album up on the default server (nothing while another
    // CDDB job runs or without an album).
    void QueryCDDB();
    // The lookup of a newly loaded disc: MusicBrainz unless the settings turn it off, then CDDB
    // when it did not fill the album and the settings ask for it.
    void QueryOnLoad();
    // Looks the current album up on MusicBrainz (with the loaded disc's own table of
    // contents); thenCDDB: CDDB is asked when MusicBrainz does not fill the album.
    void QueryMusicBrainz(bool thenCDDB);
    // Fetches the front image of the current album's release as its picture: only when it
    // has none unless replace. Ends on the main thread; onDone gets whether it was set.
    void FetchCoverArt(bool replace, std::function<void(bool set)> onDone = {});
    // "&Submit CD": mails the current album's record unless it is useless.
    void SubmitCDDB();
    // Asks the running CDDB job to end (a double click on the status line, closing the window,
    // a new disc) and, with wait, lets it finish; true when no job runs any more.
    bool CancelCDDBJob(bool wait);

    // ---- the view of the playback controller
    void SetTimeText(const std::string& text) override;
    void SetSongTitle(const std::string& text) override;
    void SetDiscTitle(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    std::string CurrentStatusText() override;
    void SetSliderRange(int max) override;
    void SetSliderPosition(int position) override;
    void SetSliderReversed(bool reversed) override;
    void ShowIcon(TPlayIcon icon) override;
    void SetTrayPauseChecked(bool checked) override;
    void SetDiscControlsEnabled(bool enabled) override;
    void ShowTrackButtons(int count, bool scrollButtons) override;
    void UpdateTrackButtons() override;
    void ResetHighlight() override;
    void SetTrackHighlight(int track, bool on) override;
    void RebuildTrackMenus() override;
    void ClearTrackMenus() override;
    void ShowRepeatShuffle() override;
    void CheckDriveItem(char letter) override;
    void SetBusyCursor(bool busy) override;
    void ShowError(const std::string& text) override;
    void SetTrayHint(const std::string& hint) override;
    void ShowMainWindow() override;
    void CloseMainWindow() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void closeEvent(QCloseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddDriveItem(char letter);
    struct TPlaced {
        QWidget* Widget;
        QRect Design;
        int FontPixels;
    };
    QLabel* MakeLabel(const char* name, QRect design, int fontPixels, const QString& text = {});
    TExplorerButton* MakeButton(const char* name, QRect design, TGlyph glyph, const QString& hint,
                                int fontPixels);
    void Place(QWidget* widget, QRect design, int fontPixels);
    void BuildControls();
    void BuildMenus();
    // Names, descriptions and the Tab order for screen readers and the keyboard
    // (TunoraMainFormUnitAccess.cpp).
    void BuildAccessibility();
    // A track button's name as a screen reader reads it: "Track 3: Title".
    void NameTrackButton(TExplorerButton* button, int discTrack, const QString& title);
    // The name of a display label: what it is and what it shows ("Time: 2:13").
    static void NameDisplay(QLabel* label, const QString& what, const QString& shown);
    // The window's description follows the track playing, so a screen reader hears a change.
    void AnnounceTrack(int track);
    // The key on a focused control of the window: Space or Enter does what a click does,
    // Delete on a track button drops the track from the play order. True when used.
    bool ControlKey(QObject* control, QKeyEvent* event);
    void BuildTray();
    void ApplyScale(double factor);
    void ApplyLookColours();
    // Shrinks the widget's type until its one-line text fits its width.
    void FitFont(QWidget* widget);
    // The look's colour of slot for text over widget (made readable in the built-in looks).
    QColor TextColour(TLookColour slot, QWidget* over);
    QColor BackgroundUnder(QWidget* widget);
    void StartDesktopControls();
    void OpenDatabase();       // the album database, with its events
    void WatchDrives();        // disc arrival and removal notices
    void StartEarlyServices(); // the library, the tray icon and the notices, once
    // The window's place: the last one when it is on a visible screen, else centred.
    void RestorePosition();
    void SavePosition();
    void NotifyDesktop();
    void SetVolume(int percent);
    void VolumeStep(int delta);
    void InitVolume(); // creates the mixer unless "--novolume"
    void BuildSoundMenu();
    void MuteClicked(bool on);
    void TrackButtonPressed(int button);
    void TrackButtonReleased(int button);
    void StartDrag(int button);
    void DropFiles(const QStringList& files);
    void ExchangeDragged(int target);
    QAction* FindTrackItem(QMenu* menu, int track) const;
    void FillTrackMenu(QMenu* menu, bool fromPlayOrder);
    // The program dialog and the CD manager, with what the window does after each.
    void RunProgramTracks();
    void RunRipCD();
    void RunCDManager();
    void RunLibrary();
    void LibraryReloaded(bool opened);
    bool DiscLoaded() const {
        return m_controller && m_controller->DiscState == TDiscState::AudioDisc;
    }

    std::unique_ptr<TPlaybackController> m_controller;
    std::unique_ptr<TKYTMixer> m_mixer;
    int m_desktopTrack = 0; // the track the desktop last heard of
    bool m_refreshingSound = false;
    TTunoraLook m_look;
    int m_appliedLook = -1;
    std::string m_appliedLookFile;
    double m_appliedFactor = -1.0;
    double m_scale = 1.0;
    std::vector<TPlaced> m_placed;
    std::map<QWidget*, QColor> m_backgrounds; // the look's colour under a control
    bool m_starting = true;
    bool m_lateServices = false; // the mixer and the media controls start after the show
    bool m_earlyStarted = false; // StartEarlyServices ran
    bool m_startMinimised = false;
    bool m_minimisedToTray = false;
    bool m_positionRestored = false;
    bool m_volumeAvailable = false;
    int m_volume = 0;
    bool m_moving = false;
    QPoint m_pressOffset;
    int m_draggedTrack = 0;
    int m_dragButton = 0;
    int m_scrollTag = 0;
    bool m_dragStarted = false;
    // A mouse click on a track button or Refresh is handled by the event filter; the button's
    // clicked signal then acts only for the keyboard and screen readers.
    bool m_mouseClick = false;
    TFocusRing* m_focusRing = nullptr;

public:
    // The controls, named by role as the program refers to them.
    QLabel *TimerLabel = nullptr, *StatusLabel = nullptr, *SongTitleLabel = nullptr,
           *DiscTitleLabel = nullptr, *DeleteTrackLabel = nullptr, *RepeatLabel = nullptr,
           *ShuffleLabel = nullptr, *VolumeSourceLabel = nullptr;
    TExplorerButton *PlayExplorerButton = nullptr, *PauseExplorerButton = nullptr,
                    *StopExplorerButton = nullptr, *EjectExplorerButton = nullptr,
                    *PrevExplorerButton = nullptr, *NextExplorerButton = nullptr,
                    *TracksUpExplorerButton = nullptr, *TracksDownExplorerButton = nullptr,
                    *ProgramTracksExplorerButton = nullptr, *VolumeUpExplorerButton = nullptr,
                    *VolumeDownExplorerButton = nullptr, *MixerExplorerButton = nullptr,
                    *RefreshExplorerButton = nullptr, *HelpExplorerButton = nullptr,
                    *MinimizeExplorerButton = nullptr, *ExitExplorerButton = nullptr;
    std::array<TExplorerButton*, 15> TrackButtons{};
    TKYTSlider* TimerKYTSlider = nullptr;
    TVolumeMeter* VolumeMeterPaintBox = nullptr;
    QCheckBox* MuteCheckBox = nullptr;

    QMenu *MainPopupMenu = nullptr, *MainFastTrackMenu = nullptr, *CDROMsMenu = nullptr,
          *MainCDDBMenu = nullptr, *TrayMenu = nullptr, *TrayFastTrackMenu = nullptr,
          *TrayCDDBMenu = nullptr, *TimeMenu = nullptr, *DiscTitleMenu = nullptr,
          *AllTracksMenu = nullptr, *SongTitlesMenu = nullptr, *ProgramMenu = nullptr,
          *SoundMenu = nullptr;
    QAction *ShowCDInfoItem = nullptr, *TrayStopItem = nullptr, *TrayPlayItem = nullptr,
            *TrayPauseItem = nullptr, *TrayBwdItem = nullptr, *TrayFwdItem = nullptr,
            *AllTracksItem = nullptr, *TrayRepeatItem = nullptr, *TrayShuffleItem = nullptr,
            *MainSubmitItem = nullptr, *TraySubmitItem = nullptr, *DiscTitleQueryItem = nullptr,
            *EditArtistsItem = nullptr, *EditMusicGenresItem = nullptr, *TrayMuteItem = nullptr,
            *TrayRipItem = nullptr, *DiscTitleRipItem = nullptr;
    std::array<QAction*, 4> TimeModeItems{}; // indexed by mode
    QAction *CDManagerItem = nullptr, *SearchLyricsItem = nullptr;
    QAction* ShowLibraryItem = nullptr;

private:
    QSystemTrayIcon* m_tray = nullptr;
    TMprisService* m_mpris = nullptr;
    TVolumeWatcher* m_watcher = nullptr;
    QActionGroup* m_driveGroup = nullptr;
    std::array<QIcon, 3> m_icons;
    QTimer* m_dragTimer = nullptr;
    QTimer* m_scrollTimer = nullptr;
    QTimer* m_trayClickTimer = nullptr;
    Qt::KeyboardModifiers m_trayClickModifiers;
};

#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/MixerVolume.h"
#include "cd/MprisService.h"
#include "cd/SoundSettings.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBSubmit.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "gui/cd/ProgramTracksFormUnit.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"
#include "gui/cddb/GetServersFormUnit.h"
#include "gui/cddb/TestingServerFormUnit.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "gui/library/CDManagerFormUnit.h"
#include "gui/main/OptionsDialogUnit.h"
#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/main/TunoraPicturesGui.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/ProblemNotice.h"
#include "library/Exports.h"
#include "library/LibraryEvents.h"
#include "platform/CdStreamPlayer.h"
#include "platform/InstalledFiles.h"
#include "platform/Shell.h"
#include "platform/Thread.h"
#include "platform/VolumeWatcher.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Where the window stood at the last exit: "x,y" in screen pixels.
const char* const WindowPositionSetting = "WindowPosition";
const char* const TrackDragMime = "application/x-tunora-track";
// The deferred start's wait after the window is built.
constexpr int DeferredStartMs = 250;

QString Q(const std::string& text) {
    return AnsiToQString(text);
}

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour.darker(160));
    label->setPalette(palette);
}

// Opens the library as the window comes up. An index that cannot be read is offered for
// rebuilding from the library's data file; a library that cannot be written is said to be so.
void OpenLibraryAtStart(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged) {
    std::string error;
    TDatabaseOpenFailure failure;
    if (OpenAlbumDatabase(onCurrentAlbumChanged, &error, &failure))
        return;
    QGuiApplication::restoreOverrideCursor();
    if (!failure.ReadOnly.empty()) {
        ReportProblem("The library is read-only, so Tunora runs without it: " + failure.ReadOnly);
        return;
    }
    if (failure.IndexDamaged) {
        const auto answer = QMessageBox::question(
            nullptr, "Error",
            Q("The library's index " + AlbumDB->FileName(".IDX") + " cannot be read (" + error +
              ").\n\nRebuild it from the library's data file now?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return;
        try {
            const TAlbumDB::TRebuildReport report = AlbumDB->RebuildIndex();
            LogMessage("Index rebuilt from the data file: " + std::to_string(report.Albums) +
                       " albums");
            if (OpenAlbumDatabase(onCurrentAlbumChanged, &error))
                return;
        } catch (const std::exception& e) {
            error = e.what();
            LogMessage("Couldn't rebuild the index: " + error);
        }
    }
    QMessageBox::critical(nullptr, "Error", "Error opening database");
}

} // namespace

void WriteShownMark(const std::string& file) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (std::FILE* out = std::fopen(file.c_str(), "w")) {
        std::fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        std::fclose(out);
    }
}

TTunoraMainForm::TTunoraMainForm(QWidget* parent, bool startServicesLater) : QWidget(parent) {
    setObjectName("TunoraMainForm");
    setWindowTitle("Tunora");
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    // 1. Hidden while it is built; the busy mark keeps notices and ticks out.
    hide();
    m_starting = true;
    if (LogEnabled) {
        LogMessage("Dumping parameters - start");
        const auto& args = CommandLineArguments();
        for (std::size_t i = 1; i < args.size(); ++i)
            Logger->LogFmt("Parameter %d is %s", int(i), args[i].c_str());
        LogMessage("Dumping parameters - end");
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);

    if (!CDPlayer)
        CDPlayer = std::make_unique<TCDPlayer>();
    if (!AlbumDB)
        AlbumDB = std::make_unique<TAlbumDB>();
    m_controller = std::make_unique<TPlaybackController>(*CDPlayer, *AlbumDB, *this);
    m_controller->Busy = true;
    // The drives do their commands in order on threads of their own; the window never sleeps
    // between two of them.
    m_controller->Wait = [](int) {};
    // A new disc's titles from the CD player's INI file in the data folder, when it has them.
    m_controller->StartQuery = [this] { QueryCDDB(); };
    // The options dialog's server list buttons.
    GetServers = [](QWidget* parent, int via) {
        return RegSettings && GetServersList(via == 1, *RegSettings, parent);
    };
    TestServer = [](QWidget* parent, const std::string& entry) {
        if (RegSettings)
            ::TestServer(entry, *RegSettings, parent);
    };
    m_controller->TerminateJob = [this] { return CancelCDDBJob(true); };
    OpenDiscEditor = [this] { EditCurrentDisc(); };
    OpenProgramTracks = [this] { RunProgramTracks(); };
    OpenCDManager = [this] { RunCDManager(); };
    OpenLibrary = [this] { RunLibrary(); };
    connect(&TLibraryEvents::Instance(), &TLibraryEvents::LibraryReloaded, this,
            [this](bool opened) { LibraryReloaded(opened); });
    m_controller->ImportFromIni = [](TAlbumEntry& album) {
        if (!Bands)
            return false;
        const std::string path = CdPlayerIniPath("");
        return HasCdPlayerIniEntry(path, album.ID) &&
               ImportCdPlayerIniEntry(path, album.ID, album, *Bands);
    };

    BuildControls();
    BuildMenus();
    m_icons = {StateIcon(TStateIcon::Stopped), StateIcon(TStateIcon::Playing),
               StateIcon(TStateIcon::Paused)};
    if (!startServicesLater)
        BuildTray();

    // Repeat on, shuffle off; nothing highlighted.
    m_controller->Repeat = true;
    m_controller->Shuffle = false;
    ShowRepeatShuffle();
    m_controller->FirstVisible = 1;
    m_controller->HighlightedTrack = 0;
    ApplySettings();

    // CD drives: one radio item each; the first is the current drive.
    m_controller->SetDrives(ListCDDrives());
    auto* driveGroup = new QActionGroup(this);
    for (char letter : m_controller->DriveLetters) {
        auto* item = CDROMsMenu->addAction(QString("Drive &%1:").arg(QChar(letter)));
        item->setObjectName(QString("Drive_%1").arg(QChar(letter)));
        item->setCheckable(true);
        driveGroup->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, letter] { m_controller->SelectDrive(letter); });
    }

    if (!startServicesLater)
        InitVolume();

    // CD device.
    m_controller->OpenDevice();

    if (!startServicesLater)
        OpenDatabase();

    SetDiscControlsEnabled(false);
    if (m_controller->CurrentDrive == ' ' && TimerLabel->text().isEmpty())
        SetTimeText("no disc");
    m_startMinimised =
        RegSettings->ReadInteger(SettingsSection, "AppStartupState",
                                 AppStartupStateValue::Default) == AppStartupStateValue::Minimised;
    setAcceptDrops(true);

    m_controller->StretchFactorInUse = m_appliedFactor;
    m_starting = false;
    if (startServicesLater) {
        // What the first paint does not need waits: the library, the tray icon and the disc
        // notices come as soon as the event loop runs, within the quarter second before the
        // deferred start (which reads the disc into the library, so that it starts them itself
        // when the loop starts late); the mixer and the desktop's media controls come once the
        // window is shown.
        m_lateServices = true;
        QTimer::singleShot(0, this, [this] { StartEarlyServices(); });
        auto* start = new QTimer(this);
        start->setSingleShot(true);
        start->setInterval(DeferredStartMs);
        connect(start, &QTimer::timeout, this, [this] {
            if (m_controller->Exiting)
                return;
            StartEarlyServices();
            m_controller->DeferredTag = TDeferredAction::Startup;
            m_controller->DeferredAction();
        });
        start->start();
    } else {
        WatchDrives();
        StartDesktopControls();
        m_controller->StartDeferred(TDeferredAction::Startup);
    }
}

void TTunoraMainForm::StartEarlyServices() {
    if (m_earlyStarted)
        return;
    m_earlyStarted = true;
    OpenDatabase();
    BuildTray();
    WatchDrives();
}

void TTunoraMainForm::OpenDatabase() {
    OpenLibraryAtStart([this](TAlbumDB&) { m_controller->AlbumChanged(); });
    AlbumDB->OnMaintainError = [](const std::string& message, const std::string& title,
                                  const std::string& detail) {
        QString text = AnsiToQString(message);
        if (!detail.empty())
            text += "\n\n" + AnsiToQString(detail);
        QMessageBox::critical(nullptr, AnsiToQString(title), text);
    };
}

void TTunoraMainForm::WatchDrives() {
    // Disc arrival and removal notices for the drives.
    m_watcher = new TVolumeWatcher(this);
    m_watcher->OnDeviceChange = [this](std::uint32_t event, std::uint32_t unitMask) {
        if (m_starting || m_controller->Busy)
            return;
        if (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE)
            m_controller->VolumeNotice(event == DBT_DEVICEARRIVAL, unitMask);
    };
}

TTunoraMainForm::~TTunoraMainForm() {
    SetSoundMessageHandler(nullptr);
    m_mixer.reset();
    SavePosition();
    if (m_controller) {
        m_controller->ExitRoutine();
        setAcceptDrops(false);
        if (CDPlayer && CDPlayer->Opened) {
            try {
                CDPlayer->Close();
            } catch (const std::exception&) {
            }
        }
        CurrentAlbum.reset(); // the exit routine stored it
        if (AlbumDB)
            AlbumDB->OnCurrentAlbumChanged = nullptr;
        if (AlbumDB && AlbumDB->Opened()) {
            try {
                AlbumDB->Close(true);
            } catch (const std::exception& e) {
                LogMessage(std::string("Couldn't close database: ") + e.what());
            }
        }
        m_controller.reset();
    }
    if (m_tray)
        m_tray->hide();
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

// ---- building

void TTunoraMainForm::Place(QWidget* widget, QRect design, int fontPixels) {
    m_placed.push_back({widget, design, fontPixels});
    widget->setGeometry(design);
    if (fontPixels > 0) {
        QFont font = widget->font();
        font.setPixelSize(fontPixels);
        widget->setFont(font);
    }
}

QLabel* TTunoraMainForm::MakeLabel(const char* name, QRect design, int fontPixels,
                                   const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFocusPolicy(Qt::NoFocus);
    label->installEventFilter(this);
    Place(label, design, fontPixels);
    return label;
}

TExplorerButton* TTunoraMainForm::MakeButton(const char* name, QRect design, TGlyph glyph,
                                             const QString& hint, int fontPixels) {
    auto* button = new TExplorerButton(this, glyph);
    button->setObjectName(name);
    button->setToolTip(hint);
    Place(button, design, fontPixels);
    return button;
}

namespace {

// How a control of the layout tables differs from the plain one.
enum TControlFlag : unsigned {
    cfBold = 1,
    cfWordWrap = 2,
    cfFiltered = 4,    // the window's event filter sees its events (drags, releases)
    cfAcceptDrops = 8, // a target of track drags
    cfVertical = 16,   // caption written downwards, one letter a line
    cfDisabled = 32,
};

// The desktop's volume control: the sound server's mixer where one is installed.
void RunMixerProgram() {
    if (StartProgram("pavucontrol") || StartProgram("pavucontrol-qt") ||
        StartProgram("gnome-control-center", {"sound"}))
        return;
    ReportProblem("No volume control program could be started; install pavucontrol to set the "
                  "sound devices' volumes.");
}

void SetBold(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

} // namespace

void TTunoraMainForm::BuildControls() {
    using T = TTunoraMainForm;
    using G = TGlyph;
    using TAction = void (*)(T&);

    // The layout at 100 percent: every label and button by name, place, glyph, hint and what
    // a click does. ApplyScale sizes the whole window from these places.
    struct TLabelRow {
        QLabel* T::*Field;
        const char* Name;
        QRect Design;
        int FontPixels;
        const char* Text;
        const char* Hint;
        unsigned Flags;
    };
    // clang-format off
    static const TLabelRow labels[] = {
        // field, name, place, font pixels, text, hint, flags
        {&T::TimerLabel,        "TimerLabel",        {124, 160, 101, 33}, 26, "", "Right-Click Me!",
         cfBold},
        {&T::StatusLabel,       "StatusLabel",       {100, 192, 145, 13}, 10, "", "", 0},
        {&T::SongTitleLabel,    "SongTitleLabel",    {92, 32, 169, 37},   12, "", "", cfWordWrap},
        {&T::DiscTitleLabel,    "DiscTitleLabel",    {32, 68, 281, 33},   13, "", "",
         cfWordWrap | cfBold},
        {&T::DeleteTrackLabel,  "DeleteTrackLabel",  {248, 240, 73, 13},  10, "Delete Track",
         "Drag track here to delete it!", cfAcceptDrops},
        {&T::RepeatLabel,       "RepeatLabel",       {132, 136, 40, 13},  10, "Repeat", "", 0},
        {&T::ShuffleLabel,      "ShuffleLabel",      {180, 136, 40, 13},  10, "Shuffle", "", 0},
        {&T::VolumeSourceLabel, "VolumeSourceLabel", {52, 112, 17, 129},  0, "",
         "Right-click to change volume source", 0},
    };
    // clang-format on
    struct TButtonRow {
        TExplorerButton* T::*Field;
        const char* Name;
        QRect Design;
        TGlyph Glyph;
        const char* Hint;
        TAction Action; // on click; nullptr: none (or handled by the event filter)
        const char* Caption = "";
        int FontPixels = 0;
        int RepeatMs = 0; // auto-repeat while held
        unsigned Flags = 0;
    };
    // clang-format off
    static const TButtonRow buttons[] = {
        // field, name, place, glyph, hint, action[, caption, font pixels, repeat ms, flags]
        {&T::PlayExplorerButton,  "PlayExplorerButton",  {240, 280, 49, 25}, G::Play,  "Play",
         [](T& f) { f.m_controller->Play(); }},
        {&T::PauseExplorerButton, "PauseExplorerButton", {176, 280, 65, 25}, G::Pause, "Pause",
         [](T& f) { f.m_controller->Pause(); }},
        {&T::StopExplorerButton,  "StopExplorerButton",  {112, 280, 65, 25}, G::Stop,  "Stop",
         [](T& f) { f.m_controller->Stop(); }},
        {&T::EjectExplorerButton, "EjectExplorerButton", {64, 280, 49, 25},  G::Eject, "Eject",
         [](T& f) { f.m_controller->Eject(); }},
        {&T::PrevExplorerButton,  "PrevExplorerButton",  {112, 304, 65, 25}, G::Prev,
         "Track backward", [](T& f) { f.m_controller->Prev(); }},
        {&T::NextExplorerButton,  "NextExplorerButton",  {176, 304, 65, 25}, G::Next,
         "Track forward", [](T& f) { f.m_controller->Next(); }},
        {&T::TracksUpExplorerButton, "TracksUpExplorerButton", {248, 224, 37, 17}, G::Up, "",
         [](T& f) { f.ScrollTracks(-1); }, "", 0, 200, cfAcceptDrops | cfFiltered},
        {&T::TracksDownExplorerButton, "TracksDownExplorerButton", {284, 224, 37, 17}, G::Down, "",
         [](T& f) { f.ScrollTracks(1); }, "", 0, 200, cfAcceptDrops | cfFiltered},
        {&T::ProgramTracksExplorerButton, "ProgramTracksExplorerButton", {320, 116, 15, 113},
         G::None, "Click to program tracks", [](T& f) {
             if (f.OpenProgramTracks && f.m_controller->HasAlbum())
                 f.OpenProgramTracks();
         }, "Program", 10, 0, cfVertical | cfBold | cfFiltered},
        {&T::VolumeUpExplorerButton, "VolumeUpExplorerButton", {68, 112, 17, 65}, G::VolumeUp,
         "Volume up", [](T& f) { f.VolumeStep(5); }, "", 0, 500},
        {&T::VolumeDownExplorerButton, "VolumeDownExplorerButton", {68, 176, 17, 65},
         G::VolumeDown, "Volume down", [](T& f) { f.VolumeStep(-5); }, "", 0, 500},
        // The desktop's mixer: pavucontrol where installed, else the ALSA mixer.
        {&T::MixerExplorerButton, "MixerExplorerButton", {12, 156, 40, 40}, G::Mixer,
         "Run mixer applet", [](T&) { RunMixerProgram(); }, "", 0, 0, cfDisabled},
        // Refresh acts on the release of the left button (Shift forces an audio disc).
        {&T::RefreshExplorerButton, "RefreshExplorerButton", {12, 196, 41, 13}, G::None,
         "Refresh disc data", nullptr, "Refresh", 10, 0, cfFiltered},
        {&T::HelpExplorerButton, "HelpExplorerButton", {12, 144, 41, 13}, G::None, "Show manual",
         [](T& f) { f.OpenManual(); }, "Help", 10},
        {&T::MinimizeExplorerButton, "MinimizeExplorerButton", {152, 8, 21, 16}, G::Minimize,
         "Minimize", [](T& f) { f.Minimise(); }},
        {&T::ExitExplorerButton, "ExitExplorerButton", {172, 8, 21, 16}, G::Close, "Exit",
         [](T& f) { f.ExitClicked(); }},
    };
    // clang-format on

    for (const TLabelRow& row : labels) {
        QLabel* label = MakeLabel(row.Name, row.Design, row.FontPixels, row.Text);
        label->setToolTip(row.Hint);
        label->setWordWrap(row.Flags & cfWordWrap);
        label->setAcceptDrops(row.Flags & cfAcceptDrops);
        if (row.Flags & cfBold)
            SetBold(label);
        this->*row.Field = label;
    }
    QFont timerFont = TimerLabel->font();
    timerFont.setFamily("Arial");
    TimerLabel->setFont(timerFont);

    // Fifteen track buttons, three a row, that take drags of tracks.
    for (int i = 0; i < 15; ++i) {
        const QRect design(248 + 24 * (i % 3), 104 + 24 * (i / 3), 25, 25);
        auto* button = new TExplorerButton(this);
        button->setObjectName(QString("Track%1ExplorerButton").arg(i + 1));
        Place(button, design, 13);
        SetBold(button);
        button->setAcceptDrops(true);
        button->installEventFilter(this);
        TrackButtons[std::size_t(i)] = button;
    }

    for (const TButtonRow& row : buttons) {
        TExplorerButton* button =
            MakeButton(row.Name, row.Design, row.Glyph, row.Hint, row.FontPixels);
        if (row.Flags & cfVertical) {
            button->setText(Q(CharsToLines(row.Caption)));
            button->SetVertical(true);
        } else {
            button->setText(row.Caption);
        }
        if (row.Flags & cfBold)
            SetBold(button);
        if (row.RepeatMs > 0) {
            button->setAutoRepeat(true);
            button->setAutoRepeatInterval(row.RepeatMs);
        }
        button->setAcceptDrops(row.Flags & cfAcceptDrops);
        if (row.Flags & cfFiltered)
            button->installEventFilter(this);
        if (row.Flags & cfDisabled)
            button->setEnabled(false);
        if (const TAction action = row.Action)
            connect(button, &QAbstractButton::clicked, this, [this, action] { action(*this); });
        this->*row.Field = button;
    }

    TimerKYTSlider = new TKYTSlider(this);
    TimerKYTSlider->setObjectName("TimerKYTSlider");
    Place(TimerKYTSlider, {32, 260, 285, 10}, 0);
    TimerKYTSlider->hide();
    // The user moved the slider (the player's own updates are sent with signals blocked): a
    // drag seeks once, at its release.
    connect(TimerKYTSlider, &QSlider::sliderReleased, this, [this] {
        m_controller->Seek(TimerKYTSlider->value());
        if (m_mpris)
            m_mpris->Seeked();
    });
    connect(TimerKYTSlider, &QSlider::valueChanged, this, [this](int value) {
        if (TimerKYTSlider->isSliderDown())
            return;
        m_controller->Seek(value);
        if (m_mpris)
            m_mpris->Seeked();
    });

    VolumeMeterPaintBox = new TVolumeMeter(this);
    VolumeMeterPaintBox->setObjectName("VolumeMeterPaintBox");
    VolumeMeterPaintBox->setToolTip("Right-click to change volume source");
    Place(VolumeMeterPaintBox, {52, 112, 17, 129}, 0);
    VolumeSourceLabel->raise(); // the label lies over the meter and takes its clicks
    // Below Refresh, with its caption, in the left panel.
    MuteCheckBox = new QCheckBox("Mute", this);
    MuteCheckBox->setObjectName("MuteCheckBox");
    MuteCheckBox->setToolTip("Mute");
    MuteCheckBox->setFocusPolicy(Qt::NoFocus);
    Place(MuteCheckBox, {8, 212, 49, 14}, 9);

    m_dragTimer = new QTimer(this);
    m_dragTimer->setInterval(250);
    m_dragTimer->setSingleShot(true);
    connect(m_dragTimer, &QTimer::timeout, this, [this] { StartDrag(m_dragButton); });
    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setInterval(500);
    connect(m_scrollTimer, &QTimer::timeout, this,
            [this] { ScrollTracks(m_scrollTag == 1 ? -1 : 1); });
    m_trayClickTimer = new QTimer(this);
    m_trayClickTimer->setSingleShot(true);
    connect(m_trayClickTimer, &QTimer::timeout, this,
            [this] { TrayClicked(m_trayClickModifiers); });
}

void TTunoraMainForm::BuildMenus() {
    auto disabled = [](QAction* item) {
        item->setEnabled(false);
        return item;
    };
    auto exitItem = [this](QMenu* menu) {
        connect(menu->addAction("E&xit"), &QAction::triggered, this, [this] { ExitClicked(); });
    };
    auto optionsMenu = [this](QMenu* parent) {
        QMenu* options = parent->addMenu("&Options");
        const std::pair<const char*, TOptionsPage> pages[] = {
            {"&Startup / Shutdown", TOptionsPage::StartupShutdown},
            {"&GUI Options", TOptionsPage::GUIOptions},
            {"&CDDB Options", TOptionsPage::CDDBOptions},
            {"&Text Export", TOptionsPage::TextExport},
            {"&HTML Export", TOptionsPage::HTMLExport}};
        for (const auto& [caption, page] : pages) {
            QAction* item = options->addAction(caption);
            connect(item, &QAction::triggered, this, [this, page = page] { ShowOptions(page); });
        }
        return options;
    };

    MainPopupMenu = new QMenu(this);
    MainPopupMenu->setObjectName("MainPopupMenu");
    connect(MainPopupMenu->addAction("&Tunora...    "), &QAction::triggered, this, [this] {
        TTunoraAboutForm about(this);
        about.exec();
    });
    MainFastTrackMenu = MainPopupMenu->addMenu("Fast &Track");
    QMenu* library = MainPopupMenu->addMenu("CD &Library");
    CDManagerItem = library->addAction("C&D Manager");
    connect(CDManagerItem, &QAction::triggered, this, [this] {
        if (OpenCDManager)
            OpenCDManager();
    });
    ShowLibraryItem = library->addAction("Show &Library info");
    connect(ShowLibraryItem, &QAction::triggered, this, [this] {
        if (OpenLibrary)
            OpenLibrary();
    });
    ShowCDInfoItem = library->addAction("Show &CD info");
    connect(ShowCDInfoItem, &QAction::triggered, this, [this] {
        if (OpenDiscEditor)
            OpenDiscEditor();
    });
    EditArtistsItem = library->addAction("Edit &Artists");
    connect(EditArtistsItem, &QAction::triggered, this, [this] { EditArtists(); });
    EditMusicGenresItem = library->addAction("Edit &Music Genres");
    connect(EditMusicGenresItem, &QAction::triggered, this, [this] { EditMusicGenres(); });
    SearchLyricsItem = library->addAction("Search &Lyrics");
    connect(SearchLyricsItem, &QAction::triggered, this, [this] { SearchLyrics(false); });
    MainCDDBMenu = MainPopupMenu->addMenu("C&DDB");
    connect(MainCDDBMenu->addAction("&Query CD"), &QAction::triggered, this,
            [this] { QueryCDDB(); });
    MainSubmitItem = MainCDDBMenu->addAction("&Submit CD");
    connect(MainSubmitItem, &QAction::triggered, this, [this] { SubmitCDDB(); });
    CDROMsMenu = MainPopupMenu->addMenu("&CDROMs");
    optionsMenu(MainPopupMenu);
    exitItem(MainPopupMenu);

    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName("TrayMenu");
    TrayFastTrackMenu = TrayMenu->addMenu("&Fast Track");
    optionsMenu(TrayMenu);
    QMenu* controls = TrayMenu->addMenu("&CD Controls");
    connect(controls->addAction("&Eject"), &QAction::triggered, this,
            [this] { m_controller->Eject(); });
    TrayStopItem = controls->addAction("&Stop");
    connect(TrayStopItem, &QAction::triggered, this, [this] { m_controller->Stop(); });
    TrayPauseItem = controls->addAction("Pa&use");
    TrayPauseItem->setCheckable(true);
    connect(TrayPauseItem, &QAction::triggered, this, [this] {
        m_controller->Pause();
        TrayPauseItem->setChecked(m_controller->IsPaused());
    });
    TrayPlayItem = controls->addAction("&Play");
    connect(TrayPlayItem, &QAction::triggered, this, [this] { m_controller->Play(); });
    TrayBwdItem = controls->addAction("Track &BWD");
    connect(TrayBwdItem, &QAction::triggered, this, [this] { m_controller->Prev(); });
    TrayFwdItem = controls->addAction("Track &FWD");
    connect(TrayFwdItem, &QAction::triggered, this, [this] { m_controller->Next(); });
    QMenu* volume = TrayMenu->addMenu("&Volume Controls");
    connect(volume->addAction("Volume &Up"), &QAction::triggered, this, [this] { VolumeStep(5); });
    connect(volume->addAction("Volume &Down"), &QAction::triggered, this,
            [this] { VolumeStep(-5); });
    TrayMuteItem = volume->addAction("&Mute");
    TrayMuteItem->setCheckable(true);
    TrayMuteItem->setEnabled(false);
    connect(TrayMuteItem, &QAction::triggered, this, [this](bool on) { MuteClicked(on); });
    TrayCDDBMenu = TrayMenu->addMenu("C&DDB");
    connect(TrayCDDBMenu->addAction("&Query CD"), &QAction::triggered, this,
            [this] { QueryCDDB(); });
    TraySubmitItem = TrayCDDBMenu->addAction("&Submit CD");
    connect(TraySubmitItem, &QAction::triggered, this, [this] { SubmitCDDB(); });
    QMenu* states = TrayMenu->addMenu("&States");
    TrayRepeatItem = states->addAction("&Repeat");
    TrayRepeatItem->setCheckable(true);
    connect(TrayRepeatItem, &QAction::triggered, this, [this] { m_controller->ToggleRepeat(); });
    TrayShuffleItem = states->addAction("&Shuffle");
    TrayShuffleItem->setCheckable(true);
    connect(TrayShuffleItem, &QAction::triggered, this, [this] { m_controller->ToggleShuffle(); });
    connect(TrayMenu->addAction("&Restore (topmost)"), &QAction::triggered, this,
            [this] { TrayDoubleClicked(); });
    exitItem(TrayMenu);

    TimeMenu = new QMenu(this);
    TimeMenu->setObjectName("TimeMenu");
    auto* timeGroup = new QActionGroup(this);
    const std::pair<const char*, int> modes[] = {{"Track remaining", 1},
                                                 {"Track elapsed", 0},
                                                 {"Playlist remaining", 3},
                                                 {"Playlist elapsed", 2}};
    for (const auto& [caption, mode] : modes) {
        QAction* item = TimeMenu->addAction(caption);
        item->setCheckable(true);
        timeGroup->addAction(item);
        TimeModeItems[std::size_t(mode)] = item;
        connect(item, &QAction::triggered, this, [this, mode] { m_controller->SetTimeShow(mode); });
    }
    connect(TimeMenu, &QMenu::aboutToShow, this,
            [this] { TimeModeItems[std::size_t(m_controller->TimeShow & 3)]->setChecked(true); });

    DiscTitleMenu = new QMenu(this);
    disabled(DiscTitleMenu->addAction("Import from &CDPLAYER.INI"));
    DiscTitleQueryItem = DiscTitleMenu->addAction("Query C&DDB");
    connect(DiscTitleQueryItem, &QAction::triggered, this, [this] { QueryCDDB(); });
    AllTracksMenu = new QMenu(this);
    AllTracksItem = AllTracksMenu->addAction("Add &all tracks to playlist");
    connect(AllTracksItem, &QAction::triggered, this, [this] { m_controller->AddAllTracks(); });
    SongTitlesMenu = new QMenu(this);
    SongTitlesMenu->setObjectName("SongTitlesMenu");
    ProgramMenu = new QMenu(this);
    ProgramMenu->setObjectName("ProgramMenu");
    SoundMenu = new QMenu(this);
}

void TTunoraMainForm::BuildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // minimising falls back to the taskbar
    m_tray = new QSystemTrayIcon(m_icons[0], this);
    m_tray->setContextMenu(TrayMenu);
    m_tray->setToolTip("");
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    // A click counts only when no double click follows.
                    m_trayClickModifiers = QGuiApplication::queryKeyboardModifiers();
                    m_trayClickTimer->start(QApplication::doubleClickInterval());
                } else if (reason == QSystemTrayIcon::DoubleClick) {
                    m_trayClickTimer->stop();
                    TrayDoubleClicked();
                }
            });
    m_tray->show();
}

// ---- looks and size

void TTunoraMainForm::ApplyScale(double factor) {
    // Every size comes from the design at 100 percent, so repeated changes never drift.
    m_scale = std::trunc(factor * 100.0 + 1e-9) / 100.0;
    auto scaled = [this](int v) { return int(std::lround(v * m_scale)); };
    setFixedSize(scaled(350), scaled(350));
    for (const auto& placed : m_placed) {
        const QRect d = placed.Design;
        placed.Widget->setGeometry(scaled(d.x()), scaled(d.y()), scaled(d.width()),
                                   scaled(d.height()));
        if (placed.FontPixels > 0) {
            QFont font = placed.Widget->font();
            font.setPixelSize(std::max(1, scaled(placed.FontPixels)));
            placed.Widget->setFont(font);
        }
    }
    setMask(QRegion(0, 0, width(), height(), QRegion::Ellipse));
    if (TimerLabel)
        FitFont(TimerLabel);
}

void TTunoraMainForm::FitFont(QWidget* widget) {
    for (const TPlaced& placed : m_placed) {
        if (placed.Widget != widget || placed.FontPixels <= 0)
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        QFont font = widget->font();
        int pixels = std::max(1, int(placed.FontPixels * m_scale));
        font.setPixelSize(pixels);
        // Smaller type rather than a cut-off text ("data disc" in the time display).
        const int room = widget->contentsRect().width() - 2;
        while (pixels > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(--pixels);
        widget->setFont(font);
        return;
    }
}

bool TTunoraMainForm::ShowOptions(TOptionsPage page) {
    TOptionsDialog dialog(*RegSettings, page, this);
    dialog.GetServers = GetServers;
    dialog.TestServer = TestServer;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    ApplySettings();
    return true;
}

void TTunoraMainForm::ApplySettings() {
    ApplySoundSettings(*RegSettings);
    m_controller->TrayHintParts =
        RegSettings->ReadInteger(SettingsSection, "ShowOnTray", ShowOnTrayBits::Default);
    const int lookIndex = RegSettings->ReadInteger(SettingsSection, "TunoraLook", 0);
    std::string lookFile = RegSettings->ReadString(SettingsSection, "TunoraLookFile", "");
    if (!lookFile.empty() && !QFileInfo::exists(Q(lookFile)))
        lookFile.clear();
    // Only the sizes the options dialog offers: a damaged or hand-edited value must not make
    // a window too large to allocate.
    double factor =
        RegSettings->ReadFloat(SettingsSection, "StretchFactor", StretchFactorRange::Default);
    if (!(factor >= StretchFactorRange::Min - 1e-9 && factor <= StretchFactorRange::Max + 1e-9))
        factor = StretchFactorRange::Default;
    if (lookIndex == m_appliedLook && lookFile == m_appliedLookFile && factor == m_appliedFactor)
        return;
    m_appliedLook = lookIndex;
    m_appliedLookFile = lookFile;
    bool valid;
    if (lookFile.empty()) {
        m_look.UseBuiltInLook(lookIndex);
        valid = lookIndex >= 0 && lookIndex < BuiltInLookCount;
    } else {
        valid = m_look.LoadLookFile(lookFile);
        if (!valid) {
            m_look.UseBuiltInLook(lookIndex);
            ReportProblem("The look file " + lookFile +
                          " was refused: its section [TunoraLook] lacks some of the 12 keys a "
                          "look needs. The built-in look is used.");
        }
    }
    valid = m_look.ReloadLookPictures() && valid;
    if (!valid)
        LogMessage("Tunora Look is corrupted");

    const bool wasVisible = isVisible();
    hide();
    ApplyScale(factor);
    m_appliedFactor = factor;
    m_controller->StretchFactorInUse = factor;
    m_look.SetLookStretch(m_scale);
    ApplyLookColours();
    if (wasVisible)
        show();
    update();
}

QColor TTunoraMainForm::BackgroundUnder(QWidget* widget) {
    if (auto found = m_backgrounds.find(widget); found != m_backgrounds.end())
        return found->second;
    QColor result = WinColour(m_look.FirstResource);
    const QImage& picture = m_look.FirstPicture;
    if ((m_look.Flags & LookFlags::FirstResourceValid) && !picture.isNull() && width() > 0 &&
        height() > 0) {
        // The picture is drawn over the whole window: the part under the widget, averaged.
        const double sx = double(picture.width()) / width(),
                     sy = double(picture.height()) / height();
        const QRect area =
            QRect(int(widget->x() * sx), int(widget->y() * sy),
                  std::max(1, int(widget->width() * sx)), std::max(1, int(widget->height() * sy)))
                .intersected(picture.rect());
        double r = 0, g = 0, b = 0;
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                r += c.red();
                g += c.green();
                b += c.blue();
                ++count;
            }
        if (count > 0)
            result = QColor(int(r / count), int(g / count), int(b / count));
    }
    m_backgrounds[widget] = result;
    return result;
}

QColor TTunoraMainForm::TextColour(TLookColour slot, QWidget* over) {
    const QColor colour = m_look.Colour(slot);
    // The built-in looks keep their hues and are made readable on their panels; a look file
    // shows exactly what its author chose.
    if (!(m_look.Flags & LookFlags::BuiltIn) || !over)
        return colour;
    // A margin over the bar: the panel under a text is not one flat colour.
    return ReadableOn(colour, BackgroundUnder(over), ReadableContrast + 1.0);
}

void TTunoraMainForm::ApplyLookColours() {
    m_backgrounds.clear();
    for (auto* button : {HelpExplorerButton, RefreshExplorerButton, ProgramTracksExplorerButton})
        button->SetTextColour(TextColour(lcButtons, button));
    for (auto* button :
         {PlayExplorerButton, PauseExplorerButton, StopExplorerButton, EjectExplorerButton,
          PrevExplorerButton, NextExplorerButton, TracksUpExplorerButton, TracksDownExplorerButton,
          VolumeUpExplorerButton, VolumeDownExplorerButton, MixerExplorerButton,
          MinimizeExplorerButton, ExitExplorerButton})
        button->SetTextColour(TextColour(lcButtons, button));
    SetTextColour(DeleteTrackLabel, TextColour(lcButtons, DeleteTrackLabel));
    SetTextColour(StatusLabel, TextColour(lcStatus, StatusLabel));
    SetTextColour(SongTitleLabel, TextColour(lcSongTitle, SongTitleLabel));
    SetTextColour(DiscTitleLabel, TextColour(lcDiscTitle, DiscTitleLabel));
    SetTextColour(TimerLabel, TextColour(lcTimer, TimerLabel));
    QPalette checkPalette = MuteCheckBox->palette();
    checkPalette.setColor(QPalette::WindowText, TextColour(lcButtons, MuteCheckBox));
    MuteCheckBox->setPalette(checkPalette);
    TimerKYTSlider->SetColour(m_look.Colour(lcTrackUsual));
    VolumeMeterPaintBox->SetPicture(m_look.SecondPicture);
    if (m_controller->HasAlbum()) {
        m_controller->TrackChanged = true;
        SetDiscTitle(m_controller->DiscTitleText());
        UpdateTrackButtons();
    }
    ShowRepeatShuffle();
}

void TTunoraMainForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if ((m_look.Flags & LookFlags::FirstResourceValid) && !m_look.FirstPicture.isNull())
        p.drawImage(rect(), m_look.FirstPicture);
    else
        p.fillRect(rect(), WinColour(m_look.FirstResource));
}

void TTunoraMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The start-up benchmark asks for the moment the window first shows.
    static bool marked = false;
    const QByteArray mark = qgetenv("TUNORA_SHOWN_MARK");
    if (!marked && !mark.isEmpty()) {
        marked = true;
        QTimer::singleShot(0, this, [mark] { WriteShownMark(mark.toStdString()); });
    }
}

// ---- the view

void TTunoraMainForm::SetTimeText(const std::string& text) {
    TPlaybackView::SetTimeText(text);
    TimerLabel->setText(Q(text));
    FitFont(TimerLabel);
}

// The playback controller repeats its view's state every second; the desktop hears of changes
// only.
void TTunoraMainForm::SetSongTitle(const std::string& text) {
    const bool changed = text != SongTitle;
    TPlaybackView::SetSongTitle(text);
    SongTitleLabel->setText(Q(text));
    if (changed)
        NotifyDesktop();
}

void TTunoraMainForm::SetDiscTitle(const std::string& text) {
    const bool changed = text != DiscTitle;
    TPlaybackView::SetDiscTitle(text);
    DiscTitleLabel->setText(Q(text));
    if (changed)
        NotifyDesktop();
}

void TTunoraMainForm::SetStatusText(const std::string& text) {
    TPlaybackView::SetStatusText(text);
    // The status line is narrow: a long text shows its beginning, and all of it on hovering.
    const QString full = Q(text);
    StatusLabel->setToolTip(full);
    StatusLabel->setText(
        StatusLabel->fontMetrics().elidedText(full, Qt::ElideRight, StatusLabel->width()));
}

std::string TTunoraMainForm::CurrentStatusText() {
    return QStringToAnsi(StatusLabel->toolTip());
}

void TTunoraMainForm::SetSliderRange(int max) {
    TPlaybackView::SetSliderRange(max);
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
    for (auto* button : TrackButtons) {
        button->setEnabled(enabled);
        button->setVisible(enabled);
        if (!enabled) {
            button->setText("");
            button->setToolTip("");
        }
    }
    TracksUpExplorerButton->setVisible(enabled);
    TracksDownExplorerButton->setVisible(enabled);
    ProgramTracksExplorerButton->setVisible(enabled);
    TimerKYTSlider->setVisible(enabled);
    MainCDDBMenu->setEnabled(enabled);
    TrayCDDBMenu->setEnabled(enabled);
    ShowCDInfoItem->setEnabled(enabled && OpenDiscEditor != nullptr);
    for (QAction* item : DiscTitleMenu->actions())
        item->setEnabled(item == DiscTitleQueryItem && enabled);
    for (QAction* item :
         {TrayStopItem, TrayPlayItem, TrayPauseItem, TrayBwdItem, TrayFwdItem, AllTracksItem})
        item->setEnabled(enabled);
}

void TTunoraMainForm::ShowTrackButtons(int count, bool scrollButtons) {
    TPlaybackView::ShowTrackButtons(count, scrollButtons);
    TracksUpExplorerButton->setVisible(scrollButtons);
    TracksDownExplorerButton->setVisible(scrollButtons);
    for (int i = 0; i < 15; ++i)
        TrackButtons[std::size_t(i)]->setVisible(i < count);
}

void TTunoraMainForm::UpdateTrackButtons() {
    if (!m_controller || !m_controller->HasAlbum())
        return;
    const TPlayOrder& order = *m_controller->PlayOrder();
    const auto& tracks = CurrentAlbum->Tracks;
    const int shown = std::min(15, order.Count());
    for (int i = 1; i <= shown; ++i) {
        auto* button = TrackButtons[std::size_t(i - 1)];
        const int track = order.Item(m_controller->FirstVisible + i - 1);
        button->setText(QString::number(m_controller->DiscTrack(track))); // the disc's number
        if (track >= 1 && track <= tracks.Count()) {
            const auto& entry = tracks.Track(track);
            button->setToolTip(Q(entry.Title + " (" + FormatMinSec(entry.Length) + ")"));
        }
    }
    ResetHighlight();
    if (m_controller->IsPlaying() && m_controller->CurrentVisible()) {
        const int index = order.Current - m_controller->FirstVisible;
        TrackButtons[std::size_t(index)]->SetTextColour(
            TextColour(lcTrackSelected, TrackButtons[std::size_t(index)]));
    }
}

void TTunoraMainForm::ResetHighlight() {
    for (auto* button : TrackButtons)
        button->SetTextColour(TextColour(lcTrackUsual, button));
    for (QMenu* menu : {SongTitlesMenu, MainFastTrackMenu, TrayFastTrackMenu})
        for (QAction* item : menu->actions())
            item->setChecked(false);
}

QAction* TTunoraMainForm::FindTrackItem(QMenu* menu, int track) const {
    const QString name = QString("Track_%1").arg(track);
    for (QAction* item : menu->actions())
        if (item->objectName() == name)
            return item;
    return nullptr;
}

void TTunoraMainForm::SetTrackHighlight(int track, bool on) {
    if (on && track != m_desktopTrack) {
        m_desktopTrack = track;
        NotifyDesktop();
    }
    for (QMenu* menu : {SongTitlesMenu, MainFastTrackMenu, TrayFastTrackMenu})
        if (QAction* item = FindTrackItem(menu, track))
            item->setChecked(on);
    const QString caption = QString::number(m_controller->DiscTrack(track));
    for (auto* button : TrackButtons)
        if (button->isVisible() && button->text() == caption)
            button->SetTextColour(TextColour(on ? lcTrackSelected : lcTrackUsual, button));
}

void TTunoraMainForm::FillTrackMenu(QMenu* menu, bool fromPlayOrder) {
    const TPlayOrder& order = *m_controller->PlayOrder();
    const auto& tracks = CurrentAlbum->Tracks;
    const int count = fromPlayOrder ? order.Count() : tracks.Count();
    for (int i = 1; i <= count; ++i) {
        const int track = fromPlayOrder ? order.Item(i) : i;
        char number[16];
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
    for (QMenu* menu : {SongTitlesMenu, ProgramMenu, MainFastTrackMenu, TrayFastTrackMenu}) {
        if (!menu)
            continue;
        for (QAction* item : menu->actions())
            item->deleteLater();
        menu->clear();
    }
}

void TTunoraMainForm::RebuildTrackMenus() {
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
    NotifyDesktop();
    SetTextColour(RepeatLabel,
                  TextColour(m_controller->Repeat ? lcStatesOn : lcStatesOff, RepeatLabel));
    SetTextColour(ShuffleLabel,
                  TextColour(m_controller->Shuffle ? lcStatesOn : lcStatesOff, ShuffleLabel));
    TrayRepeatItem->setChecked(m_controller->Repeat);
    TrayShuffleItem->setChecked(m_controller->Shuffle);
}

void TTunoraMainForm::CheckDriveItem(char letter) {
    const QString name = QString("Drive_%1").arg(QChar(letter));
    for (QAction* item : CDROMsMenu->actions())
        item->setChecked(item->objectName() == name);
}

void TTunoraMainForm::SetBusyCursor(bool busy) {
    TPlaybackView::SetBusyCursor(busy);
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void TTunoraMainForm::ShowError(const std::string& text) {
    TPlaybackView::ShowError(text);
    QMessageBox::critical(isVisible() ? this : nullptr, "Error", Q(text));
}

void TTunoraMainForm::SetTrayHint(const std::string& hint) {
    TPlaybackView::SetTrayHint(hint);
    if (m_tray)
        m_tray->setToolTip(Q(hint));
}

void TTunoraMainForm::RestorePosition() {
    const std::string text = RegSettings->ReadString(SettingsSection, WindowPositionSetting, "");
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
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(window);
        visible = visible || (known && shared.width() * shared.height() * 2 >=
                                           window.width() * window.height());
    }
    if (!visible) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary)
            return;
        at = primary->availableGeometry().center() - QPoint(width() / 2, height() / 2);
    }
    move(at);
}

void TTunoraMainForm::SavePosition() {
    if (!RegSettings || !m_positionRestored)
        return;
    const QPoint at = pos();
    RegSettings->WriteString(SettingsSection, WindowPositionSetting,
                             std::to_string(at.x()) + "," + std::to_string(at.y()));
}

void TTunoraMainForm::ShowMainWindow() {
    TPlaybackView::ShowMainWindow();
    if (!m_positionRestored) {
        RestorePosition();
        m_positionRestored = true;
    }
    if (m_startMinimised) {
        m_startMinimised = false;
        show();
        Minimise();
    } else {
        show();
    }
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
    m_volume = std::clamp(percent, 0, 100);
    VolumeMeterPaintBox->SetVolume(m_volume);
    NotifyDesktop();
}

void TTunoraMainForm::VolumeStep(int delta) {
    if (!m_volumeAvailable)
        return;
    int value = m_volume + delta;
    if (delta < 0 && value < 1)
        value = 0;
    SetVolumePercent(std::min(value, 100));
}

// ---- the manual

void TTunoraMainForm::OpenManual() {
    const std::string manual = ProgramDataFile("manual.htm");
    auto notFound = [manual] {
        ReportProblem("No web browser could be started to show the manual. The manual is the "
                      "file " +
                      manual + "; open it with a web browser.");
    };
    OpenDocument(manual, notFound, OpenerProgram.toStdString());
}

// ---- the desktop's media controls

void TTunoraMainForm::StartDesktopControls() {
    m_mpris = new TMprisService(*m_controller, this);
    m_mpris->Raise = [this] { RestoreOrRaise(); };
    m_mpris->Quit = [this] { ExitClicked(); };
    // The window's own volume: the buttons' steps, the mixer behind them when there is one.
    m_mpris->VolumeAvailable = [this] { return m_volumeAvailable; };
    m_mpris->Volume = [this] { return m_volume; };
    m_mpris->SetVolume = [this](int percent) { VolumeStep(percent - m_volume); };
    if (!m_mpris->Start()) {
        delete m_mpris; // no session bus: the player runs without it
        m_mpris = nullptr;
    }
}

void TTunoraMainForm::NotifyDesktop() {
    if (m_mpris)
        m_mpris->Changed();
}

// ---- minimise, restore, exit

void TTunoraMainForm::Minimise() {
    if (m_tray && m_tray->isVisible()) {
        hide();
        m_minimisedToTray = true;
    } else {
        showMinimized();
    }
}

void TTunoraMainForm::RestoreOrRaise() {
    if (m_minimisedToTray) {
        m_minimisedToTray = false;
        showNormal();
    } else if (windowState() & Qt::WindowMinimized) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    if (LogEnabled)
        Logger->LogFmt("Activated by another instance (process %d)", int(::getpid()));
}

void TTunoraMainForm::TrayDoubleClicked() {
    if (m_minimisedToTray) {
        m_minimisedToTray = false;
        showNormal();
    }
    raise();
    activateWindow();
}

void TTunoraMainForm::TrayClicked(Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier)
        m_controller->Next();
    else if (modifiers & Qt::AltModifier)
        m_controller->Prev();
    else if (m_controller->IsStopped())
        m_controller->Play();
    else
        m_controller->Pause();
}

void TTunoraMainForm::ExitClicked() {
    m_controller->CloseAfterExit = true;
    m_controller->ExitRoutine();
}

void TTunoraMainForm::closeEvent(QCloseEvent* event) {
    SavePosition();
    CancelCDDBJob(false);
    if (!m_controller->ExitDone)
        m_controller->ExitRoutine();
    event->accept();
    QApplication::quit();
}

// ---- keyboard

bool TTunoraMainForm::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = mods == Qt::ControlModifier;
    const bool disc = DiscLoaded();
    auto& c = *m_controller;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (!disc)
            return false;
        c.TypeDigit(key - Qt::Key_0);
        return true;
    }
    switch (key) {
    case Qt::Key_P:
        if (ctrl) {
            if (OpenProgramTracks && ProgramTracksExplorerButton->isEnabled() && c.HasAlbum())
                OpenProgramTracks();
            return true;
        }
        if (disc)
            c.Play();
        return disc;
    case Qt::Key_S:
        if (disc)
            c.Stop();
        return disc;
    case Qt::Key_U:
        if (disc)
            c.Pause();
        return disc;
    case Qt::Key_F:
        if (disc)
            c.Next();
        return disc;
    case Qt::Key_B:
        if (disc)
            c.Prev();
        return disc;
    case Qt::Key_E:
        c.Eject();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Left:
        if (ctrl && disc && c.IsPlaying()) {
            c.Skip(key == Qt::Key_Right ? 5 : -5);
            return true;
        }
        return false;
    case Qt::Key_M:
        if (ctrl) {
            MainPopupMenu->popup(StatusLabel->mapToGlobal(StatusLabel->rect().center()));
            return true;
        }
        if (m_volumeAvailable && MuteCheckBox->isEnabled())
            MuteCheckBox->toggle();
        return true;
    case Qt::Key_Plus:
        if (modifiers & Qt::KeypadModifier) {
            VolumeStep(5);
            return true;
        }
        return false;
    case Qt::Key_Minus:
        if (modifiers & Qt::KeypadModifier) {
            VolumeStep(-5);
            return true;
        }
        return false;
    case Qt::Key_Escape:
        c.ClearDigits();
        return true;
    case Qt::Key_D:
        if (ctrl && disc && OpenDiscEditor)
            OpenDiscEditor();
        return ctrl;
    case Qt::Key_T:
        if (ctrl && disc)
            SongTitlesMenu->popup(SongTitleLabel->mapToGlobal(SongTitleLabel->rect().center()));
        return ctrl;
    case Qt::Key_Q:
        return ctrl; // the query comes with the CDDB client
    case Qt::Key_X:
        if (ctrl) {
            ExitClicked();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TTunoraMainForm::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

// ---- mouse: moving the window and the controls' own clicks

void TTunoraMainForm::mousePressEvent(QMouseEvent* event) {
    m_moving = true;
    m_pressOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TTunoraMainForm::mouseMoveEvent(QMouseEvent* event) {
    if (m_moving)
        move(event->globalPosition().toPoint() - m_pressOffset);
}

void TTunoraMainForm::mouseReleaseEvent(QMouseEvent*) {
    m_moving = false;
}

void TTunoraMainForm::contextMenuEvent(QContextMenuEvent* event) {
    QWidget* child = childAt(event->pos());
    QMenu* menu = MainPopupMenu;
    if (child == TimerLabel)
        menu = TimeMenu;
    else if (child == SongTitleLabel)
        menu = DiscLoaded() ? SongTitlesMenu : nullptr;
    else if (child == DiscTitleLabel)
        menu = DiscLoaded() ? DiscTitleMenu : nullptr;
    else if (child == ProgramTracksExplorerButton)
        menu = DiscLoaded() ? AllTracksMenu : nullptr;
    else if (child == VolumeSourceLabel || child == VolumeMeterPaintBox)
        menu = SoundMenu->isEmpty() ? nullptr : SoundMenu;
    else
        for (auto* button : TrackButtons)
            if (child == button)
                menu = DiscLoaded() ? ProgramMenu : nullptr;
    if (menu)
        menu->popup(event->globalPos());
}

void TTunoraMainForm::ScrollTracks(int delta) {
    if (!m_controller->HasAlbum())
        return;
    auto& c = *m_controller;
    if (delta < 0 && c.FirstVisible >= 2)
        --c.FirstVisible;
    else if (delta > 0 && c.FirstVisible + 15 <= c.PlayOrder()->Count())
        ++c.FirstVisible;
    else
        return;
    UpdateTrackButtons();
}

// ---- track drag and drop

void TTunoraMainForm::TrackButtonPressed(int button) {
    m_dragButton = button;
    m_dragStarted = false;
    m_dragTimer->start();
}

void TTunoraMainForm::TrackButtonReleased(int button) {
    if (m_dragStarted)
        return; // clicks on a dragged button are ignored
    m_dragTimer->stop();
    m_controller->JumpToButton(button);
}

void TTunoraMainForm::BeginTrackDrag(int button) {
    const QString caption = TrackButtons[std::size_t(button - 1)]->text();
    bool ok = false;
    const int track = m_controller->AlbumTrack(caption.toInt(&ok));
    m_draggedTrack =
        ok ? track : (m_controller->PlayOrder() ? m_controller->PlayOrder()->Item(1) : 0);
}

void TTunoraMainForm::StartDrag(int button) {
    if (button < 1 || !m_controller->HasAlbum())
        return;
    m_dragStarted = true;
    BeginTrackDrag(button);
    auto* drag = new QDrag(TrackButtons[std::size_t(button - 1)]);
    auto* data = new QMimeData;
    data->setData(TrackDragMime, QByteArray::number(m_draggedTrack));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
    m_scrollTimer->stop();
    m_draggedTrack = 0;
}

void TTunoraMainForm::ExchangeDragged(int target) {
    m_controller->PlayOrder()->ExchangeTracks(m_draggedTrack, target);
    m_controller->PlayOrderChanged(false);
    CurrentAlbum->SetModified();
}

void TTunoraMainForm::DropOnTrackButton(int button) {
    if (m_draggedTrack == 0 || !m_controller->HasAlbum())
        return;
    bool ok = false;
    const int target = TrackButtons[std::size_t(button - 1)]->text().toInt(&ok);
    if (ok)
        ExchangeDragged(m_controller->AlbumTrack(target));
    m_draggedTrack = 0;
}

void TTunoraMainForm::DropOnDeleteLabel() {
    if (m_draggedTrack == 0 || !m_controller->HasAlbum())
        return;
    m_controller->PlayOrder()->Remove(m_draggedTrack);
    m_controller->PlayOrderChanged(false);
    CurrentAlbum->SetModified();
    m_draggedTrack = 0;
}

void TTunoraMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TTunoraMainForm::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TTunoraMainForm::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        files << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    DropFiles(files);
    event->acceptProposedAction();
}

void TTunoraMainForm::DropFiles(const QStringList& files) {
    TStringList names;
    for (const QString& file : files)
        names.push_back(file.toLocal8Bit().toStdString());
    m_controller->FilesDropped(names);
}

bool TTunoraMainForm::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    for (int i = 0; i < 15; ++i) {
        if (watched != TrackButtons[std::size_t(i)])
            continue;
        if (type == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            TrackButtonPressed(i + 1);
            return false;
        }
        if (type == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            TrackButtonReleased(i + 1);
            return false;
        }
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasFormat(TrackDragMime)) {
                drag->acceptProposedAction();
                return true;
            }
        }
        if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData()->hasFormat(TrackDragMime)) {
                DropOnTrackButton(i + 1);
                drop->acceptProposedAction();
                return true;
            }
        }
        return false;
    }
    if (watched == DeleteTrackLabel) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasFormat(TrackDragMime)) {
                drag->acceptProposedAction();
                return true;
            }
        }
        if (type == QEvent::Drop) {
            DropOnDeleteLabel();
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        return false;
    }
    if (watched == TracksUpExplorerButton || watched == TracksDownExplorerButton) {
        if (type == QEvent::DragEnter) {
            // Entered to scroll, never to drop: the moves are refused.
            m_scrollTag = watched == TracksUpExplorerButton ? 1 : 2;
            m_scrollTimer->start();
            static_cast<QDragEnterEvent*>(event)->acceptProposedAction();
            return true;
        }
        if (type == QEvent::DragMove) {
            static_cast<QDragMoveEvent*>(event)->ignore();
            return true;
        }
        if (type == QEvent::Drop) {
            m_scrollTimer->stop();
            static_cast<QDropEvent*>(event)->ignore();
            return true;
        }
        if (type == QEvent::DragLeave) {
            m_scrollTimer->stop();
            return true;
        }
        return false;
    }
    if (watched == TimerLabel && type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_controller->StepTimeShow();
        return true;
    }
    if (watched == RepeatLabel && type == QEvent::MouseButtonRelease) {
        m_controller->ToggleRepeat();
        return true;
    }
    if (watched == ShuffleLabel && type == QEvent::MouseButtonRelease) {
        m_controller->ToggleShuffle();
        return true;
    }
    if (watched == RefreshExplorerButton && type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_controller->Refresh(static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier);
        return false;
    }
    if (watched == StatusLabel && type == QEvent::MouseButtonDblClick) {
        CancelCDDBJob(false);
        return true;
    }
    if (watched == SongTitleLabel && type == QEvent::MouseButtonDblClick) {
        if (DiscLoaded())
            SearchLyrics(true);
        return true;
    }
    if (watched == DiscTitleLabel && type == QEvent::MouseButtonDblClick) {
        if (OpenDiscEditor && DiscLoaded())
            OpenDiscEditor();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- CDDB

void TTunoraMainForm::QueryCDDB() {
    if (!CurrentAlbum || TunoraDataModule.Busy || !Bands || !MusicCategories || !RegSettings)
        return;
    SetStatusText("Starting Query");
    TQueryStarter starter;
    starter.Owner = this;
    starter.ShowMessage = [this](const std::string& text) { SetStatusText(text); };
    starter.ChooseCloseMatch = [this](const TStringList& matches) {
        return ChooseCloseMatch(matches, this);
    };
    starter.Finished = [this](TCDDBQueryThread&, bool succeeded) {
        if (!succeeded || !CurrentAlbum || !AlbumDB || !AlbumDB->Opened())
            return;
        try {
            // The album is in the library since its disc was loaded; an album another program
            // deleted meanwhile is filed again.
            CurrentAlbum->SetModified();
            if (AlbumDB->AlbumExists(CurrentAlbum->StoredID))
                AlbumDB->UpdateAlbum(*CurrentAlbum);
            else
                AlbumDB->AddAlbum(*CurrentAlbum);
            AlbumDB->Maintain();
        } catch (const std::exception& e) {
            LogMessage(std::string("Couldn't store the queried album: ") + e.what());
            ShowError(e.what());
        }
        m_controller->AlbumChanged();
    };
    StartCDDBQuery(*CurrentAlbum, *Bands, *MusicCategories, ReadQueryConfig(*RegSettings), starter);
}

void TTunoraMainForm::SubmitCDDB() {
    if (!CurrentAlbum || TunoraDataModule.Busy || !Bands || !MusicCategories || !RegSettings)
        return;
    if (UselessSubmission(*CurrentAlbum)) {
        SetStatusText("Useless Submition");
        return;
    }
    SetStatusText("Starting Submittion");
    TSubmitStarter starter;
    starter.Owner = this;
    starter.ShowMessage = [this](const std::string& text) { SetStatusText(text); };
    // A submission changes nothing: its end only frees the job slot (StartCDDBSubmit).
    StartCDDBSubmit(*CurrentAlbum, *Bands, *MusicCategories, ReadSubmitConfig(*RegSettings),
                    starter);
}

bool TTunoraMainForm::CancelCDDBJob(bool wait) {
    TThread* job =
        TunoraDataModule.QueryThread ? TunoraDataModule.QueryThread : TunoraDataModule.SubmitThread;
    if (job)
        job->Terminate();
    if (wait)
        PumpUntil([] { return !TunoraDataModule.Busy; }, 30000);
    return !TunoraDataModule.Busy;
}

void TTunoraMainForm::RunProgramTracks() {
    if (!CurrentAlbum)
        return;
    const std::int32_t id = CurrentAlbum->ID;
    TProgramTracksForm dialog(*CurrentAlbum, this, m_controller->FirstTrack);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The disc may have gone while the dialog was open: the program is for its album only.
    if (!CurrentAlbum || CurrentAlbum->ID != id)
        return;
    dialog.Lists().Apply(*CurrentAlbum);
    m_controller->PlayOrderChanged(true);
}

void TTunoraMainForm::RunCDManager() {
    if (!AlbumDB)
        return;
    TCDManagerForm manager(*AlbumDB, this);
    manager.exec();
    const TCDManager& engine = manager.Engine();
    if (engine.RestoreRan() && !engine.ReopenedAfterRestore()) {
        QMessageBox::critical(this, "Error",
                              "Error opening database after restore.\r\nYou may have problems "
                              "now with your database.");
        return;
    }
    // Fixes and picture removal may have changed the album of the disc.
    if (engine.LibraryChanged() && !engine.RestoreRan())
        m_controller->AlbumChanged();
}

void TTunoraMainForm::RunLibrary() {
    if (!AlbumDB || !Bands || !MusicCategories || !RegSettings)
        return;
    TCDLibraryForm library(this);
    library.exec();
    // The album of the disc may have been edited, imported or queried there.
    if (LibraryChanged)
        m_controller->AlbumChanged();
}

void TTunoraMainForm::LibraryReloaded(bool opened) {
    if (!opened || !AlbumDB || !AlbumDB->Opened())
        return;
    // The restored library may not know the disc in the drive: it is added back, then the
    // album is read from the library again as after any change of it.
    try {
        if (CurrentAlbum && !AlbumDB->AlbumExists(CurrentAlbum->ID)) {
            CurrentAlbum->SetModified();
            AlbumDB->AddAlbum(*CurrentAlbum);
            AlbumDB->Maintain();
        }
        m_controller->AlbumChanged();
    } catch (const std::exception& e) {
        LogMessage(std::string("Reloading the album after a restore: ") + e.what());
    }
}

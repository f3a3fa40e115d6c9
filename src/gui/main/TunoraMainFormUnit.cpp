// The main window's life: building it and starting its services, closing it, the manual, the
// desktop's media controls, and minimising, restoring and exiting. The other roles live
// beside it: TunoraMainFormUnitBuild.cpp (controls, menus, tray), ...Looks.cpp (look and
// size), ...View.cpp (the playback controller's view), ...Input.cpp (keys, mouse, drags),
// ...Jobs.cpp (CDDB jobs and the windows opened from the menus), ...Editors.cpp, ...Sound.cpp.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/MixerVolume.h"
#include "cd/MprisService.h"
#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "gui/cddb/GetServersFormUnit.h"
#include "gui/cddb/TestingServerFormUnit.h"
#include "gui/main/TunoraMainFormUnitParts.h"
#include "gui/main/TunoraPicturesGui.h"
#include "gui/widgets/ProblemNotice.h"
#include "gui/widgets/WindowPlacement.h"
#include "library/Exports.h"
#include "library/LibraryEvents.h"
#include "platform/CdStreamPlayer.h"
#include "platform/InstalledFiles.h"
#include "platform/Shell.h"
#include "platform/VirtualDrives.h"
#include "platform/VolumeWatcher.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using MainFormParts::Q;

namespace {

// The deferred start's wait after the window is built.
constexpr int DeferredStartMs = 250;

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
    // A Wayland compositor takes a window's mask for input only: there the corners outside the
    // round shape are made transparent instead.
    setAttribute(Qt::WA_TranslucentBackground, !WindowsCanBePlaced());
    setFocusPolicy(Qt::StrongFocus);
    // The round window keeps its look's colours whatever the desktop's scheme: its own
    // controls take the style's light palette, the dialogs it opens the application's.
    setPalette(style()->standardPalette());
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
    m_controller->StartQuery = [this] { QueryOnLoad(); };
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
    OpenRipCD = [this] { RunRipCD(); };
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
    BuildAccessibility();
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
    m_driveGroup = new QActionGroup(this);
    for (char letter : m_controller->DriveLetters)
        AddDriveItem(letter);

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
        RegSettings->Read(Setting::AppStartupState) == AppStartupStateValue::Minimised;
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
        QString text = TextToQString(message);
        if (!detail.empty())
            text += "\n\n" + TextToQString(detail);
        QMessageBox::critical(nullptr, TextToQString(title), text);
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

void TTunoraMainForm::AddDriveItem(char letter) {
    auto* item = CDROMsMenu->addAction(QString("Drive &%1:").arg(QChar(letter)));
    item->setObjectName(QString("Drive_%1").arg(QChar(letter)));
    item->setCheckable(true);
    m_driveGroup->addAction(item);
    connect(item, &QAction::triggered, this, [this, letter] { m_controller->SelectDrive(letter); });
}

void TTunoraMainForm::HandOver(const std::vector<std::string>& args) {
    RestoreOrRaise();
    if (m_controller->Exiting)
        return;
    char added = 0;
    for (const auto& image : CdImageArguments(args)) {
        try {
            const char letter = AddVirtualDriveImage(image);
            if (letter == 0 || m_controller->DriveLetters.find(letter) != std::string::npos)
                continue;
            m_controller->DriveLetters += letter;
            AddDriveItem(letter);
            added = letter;
        } catch (const std::exception& e) {
            ReportProblem(e.what());
        }
    }
    const bool play =
        DiscHandedOver(args) || std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            return arg == "/play" || arg == "--play";
        });
    if (added)
        m_controller->SelectDrive(added);
    else if (play && !m_controller->IsPlaying())
        m_controller->Play();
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
    if (WindowsCanBePlaced())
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
    if (WindowsCanBePlaced())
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

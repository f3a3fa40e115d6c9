// The main window's construction: its controls from the layout tables, every menu, and the
// tray icon with its menu.
#include "gui/main/TunoraMainFormUnit.h"

#include "cd/MprisService.h"
#include "foundation/TunoraUtils.h"
#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/main/TunoraMainFormUnitParts.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/ProblemNotice.h"
#include "platform/Shell.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>

using MainFormParts::Q;

// Records each control's unscaled rectangle and font size in m_placed, then applies them
// unchanged. A fontPixels of zero or less leaves the widget's inherited font size alone, as the
// slider and volume meter do by passing 0.
void TTunoraMainForm::Place(QWidget* widget, QRect design, int fontPixels) {
    m_placed.push_back({widget, design, fontPixels});
    widget->setGeometry(design);
    if (fontPixels > 0) {
        QFont font = widget->font();
        font.setPixelSize(fontPixels);
        widget->setFont(font);
    }
}

// Every label is centred, never takes focus and always gets the window's event filter. That is why
// the label table needs no cfFiltered flag, and why label rows only use the word-wrap, bold and
// drop flags.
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

// Unlike MakeLabel, this installs no event filter. BuildControls adds one only for button rows
// that carry cfFiltered, so a button's drags and releases reach the window only when its row asks
// for it.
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
    // Each flag is a separate power of two, so a row can combine them with | and test them with &.
    // For example, cfVertical | cfBold | cfFiltered is 16 + 1 + 4 = 21.
    cfBold = 1,
    cfWordWrap = 2,
    cfFiltered = 4,    // the window's event filter sees its events (drags, releases)
    cfAcceptDrops = 8, // a target of track drags
    cfVertical = 16,   // caption written downwards, one letter a line
    cfDisabled = 32,
};

// The desktop's volume control: the sound server's mixer where one is installed.
void RunMixerProgram() {
    // The three launches are tried in order and the first that starts ends the search, through
    // short-circuit evaluation. gnome-control-center is given the "sound" argument. The problem is
    // reported only when all three fail to start.
    if (StartProgram("pavucontrol") || StartProgram("pavucontrol-qt") ||
        StartProgram("gnome-control-center", {"sound"}))
        return;
    ReportProblem("No volume control program could be started; install pavucontrol to set the "
                  "sound devices' volumes.");
}

// QWidget::font() returns a copy, so the font is changed and set back. Any pixel size set earlier
// by Place is kept.
void SetBold(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

} // namespace

// Fills every label and button member from the two static tables, through pointers to members. It
// then adds the track grid, the seek slider, the volume meter, the mute box and the timers.
// VolumeSourceLabel must exist before the meter is built, because it is raised over the meter
// below.
void TTunoraMainForm::BuildControls() {
    using T = TTunoraMainForm;
    using G = TGlyph;
    using TAction = void (*)(T&);

    // The layout at 100 percent: every label and button by name, place, glyph, hint and what
    // a click does. ApplyScale sizes the whole window from these places.
    struct TLabelRow {
        // A pointer to the form member that receives the created label, stored by
        // `this->*row.Field = label`.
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
        {&T::StatusLabel,       "StatusLabel",       {106, 192, 132, 13}, 10, "", "", 0},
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
        // A plain function pointer, so the static table can hold captureless lambdas that take the
        // form by reference. The click connection captures this pointer by value.
        TAction Action; // on click; nullptr: none (or handled by the event filter)
        // Default member initialisers let a row stop after Action; the missing trailing fields
        // become an empty caption, the inherited font size, no repeat and no flags.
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
             // OpenProgramTracks is tested before the call. A click does nothing when no handler
             // is set or when the controller has no album.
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
        // The unsigned result of the & test converts to bool, so any set bit means true.
        label->setWordWrap(row.Flags & cfWordWrap);
        label->setAcceptDrops(row.Flags & cfAcceptDrops);
        if (row.Flags & cfBold)
            SetBold(label);
        // Stores the label in the member the row names, for example TimerLabel.
        this->*row.Field = label;
    }
    // Only the family changes here. The 26-pixel size and the bold set by the table loop are kept,
    // because the font is copied from the label.
    QFont timerFont = TimerLabel->font();
    timerFont.setFamily("Arial");
    TimerLabel->setFont(timerFont);

    // Fifteen track buttons, three a row, that take drags of tracks.
    for (int i = 0; i < 15; ++i) {
        // Column is i % 3 and row is i / 3, with a 24-pixel pitch and 25-pixel buttons, so
        // neighbours overlap by one pixel. For example, i = 7 is column 1, row 2, giving x = 272,
        // y = 152. The last button, i = 14, sits at x = 296, y = 200.
        const QRect design(248 + 24 * (i % 3), 104 + 24 * (i / 3), 25, 25);
        auto* button = new TExplorerButton(this);
        button->setObjectName(QString("Track%1ExplorerButton").arg(i + 1));
        Place(button, design, 13);
        SetBold(button);
        button->setAcceptDrops(true);
        // Track buttons always get the filter and accept drops, whatever the button table says,
        // since they are built outside it.
        button->installEventFilter(this);
        // Index i holds the button captioned by name as track i + 1, so TrackButtons covers
        // indices 0 to 14.
        TrackButtons[std::size_t(i)] = button;
    }

    for (const TButtonRow& row : buttons) {
        TExplorerButton* button =
            MakeButton(row.Name, row.Design, row.Glyph, row.Hint, row.FontPixels);
        // Only rows flagged cfVertical go through CharsToLines and SetVertical; every other
        // caption is set as it stands.
        if (row.Flags & cfVertical) {
            button->setText(Q(CharsToLines(row.Caption)));
            button->SetVertical(true);
        } else {
            button->setText(row.Caption);
        }
        if (row.Flags & cfBold)
            SetBold(button);
        // While held, an auto-repeating button emits clicked every RepeatMs. The track scroll
        // buttons repeat every 200 ms and the volume buttons every 500 ms.
        if (row.RepeatMs > 0) {
            button->setAutoRepeat(true);
            button->setAutoRepeatInterval(row.RepeatMs);
        }
        button->setAcceptDrops(row.Flags & cfAcceptDrops);
        if (row.Flags & cfFiltered)
            button->installEventFilter(this);
        if (row.Flags & cfDisabled)
            button->setEnabled(false);
        // Rows with a null Action get no click connection, so Refresh reacts only through the
        // event filter. The lambda copies the function pointer, which stays valid because it
        // points to a captureless lambda from the static table.
        if (const TAction action = row.Action)
            connect(button, &QAbstractButton::clicked, this, [this, action] { action(*this); });
        this->*row.Field = button;
    }

    // The seek slider starts hidden.
    TimerKYTSlider = new TKYTSlider(this);
    TimerKYTSlider->setObjectName("TimerKYTSlider");
    Place(TimerKYTSlider, {32, 260, 285, 10}, 0);
    TimerKYTSlider->hide();
    // The user moved the slider (the player's own updates are sent with signals blocked): a
    // drag seeks once, at its release.
    connect(TimerKYTSlider, &QSlider::sliderReleased, this, [this] {
        // Seeks to the slider's value when a drag ends. The MPRIS service, when present, is told
        // about the jump so its clients update their position.
        m_controller->Seek(TimerKYTSlider->value());
        if (m_mpris)
            m_mpris->Seeked();
    });
    // While the handle is held, value changes are ignored, so a drag does not seek at every step.
    // Changes made with the handle up, such as page clicks on the groove or keys, seek at once.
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
    // The keys and screen readers set the volume as the volume buttons do.
    connect(VolumeMeterPaintBox, &TVolumeMeter::VolumeRequested, this,
            [this](int percent) { VolumeStep(percent - m_volume); });
    // This is the same rectangle as VolumeSourceLabel, so the two controls cover each other
    // exactly.
    Place(VolumeMeterPaintBox, {52, 112, 17, 129}, 0);
    // The meter was created after the label, so it would stack above it. Raising the label
    // restores the order in which the label receives the clicks.
    VolumeSourceLabel->raise(); // the label lies over the meter and takes its clicks
    // Below Refresh, with its caption, in the left panel.
    MuteCheckBox = new QCheckBox("Mute", this);
    MuteCheckBox->setObjectName("MuteCheckBox");
    MuteCheckBox->setToolTip("Mute");
    MuteCheckBox->setFocusPolicy(Qt::NoFocus);
    Place(MuteCheckBox, {8, 212, 49, 14}, 9);

    // Single-shot: it fires once, 250 ms after each start, and begins a drag of whichever button
    // m_dragButton holds at that moment.
    m_dragTimer = new QTimer(this);
    m_dragTimer->setInterval(250);
    m_dragTimer->setSingleShot(true);
    connect(m_dragTimer, &QTimer::timeout, this, [this] { StartDrag(m_dragButton); });
    // This timer repeats every 500 ms until stopped. An m_scrollTag of 1 scrolls up by one and any
    // other value scrolls down.
    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setInterval(500);
    connect(m_scrollTimer, &QTimer::timeout, this,
            [this] { ScrollTracks(m_scrollTag == 1 ? -1 : 1); });
    // Single-shot with no interval here. BuildTray starts it with the double-click interval, and
    // the modifiers it reports are the ones captured at the click.
    m_trayClickTimer = new QTimer(this);
    m_trayClickTimer->setSingleShot(true);
    connect(m_trayClickTimer, &QTimer::timeout, this,
            [this] { TrayClicked(m_trayClickModifiers); });
}

// The two helper lambdas give the main popup and the tray menu the same Options submenu and Exit
// item, each with its own actions connected to the same slots.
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
            // The init-capture `page = page` is needed because a structured-binding name cannot be
            // captured directly before C++20. Each item keeps its own copy of the page.
            connect(item, &QAction::triggered, this, [this, page = page] { ShowOptions(page); });
        }
        return options;
    };

    MainPopupMenu = new QMenu(this);
    MainPopupMenu->setObjectName("MainPopupMenu");
    connect(MainPopupMenu->addAction("&Tunora...    "), &QAction::triggered, this, [this] {
        // The About form lives on the stack and is shown modally. It is destroyed as soon as exec
        // returns.
        TTunoraAboutForm about(this);
        about.exec();
    });
    MainFastTrackMenu = MainPopupMenu->addMenu("&Fast Track");
    QMenu* library = MainPopupMenu->addMenu("CD &Library");
    CDManagerItem = library->addAction("C&D Manager");
    // Each library item checks its handler first, so a trigger does nothing while that handler is
    // unset.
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
    SearchLyricsItem = library->addAction("Search L&yrics");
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
    // The check mark is read back from the controller after Pause rather than left to Qt's own
    // toggle. This keeps the item in step with the real pause state even when Pause changes
    // nothing.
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
    // The item starts disabled. The triggered signal passes the item's new checked state straight
    // to MuteClicked.
    TrayMuteItem->setEnabled(false);
    connect(TrayMuteItem, &QAction::triggered, this, [this](bool on) { MuteClicked(on); });
    TrayCDDBMenu = TrayMenu->addMenu("C&DDB");
    connect(TrayCDDBMenu->addAction("&Query CD"), &QAction::triggered, this,
            [this] { QueryCDDB(); });
    TraySubmitItem = TrayCDDBMenu->addAction("&Submit CD");
    connect(TraySubmitItem, &QAction::triggered, this, [this] { SubmitCDDB(); });
    TrayRipItem = TrayMenu->addAction("&Rip CD...");
    connect(TrayRipItem, &QAction::triggered, this, [this] {
        // Ripping opens only when a handler is set and a disc is loaded; otherwise the item does
        // nothing.
        if (OpenRipCD && DiscLoaded())
            OpenRipCD();
    });
    QMenu* states = TrayMenu->addMenu("&States");
    TrayRepeatItem = states->addAction("&Repeat");
    TrayRepeatItem->setCheckable(true);
    connect(TrayRepeatItem, &QAction::triggered, this, [this] { m_controller->ToggleRepeat(); });
    TrayShuffleItem = states->addAction("&Shuffle");
    TrayShuffleItem->setCheckable(true);
    connect(TrayShuffleItem, &QAction::triggered, this, [this] { m_controller->ToggleShuffle(); });
    connect(TrayMenu->addAction("Res&tore (topmost)"), &QAction::triggered, this,
            [this] { TrayDoubleClicked(); });
    exitItem(TrayMenu);

    TimeMenu = new QMenu(this);
    TimeMenu->setObjectName("TimeMenu");
    auto* timeGroup = new QActionGroup(this);
    // The menu order differs from the mode numbers. TimeModeItems is indexed by mode, so slot 1
    // holds "Track remaining" and slot 2 holds "Playlist elapsed". The action group makes the four
    // items mutually exclusive.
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
    // The helper returns the action after disabling it, so this entry is shown but can never be
    // triggered.
    disabled(DiscTitleMenu->addAction("Import from &CDPLAYER.INI"));
    DiscTitleQueryItem = DiscTitleMenu->addAction("Query C&DDB");
    connect(DiscTitleQueryItem, &QAction::triggered, this, [this] { QueryCDDB(); });
    DiscTitleRipItem = DiscTitleMenu->addAction("&Rip CD...");
    connect(DiscTitleRipItem, &QAction::triggered, this, [this] {
        if (OpenRipCD && DiscLoaded())
            OpenRipCD();
    });
    AllTracksMenu = new QMenu(this);
    AllTracksItem = AllTracksMenu->addAction("Add &all tracks to playlist");
    connect(AllTracksItem, &QAction::triggered, this, [this] { m_controller->AddAllTracks(); });
    // These three menus are created empty here. Only two of them get object names.
    SongTitlesMenu = new QMenu(this);
    SongTitlesMenu->setObjectName("SongTitlesMenu");
    ProgramMenu = new QMenu(this);
    ProgramMenu->setObjectName("ProgramMenu");
    SoundMenu = new QMenu(this);
}

// TrayMenu is attached as the context menu, so BuildMenus must have run first. Without a system
// tray, m_tray is not created and no activation is handled.
void TTunoraMainForm::BuildTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // minimising falls back to the taskbar
    m_tray = new QSystemTrayIcon(m_icons[0], this);
    m_tray->setContextMenu(TrayMenu);
    m_tray->setToolTip("");
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click is only recorded here: its keyboard modifiers are saved and the
                // timer is started for one double-click interval. If no double click arrives in
                // that time, the timer calls TrayClicked with the saved modifiers.
                if (reason == QSystemTrayIcon::Trigger) {
                    // A click counts only when no double click follows.
                    m_trayClickModifiers = QGuiApplication::queryKeyboardModifiers();
                    m_trayClickTimer->start(QApplication::doubleClickInterval());
                } else if (reason == QSystemTrayIcon::DoubleClick) {
                    // Stopping the pending timer cancels the single click that began this double
                    // click, so only TrayDoubleClicked runs.
                    m_trayClickTimer->stop();
                    TrayDoubleClicked();
                }
            });
    // The icon is shown only after its menu and activation handler are in place.
    m_tray->show();
}

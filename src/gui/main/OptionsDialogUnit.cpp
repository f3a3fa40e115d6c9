// The options dialog over TOptionsModel; see OptionsDialogUnit.h.
//
// Map of this file:
//   helpers             text conversion, named controls, spin edits, bit setting
//   construction        the dialog, then one Build...Page per tab: start-up and shut-down,
//                       GUI, CDDB (servers, proxy), text export, HTML export
//   state               FillControls (model to controls), ReadControls (controls to model),
//                       the enabling rules, the server list, the colour samples
//   buttons             set as default, test server, get servers, import data, browse for a
//                       look or style sheet, choose a colour, OK; the first show
#include "gui/main/OptionsDialogUnit.h"

#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "gui/main/TunoraLookGui.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A page that scrolls when the dialog must be smaller than it (a small screen at a high
// scale); at its full size it shows as it is.
QWidget* Scrollable(QWidget* page) {
    // The page becomes the area's child. With setWidgetResizable(true), the page is stretched to
    // the area's size, so at full size no scroll bar shows. Only when the area is smaller than the
    // page's minimum size do the bars appear.
    auto* area = new QScrollArea;
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return area;
}

// Short wrapper used for every model string shown in a control; ReadControls goes the other way
// with QStringToText.
QString Q(const std::string& text) {
    return TextToQString(text);
}

// Sets the object name and hands back the same pointer, so a control can be created, named and
// stored in its member in one expression. Each control then has a stable name that does not depend
// on its caption.
template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

// QSpinBox clamps setValue to the range. A stored value below min therefore shows as min, and
// ReadControls then writes min back to the model.
QSpinBox* SpinEdit(const char* name, int min, int max) {
    auto* spin = Named(new QSpinBox, name);
    spin->setRange(min, max);
    return spin;
}

// Only the bits of `bit` change. For example, bits 5 with bit 4 off gives 5 & ~4 = 1, and bits 1
// with bit 2 on gives 3. A mask with several bits sets or clears them all together.
void SetBit(int& bits, int bit, bool on) {
    bits = on ? (bits | bit) : (bits & ~bit);
}

} // namespace

// Every control must exist before Model.Load and FillControls, since FillControls dereferences all
// of them. m_settings is held by reference, so the settings object must outlive the dialog.
TOptionsDialog::TOptionsDialog(TRegSettings& settings, TOptionsPage page, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName("OptionsDialog");
    setWindowTitle("Tunora Options");
    setModal(true);
    // The stay-on-top flag is OR-ed into the existing flags, so the dialog keeps its usual frame
    // and buttons.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // PickFile and PickColour are replaceable members, set here to Qt's dialogs parented to this
    // dialog. An empty file name means the file dialog was cancelled, and BrowseLookClick and
    // BrowseCSSClick then change nothing.
    PickFile = [this](const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };
    // QColorDialog::getColor returns an invalid colour on cancel, which ChooseColourClick treats
    // as no choice.
    PickColour = [this](const QColor& initial) { return QColorDialog::getColor(initial, this); };

    auto* layout = new QVBoxLayout(this);
    Pages = Named(new QTabWidget, "OptionsPageControl");
    // Every page's tab in sight: the dialog is as wide as its tabs, with no scroll arrows.
    Pages->tabBar()->setUsesScrollButtons(false);
    // Without expanding, each tab keeps its natural width; together with no scroll buttons, the
    // dialog's minimum width grows to fit the whole tab bar.
    Pages->tabBar()->setExpanding(false);
    layout->addWidget(Pages);
    // Tab index i is the page added by the i-th Build call here: Startup 0, GUI 1, CDDB 2, CDDB2
    // 3, Text Export 4, HTML Export 5. CurrentPage and SelectPage convert TOptionsPage to and from
    // this index by a plain cast, so its values must follow this order.
    BuildStartupPage();
    BuildGuiPage();
    BuildCddbPage();
    BuildCddb2Page();
    BuildTextExportPage();
    BuildHtmlExportPage();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBitBtn = Named(new QPushButton("OK"), "OKBitBtn");
    // As the default button, OK is pressed by Enter in any line edit, which runs OKClick.
    OKBitBtn->setDefault(true);
    CancelBitBtn = Named(new QPushButton("Cancel"), "CancelBitBtn");
    HelpBitBtn = Named(new QPushButton("&Help"), "HelpBitBtn");
    for (auto* button : {OKBitBtn, CancelBitBtn, HelpBitBtn})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    // OK goes through OKClick, which reads and saves before closing. Cancel only rejects, so
    // m_settings is left as it was, even though ChooseColourClick may already have changed
    // Model.State.
    connect(OKBitBtn, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The help text comes straight from TOptionsModel::HelpLines and is shown without this dialog
    // as its parent.
    connect(HelpBitBtn, &QPushButton::clicked, this,
            [] { ShowHelpText(TOptionsModel::HelpLines()); });

    // Load fills Model.State, FillControls copies it into the controls, and only then is the
    // requested tab selected.
    Model.Load(m_settings);
    FillControls();
    SelectPage(page);
}

// Radio buttons are exclusive within their own group box because each box is their common parent.
// The two "Retain State" buttons are therefore independent of each other.
void TOptionsDialog::BuildStartupPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);

    auto* startup = new QGroupBox("On Startup");
    auto* startupLayout = new QVBoxLayout(startup);
    RetainStateRadioButton = Named(new QRadioButton("Retain State"), "RetainStateRadioButton");
    StopCDRadioButton = Named(new QRadioButton("Stop CD"), "StopCDRadioButton");
    PlayCDRadioButton = Named(new QRadioButton("Play CD"), "PlayCDRadioButton");
    for (auto* radio : {RetainStateRadioButton, StopCDRadioButton, PlayCDRadioButton})
        startupLayout->addWidget(radio);
    // The page is a two-column grid: start-up and shut-down in row 0, done-playing and loading in
    // row 1, eject and start-up state in row 2.
    grid->addWidget(startup, 0, 0);

    auto* shutdown = new QGroupBox("On Shutdown");
    auto* shutdownLayout = new QVBoxLayout(shutdown);
    RetainStateRadioButton2 = Named(new QRadioButton("Retain State"), "RetainStateRadioButton2");
    StopCDRadioButton2 = Named(new QRadioButton("Stop CD"), "StopCDRadioButton2");
    EjectCDRadioButton = Named(new QRadioButton("Eject CD"), "EjectCDRadioButton");
    for (auto* radio : {RetainStateRadioButton2, StopCDRadioButton2, EjectCDRadioButton})
        shutdownLayout->addWidget(radio);
    grid->addWidget(shutdown, 0, 1);

    auto* done = new QGroupBox("When Done Playing");
    auto* doneLayout = new QVBoxLayout(done);
    EjectCDCheckBox = Named(new QCheckBox("Eject CD"), "EjectCDCheckBox");
    ContinueOnNextCDCheckBox =
        Named(new QCheckBox("Continue to next CD"), "ContinueOnNextCDCheckBox");
    doneLayout->addWidget(EjectCDCheckBox);
    doneLayout->addWidget(ContinueOnNextCDCheckBox);
    grid->addWidget(done, 1, 0);

    auto* loading = new QGroupBox("When Loading CD");
    auto* loadingLayout = new QVBoxLayout(loading);
    PlayCDCheckBox = Named(new QCheckBox("Play CD"), "PlayCDCheckBox");
    AutoObtainCheckBox = Named(new QCheckBox("Auto obtain CD information"), "AutoObtainCheckBox");
    CDPlayerIniCheckBox = Named(new QCheckBox("from cdplayer.ini"), "CDPlayerIniCheckBox");
    CdTextCheckBox = Named(new QCheckBox("from CD-Text"), "CdTextCheckBox");
    MusicBrainzCheckBox = Named(new QCheckBox("from MusicBrainz"), "MusicBrainzCheckBox");
    CDDBCheckBox = Named(new QCheckBox("from CDDB"), "CDDBCheckBox");
    for (auto* box : {PlayCDCheckBox, AutoObtainCheckBox, CDPlayerIniCheckBox, CdTextCheckBox,
                      MusicBrainzCheckBox, CDDBCheckBox})
        loadingLayout->addWidget(box);
    loadingLayout->addWidget(new QLabel("The sources are asked in this order; the first that "
                                        "knows the disc fills it."));
    grid->addWidget(loading, 1, 1);
    // Toggling auto obtain reruns the enabling rules, so the four source boxes enable or disable
    // as soon as it changes.
    connect(AutoObtainCheckBox, &QCheckBox::toggled, this, [this] { ApplyEnablingRules(); });

    auto* eject = new QGroupBox("On Eject");
    auto* ejectLayout = new QVBoxLayout(eject);
    ExitCheckBox = Named(new QCheckBox("Exit Tunora"), "ExitCheckBox");
    ejectLayout->addWidget(ExitCheckBox);
    grid->addWidget(eject, 2, 0);

    auto* state = new QGroupBox("Application Startup State");
    auto* stateLayout = new QVBoxLayout(state);
    NormalStateRadioButton = Named(new QRadioButton("Normal State"), "NormalStateRadioButton");
    // Without a tray on this desktop, minimised means on the task bar.
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    MinimizedStateRadioButton =
        Named(new QRadioButton(tray ? "Minimized (tray)" : "Minimized (task bar: no tray here)"),
              "MinimizedStateRadioButton");
    stateLayout->addWidget(NormalStateRadioButton);
    stateLayout->addWidget(MinimizedStateRadioButton);
    grid->addWidget(state, 2, 1);

    DefaultPlayerCheckBox =
        Named(new QCheckBox("Make Tunora default CD player"), "DefaultPlayerCheckBox");
    // The default-player box spans both columns of the last row.
    grid->addWidget(DefaultPlayerCheckBox, 3, 0, 1, 2);
    // Every page is added through Scrollable, so each tab scrolls on its own.
    Pages->addTab(Scrollable(page), "Startup / Shutdown");
}

void TOptionsDialog::BuildGuiPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* tray = new QGroupBox("What Should Tunora Show When Minimized?");
    auto* trayLayout = new QVBoxLayout(tray);
    ShowDiscTitleCheckBox = Named(new QCheckBox("Disc Title"), "ShowDiscTitleCheckBox");
    ShowTrackTitleCheckBox = Named(new QCheckBox("Track Title"), "ShowTrackTitleCheckBox");
    ShowTimeCheckBox = Named(new QCheckBox("Time"), "ShowTimeCheckBox");
    for (auto* box : {ShowDiscTitleCheckBox, ShowTrackTitleCheckBox, ShowTimeCheckBox})
        trayLayout->addWidget(box);
    // A disabled group still holds checked states, and ReadControls reads them as usual. Stored
    // ShowOnTray bits therefore pass through unchanged on a desktop without a tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // The choices are kept for a desktop with a tray; here they do nothing.
        tray->setTitle("Tray Hint (unavailable: this desktop has no tray)");
        tray->setEnabled(false);
    }
    layout->addWidget(tray);

    auto* grid = new QGridLayout;
    TunoraLookComboBox = Named(new QComboBox, "TunoraLookComboBox");
    grid->addWidget(Caption("Tunora Look", TunoraLookComboBox), 0, 0);
    // Combo index i is the i-th built-in look name. That index is what FillControls and
    // ReadControls exchange with TunoraLook.
    for (const auto& name : BuiltInLookNames())
        TunoraLookComboBox->addItem(Q(name));
    // Spanning columns 1 and 2 lines the combo box up with the file edit and Browse button in the
    // row below.
    grid->addWidget(TunoraLookComboBox, 0, 1, 1, 2);
    LookFileEditBox = Named(new QLineEdit, "LookFileEditBox");
    grid->addWidget(Caption("External look", LookFileEditBox), 1, 0);
    grid->addWidget(LookFileEditBox, 1, 1);
    BrowseLookButton = Named(new QPushButton("Browse"), "BrowseLookButton");
    grid->addWidget(BrowseLookButton, 1, 2);
    connect(BrowseLookButton, &QPushButton::clicked, this, [this] { BrowseLookClick(); });
    TunoraSizeSpinEdit =
        SpinEdit("TunoraSizeSpinEdit", OptionsRanges::SizeMin, OptionsRanges::SizeMax);
    grid->addWidget(Caption("Tunora Size (in percent)", TunoraSizeSpinEdit), 2, 0);
    grid->addWidget(TunoraSizeSpinEdit, 2, 1);
    DigitalPlaybackCheckBox = Named(
        new QCheckBox("Play CDs digitally through the sound card (off: the drive's own output)"),
        "DigitalPlaybackCheckBox");
    grid->addWidget(DigitalPlaybackCheckBox, 3, 0, 1, 3);
    layout->addLayout(grid);
    layout->addStretch();
    Pages->addTab(Scrollable(page), "GUI Options");
}

void TOptionsDialog::BuildCddbPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    CDDBServersListView = Named(new QTreeWidget, "CDDBServersListView");
    CDDBServersListView->setAccessibleName("CDDB servers");
    CDDBServersListView->setHeaderLabels(
        {"Server Name", "Protocol", "Port", "Location", "Default"});
    // The servers form a flat list, so the tree's root decoration is turned off.
    CDDBServersListView->setRootIsDecorated(false);
    // With single selection, SelectedServerRow can take the first selected item as the only one.
    CDDBServersListView->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(CDDBServersListView);
    // Making the double-clicked item current first ensures it is the selection that
    // SetAsDefaultClick reads through SelectedServerRow.
    connect(CDDBServersListView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) {
                CDDBServersListView->setCurrentItem(item);
                SetAsDefaultClick();
            });
    auto* serverButtons = new QHBoxLayout;
    GetServersButton = Named(new QPushButton("Get Servers"), "GetServersButton");
    SetAsDefaultButton = Named(new QPushButton("Set as Default"), "SetAsDefaultButton");
    TestServerButton = Named(new QPushButton("Test Server"), "TestServerButton");
    for (auto* button : {GetServersButton, SetAsDefaultButton, TestServerButton})
        serverButtons->addWidget(button);
    layout->addLayout(serverButtons);
    connect(GetServersButton, &QPushButton::clicked, this, [this] { GetServersClick(); });
    connect(SetAsDefaultButton, &QPushButton::clicked, this, [this] { SetAsDefaultClick(); });
    connect(TestServerButton, &QPushButton::clicked, this, [this] { TestServerClick(); });

    // The submit grid's rows are: 0 address, 1 SMTP server, 2 the address note, 3 user name, 4
    // password.
    auto* submit = new QGroupBox("CDDB Submit");
    auto* submitGrid = new QGridLayout(submit);
    MailAddressEditBox = Named(new QLineEdit, "MailAddressEditBox");
    submitGrid->addWidget(Caption("Mail Address", MailAddressEditBox), 0, 0);
    submitGrid->addWidget(MailAddressEditBox, 0, 1);
    SMTPMailServerEditBox = Named(new QLineEdit, "SMTPMailServerEditBox");
    submitGrid->addWidget(Caption("SMTP Mail Server", SMTPMailServerEditBox), 1, 0);
    submitGrid->addWidget(SMTPMailServerEditBox, 1, 1);
    // The submission port (587) wants a sign-in, sent only inside TLS.
    submitGrid->addWidget(new QLabel("SMTP User Name"), 3, 0);
    SMTPUserNameEditBox = Named(new QLineEdit, "SMTPUserNameEditBox");
    submitGrid->addWidget(SMTPUserNameEditBox, 3, 1);
    submitGrid->addWidget(new QLabel("SMTP Password"), 4, 0);
    SMTPPasswordEditBox = Named(new QLineEdit, "SMTPPasswordEditBox");
    SMTPPasswordEditBox->setEchoMode(QLineEdit::Password);
    submitGrid->addWidget(SMTPPasswordEditBox, 4, 1);
    // The CDDB service refuses programs whose hello carries no real address of their user.
    auto* mailAddressNote = Named(
        new QLabel("Your e-mail address is sent with every CDDB query: the CDDB service "
                   "refuses queries without a real one. It is also the sender of submissions."),
        "MailAddressNoteLabel");
    // Word wrap lets the note span both columns instead of widening the dialog.
    mailAddressNote->setWordWrap(true);
    submitGrid->addWidget(mailAddressNote, 2, 0, 1, 2);
    layout->addWidget(submit);

    // The proxy grid has four columns, with caption and field pairs side by side: server and port,
    // then user name and password.
    auto* proxy = new QGroupBox("HTTP Query Options");
    auto* proxyGrid = new QGridLayout(proxy);
    UseProxyCheckBox = Named(new QCheckBox("Use Proxy When Connecting"), "UseProxyCheckBox");
    RequiresAuthenticationCheckBox =
        Named(new QCheckBox("Proxy Requires Authentication"), "RequiresAuthenticationCheckBox");
    proxyGrid->addWidget(UseProxyCheckBox, 0, 0, 1, 2);
    proxyGrid->addWidget(RequiresAuthenticationCheckBox, 0, 2, 1, 2);
    ProxyServerEditBox = Named(new QLineEdit, "ProxyServerEditBox");
    proxyGrid->addWidget(Caption("Proxy Server Address", ProxyServerEditBox), 1, 0);
    proxyGrid->addWidget(ProxyServerEditBox, 1, 1);
    ProxyPortSpinEdit =
        SpinEdit("ProxyPortSpinEdit", OptionsRanges::PortMin, OptionsRanges::PortMax);
    proxyGrid->addWidget(Caption("Proxy Port", ProxyPortSpinEdit), 1, 2);
    proxyGrid->addWidget(ProxyPortSpinEdit, 1, 3);
    // The proxy labels are kept as members so that ApplyEnablingRules can disable them together
    // with their edit boxes.
    ProxyUserNameLabel = Named(new QLabel("Proxy Username"), "ProxyUserNameLabel");
    proxyGrid->addWidget(ProxyUserNameLabel, 2, 0);
    ProxyUserNameEditBox = Named(new QLineEdit, "ProxyUserNameEditBox");
    ProxyUserNameLabel->setBuddy(ProxyUserNameEditBox);
    proxyGrid->addWidget(ProxyUserNameEditBox, 2, 1);
    ProxyPasswordLabel = Named(new QLabel("Proxy Password"), "ProxyPasswordLabel");
    proxyGrid->addWidget(ProxyPasswordLabel, 2, 2);
    ProxyPasswordEditBox = Named(new QLineEdit, "ProxyPasswordEditBox");
    ProxyPasswordLabel->setBuddy(ProxyPasswordEditBox);
    ProxyPasswordEditBox->setEchoMode(QLineEdit::Password);
    // The style sheet applies to this field only; the SMTP password field keeps the style's own
    // mask character.
    ProxyPasswordEditBox->setStyleSheet("QLineEdit { lineedit-password-character: 42 }");
    proxyGrid->addWidget(ProxyPasswordEditBox, 2, 3);
    layout->addWidget(proxy);
    // Toggling authentication reruns the enabling rules, so the proxy login fields follow it at
    // once.
    connect(RequiresAuthenticationCheckBox, &QCheckBox::toggled, this,
            [this] { ApplyEnablingRules(); });

    ImprotDataButton = Named(new QPushButton("Import Data From Registry"), "ImprotDataButton");
    // A stretch of 0 with right alignment keeps the button at its natural width against the page's
    // right edge.
    layout->addWidget(ImprotDataButton, 0, Qt::AlignRight);
    connect(ImprotDataButton, &QPushButton::clicked, this, [this] { ImportDataClick(); });
    Pages->addTab(Scrollable(page), "CDDB Options");
}

void TOptionsDialog::BuildCddb2Page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* timeout = new QHBoxLayout;
    TimeoutSpinEdit =
        SpinEdit("TimeoutSpinEdit", OptionsRanges::TimeoutMin, OptionsRanges::TimeoutMax);
    timeout->addWidget(Caption("Connection Timeout :", TimeoutSpinEdit));
    timeout->addWidget(TimeoutSpinEdit);
    timeout->addStretch();
    layout->addLayout(timeout);
    QuietModeCheckBox = Named(new QCheckBox("Query quiet mode"), "QuietModeCheckBox");
    layout->addWidget(QuietModeCheckBox);
    layout->addWidget(new QLabel("quiet mode means \"fuzzy matches\" are off."));
    // The two buttons map to GetServersListVia 0 (CDDB) and 1 (HTTP). GetServersClick passes the
    // same 0 or 1 to its callback.
    auto* via = new QGroupBox("How to get server list");
    auto* viaLayout = new QVBoxLayout(via);
    GetSrvCDDBRadioButton = Named(new QRadioButton("Use CDDB"), "GetSrvCDDBRadioButton");
    GetSrvHTTPRadioButton = Named(new QRadioButton("Use HTTP"), "GetSrvHTTPRadioButton");
    viaLayout->addWidget(GetSrvCDDBRadioButton);
    viaLayout->addWidget(GetSrvHTTPRadioButton);
    layout->addWidget(via);
    layout->addStretch();
    Pages->addTab(Scrollable(page), "CDDB2");
}

void TOptionsDialog::BuildTextExportPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* include = new QGroupBox("Include on export");
    auto* grid = new QGridLayout(include);
    // Each row is an object name and caption. Row i also pairs with TextExportFieldBits[i] in
    // FillControls and ReadControls, and the loop below reads one row per IncludeCheckBoxes entry.
    const char* const boxes[12][2] = {
        {"IncAlbumNameCheckBox", "Album Name"},
        {"IncAlbumArtistCheckBox", "Album Artist"},
        {"IncAlbumLengthCheckBox", "Album Length"},
        {"IncAlbumOutDateCheckBox", "Album Out Date"},
        {"IncAlbumMusicGenreCheckBox", "Album Music Genre"},
        {"IncAlbumNumOfTrkCheckBox", "Number of Tracks"},
        {"IncAlbumRateCheckBox", "Album Rate"},
        {"IncAlbumNotesCheckBox", "Album Notes"},
        {"IncTrkNumberCheckBox", "Track Number"},
        {"IncTrkNameCheckBox", "Track Name"},
        {"IncTrkLengthCheckBox", "Track Length"},
        {"IncTrkArtistCheckBox", "Track Artist"},
    };
    for (std::size_t i = 0; i < IncludeCheckBoxes.size(); ++i) {
        IncludeCheckBoxes[i] = Named(new QCheckBox(boxes[i][1]), boxes[i][0]);
        // Rows come from i % 8 and columns from i / 8. The eight album fields fill column 0 at
        // rows 0–7, and the track fields (i = 8 to 11) fill column 1 at rows 0–3. For example, i =
        // 10 lands at row 2, column 1.
        grid->addWidget(IncludeCheckBoxes[i], int(i % 8), int(i / 8));
    }
    // Always and never included: shown, but not for the user to change.
    IncAlbumTrkInfoCheckBox = Named(new QCheckBox("Track Info"), "IncAlbumTrkInfoCheckBox");
    IncTunoraSignatureCheckBox =
        Named(new QCheckBox("Tunora Signature"), "IncTunoraSignatureCheckBox");
    IncTrkNotesCheckBox = Named(new QCheckBox("Track Notes"), "IncTrkNotesCheckBox");
    // These three boxes are set here and never from the model, and ReadControls does not read
    // them. Their fixed rows 4–6 in column 1 sit just below the track fields.
    IncAlbumTrkInfoCheckBox->setChecked(true);
    IncTunoraSignatureCheckBox->setChecked(true);
    IncTrkNotesCheckBox->setChecked(false);
    for (auto* box : {IncAlbumTrkInfoCheckBox, IncTunoraSignatureCheckBox, IncTrkNotesCheckBox})
        box->setEnabled(false);
    grid->addWidget(IncAlbumTrkInfoCheckBox, 4, 1);
    grid->addWidget(IncTrkNotesCheckBox, 5, 1);
    grid->addWidget(IncTunoraSignatureCheckBox, 6, 1);
    layout->addWidget(include);

    auto* delimited = new QGroupBox("Comma Delimited ");
    auto* delimitedLayout = new QHBoxLayout(delimited);
    FieldSeparatorComboBox = Named(new QComboBox, "FieldSeparatorComboBox");
    delimitedLayout->addWidget(Caption("Field Separator", FieldSeparatorComboBox));
    // Index 0 is comma and index 1 is tab. ReadControls stores 1 only for index 1; any other
    // index, including -1, is stored as 0.
    FieldSeparatorComboBox->addItems({",Comma", "{Tab}"});
    delimitedLayout->addWidget(FieldSeparatorComboBox);
    DelimitedEncodingComboBox = Named(new QComboBox, "DelimitedEncodingComboBox");
    delimitedLayout->addWidget(Caption("Character Set", DelimitedEncodingComboBox));
    // The same rule applies here: index 1 is stored as 1 and everything else as 0.
    DelimitedEncodingComboBox->addItems({"UTF-8", "Windows-1252"});
    delimitedLayout->addWidget(DelimitedEncodingComboBox);
    delimitedLayout->addStretch();
    layout->addWidget(delimited);
    layout->addStretch();
    Pages->addTab(Scrollable(page), "Text Export");
}

void TOptionsDialog::BuildHtmlExportPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* body = new QGroupBox("How the body will look like");
    auto* grid = new QGridLayout(body);
    UseCSSCheckBox = Named(new QCheckBox("Use CSS"), "UseCSSCheckBox");
    UseBGColorCheckBox = Named(new QCheckBox("Use Background Color"), "UseBGColorCheckBox");
    UseTextColorCheckBox = Named(new QCheckBox("Use Text Color"), "UseTextColorCheckBox");
    grid->addWidget(UseCSSCheckBox, 0, 0);
    CSSFilenameEditBox = Named(new QLineEdit, "CSSFilenameEditBox");
    grid->addWidget(Caption("Filename :", CSSFilenameEditBox), 0, 1);
    grid->addWidget(CSSFilenameEditBox, 0, 2);
    BrowseCSSButton = Named(new QPushButton("Browse"), "BrowseCSSButton");
    grid->addWidget(BrowseCSSButton, 0, 3);
    connect(BrowseCSSButton, &QPushButton::clicked, this, [this] { BrowseCSSClick(); });

    // Each sample shows its colour as the palette's Window colour, which autoFillBackground
    // paints. The accessible name depends on the name prefix: "BGColorSample" becomes the
    // background sample, and anything else the text sample.
    auto sample = [](const char* name) {
        auto* label = Named(new QLabel, name);
        label->setAccessibleName(QString(name).startsWith("BG") ? "Background colour sample"
                                                                : "Text colour sample");
        label->setFixedSize(40, 20);
        label->setAutoFillBackground(true);
        label->setFrameShape(QFrame::Box);
        return label;
    };
    grid->addWidget(UseBGColorCheckBox, 1, 0);
    BGColorSample = sample("BGColorSample");
    // Column 2 holds the samples, under the CSS file edit. Column 1, which holds the file caption
    // in row 0, stays empty in these rows.
    grid->addWidget(BGColorSample, 1, 2);
    ChooseBGColorButton = Named(new QPushButton("Choose Color"), "ChooseBGColorButton");
    grid->addWidget(ChooseBGColorButton, 1, 3);
    grid->addWidget(UseTextColorCheckBox, 2, 0);
    TextColorSample = sample("TextColorSample");
    grid->addWidget(TextColorSample, 2, 2);
    ChooseTextColorButton = Named(new QPushButton("Choose Color"), "ChooseTextColorButton");
    grid->addWidget(ChooseTextColorButton, 2, 3);
    // The flag chooses which colour in Model.State is edited and which sample shows it.
    connect(ChooseBGColorButton, &QPushButton::clicked, this, [this] { ChooseColourClick(true); });
    connect(ChooseTextColorButton, &QPushButton::clicked, this,
            [this] { ChooseColourClick(false); });
    layout->addWidget(body);

    auto* border = new QHBoxLayout;
    TableBorderSpinEdit =
        SpinEdit("TableBorderSpinEdit", OptionsRanges::BorderMin, OptionsRanges::BorderMax);
    border->addWidget(Caption("Table Border", TableBorderSpinEdit));
    border->addWidget(TableBorderSpinEdit);
    border->addStretch();
    layout->addLayout(border);
    layout->addStretch();
    Pages->addTab(Scrollable(page), "HTML Export");
}

// This is the plain tab index cast to TOptionsPage, following the order of the Build calls in the
// constructor.
TOptionsPage TOptionsDialog::CurrentPage() const {
    return TOptionsPage(Pages->currentIndex());
}

void TOptionsDialog::SelectPage(TOptionsPage page) {
    Pages->setCurrentIndex(int(page));
}

// On a first fill, a stored value outside the listed choices leaves its radio group with none
// checked. ReadControls then maps that to its fallback: OnStartup 2, OnShutdown 1, AppStartupState
// 0.
void TOptionsDialog::FillControls() {
    const TOptionsState& s = Model.State;
    RetainStateRadioButton->setChecked(s.OnStartup == 0);
    StopCDRadioButton->setChecked(s.OnStartup == 1);
    PlayCDRadioButton->setChecked(s.OnStartup == 2);
    RetainStateRadioButton2->setChecked(s.OnShutdown == 0);
    StopCDRadioButton2->setChecked(s.OnShutdown == 1);
    EjectCDRadioButton->setChecked(s.OnShutdown == 2);
    // Each box reads one bit of its field, with any non-zero result counting as checked. For
    // example, OnDonePlaying 3 checks both boxes.
    EjectCDCheckBox->setChecked(s.OnDonePlaying & 1);
    ContinueOnNextCDCheckBox->setChecked(s.OnDonePlaying & 2);
    PlayCDCheckBox->setChecked(s.OnLoadingCD & 1);
    AutoObtainCheckBox->setChecked(s.OnLoadingCD & 2);
    CDPlayerIniCheckBox->setChecked(s.OnLoadingCD & 4);
    CDDBCheckBox->setChecked(s.OnLoadingCD & 8);
    // CD-Text and MusicBrainz are stored as "not from" bits, so a clear bit means the source is
    // on. For example, OnLoadingCD = 2 | 8 turns on auto obtain, CDDB, CD-Text and MusicBrainz,
    // and leaves Play CD and cdplayer.ini off.
    CdTextCheckBox->setChecked(!(s.OnLoadingCD & OnLoadingCDBits::NotFromCdText));
    MusicBrainzCheckBox->setChecked(!(s.OnLoadingCD & OnLoadingCDBits::NotFromMusicBrainz));
    ExitCheckBox->setChecked(s.OnEject & 1);
    NormalStateRadioButton->setChecked(s.AppStartupState == 0);
    MinimizedStateRadioButton->setChecked(s.AppStartupState == 1);
    DefaultPlayerCheckBox->setChecked(s.DefaultPlayer);

    ShowDiscTitleCheckBox->setChecked(s.ShowOnTray & 1);
    ShowTrackTitleCheckBox->setChecked(s.ShowOnTray & 2);
    ShowTimeCheckBox->setChecked(s.ShowOnTray & 4);
    // A stored look the list does not hold selects none, and is kept unless one is chosen.
    TunoraLookComboBox->setCurrentIndex(
        s.TunoraLook >= 0 && s.TunoraLook < TunoraLookComboBox->count() ? s.TunoraLook : -1);
    LookFileEditBox->setText(Q(s.TunoraLookFile));
    TunoraSizeSpinEdit->setValue(s.SizePercent);
    DigitalPlaybackCheckBox->setChecked(s.DigitalPlayback);

    // Server rows are rebuilt from Model.State.Servers in the same order, so row i always matches
    // Servers[i].
    FillServerList();
    MailAddressEditBox->setText(Q(s.MailAddress));
    SMTPMailServerEditBox->setText(Q(s.MailSMTPServer));
    SMTPUserNameEditBox->setText(Q(s.MailSMTPUsername));
    SMTPPasswordEditBox->setText(Q(s.MailSMTPPassword));
    UseProxyCheckBox->setChecked(s.ProxySettings & 1);
    RequiresAuthenticationCheckBox->setChecked(s.ProxySettings & 2);
    ProxyServerEditBox->setText(Q(s.ProxyServerAddress));
    ProxyPortSpinEdit->setValue(s.ProxyPort);
    ProxyUserNameEditBox->setText(Q(s.ProxyUsername));
    ProxyPasswordEditBox->setText(Q(s.ProxyPassword));

    TimeoutSpinEdit->setValue(s.Timeout);
    QuietModeCheckBox->setChecked(s.QuietMode);
    GetSrvCDDBRadioButton->setChecked(s.GetServersListVia == 0);
    GetSrvHTTPRadioButton->setChecked(s.GetServersListVia == 1);

    // Each box reads the bit TextExportFieldBits[i] from TextExport as stored. ReadControls builds
    // the same bits but passes them through EncodeTextExport before storing.
    for (std::size_t i = 0; i < IncludeCheckBoxes.size(); ++i)
        IncludeCheckBoxes[i]->setChecked(s.TextExport & TextExportFieldBits[i]);
    FieldSeparatorComboBox->setCurrentIndex(s.TextCommaDelimitedExport);
    DelimitedEncodingComboBox->setCurrentIndex(s.TextDelimitedEncoding);

    UseCSSCheckBox->setChecked(s.HTMLExport & 1);
    UseBGColorCheckBox->setChecked(s.HTMLExport & 2);
    UseTextColorCheckBox->setChecked(s.HTMLExport & 4);
    CSSFilenameEditBox->setText(Q(s.HTMLCSS));
    // The colour samples are shown from the state but never read back; ChooseColourClick writes
    // the colours into the state directly.
    ShowSample(BGColorSample, s.HTMLBGColor);
    ShowSample(TextColorSample, s.HTMLTextColor);
    TableBorderSpinEdit->setValue(s.HTMLTableBorder);
    // Setting checked states emits toggled only when a box changes. This final call makes the
    // enabled states right even for boxes whose value did not change.
    ApplyEnablingRules();
}

// Each bit field is reset to 0 and rebuilt from its boxes, so only the bits these boxes own
// survive. For example, a stored OnDonePlaying of 7 with both boxes checked becomes 3.
void TOptionsDialog::ReadControls() {
    TOptionsState& s = Model.State;
    // Retain gives 0 and Stop gives 1. Anything else, including no button checked, gives 2 (Play).
    s.OnStartup = RetainStateRadioButton->isChecked() ? 0 : StopCDRadioButton->isChecked() ? 1 : 2;
    // The order differs from start-up: Retain gives 0, Eject gives 2, and otherwise, including
    // none checked, the result is 1 (Stop).
    s.OnShutdown = RetainStateRadioButton2->isChecked() ? 0
                   : EjectCDRadioButton->isChecked()    ? 2
                                                        : 1;
    s.OnDonePlaying = 0;
    SetBit(s.OnDonePlaying, 1, EjectCDCheckBox->isChecked());
    SetBit(s.OnDonePlaying, 2, ContinueOnNextCDCheckBox->isChecked());
    s.OnLoadingCD = 0;
    SetBit(s.OnLoadingCD, 1, PlayCDCheckBox->isChecked());
    SetBit(s.OnLoadingCD, 2, AutoObtainCheckBox->isChecked());
    SetBit(s.OnLoadingCD, 4, CDPlayerIniCheckBox->isChecked());
    SetBit(s.OnLoadingCD, 8, CDDBCheckBox->isChecked());
    SetBit(s.OnLoadingCD, OnLoadingCDBits::NotFromCdText, !CdTextCheckBox->isChecked());
    SetBit(s.OnLoadingCD, OnLoadingCDBits::NotFromMusicBrainz, !MusicBrainzCheckBox->isChecked());
    // The whole OnEject value is replaced by 0 or 1, not just its low bit.
    s.OnEject = ExitCheckBox->isChecked() ? 1 : 0;
    s.AppStartupState = MinimizedStateRadioButton->isChecked() ? 1 : 0;
    s.DefaultPlayer = DefaultPlayerCheckBox->isChecked();

    s.ShowOnTray = 0;
    SetBit(s.ShowOnTray, 1, ShowDiscTitleCheckBox->isChecked());
    SetBit(s.ShowOnTray, 2, ShowTrackTitleCheckBox->isChecked());
    SetBit(s.ShowOnTray, 4, ShowTimeCheckBox->isChecked());
    s.DigitalPlayback = DigitalPlaybackCheckBox->isChecked();
    if (TunoraLookComboBox->currentIndex() >= 0)
        s.TunoraLook = TunoraLookComboBox->currentIndex();
    s.TunoraLookFile = QStringToText(LookFileEditBox->text());
    s.SizePercent = TunoraSizeSpinEdit->value();

    s.MailAddress = QStringToText(MailAddressEditBox->text());
    s.MailSMTPServer = QStringToText(SMTPMailServerEditBox->text());
    s.MailSMTPUsername = QStringToText(SMTPUserNameEditBox->text());
    s.MailSMTPPassword = QStringToText(SMTPPasswordEditBox->text());
    s.ProxySettings = 0;
    SetBit(s.ProxySettings, 1, UseProxyCheckBox->isChecked());
    SetBit(s.ProxySettings, 2, RequiresAuthenticationCheckBox->isChecked());
    s.ProxyServerAddress = QStringToText(ProxyServerEditBox->text());
    s.ProxyPort = ProxyPortSpinEdit->value();
    s.ProxyUsername = QStringToText(ProxyUserNameEditBox->text());
    s.ProxyPassword = QStringToText(ProxyPasswordEditBox->text());

    s.Timeout = TimeoutSpinEdit->value();
    s.QuietMode = QuietModeCheckBox->isChecked();
    s.GetServersListVia = GetSrvHTTPRadioButton->isChecked() ? 1 : 0;

    s.TextExport = 0;
    for (std::size_t i = 0; i < IncludeCheckBoxes.size(); ++i)
        SetBit(s.TextExport, TextExportFieldBits[i], IncludeCheckBoxes[i]->isChecked());
    // The boxes give bits in the TextExportFieldBits layout, and what is stored is whatever
    // EncodeTextExport makes of them.
    s.TextExport = TOptionsModel::EncodeTextExport(s.TextExport);
    s.TextCommaDelimitedExport = FieldSeparatorComboBox->currentIndex() == 1 ? 1 : 0;
    s.TextDelimitedEncoding = DelimitedEncodingComboBox->currentIndex() == 1 ? 1 : 0;

    s.HTMLExport = 0;
    SetBit(s.HTMLExport, 1, UseCSSCheckBox->isChecked());
    SetBit(s.HTMLExport, 2, UseBGColorCheckBox->isChecked());
    SetBit(s.HTMLExport, 4, UseTextColorCheckBox->isChecked());
    s.HTMLCSS = QStringToText(CSSFilenameEditBox->text());
    s.HTMLTableBorder = TableBorderSpinEdit->value();
    // The colours are the samples' values, kept in the state as they are chosen.
}

// Only the enabled state changes here; checked values stay as they are. A disabled box keeps its
// bit, and ReadControls saves that bit unchanged.
void TOptionsDialog::ApplyEnablingRules() {
    const bool sources = AutoObtainCheckBox->isChecked();
    CDPlayerIniCheckBox->setEnabled(sources);
    CDDBCheckBox->setEnabled(sources);
    CdTextCheckBox->setEnabled(sources);
    MusicBrainzCheckBox->setEnabled(sources);
    // The proxy login fields follow only the authentication box, independent of whether the proxy
    // itself is in use.
    const bool login = RequiresAuthenticationCheckBox->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ProxyUserNameLabel, ProxyUserNameEditBox, ProxyPasswordLabel, ProxyPasswordEditBox})
        widget->setEnabled(login);
}

// The list is cleared before refilling, so calling this again after LoadServers leaves no stale
// rows. Column 4 shows "yes" or "no" from IsDefault.
void TOptionsDialog::FillServerList() {
    CDDBServersListView->clear();
    for (const auto& server : Model.State.Servers)
        CDDBServersListView->addTopLevelItem(
            new QTreeWidgetItem(QStringList{Q(server.Caption), Q(server.Protocol), Q(server.Port),
                                            Q(server.Location), server.IsDefault ? "yes" : "no"}));
}

// WinColour turns the stored int back into a QColor. Only the Window role changes, so the frame
// and other roles keep the label's palette.
void TOptionsDialog::ShowSample(QLabel* sample, int colour) {
    QPalette palette = sample->palette();
    palette.setColor(QPalette::Window, WinColour(std::uint32_t(colour)));
    sample->setPalette(palette);
}

// The result is -1 when nothing is selected, which TestServerClick checks before use. It is passed
// unchecked to Model.SetAsDefault.
int TOptionsDialog::SelectedServerRow() const {
    const auto selected = CDDBServersListView->selectedItems();
    return selected.isEmpty() ? -1 : CDDBServersListView->indexOfTopLevelItem(selected.first());
}

// The default column is refreshed only when the model reports a change. It then rewrites column 4
// for every row from Model.State.Servers, which relies on the row order FillServerList set up.
void TOptionsDialog::SetAsDefaultClick() {
    if (Model.SetAsDefault(SelectedServerRow()))
        for (int i = 0; i < CDDBServersListView->topLevelItemCount(); ++i)
            CDDBServersListView->topLevelItem(i)->setText(
                4, Model.State.Servers[std::size_t(i)].IsDefault ? "yes" : "no");
}

// The row comes from the list view, but the entry is looked up in m_settings by that row. An empty
// entry or an unset TestServer callback does nothing.
void TOptionsDialog::TestServerClick() {
    const int row = SelectedServerRow();
    if (row < 0) {
        QMessageBox::warning(this, "Warning", "To test a server please select one");
        return;
    }
    const std::string entry = TOptionsModel::ServerEntryOf(m_settings, row);
    if (!entry.empty() && TestServer)
        TestServer(this, entry);
}

// The callback is told the list source, 1 for HTTP and 0 for CDDB. Only when it returns true are
// the servers reloaded from m_settings and the list rebuilt; the rest of Model.State is left
// alone.
void TOptionsDialog::GetServersClick() {
    if (!GetServers)
        return;
    if (GetServers(this, GetSrvHTTPRadioButton->isChecked() ? 1 : 0)) {
        Model.LoadServers(m_settings);
        FillServerList();
    }
}

void TOptionsDialog::ImportDataClick() {
    // Only the fields the import found change; the rest of what the user typed stays.
    ReadControls();
    const TImportedSettings imported = ImportDesktopSettings(ImportSources);
    Model.ApplyImport(imported);
    // Only these four controls are rewritten from the model after the import; every other control
    // keeps what is on screen.
    MailAddressEditBox->setText(Q(Model.State.MailAddress));
    SMTPMailServerEditBox->setText(Q(Model.State.MailSMTPServer));
    ProxyServerEditBox->setText(Q(Model.State.ProxyServerAddress));
    ProxyPortSpinEdit->setValue(Model.State.ProxyPort);
    // A value refused or replaced is not left for the user to discover later.
    if (!imported.Notes.empty()) {
        QString text;
        for (const std::string& note : imported.Notes) {
            // Every note is logged on its own and gathered into one message, one line per note.
            // trimmed() drops the final newline.
            LogMessage("Import Data: " + note);
            text += QString::fromStdString(note) + "\n";
        }
        QMessageBox::information(this, "Import Data", text.trimmed());
    }
}

void TOptionsDialog::BrowseLookClick() {
    const QString file = PickFile("Open Tunora Look", "Tunora looks (*.look);;All files (*)");
    if (!file.isEmpty())
        LookFileEditBox->setText(QFileInfo(file).absoluteFilePath());
}

void TOptionsDialog::BrowseCSSClick() {
    const QString file = PickFile("Open Style Sheet", "Style sheets (*.css);;All files (*)");
    if (!file.isEmpty())
        CSSFilenameEditBox->setText(QFileInfo(file).fileName());
}

void TOptionsDialog::ChooseColourClick(bool background) {
    // `value` refers into Model.State, so a chosen colour lands in the model at once. ReadControls
    // leaves colours alone, so it survives until OK saves it or Cancel discards the dialog.
    int& value = background ? Model.State.HTMLBGColor : Model.State.HTMLTextColor;
    const QColor colour = PickColour(WinColour(std::uint32_t(value)));
    if (!colour.isValid())
        return;
    // The colour is stored in the int form that WinColour reads back, and the sample is repainted
    // from that stored value.
    value = int(ToWinColour(colour));
    ShowSample(background ? BGColorSample : TextColorSample, value);
}

void TOptionsDialog::OKClick() {
    // Reading first puts what is on screen into the model before saving. accept() comes last, so
    // an Accepted result means the settings were saved.
    ReadControls();
    Model.Save(m_settings);
    accept();
}

void TOptionsDialog::showEvent(QShowEvent* event) {
    // These buttons are enabled from the callbacks on every show, so GetServers and TestServer
    // must be assigned before the dialog is shown.
    GetServersButton->setEnabled(GetServers != nullptr);
    TestServerButton->setEnabled(TestServer != nullptr);
    QDialog::showEvent(event);
    // This runs after QDialog::showEvent, when the dialog's size is known. With available geometry
    // centred at (960,540) and a rect centred at (200,150), the dialog moves to (760,390).
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && WindowsCanBePlaced())
        move(screen->availableGeometry().center() - rect().center());
}

// The library window; see CDLibraryFormUnit.h.
//
// Map of this file (each section starts with a "// ----" line):
//   the tree model        headings and albums of TCDLibrary for the tree view, and its drags
//   the window            building the controls and menus, running a command
//   showing and closing   first show, close, reject, a reloaded library
//   commands              zoom, sort, selection, the batch list
//   drag and drop         albums dragged to the batch list, and the event filter
//   the view              what TCDLibrary shows and asks: tree, status, progress, messages,
//                         file and folder choices, the editors and the search
#include "gui/library/CDLibraryFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/SearchFormUnit.h"
#include "gui/cddb/CDDBCloseMatchesFormUnit.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/ProblemNotice.h"
#include "gui/widgets/WindowPlacement.h"
#include "library/LibraryEvents.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// Starting width of the window without the batch list. The batch list's minimum width is taken
// from this and WideWidth: 744 - 436 - 12 = 296.
constexpr int NarrowWidth = 436;
constexpr int WideWidth = 744;
constexpr int FormHeight = 392;

// Each string is one paragraph, shown by the Help button through ShowHelpText.
TStringList LibraryHelpLines() {
    return {"The CD Library shows every album of your library, grouped by artist or by genre "
            "(choose with Artist and Genre).",
            "Double click an album to edit it; the Entry button edits or deletes the selected "
            "album. Import fills the selected album from a CD player INI file or from CDDB; Export "
            "writes the selected album, the albums of the batch container or all albums in the "
            "chosen format, or a whole HTML catalogue or local CDDB into a folder.",
            "Search shows only the albums that match; Show All shows every album again.",
            "Zoom In shows the Batch Container (Zoom Out hides it): drag albums or whole artists "
            "or genres from the tree into it, drag its items back onto the window to remove them, "
            "then query or submit them all at once with Batch Query and Batch Submit. Albums whose "
            "titles were never typed in are not submitted.",
            "Double click the status line to cancel a running job."};
}

} // namespace

// ---- the tree model

TLibraryTreeModel::TLibraryTreeModel(const TCDLibrary& library, QObject* parent)
    : QAbstractItemModel(parent), m_library(library) {}

// An index's internal id is 0 for a heading and heading + 1 for an album under it.
void TLibraryTreeModel::NodeOf(const QModelIndex& index, int& heading, int& album) {
    // Both start at -1, so an invalid index reads as "nothing selected" (-1, -1) and a heading
    // leaves album at -1.
    heading = album = -1;
    if (!index.isValid())
        return;
    if (index.internalId() == 0) {
        heading = index.row();
    } else {
        // Example: an album at row 3 with internal id 2 gives heading 1, album 3.
        heading = int(index.internalId()) - 1;
        album = index.row();
    }
}

// album < 0 asks for the heading row itself. Out-of-range numbers give an invalid index, so stale
// numbers from a drag or a saved selection never reach the tree. Example: IndexOf(1, 3) gives row
// 3 with internal id 2.
QModelIndex TLibraryTreeModel::IndexOf(int heading, int album) const {
    if (heading < 0 || heading >= int(m_library.Tree().size()))
        return {};
    if (album < 0)
        return createIndex(heading, 0, quintptr(0));
    if (album >= int(m_library.Tree()[std::size_t(heading)].Albums.size()))
        return {};
    return createIndex(album, 0, quintptr(heading + 1));
}

// The tree is two levels deep and has one column. A parent with a nonzero internal id is an album,
// and albums have no children.
QModelIndex TLibraryTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return IndexOf(row, -1);
    if (parent.internalId() != 0)
        return {};
    return IndexOf(parent.row(), row);
}

// Headings hang off the invisible root. An album's parent is the heading row stored in its
// internal id, minus 1.
QModelIndex TLibraryTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TLibraryTreeModel::rowCount(const QModelIndex& parent) const {
    const auto& tree = m_library.Tree();
    if (!parent.isValid())
        return int(tree.size());
    // Albums have no rows. A parent row past the current headings also gives 0, so a view holding
    // an old index does not read out of range.
    if (parent.internalId() != 0 || parent.row() >= int(tree.size()))
        return 0;
    return int(tree[std::size_t(parent.row())].Albums.size());
}

int TLibraryTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

// For the display role, returns the heading or album text. For Qt::UserRole, returns HeadingMark
// for a heading or the album's ID.
QVariant TLibraryTreeModel::data(const QModelIndex& index, int role) const {
    int heading = -1, album = -1;
    NodeOf(index, heading, album);
    const auto& tree = m_library.Tree();
    if (heading < 0 || heading >= int(tree.size()))
        return {};
    const auto& h = tree[std::size_t(heading)];
    // Catches album rows that are past the heading's current album list; album -1 (a heading)
    // passes.
    if (album >= int(h.Albums.size()))
        return {};
    if (role == Qt::DisplayRole)
        return TextToQString(album < 0 ? h.Text : h.Albums[std::size_t(album)].Text);
    if (role == Qt::UserRole)
        return album < 0 ? HeadingMark : h.Albums[std::size_t(album)].ID;
    return {};
}

Qt::ItemFlags TLibraryTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid node can be dragged, headings as well, so a whole artist or genre can go to the
    // batch list.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TLibraryTreeModel::mimeTypes() const {
    return {MimeType};
}

// Only the first index is encoded, as text "heading album". Example: a heading gives "2 -1" and an
// album under it gives "2 5". eventFilter parses this on a drop.
QMimeData* TLibraryTreeModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty())
        return nullptr;
    int heading = -1, album = -1;
    NodeOf(indexes.first(), heading, album);
    auto* data = new QMimeData;
    data->setData(MimeType, QByteArray::number(heading) + ' ' + QByteArray::number(album));
    return data;
}

Qt::DropActions TLibraryTreeModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

// A drag with no source widget in this application is refused. The batch list takes only drags
// from the tree. The window takes only drags from the batch list, which remove items.
bool LibraryAcceptsDrop(TLibraryDropTarget target, const QObject* source, const QObject* tree,
                        const QObject* batchList) {
    if (!source)
        return false;
    return target == TLibraryDropTarget::BatchContainer ? source == tree : source == batchList;
}

// ---- the window

TCDLibraryForm::TCDLibraryForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CDLibraryForm");
    setWindowTitle("CD Library");
    // The engine is built first because the model keeps a reference to it. The lambda reads
    // CurrentAlbum each time it is called.
    m_library = std::make_unique<TCDLibrary>(*AlbumDB, *Bands, *MusicCategories, *RegSettings,
                                             *this, [] { return CurrentAlbum.get(); });
    m_model = std::make_unique<TLibraryTreeModel>(*m_library);
    // BuildControls hands the model to the tree view, so it needs m_model. BuildMenus connects to
    // buttons that BuildControls makes, so it must come after.
    BuildControls();
    BuildMenus();
    setAcceptDrops(true);
    setSizeGripEnabled(true);
    // Default size. RestoreGeometry overrides it only when a saved size passes its checks.
    resize(NarrowWidth, FormHeight);
    RestoreGeometry();
    connect(&TLibraryEvents::Instance(), &TLibraryEvents::LibraryReloaded, this,
            [this](bool opened) { LibraryReloaded(opened); });
}

TCDLibraryForm::~TCDLibraryForm() {
    // closeEvent and reject set m_closed after closing the engine, so the engine is closed only
    // once however the window goes.
    if (!m_closed)
        m_library->Close();
    // The tree view lets go of the model before the engine it reads goes.
    CDLibraryTreeView->setModel(nullptr);
}

void TCDLibraryForm::BuildControls() {
    CDLibraryTreeView = new QTreeView(this);
    CDLibraryTreeView->setObjectName("CDLibraryTreeView");
    CDLibraryTreeView->setAccessibleName("Albums");
    CDLibraryTreeView->setMinimumSize(300, 316);
    CDLibraryTreeView->setHeaderHidden(true);
    CDLibraryTreeView->setUniformRowHeights(true);
    // Nodes are never renamed in place. A double click edits an album through the engine instead.
    CDLibraryTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CDLibraryTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    CDLibraryTreeView->setDragEnabled(true);
    // The tree only starts drags; drops onto it are not accepted.
    CDLibraryTreeView->setDragDropMode(QAbstractItemView::DragOnly);
    CDLibraryTreeView->setModel(m_model.get());
    // Each change of the current node, by mouse or keys, is passed to the engine as the new
    // selection.
    connect(CDLibraryTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TreeSelectionChanged(); });
    connect(CDLibraryTreeView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        int heading = -1, album = -1;
        TLibraryTreeModel::NodeOf(index, heading, album);
        // Only album rows open the editor; a double click on a heading does nothing here.
        if (album >= 0)
            Run([this] { m_library->EditEntry(); });
    });

    // The tree and the batch list grow with the window; the buttons keep their size.
    const int w = 112;
    // setAutoDefault(false) keeps a button from becoming the dialog's default when it gets focus,
    // so Enter does not fire it.
    auto button = [this](const char* name, const QString& text, int width) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setFixedWidth(width);
        b->setMinimumHeight(28);
        b->setAutoDefault(false);
        return b;
    };
    EditEntryBitBtn = button("EditEntryBitBtn", "&Entry", w);
    ImportBitBtn = button("ImportBitBtn", "&Import", w);
    ExportBitBtn = button("ExportBitBtn", "E&xport", w);
    SearchBitBtn = button("SearchBitBtn", "Sea&rch", w);

    auto* sortBox = new QGroupBox("Sort by", this);
    sortBox->setFixedWidth(w);
    auto* sortLayout = new QVBoxLayout(sortBox);
    SortByArtistRadioButton = new QRadioButton("&Artist", sortBox);
    SortByArtistRadioButton->setObjectName("SortByArtistRadioButton");
    SortByGenreRadioButton = new QRadioButton("&Genre", sortBox);
    SortByGenreRadioButton->setObjectName("SortByGenreRadioButton");
    sortLayout->addWidget(SortByArtistRadioButton);
    sortLayout->addWidget(SortByGenreRadioButton);
    // toggled fires for the button losing the check as well. Acting only on checked runs
    // SortClicked once per switch.
    connect(SortByArtistRadioButton, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            SortClicked(false);
    });
    connect(SortByGenreRadioButton, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            SortClicked(true);
    });

    ZoomInOutBitBtn = button("ZoomInOutBitBtn", "&Zoom In", w);
    ZoomInOutBitBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    connect(ZoomInOutBitBtn, &QPushButton::clicked, this, [this] { ZoomInOutClick(); });
    HelpBitBtn = button("HelpBitBtn", "&Help", w);
    connect(HelpBitBtn, &QPushButton::clicked, this, [] { ShowHelpText(LibraryHelpLines()); });
    DoneBitBtn = button("DoneBitBtn", "&Done", w);
    connect(DoneBitBtn, &QPushButton::clicked, this, [this] { close(); });

    EntriesCountLanel = new QLabel(this);
    EntriesCountLanel->setObjectName("EntriesCountLanel");
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setMinimumHeight(24);
    StatusLabel->setFrameShape(QFrame::StyledPanel);
    // Lets eventFilter see a double click on the status line, which cancels the running job.
    StatusLabel->installEventFilter(this);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setFixedWidth(w);
    ProgressBar->setTextVisible(false);
    // Hidden until ShowProgress gets a positive total.
    ProgressBar->hide();

    BatchPanel = new QWidget(this);
    BatchPanel->setObjectName("BatchPanel");
    auto* batchLabel = new QLabel("Batch Container", BatchPanel);
    BatchContainerListView = new QTreeWidget(BatchPanel);
    BatchContainerListView->setAccessibleName("Batch Container");
    BatchContainerListView->setObjectName("BatchContainerListView");
    BatchContainerListView->setMinimumSize(WideWidth - NarrowWidth - 12, 200);
    BatchContainerListView->setRootIsDecorated(false);
    BatchContainerListView->setColumnCount(2);
    BatchContainerListView->setHeaderLabels({"CD Name", "Disc Serial"});
    BatchContainerListView->header()->resizeSection(0, 190);
    // Several items can be selected, so one drag back onto the window removes them all.
    BatchContainerListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    BatchContainerListView->setDragEnabled(true);
    BatchContainerListView->setAcceptDrops(true);
    // Drops land on the viewport. The event filter on it handles drag enter, move and drop before
    // the list's own handling.
    BatchContainerListView->viewport()->setAcceptDrops(true);
    BatchContainerListView->setDragDropMode(QAbstractItemView::DragDrop);
    BatchContainerListView->viewport()->installEventFilter(this);
    connect(BatchContainerListView, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) {
                // The row number is the index into the engine's batch items, because BatchChanged
                // fills the list in that order.
                const int index = BatchContainerListView->indexOfTopLevelItem(item);
                Run([this, index] { m_library->EditBatchItem(index); });
            });
    BQueryBitBtn = button("BQueryBitBtn", "Batch &Query", 140);
    BSubmitBitBtn = button("BSubmitBitBtn", "Batch &Submit", 140);
    // Moved into the batch panel so they hide and show with it.
    BQueryBitBtn->setParent(BatchPanel);
    BSubmitBitBtn->setParent(BatchPanel);
    // Stay disabled until UpdateBatchButtons asks the engine.
    BQueryBitBtn->setEnabled(false);
    BSubmitBitBtn->setEnabled(false);
    connect(BQueryBitBtn, &QPushButton::clicked, this,
            [this] { Run([this] { m_library->BatchQuery(); }); });
    connect(BSubmitBitBtn, &QPushButton::clicked, this,
            [this] { Run([this] { m_library->BatchSubmit(); }); });
    auto* batchLayout = new QVBoxLayout(BatchPanel);
    batchLayout->setContentsMargins(0, 0, 0, 0);
    batchLayout->addWidget(batchLabel);
    batchLayout->addWidget(BatchContainerListView, 1);
    auto* batchButtons = new QHBoxLayout;
    batchButtons->addWidget(BQueryBitBtn);
    batchButtons->addWidget(BSubmitBitBtn);
    batchButtons->addStretch(1);
    batchLayout->addLayout(batchButtons);
    // The window opens without the batch list; ZoomInOutClick shows it.
    BatchPanel->hide();

    auto* left = new QVBoxLayout;
    left->addWidget(CDLibraryTreeView, 1);
    left->addWidget(EntriesCountLanel);
    auto* buttons = new QVBoxLayout;
    for (QWidget* control : std::initializer_list<QWidget*>{
             EditEntryBitBtn, ImportBitBtn, ExportBitBtn, SearchBitBtn, sortBox, ZoomInOutBitBtn})
        buttons->addWidget(control);
    buttons->addStretch(1);
    buttons->addWidget(HelpBitBtn);
    buttons->addWidget(DoneBitBtn);
    buttons->addWidget(ProgressBar);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(buttons);
    // The batch panel shares spare width with the tree; the button column keeps its width.
    columns->addWidget(BatchPanel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(columns, 1);
    layout->addWidget(StatusLabel);
}

void TCDLibraryForm::BuildMenus() {
    // Every menu command runs through Run, so an exception becomes a message box instead of
    // leaving the menu handler.
    auto item = [this](QMenu* menu, const char* text, std::function<void()> command) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this,
                [this, command = std::move(command)] { Run(command); });
        return action;
    };
    TCDLibrary& lib = *m_library;

    EntryPopupMenu = new QMenu(this);
    EditEntryItem = item(EntryPopupMenu, "&Edit Entry", [&lib] { lib.EditEntry(); });
    DeleteEntryItem = item(EntryPopupMenu, "&Delete Entry", [&lib] { lib.DeleteEntry(); });
    connect(EditEntryBitBtn, &QPushButton::clicked, this,
            [this] { PopupBelow(EntryPopupMenu, EditEntryBitBtn); });

    ImportPopupMenu = new QMenu(this);
    QMenu* importSE = ImportPopupMenu->addMenu("&Selected Entry");
    ImportSEItem = importSE->menuAction();
    ImportSEIniItem = item(importSE, "&Cdplayer.ini format", [&lib] { lib.ImportCdPlayerIni(); });
    ImportSEQueryItem = item(importSE, "&Query CDDB", [&lib] { lib.QuerySelected(); });
    QMenu* importBC = ImportPopupMenu->addMenu("&Batch Container");
    ImportBCItem = importBC->menuAction();
    ImportBCQueryItem = item(importBC, "&Query CDDB", [&lib] { lib.BatchQuery(); });
    // Refreshes whether the batch container submenus can be used just before the menu opens.
    connect(ImportPopupMenu, &QMenu::aboutToShow, this, [this] { UpdateBatchButtons(); });
    connect(ImportBitBtn, &QPushButton::clicked, this,
            [this] { PopupBelow(ImportPopupMenu, ImportBitBtn); });

    ExportPopupMenu = new QMenu(this);
    // Adds the four common export kinds to a submenu and records each action in items, indexed by
    // its ExportKind. The export_ callable is copied into each action's handler.
    const auto kinds = [&](QMenu* menu, QAction** items, auto export_) {
        const std::pair<const char*, int> first[] = {
            {"&Audiofile", ExportKind::AudioFile},
            {"Plain &Text", ExportKind::PlainText},
            {"Delimited Te&xt", ExportKind::Delimited},
            {"&Cdplayer.ini format", ExportKind::CdPlayerIni}};
        for (const auto& [text, kind] : first)
            items[kind] = item(menu, text, [export_, kind = kind] { export_(kind); });
    };
    QMenu* exportSE = ExportPopupMenu->addMenu("&Selected Entry");
    ExportSEItem = exportSE->menuAction();
    kinds(exportSE, ExportSEKindItems, [&lib](int kind) { lib.ExportSelected(kind); });
    ExportSESubmitItem = item(exportSE, "Submit to C&DDB", [&lib] { lib.SubmitSelected(); });
    // Raw data is added after Submit, so it comes later in the menu, but it is still stored at its
    // ExportKind slot.
    ExportSEKindItems[ExportKind::Xmcd] =
        item(exportSE, "CDDB &raw data", [&lib] { lib.ExportSelected(ExportKind::Xmcd); });
    ExportSEHtmlItem = item(exportSE, "&HTML", [&lib] { lib.ExportSelectedHtml(); });

    QMenu* exportBC = ExportPopupMenu->addMenu("&Batch Container");
    ExportBCItem = exportBC->menuAction();
    kinds(exportBC, ExportBCKindItems, [&lib](int kind) { lib.ExportBatch(kind); });
    ExportBCSubmitItem = item(exportBC, "Submit to C&DDB", [&lib] { lib.BatchSubmit(); });
    ExportBCKindItems[ExportKind::Xmcd] =
        item(exportBC, "CDDB &raw data", [&lib] { lib.ExportBatch(ExportKind::Xmcd); });
    ExportBCLocalCddbItem = item(exportBC, "&Local CDDB", [&lib] { lib.ExportLocalCddb(true); });

    QMenu* exportAE = ExportPopupMenu->addMenu("&All Entries");
    ExportAEItem = exportAE->menuAction();
    kinds(exportAE, ExportAEKindItems, [&lib](int kind) { lib.ExportAll(kind); });
    ExportAEKindItems[ExportKind::Xmcd] =
        item(exportAE, "CDDB &raw data", [&lib] { lib.ExportAll(ExportKind::Xmcd); });
    QMenu* catalogues = exportAE->addMenu("Cata&logues");
    ExportAEHtmlItem = item(catalogues, "&HTML", [&lib] { lib.ExportHtmlCatalogue(); });
    ExportAELocalCddbItem = item(catalogues, "&Local CDDB", [&lib] { lib.ExportLocalCddb(false); });
    ToBatchContainerItem =
        item(ExportPopupMenu, "To &Batch Container", [&lib] { lib.AllToBatch(); });
    connect(ExportPopupMenu, &QMenu::aboutToShow, this, [this] { UpdateBatchButtons(); });
    connect(ExportBitBtn, &QPushButton::clicked, this,
            [this] { PopupBelow(ExportPopupMenu, ExportBitBtn); });
    // Both Submit entries are set once, from BatchSubmissionEnabled, when the menus are built.
    ExportSESubmitItem->setEnabled(BatchSubmissionEnabled);
    ExportBCSubmitItem->setEnabled(BatchSubmissionEnabled);

    SearchPopupMenu = new QMenu(this);
    RefreshViewItem = item(SearchPopupMenu, "&Refresh View", [&lib] { lib.RefreshView(); });
    SearchItem = item(SearchPopupMenu, "&Search", [&lib] { lib.Search(); });
    ShowAllItem = item(SearchPopupMenu, "Show &All", [&lib] { lib.ShowAll(); });
    connect(SearchBitBtn, &QPushButton::clicked, this,
            [this] { PopupBelow(SearchPopupMenu, SearchBitBtn); });
}

void TCDLibraryForm::PopupBelow(QMenu* menu, QPushButton* button) {
    FocusFirstItemWhenOpenedByKeys(menu, button);
    // exec blocks until an entry is chosen or the menu closes. The point is the button's
    // bottom-left corner on screen.
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
}

// A failed command may leave the wait cursor set or the bar showing. Both are reset before the
// error is shown under the caption "Error".
void TCDLibraryForm::Run(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        SetBusyCursor(false);
        ShowProgress(0, 0);
        ShowMessage(e.what(), "Error");
    }
}

// ---- showing and closing

void TCDLibraryForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows sent by the window system skip the setup below; only a show by the program reloads the
    // library.
    if (event->spontaneous())
        return;
    m_closed = false;
    // m_settingSort stops the setChecked calls below from reaching SortClicked and re-sorting the
    // engine.
    m_settingSort = true;
    const bool byGenre = m_library->SortByGenre();
    SortByGenreRadioButton->setChecked(byGenre);
    SortByArtistRadioButton->setChecked(!byGenre);
    m_settingSort = false;
    Run([this] { m_library->Show(); });
    // After Show, the engine's selection may have changed, so the buttons and menu entries follow
    // it.
    UpdateSelectionState();
}

// Geometry is saved on every close. QDialog::closeEvent goes on to reject, where m_closed already
// set here stops a second save and a second Close.
void TCDLibraryForm::closeEvent(QCloseEvent* event) {
    SaveGeometry();
    if (!m_closed) {
        m_closed = true;
        m_library->Close();
    }
    QDialog::closeEvent(event);
}

// Reached directly by Escape, or through closeEvent. In the second case m_closed is already true
// and nothing is repeated.
void TCDLibraryForm::reject() {
    if (!m_closed)
        SaveGeometry();
    if (!m_closed) {
        m_closed = true;
        m_library->Close();
    }
    QDialog::reject();
}

void TCDLibraryForm::LibraryReloaded(bool opened) {
    // A hidden window is skipped; its next show calls Show on the engine.
    if (isVisible())
        Run([this, opened] { m_library->LibraryReloaded(opened); });
}

// ---- commands

void TCDLibraryForm::ZoomInOutClick() {
    m_zoomed = !m_zoomed;
    ZoomInOutBitBtn->setText(m_zoomed ? "&Zoom Out" : "&Zoom In");
    ZoomInOutBitBtn->setIcon(
        style()->standardIcon(m_zoomed ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    // The batch list comes and goes; a window that is not maximised grows by it, and goes
    // back to its width before when it was not resized meanwhile.
    const int before = width();
    const int panel =
        (m_zoomed ? BatchPanel->sizeHint().width() : BatchPanel->width()) + layout()->spacing();
    BatchPanel->setVisible(m_zoomed);
    layout()->activate(); // the window's minimum width follows the panel at once
    // A maximised or full-screen window is not resized, and m_zoomWidths is left as it was.
    if (isMaximized() || isFullScreen())
        return;
    if (m_zoomed) {
        resize(before + panel, height());
        m_zoomWidths = {before, width()};
    } else {
        resize(before == m_zoomWidths.second ? m_zoomWidths.first : before - panel, height());
    }
}

// The size and place of the last close, when they still fit a screen.
void TCDLibraryForm::RestoreGeometry() {
    // The setting holds "x,y,w,h", for example "100,50,600,400". A missing part, a non-number, or
    // a size under 200 keeps the default size and place.
    const QStringList parts =
        TextToQString(RegSettings->Read(Setting::LibraryWindowGeometry)).split(',');
    if (parts.size() != 4)
        return;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return;
    }
    const QRect saved(values[0], values[1], values[2], values[3]);
    if (saved.width() < 200 || saved.height() < 200)
        return;
    resize(saved.size());
    // The window is moved only where WindowsCanBePlaced allows it, and only when the saved frame
    // meets the available area of the screen under its centre.
    if (QScreen* screen = QGuiApplication::screenAt(saved.center()); screen && WindowsCanBePlaced())
        if (screen->availableGeometry().intersects(saved))
            move(saved.topLeft()); // placed on purpose: the placement keeps it
}

void TCDLibraryForm::SaveGeometry() {
    // Saved without the batch list, which opens hidden.
    int narrow = width();
    // Example: zoomed at the remembered 742, it saves 436. Resized to 900 with a 300 panel and
    // spacing 6, it saves 594.
    if (m_zoomed)
        narrow = width() == m_zoomWidths.second
                     ? m_zoomWidths.first
                     : width() - BatchPanel->width() - layout()->spacing();
    const QRect frame(pos(), QSize(narrow, height()));
    RegSettings->Write(Setting::LibraryWindowGeometry, QStringToText(QString("%1,%2,%3,%4")
                                                                         .arg(frame.x())
                                                                         .arg(frame.y())
                                                                         .arg(frame.width())
                                                                         .arg(frame.height())));
}

void TCDLibraryForm::SortClicked(bool byGenre) {
    // Set while showEvent syncs the radio buttons to the engine.
    if (m_settingSort)
        return;
    Run([this, byGenre] { m_library->SetSortByGenre(byGenre); });
    // Re-sorting rebuilds the tree, so the selection-dependent controls are refreshed.
    UpdateSelectionState();
}

void TCDLibraryForm::SelectNode(int heading, int album) {
    const QModelIndex index = m_model->IndexOf(heading, album);
    // An unknown node clears the view's selection and tells the engine that nothing is selected.
    if (!index.isValid()) {
        CDLibraryTreeView->selectionModel()->clear();
        m_library->Select(-1, -1);
        UpdateSelectionState();
        return;
    }
    if (album >= 0)
        CDLibraryTreeView->expand(index.parent());
    CDLibraryTreeView->selectionModel()->setCurrentIndex(index,
                                                         QItemSelectionModel::ClearAndSelect);
    CDLibraryTreeView->scrollTo(index);
    // Called directly as well, since currentChanged does not fire when the index was already
    // current. This keeps the engine's selection in step.
    TreeSelectionChanged();
}

void TCDLibraryForm::TreeSelectionChanged() {
    int heading = -1, album = -1;
    // Gives (h, -1) for a heading, (h, a) for an album, and (-1, -1) with no current node.
    TLibraryTreeModel::NodeOf(CDLibraryTreeView->currentIndex(), heading, album);
    m_library->Select(heading, album);
    UpdateSelectionState();
}

void TCDLibraryForm::UpdateSelectionState() {
    const bool entry = m_library->EntrySelected();
    // QWidget and QAction both have an "enabled" property, so one loop handles buttons and menu
    // actions alike.
    for (QObject* control : std::initializer_list<QObject*>{
             EditEntryBitBtn, ImportSEItem, ExportSEItem, EditEntryItem, DeleteEntryItem})
        control->setProperty("enabled", entry);
}

// The batch buttons follow the engine's rules. The two batch submenus are only enabled while the
// list holds at least one item.
void TCDLibraryForm::UpdateBatchButtons() {
    BQueryBitBtn->setEnabled(m_library->BatchQueryEnabled());
    BSubmitBitBtn->setEnabled(m_library->BatchSubmitEnabled());
    const bool any = !m_library->BatchItems().empty();
    ImportBCItem->setEnabled(any);
    ExportBCItem->setEnabled(any);
}

void TCDLibraryForm::RemoveSelectedBatchItems() {
    std::vector<int> indices;
    // Row numbers are collected in the order selectedItems returns them and passed to the engine
    // together.
    for (QTreeWidgetItem* item : BatchContainerListView->selectedItems())
        indices.push_back(BatchContainerListView->indexOfTopLevelItem(item));
    m_library->RemoveBatchItems(indices);
}

void TCDLibraryForm::DropOnBatchContainer(const QModelIndex& node) {
    int heading = -1, album = -1;
    TLibraryTreeModel::NodeOf(node, heading, album);
    // An invalid node gives (-1, -1). A heading gives album -1, which hands the engine a whole
    // artist or genre.
    m_library->DropTreeNode(heading, album);
}

// ---- drag and drop

void TCDLibraryForm::dragEnterEvent(QDragEnterEvent* event) {
    // The window takes only drags that start in the batch list; dropping one there removes the
    // selected batch items.
    if (LibraryAcceptsDrop(TLibraryDropTarget::Window, event->source(), CDLibraryTreeView,
                           BatchContainerListView))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCDLibraryForm::dragMoveEvent(QDragMoveEvent* event) {
    if (LibraryAcceptsDrop(TLibraryDropTarget::Window, event->source(), CDLibraryTreeView,
                           BatchContainerListView))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCDLibraryForm::dropEvent(QDropEvent* event) {
    if (!LibraryAcceptsDrop(TLibraryDropTarget::Window, event->source(), CDLibraryTreeView,
                            BatchContainerListView)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Removes every selected batch item, which are the items the drag came from.
    RemoveSelectedBatchItems();
}

bool TCDLibraryForm::eventFilter(QObject* watched, QEvent* event) {
    // Consumed so the label does nothing else with the double click.
    if (watched == StatusLabel && event->type() == QEvent::MouseButtonDblClick) {
        m_library->CancelJob();
        return true;
    }
    if (watched == BatchContainerListView->viewport()) {
        const auto type = event->type();
        // Drag enter, move and drop are all handled and consumed here, so the list's own drop
        // handling never inserts items. A drag from the list onto itself is refused.
        if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
            // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so this cast holds
            // for all three types.
            auto* drop = static_cast<QDropEvent*>(event);
            // The source is the tree view's viewport's parent: the view itself.
            if (!LibraryAcceptsDrop(TLibraryDropTarget::BatchContainer, drop->source(),
                                    CDLibraryTreeView, BatchContainerListView)) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            if (type == QEvent::Drop && drop->mimeData()) {
                // The node the drag carries: "heading album".
                const QList<QByteArray> node =
                    drop->mimeData()->data(TLibraryTreeModel::MimeType).split(' ');
                if (node.size() == 2)
                    DropOnBatchContainer(m_model->IndexOf(node[0].toInt(), node[1].toInt()));
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the view

void TCDLibraryForm::TreeClearing() {
    // Opens a model reset before the engine rebuilds its tree; TreeChanged closes it. This keeps
    // the view from reading a half-built tree.
    m_model->BeginReset();
}

void TCDLibraryForm::TreeChanged(int count) {
    TCDLibraryView::TreeChanged(count);
    m_model->EndReset();
    // While a search narrows the tree, the count says how many of the library it shows.
    const std::size_t shown = m_library->ShownAlbums().size();
    // Example: a search showing 12 of 80 albums gives "12 of 80"; with nothing filtered, just
    // "80".
    EntriesCountLanel->setText(int(shown) < count ? QString("%1 of %2").arg(shown).arg(count)
                                                  : QString::number(count));
    UpdateSelectionState();
}

void TCDLibraryForm::NodeChanged(int heading, int album) {
    // The heading's albums were sorted again: the view reads them anew, headings stay open.
    std::vector<int> expanded;
    // A model reset collapses every heading and drops the current index. The open headings and the
    // engine's selection are read first and restored after.
    for (int h = 0; h < m_model->rowCount(); ++h)
        if (CDLibraryTreeView->isExpanded(m_model->IndexOf(h, -1)))
            expanded.push_back(h);
    const int selHeading = m_library->SelectedHeading(), selAlbum = m_library->SelectedIndex();
    // The data has already changed, so the reset is opened and closed at once only to make the
    // view read it again.
    m_model->BeginReset();
    m_model->EndReset();
    for (const int h : expanded)
        CDLibraryTreeView->expand(m_model->IndexOf(h, -1));
    (void)heading;
    (void)album;
    if (selHeading >= 0)
        SelectNode(selHeading, selAlbum);
}

void TCDLibraryForm::BatchChanged() {
    // The list is rebuilt in the engine's order, so each row number matches its batch item index.
    BatchContainerListView->clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& item : m_library->BatchItems())
        items.push_back(new QTreeWidgetItem(
            QStringList{TextToQString(item.Name), QString::fromStdString(item.Serial)}));
    BatchContainerListView->addTopLevelItems(items);
    UpdateBatchButtons();
}

void TCDLibraryForm::SetStatus(const std::string& text) {
    TCDLibraryView::SetStatus(text);
    StatusLabel->setText(TextToQString(text));
    // A failure's reason may run past the window's edge: hovering shows all of it.
    StatusLabel->setToolTip(TextToQString(text));
}

void TCDLibraryForm::SetBusyCursor(bool busy) {
    // Override cursors stack. Keeping track of the state means each set is matched by exactly one
    // restore, however often busy is repeated.
    if (busy == m_cursorSet)
        return;
    m_cursorSet = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TCDLibraryForm::ShowProgress(int position, int total) {
    // A total of 0 or less hides the bar. It also resets m_shownPercent so the next job's first
    // value is painted.
    if (total <= 0) {
        ProgressBar->hide();
        m_shownPercent = -1;
        return;
    }
    // Long work runs on this thread: the bar is painted at once, at most once a percent.
    const int percent = int(qint64(position) * 100 / total);
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(percent);
    if (!ProgressBar->isVisible())
        ProgressBar->show();
    ProgressBar->repaint();
}

void TCDLibraryForm::ShowMessage(const std::string& text, const std::string& caption) {
    TCDLibraryView::ShowMessage(text, caption);
    // When MessageHook is set, it takes the place of the message box.
    if (MessageHook) {
        MessageHook(text, caption);
        return;
    }
    const QString title = QString::fromStdString(caption);
    // Any caption other than "Information" or "Warning", such as "Error" from Run, gives a
    // critical box.
    if (caption == "Information")
        QMessageBox::information(this, title, TextToQString(text));
    else if (caption == "Warning")
        QMessageBox::warning(this, title, TextToQString(text));
    else
        QMessageBox::critical(this, title, TextToQString(text));
}

bool TCDLibraryForm::AskYesNo(const std::string& text) {
    // With MessageHook set, its return value is the answer. Otherwise No is the default button.
    if (MessageHook)
        return MessageHook(text, "Confirm");
    return QMessageBox::question(this, "Confirm", TextToQString(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::string TCDLibraryForm::ChooseImportFile(const std::string& folder) {
    // ChooseFileHook replaces the dialog with a tag saying what is chosen. A cancelled dialog
    // gives an empty string.
    if (ChooseFileHook)
        return ChooseFileHook("import");
    QFileDialog dialog(this, "Import from...", QString::fromStdString(folder));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix("ini");
    dialog.setNameFilters({"INI files (*.ini *.INI)", "All files (*)"});
    dialog.selectFile("cdplayer.ini");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QStringToText(dialog.selectedFiles().first());
}

std::string TCDLibraryForm::ChooseExportFile(const std::string& extension,
                                             const std::string& defaultName) {
    if (ChooseFileHook)
        return ChooseFileHook("export " + defaultName);
    // Starts in the home folder. Example: extension "txt" gives the filter "txt files (*.txt)" and
    // the default suffix "txt".
    QFileDialog dialog(this, "Export to...", QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.setNameFilters(
        {QString("%1 files (*.%1)").arg(QString::fromStdString(extension)), "All files (*)"});
    dialog.selectFile(QString::fromStdString(defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QStringToText(dialog.selectedFiles().first());
}

std::string TCDLibraryForm::ChooseXmcdExportFile(const std::string& extension,
                                                 const std::string& defaultName,
                                                 TXmcdCharset& charset) {
    if (ChooseFileHook)
        return ChooseFileHook("export " + defaultName);
    // The character set is chosen with the file type.
    QFileDialog dialog(this, "Export to...", QDir::homePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    QStringList filters;
    // There is one filter per character set, in the order of XmcdCharsets.
    for (const TXmcdCharset each : XmcdCharsets)
        filters << QString("%1 files, %2 (*.%1)")
                       .arg(QString::fromStdString(extension), XmcdCharsetName(each));
    dialog.setNameFilters(filters);
    dialog.selectFile(QString::fromStdString(defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // The chosen filter's position picks the character set from XmcdCharsets; for example, the
    // second filter gives XmcdCharsets[1]. A filter not in the list gives Utf8.
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    charset = chosen >= 0 ? XmcdCharsets[chosen] : TXmcdCharset::Utf8;
    return QStringToText(dialog.selectedFiles().first());
}

std::string TCDLibraryForm::ChooseFolder() {
    if (ChooseFileHook)
        return ChooseFileHook("folder");
    // A cancelled dialog gives an empty string.
    return QStringToText(QFileDialog::getExistingDirectory(
        this, "Browse for Folder", QDir::homePath(), QFileDialog::ShowDirsOnly));
}

bool TCDLibraryForm::EditAlbum(TAlbumEntry& album) {
    // Returns what EditAlbumData returns for album.
    return EditAlbumData(this, album);
}

bool TCDLibraryForm::RunSearch(std::vector<std::int32_t>& results) {
    // Passes results to RunSearchForm and returns its result.
    return RunSearchForm(this, results);
}

int TCDLibraryForm::ChooseCloseMatch(const TStringList& matches) {
    // Returns what the global ChooseCloseMatch returns for matches.
    return ::ChooseCloseMatch(matches, this);
}

void TCDLibraryForm::OpenDocument(const std::string& path) {
    // The base call comes first. With ChooseFileHook set, no document is opened. If opening fails,
    // the problem notice names the path so it can be opened by hand.
    TCDLibraryView::OpenDocument(path);
    if (!ChooseFileHook)
        ::OpenDocument(path, [path] {
            ReportProblem("No web browser could be started for the HTML catalogue. It is " + path);
        });
}

void TCDLibraryForm::CurrentAlbumStored() {
    // After the base call, runs the OnCurrentAlbumStored callback if one is set.
    TCDLibraryView::CurrentAlbumStored();
    if (OnCurrentAlbumStored)
        OnCurrentAlbumStored();
}

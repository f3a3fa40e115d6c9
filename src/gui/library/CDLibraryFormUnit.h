// "CD Library": the album library as a tree grouped by artist or genre, with its entry, import,
// export and search menus, and the "Batch Container" of albums for batch CDDB jobs, shown when
// the window is zoomed out. A thin view of TCDLibrary.
#pragma once

#include "library/CDLibrary.h"

#include <QAbstractItemModel>
#include <QDialog>

#include <functional>
#include <memory>
#include <utility>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;
class QTreeWidget;

// The tree of the library window over the engine's tree: headings carry HeadingMark, albums
// their key (Qt::UserRole). Rows are read from the engine as they are shown, so that a tree
// of any size costs nothing to hand over.
class TLibraryTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TLibraryTreeModel(const TCDLibrary& library, QObject* parent = nullptr);
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // The heading and album (-1 for a heading) of an index; heading -1 for none.
    static void NodeOf(const QModelIndex& index, int& heading, int& album);
    QModelIndex IndexOf(int heading, int album) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // What a dragged tree node carries: its heading and album.
    static constexpr const char* MimeType = "application/x-tunora-library-node";

private:
    const TCDLibrary& m_library;
};

// The drop rules: the batch container takes nodes of the tree only, the window takes items of
// the batch container only.
enum class TLibraryDropTarget { BatchContainer, Window };
bool LibraryAcceptsDrop(TLibraryDropTarget target, const QObject* source, const QObject* tree,
                        const QObject* batchList);

class TCDLibraryForm : public QDialog, public TCDLibraryView {
    Q_OBJECT
public:
    // Works on the program's library (AlbumDB, Bands, MusicCategories, RegSettings,
    // CurrentAlbum).
    explicit TCDLibraryForm(QWidget* parent = nullptr);
    ~TCDLibraryForm() override;

    TCDLibrary& Engine() { return *m_library; }
    TLibraryTreeModel& TreeModel() { return *m_model; }

    // Called when an album of the player's disc was stored (the main window shows it again).
    std::function<void()> OnCurrentAlbumStored;
    // Tests answer the dialogs instead of a user: the file and folder choosers and the
    // message boxes (return the answer of a Yes/No question).
    std::function<std::string(const std::string& what)> ChooseFileHook;
    std::function<bool(const std::string& text, const std::string& caption)> MessageHook;

    // The window's commands.
    void ZoomInOutClick();
    void RestoreGeometry();
    void SaveGeometry();
    bool Zoomed() const { return m_zoomed; }
    // The batch container's selected items dropped on the window.
    void RemoveSelectedBatchItems();
    // A tree node dropped on the batch container.
    void DropOnBatchContainer(const QModelIndex& node);
    void SelectNode(int heading, int album);
    void UpdateSelectionState();
    void UpdateBatchButtons();

    QTreeView* CDLibraryTreeView = nullptr;
    QTreeWidget* BatchContainerListView = nullptr;
    QWidget* BatchPanel = nullptr; // the batch list and its buttons, shown when zoomed
    QLabel *EntriesCountLanel = nullptr, *StatusLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton *EditEntryBitBtn = nullptr, *ImportBitBtn = nullptr, *ExportBitBtn = nullptr,
                *SearchBitBtn = nullptr;
    QRadioButton *SortByArtistRadioButton = nullptr, *SortByGenreRadioButton = nullptr;
    QPushButton *BQueryBitBtn = nullptr, *BSubmitBitBtn = nullptr, *ZoomInOutBitBtn = nullptr,
                *DoneBitBtn = nullptr, *HelpBitBtn = nullptr;
    QMenu *EntryPopupMenu = nullptr, *ImportPopupMenu = nullptr, *ExportPopupMenu = nullptr,
          *SearchPopupMenu = nullptr;
    QAction *EditEntryItem = nullptr, *DeleteEntryItem = nullptr;
    QAction *ImportSEItem = nullptr, *ImportSEIniItem = nullptr, *ImportSEQueryItem = nullptr,
            *ImportBCItem = nullptr, *ImportBCQueryItem = nullptr;
    QAction *ExportSEItem = nullptr, *ExportBCItem = nullptr, *ExportAEItem = nullptr;
    QAction *ExportSESubmitItem = nullptr, *ExportSEHtmlItem = nullptr,
            *ExportBCSubmitItem = nullptr, *ExportBCLocalCddbItem = nullptr,
            *ExportAEHtmlItem = nullptr, *ExportAELocalCddbItem = nullptr,
            *ToBatchContainerItem = nullptr;
    // The per-kind export items of each group, by ExportKind.
    QAction* ExportSEKindItems[5] = {};
    QAction* ExportBCKindItems[5] = {};
    QAction* ExportAEKindItems[5] = {};
    QAction *RefreshViewItem = nullptr, *SearchItem = nullptr, *ShowAllItem = nullptr;

    // ---- the view
    void TreeClearing() override;
    void TreeChanged(int count) override;
    void NodeChanged(int heading, int album) override;
    void BatchChanged() override;
    void SetStatus(const std::string& text) override;
    void SetBusyCursor(bool busy) override;
    void ShowProgress(int position, int total) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text) override;
    std::string ChooseImportFile(const std::string& folder) override;
    std::string ChooseExportFile(const std::string& extension,
                                 const std::string& defaultName) override;
    std::string ChooseXmcdExportFile(const std::string& extension, const std::string& defaultName,
                                     TXmcdCharset& charset) override;
    std::string ChooseFolder() override;
    bool EditAlbum(TAlbumEntry& album) override;
    bool RunSearch(std::vector<std::int32_t>& results) override;
    int ChooseCloseMatch(const TStringList& matches) override;
    void OpenDocument(const std::string& path) override;
    void CurrentAlbumStored() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    // Runs a command; a failure is shown in an error box.
    void Run(const std::function<void()>& command);
    void PopupBelow(QMenu* menu, QPushButton* button);
    void SortClicked(bool byGenre);
    void TreeSelectionChanged();
    void LibraryReloaded(bool opened);

    std::unique_ptr<TCDLibrary> m_library;
    std::unique_ptr<TLibraryTreeModel> m_model;
    bool m_zoomed = false;
    std::pair<int, int> m_zoomWidths; // the width before and after the last zoom in
    bool m_settingSort = false;
    bool m_cursorSet = false;
    bool m_closed = false;
    int m_shownPercent = -1;
};

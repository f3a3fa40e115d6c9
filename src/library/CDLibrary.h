// The CD library window's behaviour: the library as a tree grouped by artist or genre, the
// batch container of albums for batch CDDB jobs, editing, deleting, searching, the imports and
// exports of the selected entry, the batch container and all entries, and the single and batch
// CDDB jobs the window starts. The window (TCDLibraryForm) is a thin view (TCDLibraryView);
// tests drive this class without one.
//
// The tree reads only the key, title, artist and genre of each album (TAlbumDB::ReadHeaders),
// never whole albums, so that building it stays fast on libraries of any size.
#pragma once

#include "library/Exports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAlbumDB;
class TAlbumEntry;
class TBands;
class TMusicCategories;
class TRegSettings;

// Set when the library window stored an album it changed; cleared when the window is shown.
// The main window reads it when the library window has closed.
extern bool LibraryChanged;

// Whether "Batch &Submit" and the "Submit to C&DDB" items are offered.
inline constexpr bool BatchSubmissionEnabled = true;

// The mark a heading node carries as its data; album nodes carry the album key.
inline constexpr int HeadingMark = 1;

// What the library shows and asks. The base class keeps what it is told and answers from its
// fields, so that tests can drive the engine without a window.
class TCDLibraryView {
public:
    virtual ~TCDLibraryView() = default;
    // The tree is about to be rebuilt: it is empty until TreeChanged.
    virtual void TreeClearing() {}
    // The tree was rebuilt (the selection is gone); the count label shows count.
    virtual void TreeChanged(int count) {
        ++TreeBuilds;
        Count = count;
    }
    // The text of one album node changed; the heading's albums were sorted again and the node
    // is now at index album.
    virtual void NodeChanged(int heading, int album) {
        (void)heading;
        (void)album;
    }
    virtual void BatchChanged() {}
    virtual void SetStatus(const std::string& text) { Status = text; }
    virtual void SetBusyCursor(bool busy) { BusyCursor = busy; }
    // Long work: position of total done; total 0 ends it.
    virtual void ShowProgress(int position, int total) {
        (void)position;
        (void)total;
    }
    // A message box; caption "Information", "Warning" or "Error" chooses the icon too.
    virtual void ShowMessage(const std::string& text, const std::string& caption) {
        Messages.push_back(caption + ": " + text);
    }
    // A Yes/No question titled "Confirm"; true for Yes.
    virtual bool AskYesNo(const std::string& text) {
        Questions.push_back(text);
        return Answer;
    }
    // The import file dialog ("Import from...", "cdplayer.ini", the file must exist), starting
    // in folder; empty when cancelled.
    virtual std::string ChooseImportFile(const std::string& folder) {
        ImportFolder = folder;
        return ImportFile;
    }
    // The export save dialog ("Export to...") with the kind's extension and default name;
    // empty when cancelled.
    virtual std::string ChooseExportFile(const std::string& extension,
                                         const std::string& defaultName) {
        ExportDefaults.push_back(defaultName + " (" + extension + ")");
        return ExportFile;
    }
    // The save dialog of the "CDDB raw data" export: as ChooseExportFile, with the character
    // sets (XmcdCharsets) offered as its file types; charset gets the one chosen.
    virtual std::string ChooseXmcdExportFile(const std::string& extension,
                                             const std::string& defaultName,
                                             TXmcdCharset& charset) {
        charset = ExportCharset;
        return ChooseExportFile(extension, defaultName);
    }
    // The folder chooser; empty when cancelled.
    virtual std::string ChooseFolder() { return Folder; }
    // The disc editor on album; true after "&Save".
    virtual bool EditAlbum(TAlbumEntry& album) { return Edit ? Edit(album) : false; }
    // The search dialog; true after "&Search" with the matching keys in results.
    virtual bool RunSearch(std::vector<std::int32_t>& results) {
        if (!Search)
            return false;
        results = *Search;
        return true;
    }
    // A CDDB job's close matches; the chosen index, -1 for none.
    virtual int ChooseCloseMatch(const TStringList& matches) {
        (void)matches;
        return -1;
    }
    // Opens a document (the HTML catalogue) with the desktop's program for it.
    virtual void OpenDocument(const std::string& path) { Opened.push_back(path); }
    // The album of the disc in the drive was stored: the main window shows it again.
    virtual void CurrentAlbumStored() { ++CurrentStored; }

    int TreeBuilds = 0;
    int Count = 0;
    std::string Status;
    bool BusyCursor = false;
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    bool Answer = false;
    std::string ImportFolder, ImportFile;
    std::vector<std::string> ExportDefaults;
    std::string ExportFile;
    TXmcdCharset ExportCharset = TXmcdCharset::Utf8;
    std::string Folder;
    std::function<bool(TAlbumEntry&)> Edit;
    std::unique_ptr<std::vector<std::int32_t>> Search;
    std::vector<std::string> Opened;
    int CurrentStored = 0;
};

class TCDLibrary {
public:
    // Works on db with the program's artists and genres lists and settings; currentAlbum gives
    // the album of the disc in the drive (none when it returns nullptr).
    TCDLibrary(TAlbumDB& db, TBands& bands, TMusicCategories& genres, TRegSettings& settings,
               TCDLibraryView& view, std::function<TAlbumEntry*()> currentAlbum);
    // Ends a job this library started (see Close).
    ~TCDLibrary();
    TCDLibrary(const TCDLibrary&) = delete;
    TCDLibrary& operator=(const TCDLibrary&) = delete;

    // ---- showing
    // The window is shown: every album, the tree rebuilt, an empty batch container.
    void Show();
    // The window closes: a running CDDB job is cancelled (one of this library's is waited for,
    // and its end runs), then the working albums are dropped without saving.
    void Close();
    // The library was opened again from its files: every album shown again.
    void LibraryReloaded(bool opened);

    // ---- the tree
    void RefreshLibraryTree();
    const TLibraryTree& Tree() const { return m_tree; }
    const std::vector<std::int32_t>& ShownAlbums() const { return m_shown; }
    bool SortByGenre() const;
    // "Artist" (false) or "Genre" (true) became checked: stored in "SortLibraryBy", rebuilt.
    void SetSortByGenre(bool byGenre);
    // "&Refresh View", "Show &All", "&Search".
    void RefreshView();
    void ShowAll();
    void Search();

    // The selected node: heading index and album index within it (-1: the heading itself);
    // heading -1: nothing.
    void Select(int heading, int album);
    int SelectedHeading() const { return m_selHeading; }
    int SelectedIndex() const { return m_selAlbum; }
    // An album node is selected: the entry commands are enabled.
    bool EntrySelected() const;
    // The selected album: the player's own album when it is that one, else loaded from the
    // library and owned by the holder; none without an album node or when it is gone.
    struct TAlbumHold {
        TAlbumEntry* Album = nullptr;
        std::unique_ptr<TAlbumEntry> Owned;
        explicit operator bool() const { return Album != nullptr; }
    };
    TAlbumHold SelectedAlbum();

    // ---- entries
    void EditEntry();
    void DeleteEntry();
    // The album of the batch container item at index, in the disc editor.
    void EditBatchItem(int index);
    // "&Cdplayer.ini format" of the selected entry.
    void ImportCdPlayerIni();

    // ---- the batch container, sorted by name
    struct TBatchItem {
        std::string Name;   // "CD Name"
        std::string Serial; // "Disc Serial": the album key in decimal
    };
    const std::vector<TBatchItem>& BatchItems() const { return m_batch; }
    // A tree node dropped on the container: an album node adds its album, a heading each of
    // its albums; keys already present are skipped.
    void DropTreeNode(int heading, int album);
    // Container items dropped on the window: they are removed.
    void RemoveBatchItems(std::vector<int> indices);
    // "To &Batch Container": every album of the tree.
    void AllToBatch();
    void ClearBatch();
    bool BatchQueryEnabled() const { return !m_batch.empty(); }
    bool BatchSubmitEnabled() const { return !m_batch.empty() && BatchSubmissionEnabled; }

    // ---- exports (kinds of ExportKind)
    void ExportSelected(int kind);
    void ExportSelectedHtml();
    void ExportBatch(int kind);
    void ExportAll(int kind);
    // "Cata&logues": the HTML site of the tree, and the local CDDB of all entries or of the
    // batch container.
    void ExportHtmlCatalogue();
    void ExportLocalCddb(bool batch);

    // ---- CDDB jobs
    void QuerySelected();
    void SubmitSelected();
    void BatchQuery();
    void BatchSubmit();
    // A double click on the status line: the running job is asked to stop. False when none
    // runs.
    bool CancelJob();
    // Whether a job this library started is running.
    bool OwnJobRunning() const;

private:
    class TBusyCursor;
    TExportContext Context() const;
    // Loads albums by key in turn for the exports: the player's album is used as it is, keys
    // the library does not hold are skipped.
    TAlbumSource Source(const std::vector<std::int32_t>& ids);
    // Asks for the file and writes the albums of ids into it in the given kind.
    void ExportAlbums(int kind, const std::vector<std::int32_t>& ids);
    // A Windows-1252 export that could not hold every character says how many became "?".
    void ReportLostCharacters(std::size_t lost);
    // The file of an export of kind (empty when cancelled), and the character set chosen
    // with it where the kind offers one.
    std::string ChooseExportFile(int kind, TExportContext& context);
    std::vector<std::int32_t> TreeIDs() const;
    std::vector<std::int32_t> BatchIDs() const;
    std::shared_ptr<const TAlbumEntry> Load(std::int32_t id);
    bool Refuse(); // a job runs: says so, true
    void Store(TAlbumEntry& album);
    // A stored album's new title in the tree and the container.
    void Retitle(std::int32_t id, const std::string& title);
    void AddToBatch(const std::vector<const TLibraryNode*>& nodes);
    // Puts the container's albums into the library's working albums; false when none is left.
    bool CacheBatch(bool skipUseless);

    TAlbumDB& m_db;
    TBands& m_bands;
    TMusicCategories& m_genres;
    TRegSettings& m_settings;
    TCDLibraryView& m_view;
    std::function<TAlbumEntry*()> m_currentAlbum;
    std::vector<std::int32_t> m_shown;
    TLibraryTree m_tree;
    int m_selHeading = -1, m_selAlbum = -1;
    std::vector<TBatchItem> m_batch;
    // Points at this library while it lives; a job's end routine holds a copy, so that an end
    // that comes after the library has gone touches nothing of it.
    std::function<void(const std::string&)> StatusShower() const;
    std::function<int(const TStringList&)> CloseMatchChooser() const;

    std::shared_ptr<TCDLibrary*> m_self;
};

// The key a "Disc Serial" text stands for: its decimal number, 0 when it is not one.
std::int32_t SerialKey(const std::string& serial);

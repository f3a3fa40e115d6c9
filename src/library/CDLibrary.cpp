// The library window's behaviour; see CDLibrary.h.
//
// Sections:
//   showing              showing and closing the window, the library reloaded
//   the tree             the albums grouped by artist or genre, searching, the selection
//   entries              editing, retitling, deleting and importing entries
//   the batch container  albums collected for the batch jobs and exports
//   exports              exports of the selection, the batch or the whole library, the HTML
//                        catalogue and the local CDDB
//   CDDB jobs            querying and submitting one album or the batch, and cancelling
#include "library/CDLibrary.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/CDDBBatchQuery.h"
#include "cddb/CDDBQueryThread.h"
#include "cddb/CDDBSubmit.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "library/ExportFile.h"
#include "platform/Paths.h"
#include "platform/Thread.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unistd.h>

#include <sys/stat.h>

// Cleared by Show and set by Store, DeleteEntry and the batch query's end routine, which sets it
// whether or not the batch succeeded.
bool LibraryChanged = false;

namespace {

// Refuse shows this whenever any CDDB job runs (TunoraDataModule.Busy), not only one this library
// started.
constexpr const char* BusyText = "Already querying/submitting";
// How long closing waits for a cancelled job of the window to end.
constexpr int CloseWaitMs = 30000;

// The order of the tree and the container: by text ignoring letter case, then byte order.
bool TextBefore(const std::string& a, const std::string& b) {
    // Upper-cased copies decide first, so "abba" and "ABBA" sort together; only when they match
    // does plain byte order break the tie, giving texts that differ only in case a fixed order.
    const std::string ua = UpperCase(a), ub = UpperCase(b);
    return ua != ub ? ua < ub : a < b;
}

// The save dialog's file extension and suggested file name for one export kind.
struct TExportDefaults {
    const char* Extension;
    const char* Name;
};

// Any kind not named here falls back to the csv extension and name.
TExportDefaults DefaultsOf(int kind) {
    switch (kind) {
    case ExportKind::PlainText:
        return {"txt", "export.txt"};
    case ExportKind::CdPlayerIni:
        return {"ini", "export.ini"};
    case ExportKind::Xmcd:
        return {"cdd", "export.cdd"};
    case ExportKind::AudioFile:
        return {"aic", "export.aic"};
    default:
        return {"csv", "export.csv"};
    }
}

// A folder the export can work in: it exists and can be entered.
bool UsableFolder(const std::string& folder) {
    // An empty text is refused before stat. The path must be a directory that passes access for
    // write and search (X_OK), so a missing, plain-file or read-only folder is refused alike.
    struct stat info {};
    return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(folder.c_str(), X_OK | W_OK) == 0;
}

} // namespace

// Only a text that from_chars reads to its last character counts: "123" gives 123 and "-5" gives
// -5, while "12a", " 12", "+12", "" and a number past the int32 range give 0.
std::int32_t SerialKey(const std::string& serial) {
    std::int32_t value = 0;
    const char* end = serial.data() + serial.size();
    const auto [ptr, error] = std::from_chars(serial.data(), end, value);
    return error == std::errc() && ptr == end && !serial.empty() ? value : 0;
}

// Shows the busy cursor for the life of a scope and turns it off on every exit, an exception
// included, which RefreshLibraryTree relies on when it rethrows. Copying is deleted so the cursor
// is reset exactly once.
class TCDLibrary::TBusyCursor {
public:
    explicit TBusyCursor(TCDLibraryView& view) : m_view(view) { m_view.SetBusyCursor(true); }
    ~TBusyCursor() { m_view.SetBusyCursor(false); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    TCDLibraryView& m_view;
};

// m_self is a shared pointer to this library; job end routines copy it, and the destructor nulls
// it.
TCDLibrary::TCDLibrary(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                       TRegSettings& settings, TCDLibraryView& view,
                       std::function<TAlbumEntry*()> currentAlbum)
    : m_db(db), m_bands(bands), m_genres(genres), m_settings(settings), m_view(view),
      m_currentAlbum(std::move(currentAlbum)), m_self(std::make_shared<TCDLibrary*>(this)) {}

// Close cancels and waits up to CloseWaitMs for this library's own job. Nulling m_self afterwards
// makes any end routine that still runs find no library.
TCDLibrary::~TCDLibrary() {
    if (OwnJobRunning())
        Close();
    *m_self = nullptr;
}

// ---- showing

void TCDLibrary::Show() {
    // Reset first, so only changes made during this showing are reported to the main window.
    LibraryChanged = false;
    // What other programs changed meanwhile is shown too.
    if (m_db.Opened())
        m_db.Refresh();
    ShowAll();
    ClearBatch();
    m_view.SetStatus("");
}

// CancelJob stops whichever job runs, possibly another window's, but only a job of this library is
// waited for. If the wait ends with the job still running, ClearCached is skipped.
void TCDLibrary::Close() {
    CancelJob();
    if (OwnJobRunning() && !PumpUntil([this] { return !OwnJobRunning(); }, CloseWaitMs))
        return; // the job still uses the working albums; its end drops them
    m_db.ClearCached(false);
}

// Without an open library the tree is emptied here instead of through RefreshLibraryTree, and the
// count label shows 0.
void TCDLibrary::LibraryReloaded(bool opened) {
    if (!opened || !m_db.Opened()) {
        m_view.TreeClearing();
        m_shown.clear();
        m_tree.clear();
        // Selection indices point into m_tree, so they cannot outlive its clearing.
        m_selHeading = m_selAlbum = -1;
        m_view.TreeChanged(0);
        return;
    }
    ShowAll();
}

// ---- the tree

bool TCDLibrary::SortByGenre() const {
    // Any non-zero stored value means grouping by genre.
    return m_settings.Read(Setting::SortLibraryBy) != 0;
}

void TCDLibrary::SetSortByGenre(bool byGenre) {
    m_settings.Write(Setting::SortLibraryBy, byGenre ? 1 : 0);
    RefreshLibraryTree();
}

// Only the keys in m_shown are read, so after a search the tree holds just the matches. The
// selection is reset because every index into the old tree is stale.
void TCDLibrary::RefreshLibraryTree() {
    TBusyCursor busy(m_view);
    m_view.TreeClearing();
    m_tree.clear();
    m_selHeading = m_selAlbum = -1;
    try {
        if (m_db.Opened()) {
            const auto headers =
                m_db.ReadHeaders(m_shown, [this](TAlbumDB&, int position, int total) {
                    m_view.ShowProgress(position, total);
                });
            // A plain context without the export settings that Context() reads is used here; its
            // names are indexed before the tree is grouped.
            TExportContext context(m_bands, m_genres);
            context.IndexNames();
            m_tree = BuildLibraryTree(headers, SortByGenre(), context);
        }
    } catch (...) {
        // An album that cannot be read leaves an empty tree, and the view whole.
        m_view.ShowProgress(0, 0);
        m_view.TreeChanged(m_db.AlbumCount());
        throw;
    }
    m_view.ShowProgress(0, 0);
    // A closed library shows a count of 0.
    m_view.TreeChanged(m_db.Opened() ? m_db.AlbumCount() : 0);
}

// m_shown is kept, so search results stay filtered; ShowAll widens the view again.
void TCDLibrary::RefreshView() {
    RefreshLibraryTree();
}

// The order of m_shown follows the index entries 0 to AlbumCount() - 1.
void TCDLibrary::ShowAll() {
    m_shown.clear();
    if (m_db.Opened()) {
        m_shown.reserve(std::size_t(m_db.AlbumCount()));
        for (int i = 0; i < m_db.AlbumCount(); ++i)
            m_shown.push_back(m_db.IndexEntry(i).ID);
    }
    RefreshLibraryTree();
}

// A cancelled dialog or an empty result leaves m_shown and the tree as they were.
void TCDLibrary::Search() {
    std::vector<std::int32_t> results;
    if (!m_view.RunSearch(results))
        return;
    if (results.empty()) {
        m_view.ShowMessage("No matching albums found", "Information");
        return;
    }
    m_shown = std::move(results);
    RefreshLibraryTree();
}

// An out-of-range heading clears the selection; an out-of-range album selects the heading alone.
// For example, heading 2 with 3 albums and album 5 gives m_selAlbum -1.
void TCDLibrary::Select(int heading, int album) {
    if (heading < 0 || heading >= int(m_tree.size())) {
        m_selHeading = m_selAlbum = -1;
        return;
    }
    m_selHeading = heading;
    const int count = int(m_tree[std::size_t(heading)].Albums.size());
    m_selAlbum = album >= 0 && album < count ? album : -1;
}

bool TCDLibrary::EntrySelected() const {
    return m_selHeading >= 0 && m_selAlbum >= 0;
}

// For the player's album, the aliasing constructor with an empty owner neither owns nor frees it.
// Any other album is owned by the returned pointer, which is null when TryGetAlbum finds nothing.
std::shared_ptr<const TAlbumEntry> TCDLibrary::Load(std::int32_t id) {
    TAlbumEntry* current = m_currentAlbum ? m_currentAlbum() : nullptr;
    if (current && current->ID == id)
        return std::shared_ptr<const TAlbumEntry>(std::shared_ptr<void>(), current);
    return std::shared_ptr<const TAlbumEntry>(m_db.TryGetAlbum(id));
}

// The player's album is preferred, so an edit changes the very object the main window shows rather
// than a separate copy.
TCDLibrary::TAlbumHold TCDLibrary::SelectedAlbum() {
    TAlbumHold hold;
    if (!EntrySelected() || !m_db.Opened())
        return hold;
    const std::int32_t id = m_tree[std::size_t(m_selHeading)].Albums[std::size_t(m_selAlbum)].ID;
    TAlbumEntry* current = m_currentAlbum ? m_currentAlbum() : nullptr;
    if (current && current->ID == id) {
        hold.Album = current;
        return hold;
    }
    hold.Owned = m_db.TryGetAlbum(id);
    hold.Album = hold.Owned.get();
    return hold;
}

// ---- entries

bool TCDLibrary::Refuse() {
    if (!TunoraDataModule.Busy)
        return false;
    m_view.SetStatus(BusyText);
    return true;
}

// StoredID decides whether the entry is updated or added as new. When the stored album is the
// player's, the main window is told so it can show it again.
void TCDLibrary::Store(TAlbumEntry& album) {
    album.SetModified();
    if (m_db.AlbumExists(album.StoredID))
        m_db.UpdateAlbum(album);
    else
        m_db.AddAlbum(album);
    // Committed to the update file already: the library is merged only when that is due.
    m_db.MaintainIfDue();
    LibraryChanged = true;
    TAlbumEntry* current = m_currentAlbum ? m_currentAlbum() : nullptr;
    if (current && current->ID == album.ID)
        m_view.CurrentAlbumStored();
}

// Every heading is searched, and break leaves only the inner loop, so an album under several
// headings is retitled in each.
void TCDLibrary::Retitle(std::int32_t id, const std::string& title) {
    for (int h = 0; h < int(m_tree.size()); ++h) {
        auto& albums = m_tree[std::size_t(h)].Albums;
        for (std::size_t a = 0; a < albums.size(); ++a) {
            if (albums[a].ID != id || albums[a].Text == title)
                continue;
            // A node whose text changes takes its place among its sorted siblings again.
            TLibraryNode node = albums[a];
            node.Text = title;
            albums.erase(albums.begin() + std::ptrdiff_t(a));
            // upper_bound puts the node after siblings of equal text.
            const auto at = std::upper_bound(albums.begin(), albums.end(), node,
                                             [](const TLibraryNode& x, const TLibraryNode& y) {
                                                 return TextBefore(x.Text, y.Text);
                                             });
            const int index = int(at - albums.begin());
            albums.insert(at, node);
            // The selection follows its node. Example: [A,B,C,D] with A retitled "Cz" becomes
            // [B,C,Cz,D] with index 2; a selected B moves from 1 to 0, D stays at 3. Retitling D
            // to "Ab" gives [A,Ab,B,C], and a selected B moves from 1 to 2.
            if (m_selHeading == h && m_selAlbum == int(a))
                m_selAlbum = index;
            else if (m_selHeading == h && m_selAlbum >= 0)
                m_selAlbum = m_selAlbum > int(a) && m_selAlbum <= index   ? m_selAlbum - 1
                             : m_selAlbum < int(a) && m_selAlbum >= index ? m_selAlbum + 1
                                                                          : m_selAlbum;
            m_view.NodeChanged(h, index);
            break;
        }
    }
    // The container is keyed by the decimal text of the key, and every item with it is renamed.
    // The stable sort keeps equal names in their previous order.
    const std::string serial = std::to_string(id);
    bool changed = false;
    for (auto& item : m_batch)
        if (item.Serial == serial && item.Name != title) {
            item.Name = title;
            changed = true;
        }
    if (changed) {
        std::stable_sort(
            m_batch.begin(), m_batch.end(),
            [](const TBatchItem& a, const TBatchItem& b) { return TextBefore(a.Name, b.Name); });
        m_view.BatchChanged();
    }
}

// The tree and container are updated in place by Retitle rather than rebuilt, so the selection
// survives an edit.
void TCDLibrary::EditEntry() {
    if (Refuse())
        return;
    TAlbumHold hold = SelectedAlbum();
    if (!hold || !m_view.EditAlbum(*hold.Album))
        return;
    const std::int32_t id = hold.Album->ID;
    const std::string title = hold.Album->Title;
    Store(*hold.Album);
    Retitle(id, title);
}

// A serial that is not a number gives key 0 via SerialKey. As in SelectedAlbum, the player's album
// is edited in place when the key matches.
void TCDLibrary::EditBatchItem(int index) {
    if (index < 0 || index >= int(m_batch.size()) || Refuse() || !m_db.Opened())
        return;
    const std::int32_t id = SerialKey(m_batch[std::size_t(index)].Serial);
    TAlbumHold hold;
    TAlbumEntry* current = m_currentAlbum ? m_currentAlbum() : nullptr;
    if (current && current->ID == id) {
        hold.Album = current;
    } else {
        hold.Owned = m_db.TryGetAlbum(id);
        hold.Album = hold.Owned.get();
    }
    if (!hold || !m_view.EditAlbum(*hold.Album))
        return;
    const std::string title = hold.Album->Title;
    Store(*hold.Album);
    Retitle(id, title);
}

// The player's album cannot be deleted.
void TCDLibrary::DeleteEntry() {
    if (!EntrySelected() || Refuse() || !m_db.Opened())
        return;
    const TLibraryNode& node = m_tree[std::size_t(m_selHeading)].Albums[std::size_t(m_selAlbum)];
    const std::int32_t id = node.ID;
    TAlbumEntry* current = m_currentAlbum ? m_currentAlbum() : nullptr;
    if (current && current->ID == id) {
        m_view.ShowMessage("Cannot delete current album", "Warning");
        return;
    }
    // A deleted album cannot be brought back (short of a backup): ask, naming it.
    if (!m_view.AskYesNo("Delete the album \"" + node.Text +
                         "\" from the library?\r\nIt cannot be brought back."))
        return;
    m_db.DeleteAlbum(id);
    m_db.MaintainIfDue();
    LibraryChanged = true;
    // The key also leaves m_shown, so a filtered view does not keep asking for it. The rebuild
    // clears the selection.
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), id), m_shown.end());
    RefreshLibraryTree();
}

// The question is asked before the file dialog, and the album is fetched only after both have been
// answered.
void TCDLibrary::ImportCdPlayerIni() {
    if (!EntrySelected() || Refuse())
        return;
    if (!m_view.AskYesNo("You are about to import album data.\r\nExisting data will be "
                         "overwritten\r\nDo you want to continue?"))
        return;
    // The CD player's INI file lives in the data folder.
    const std::string file = m_view.ChooseImportFile(ProgramDirectory());
    if (file.empty())
        return;
    TAlbumHold hold = SelectedAlbum();
    if (!hold)
        return;
    // When the file holds no entry for the album, nothing is stored.
    if (!ImportCdPlayerIniEntry(file, hold.Album->ID, *hold.Album, m_bands)) {
        m_view.SetStatus("No entry for this album in " + file);
        return;
    }
    Store(*hold.Album);
    // The whole tree is rebuilt rather than retitled, which clears the selection.
    RefreshLibraryTree();
}

// ---- the batch container

void TCDLibrary::AddToBatch(const std::vector<const TLibraryNode*>& nodes) {
    // Keys already present are found in a set, and the list is sorted once: dropping a heading
    // of thousands of albums stays quick.
    std::set<std::string> present;
    // insert().second is false for a key already present, including one repeated within nodes. For
    // example, dropping a heading whose album 7 is already in the container adds only the others.
    for (const auto& item : m_batch)
        present.insert(item.Serial);
    for (const TLibraryNode* node : nodes)
        if (present.insert(std::to_string(node->ID)).second)
            m_batch.push_back({node->Text, std::to_string(node->ID)});
    std::stable_sort(m_batch.begin(), m_batch.end(), [](const TBatchItem& a, const TBatchItem& b) {
        return TextBefore(a.Name, b.Name);
    });
    m_view.BatchChanged();
}

// Any negative album index means the whole heading; an album index past its end adds nothing.
void TCDLibrary::DropTreeNode(int heading, int album) {
    if (heading < 0 || heading >= int(m_tree.size()))
        return;
    const auto& albums = m_tree[std::size_t(heading)].Albums;
    std::vector<const TLibraryNode*> nodes;
    if (album >= 0) {
        if (album >= int(albums.size()))
            return;
        nodes.push_back(&albums[std::size_t(album)]);
    } else {
        for (const auto& node : albums)
            nodes.push_back(&node);
    }
    AddToBatch(nodes);
}

// Sorting and removing duplicates lets the erasures run from the highest index down, so earlier
// indices stay valid. For example, [1,3,1] becomes [1,3], and item 3 is erased before item 1;
// out-of-range indices are skipped.
void TCDLibrary::RemoveBatchItems(std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (auto it = indices.rbegin(); it != indices.rend(); ++it)
        if (*it >= 0 && *it < int(m_batch.size()))
            m_batch.erase(m_batch.begin() + *it);
    m_view.BatchChanged();
}

// This covers only what the tree shows, so after a search it takes just the matches; the set in
// AddToBatch keeps an album under several headings to one item.
void TCDLibrary::AllToBatch() {
    std::vector<const TLibraryNode*> nodes;
    for (const auto& heading : m_tree)
        for (const auto& node : heading.Albums)
            nodes.push_back(&node);
    AddToBatch(nodes);
}

void TCDLibrary::ClearBatch() {
    m_batch.clear();
    m_view.BatchChanged();
}

// ---- exports

TExportContext TCDLibrary::Context() const {
    // The export settings are read on each call, so a changed setting applies to the next export.
    TExportContext context(m_bands, m_genres);
    ReadExportSettings(m_settings, context);
    return context;
}

std::vector<std::int32_t> TCDLibrary::TreeIDs() const {
    std::vector<std::int32_t> ids;
    for (const auto& heading : m_tree)
        for (const auto& node : heading.Albums)
            ids.push_back(node.ID);
    return ids;
}

// A serial that is not a number contributes key 0.
std::vector<std::int32_t> TCDLibrary::BatchIDs() const {
    std::vector<std::int32_t> ids;
    for (const auto& item : m_batch)
        ids.push_back(SerialKey(item.Serial));
    return ids;
}

// The state sits behind a shared_ptr, so copies of the returned function share one position, and
// it keeps the last album alive until the next call. With ids {5,9,12} and 9 missing, the first
// call returns 5 at progress 1/3, the second passes 2/3 and returns 12 at 3/3, and the third
// returns nullptr. The function captures this, so it must not outlive the library.
TAlbumSource TCDLibrary::Source(const std::vector<std::int32_t>& ids) {
    auto state = std::make_shared<std::pair<std::size_t, std::shared_ptr<const TAlbumEntry>>>();
    return [this, ids, state]() -> const TAlbumEntry* {
        auto& [next, album] = *state;
        album.reset();
        while (next < ids.size()) {
            const std::int32_t id = ids[next++];
            m_view.ShowProgress(int(next), int(ids.size()));
            if ((album = Load(id)))
                return album.get();
        }
        return nullptr;
    };
}

// Only the Xmcd kind also fills context.XmcdCharset from its dialog.
std::string TCDLibrary::ChooseExportFile(int kind, TExportContext& context) {
    const TExportDefaults defaults = DefaultsOf(kind);
    if (kind == ExportKind::Xmcd)
        return m_view.ChooseXmcdExportFile(defaults.Extension, defaults.Name, context.XmcdCharset);
    return m_view.ChooseExportFile(defaults.Extension, defaults.Name);
}

void TCDLibrary::ExportSelected(int kind) {
    TAlbumHold hold = SelectedAlbum();
    if (!hold)
        return;
    TExportContext context = Context();
    const std::string file = ChooseExportFile(kind, context);
    if (file.empty())
        return;
    // ExportEntries counts the characters it could not write into lost; the warning appears only
    // when that count is above zero.
    std::size_t lost = 0;
    ExportEntries(kind, std::vector<const TAlbumEntry*>{hold.Album}, file, context, &lost);
    ReportLostCharacters(lost);
}

void TCDLibrary::ReportLostCharacters(std::size_t lost) {
    if (lost > 0)
        m_view.ShowMessage(LostCharactersMessage(lost), "Warning");
}

void TCDLibrary::ExportSelectedHtml() {
    TAlbumHold hold = SelectedAlbum();
    if (!hold)
        return;
    const std::string file = m_view.ChooseExportFile("htm", "export.htm");
    if (file.empty())
        return;
    SaveLinesToFile(ExportAlbumHtml(*hold.Album, Context()), file);
}

void TCDLibrary::ExportBatch(int kind) {
    if (!m_batch.empty())
        ExportAlbums(kind, BatchIDs());
}

void TCDLibrary::ExportAll(int kind) {
    // TreeIDs follows the tree, so after a search only the shown albums are exported.
    if (m_db.Opened())
        ExportAlbums(kind, TreeIDs());
}

void TCDLibrary::ExportAlbums(int kind, const std::vector<std::int32_t>& ids) {
    TExportContext context = Context();
    const std::string file = ChooseExportFile(kind, context);
    if (file.empty())
        return;
    std::size_t lost = 0;
    {
        TBusyCursor busy(m_view);
        ExportEntries(kind, Source(ids), file, context, &lost);
        m_view.ShowProgress(0, 0);
    }
    ReportLostCharacters(lost);
}

void TCDLibrary::ExportHtmlCatalogue() {
    if (!m_db.Opened())
        return;
    std::string folder = m_view.ChooseFolder();
    if (folder.empty())
        return;
    // A trailing slash is dropped so the join below has one: "/home/x/" gives "/home/x/INDEX.HTM".
    if (folder.back() == '/')
        folder.pop_back();
    TBusyCursor busy(m_view);
    // The progress total is the number of album nodes in the tree, counted once per node.
    const int total = int(TreeIDs().size());
    int done = 0;
    const bool written = ExportLibraryHtml(
        folder, m_tree,
        [&](std::int32_t id) {
            m_view.ShowProgress(++done, total);
            return Load(id);
        },
        {m_bands.Count(), m_db.AlbumCount()}, Context());
    m_view.ShowProgress(0, 0);
    // The site's frame page carries the name the catalogue writes, letter case included.
    if (written)
        m_view.OpenDocument(folder + "/INDEX.HTM");
}

void TCDLibrary::ExportLocalCddb(bool batch) {
    // A cancelled folder dialog yields an empty text, which UsableFolder also refuses.
    if (batch && m_batch.empty())
        return;
    if (!m_db.Opened())
        return;
    const std::string folder = m_view.ChooseFolder();
    if (!UsableFolder(folder))
        return;
    TBusyCursor busy(m_view);
    ::ExportLocalCddb(folder, Source(batch ? BatchIDs() : TreeIDs()), Context());
    m_view.ShowProgress(0, 0);
}

// ---- CDDB jobs

bool TCDLibrary::OwnJobRunning() const {
    return TunoraDataModule.Busy && TunoraDataModule.JobOwner == this;
}

// Only the first running thread in this order is asked to stop. Terminate is not waited for here;
// Close does the waiting.
bool TCDLibrary::CancelJob() {
    for (TThread* job : {TunoraDataModule.QueryThread, TunoraDataModule.SubmitThread,
                         TunoraDataModule.BatchQueryThread, TunoraDataModule.BatchSubmitThread})
        if (job) {
            job->Terminate();
            return true;
        }
    return false;
}

// Status texts and close-match choices of a job reach this window while it lives.
std::function<void(const std::string&)> TCDLibrary::StatusShower() const {
    // The copy of m_self, not this, is captured, so a message arriving after the library is gone
    // is dropped.
    return [self = m_self](const std::string& text) {
        if (*self)
            (*self)->m_view.SetStatus(text);
    };
}

std::function<int(const TStringList&)> TCDLibrary::CloseMatchChooser() const {
    return [self = m_self](const TStringList& matches) {
        return *self ? (*self)->m_view.ChooseCloseMatch(matches) : -1;
    };
}

// The owned album becomes a shared_ptr because the copyable std::function must hold it. On
// failure, or once the library or database is gone, the queried data is dropped with the album.
void TCDLibrary::QuerySelected() {
    if (Refuse())
        return;
    TAlbumHold hold = SelectedAlbum();
    if (!hold)
        return;
    // The job's album lives until the job's end, whatever happens to the library meanwhile.
    std::shared_ptr<TAlbumEntry> owned(std::move(hold.Owned));
    TAlbumEntry* album = hold.Album;
    TQueryStarter starter;
    starter.Owner = this;
    auto self = m_self;
    starter.ShowMessage = StatusShower();
    starter.ChooseCloseMatch = CloseMatchChooser();
    starter.Finished = [self, owned, album](TCDDBQueryThread&, bool succeeded) {
        TCDLibrary* library = *self;
        if (!succeeded || !library || !library->m_db.Opened())
            return;
        library->Store(*album);
        library->RefreshLibraryTree();
    };
    StartCDDBQuery(*album, m_bands, m_genres, ReadQueryConfig(m_settings), starter);
}

void TCDLibrary::SubmitSelected() {
    if (Refuse())
        return;
    TAlbumHold hold = SelectedAlbum();
    if (!hold)
        return;
    // Nothing is started for an album that UselessSubmission rejects.
    if (UselessSubmission(*hold.Album)) {
        m_view.SetStatus("Useless Submission");
        return;
    }
    std::shared_ptr<TAlbumEntry> owned(std::move(hold.Owned));
    TSubmitStarter starter;
    starter.Owner = this;
    starter.ShowMessage = StatusShower();
    // A submission changes nothing; its end only lets the album go.
    starter.Finished = [owned](TCDDBSubmitThread&, bool) {};
    StartCDDBSubmit(*hold.Album, m_bands, m_genres, ReadSubmitConfig(m_settings), starter);
}

// Leftover working albums are dropped first. With skipUseless each album is loaded once to be
// judged and then cached by key. Returns whether anything was cached at all.
bool TCDLibrary::CacheBatch(bool skipUseless) {
    m_db.ClearCached(false);
    for (const std::int32_t id : BatchIDs()) {
        if (skipUseless) {
            // An album nobody described is not worth sending.
            const auto album = m_db.TryGetAlbum(id);
            if (!album || UselessSubmission(*album))
                continue;
        }
        m_db.CacheAlbum(id);
    }
    return m_db.CachedCount() > 0;
}

void TCDLibrary::BatchQuery() {
    if (m_batch.empty() || Refuse() || !m_db.Opened())
        return;
    CacheBatch(false);
    TBatchQueryStarter starter;
    starter.Owner = this;
    auto self = m_self;
    starter.ShowMessage = StatusShower();
    starter.ChooseCloseMatch = CloseMatchChooser();
    TAlbumDB* db = &m_db;
    // The routine captures the database, not the library, so FinishBatchQuery runs even after the
    // window is gone. Only success rebuilds the tree and empties the container.
    starter.Finished = [self, db](TCDDBBatchQueryThread&, bool succeeded) {
        // What the batch filled is kept, a cancelled batch included.
        FinishBatchQuery(*db);
        TCDLibrary* library = *self;
        if (!library)
            return;
        LibraryChanged = true;
        if (succeeded) {
            library->RefreshLibraryTree();
            library->ClearBatch();
        }
    };
    StartBatchCDDBQuery(m_db, m_bands, m_genres, ReadQueryConfig(m_settings), starter);
}

void TCDLibrary::BatchSubmit() {
    // The submission is refused when no album of the container is worth sending.
    if (m_batch.empty() || !BatchSubmissionEnabled || Refuse() || !m_db.Opened())
        return;
    if (!CacheBatch(true)) {
        m_view.SetStatus("Useless Submission");
        return;
    }
    TSubmitStarter starter;
    starter.Owner = this;
    auto self = m_self;
    starter.ShowMessage = StatusShower();
    TAlbumDB* db = &m_db;
    starter.Finished = [self, db](TCDDBSubmitThread&, bool) {
        // Nothing was changed: the working albums just go.
        db->ClearCached(false);
        if (*self)
            (*self)->m_view.SetStatus("");
    };
    StartBatchCDDBSubmit(m_db, m_bands, m_genres, ReadSubmitConfig(m_settings), starter);
}

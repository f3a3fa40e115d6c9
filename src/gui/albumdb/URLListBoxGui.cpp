/*
 * A list widget of link lines. Each item shows the line's description beside the shared link icon,
 * keeps the full line under LinkRole and shows the address as its tooltip. A drag is accepted only
 * if its data has a link-file name or an address with a scheme. On drop, LinksOfMimeData turns the
 * data into lines, which go to onURLsDropped or, without a handler, are appended.
 */
#include "gui/albumdb/URLListBoxGui.h"

#include "albumdb/ArtistEditor.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/AlbumEditorsGui.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace {

// The whole link line is stored under this role, so Link returns it unchanged.
constexpr int LinkRole = Qt::UserRole;

// The check made during a drag looks only at file names and never reads the files. A link file
// without an address is still accepted here but yields no line on drop.
bool CarriesLinks(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() ? IsLinkFileName(QFile::encodeName(url.toLocalFile()).toStdString())
                              : url.isValid() && !url.scheme().isEmpty())
            return true;
    return false;
}

} // namespace

TURLListBox::TURLListBox(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setIconSize(QSize(16, 16));
    setUniformItemSizes(true);
}

void TURLListBox::SetLinks(const TStringList& lines) {
    clear();
    for (const auto& line : lines)
        AddLink(line);
}

void TURLListBox::AddLink(const std::string& line) {
    // The icon is built once, on the first call, and shared by every item of every list.
    static const QIcon icon(QPixmap::fromImage(LinkIconPicture()));
    auto* item = new QListWidgetItem(icon, TextToQString(LinkDescription(line)));
    item->setData(LinkRole, QByteArray::fromStdString(line));
    item->setToolTip(TextToQString(LinkAddress(line)));
    // Width 0 and height 20 give every row a 20-pixel height; uniform item sizes let the view rely
    // on it.
    item->setSizeHint(QSize(0, 20));
    addItem(item);
}

std::string TURLListBox::Link(int row) const {
    const QListWidgetItem* it = item(row);
    // A row outside the list gives an empty string.
    return it ? it->data(LinkRole).toByteArray().toStdString() : std::string();
}

std::vector<int> TURLListBox::SelectedRows() const {
    std::vector<int> rows;
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected())
            rows.push_back(row);
    return rows;
}

TStringList TURLListBox::LinksOfMimeData(const QMimeData* data) {
    TStringList lines;
    if (!data || !data->hasUrls())
        return lines;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            const std::string file = QFile::encodeName(url.toLocalFile()).toStdString();
            if (IsLinkFileName(file))
                if (auto line = ReadInternetShortcut(file))
                    lines.push_back(*line);
        } else if (url.isValid() && !url.scheme().isEmpty()) {
            lines.push_back(LinkLineOfAddress(QStringToText(url.toString())));
        }
    }
    return lines;
}

void TURLListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (CarriesLinks(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TURLListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (CarriesLinks(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TURLListBox::dropEvent(QDropEvent* event) {
    const TStringList lines = LinksOfMimeData(event->mimeData());
    // The drop is accepted even when nothing could be read, and then nothing changes.
    event->acceptProposedAction();
    if (lines.empty())
        return;
    // A handler replaces the default append rather than adding to it.
    if (onURLsDropped) {
        onURLsDropped(lines);
        return;
    }
    for (const auto& line : lines)
        AddLink(line);
}

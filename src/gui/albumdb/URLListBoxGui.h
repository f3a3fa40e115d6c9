// The link list of the artist editor and the add-artist wizard: each link drawn as the link
// icon and its description, 20 pixels high; link files and addresses dropped on it become
// link lines.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QListWidget>

#include <functional>
#include <vector>

class QMimeData;

class TURLListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TURLListBox(QWidget* parent = nullptr);

    void SetLinks(const TStringList& lines);
    void AddLink(const std::string& line);
    // The link line of row.
    std::string Link(int row) const;
    // The selected rows, in list order.
    std::vector<int> SelectedRows() const;

    // The link lines dropped data carries: one per link file (".URL" or ".desktop", any letter
    // case) that holds an address, and one per web address (text/uri-list from a browser).
    static TStringList LinksOfMimeData(const QMimeData* data);

    // Called with the dropped links; without a handler they are added to the list.
    std::function<void(const TStringList&)> onURLsDropped;

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
};

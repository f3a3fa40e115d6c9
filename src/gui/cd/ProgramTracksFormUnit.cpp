/*
 * Dialog for putting an album's tracks into a play program. The left list shows all tracks and the
 * right list the program; the move buttons, drags between the lists and dropping program items on
 * the window change them. The track data lives in m_lists, and the two views only picture it.
 * Every action runs in the same order: TakeSelection copies the views' selections into m_lists, an
 * m_lists operation changes Source and Dest, and Refill rebuilds both views with their selections
 * and length labels. Drops never let Qt move items itself.
 */
#include "gui/cd/ProgramTracksFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "foundation/TextConversion.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Only the program list takes drops. Copy is the default action, so a drag never removes items
// from the list it started in.
TProgramListView::TProgramListView(TProgramTracksForm& form, bool program)
    : QTreeWidget(&form), m_form(form), m_program(program) {
    setColumnCount(2);
    setHeaderLabels({"Track", "Length"});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(program);
    setDragDropMode(program ? QAbstractItemView::DragDrop : QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
}

void TProgramListView::dragEnterEvent(QDragEnterEvent* event) {
    // The program accepts items of either list of this dialog, nothing else.
    if (m_program &&
        (event->source() == m_form.SourceListView || event->source() == m_form.DestListView))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeats the enter test. A drag move that is not accepted is refused, so the drop would never
// arrive.
void TProgramListView::dragMoveEvent(QDragMoveEvent* event) {
    if (m_program &&
        (event->source() == m_form.SourceListView || event->source() == m_form.DestListView))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TProgramListView::dropEvent(QDropEvent* event) {
    if (!m_program)
        return event->ignore();
    // The row under the cursor, or -1 when the drop lands below the last item or on empty space.
    const QModelIndex at = indexAt(event->position().toPoint());
    // A drag from the program itself reorders it; any other accepted source is the track list.
    const bool fromProgram = event->source() == m_form.DestListView;
    // The dialog rebuilds the lists itself; Qt must not move anything.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    m_form.DroppedOnProgram(fromProgram, at.isValid() ? at.row() : -1);
}

TProgramTracksForm::TProgramTracksForm(const TAlbumEntry& album, QWidget* parent, int firstTrack)
    : QDialog(parent) {
    setObjectName("ProgramTracksForm");
    setWindowTitle("Program Tracks");
    // The window itself takes drops; its own drag handlers accept only program items.
    setAcceptDrops(true);

    SourceListView = new TProgramListView(*this, false);
    SourceListView->setAccessibleName("All tracks");
    SourceListView->setObjectName("SourceListView");
    DestListView = new TProgramListView(*this, true);
    DestListView->setAccessibleName("Program");
    DestListView->setObjectName("DestListView");
    SourceLengthLabel = new QLabel("Length : ", this);
    SourceLengthLabel->setObjectName("SourceLengthLabel");
    DestLengthLabel = new QLabel("Length : ", this);
    DestLengthLabel->setObjectName("DestLengthLabel");

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Not auto-default, so pressing Enter while a move button has focus triggers OK rather
        // than a move.
        b->setAutoDefault(false);
        return b;
    };
    IncludeButton = button("IncludeButton", ">");
    IncludeAllButton = button("IncludeAllButton", ">>");
    RemoveButton = button("RemoveButton", "<");
    RemoveAllButton = button("RemoveAllButton", "<<");
    OKBitBtn = button("OKBitBtn", "OK");
    OKBitBtn->setDefault(true);
    CancelBitBtn = button("CancelBitBtn", "Cancel");
    HelpBitBtn = button("HelpBitBtn", "&Help");
    connect(IncludeButton, &QPushButton::clicked, this, [this] { IncludeSelectedClick(); });
    connect(IncludeAllButton, &QPushButton::clicked, this, [this] { IncludeAllClick(); });
    connect(RemoveButton, &QPushButton::clicked, this, [this] { RemoveSelectedClick(); });
    connect(RemoveAllButton, &QPushButton::clicked, this, [this] { RemoveAllClick(); });
    connect(OKBitBtn, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpBitBtn, &QPushButton::clicked, this, [] { ShowHelpText(ProgramTracksHelp()); });
    // Selecting in the track list copies the selection and recomputes the left length label.
    connect(SourceListView, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateSourceLength(); });

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    for (QPushButton* b : {IncludeButton, IncludeAllButton, RemoveButton, RemoveAllButton})
        moves->addWidget(b);
    moves->addStretch();
    auto* grid = new QGridLayout;
    grid->addWidget(SourceListView, 0, 0);
    grid->addLayout(moves, 0, 1);
    grid->addWidget(DestListView, 0, 2);
    grid->addWidget(SourceLengthLabel, 1, 0);
    grid->addWidget(DestLengthLabel, 1, 2);
    auto* closing = new QHBoxLayout;
    closing->addStretch();
    closing->addWidget(OKBitBtn);
    closing->addWidget(CancelBitBtn);
    closing->addWidget(HelpBitBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(closing);
    resize(520, 340);

    // m_lists is prepared from the album and firstTrack before Refill draws both views from it.
    m_lists.Show(album, firstTrack);
    Refill();
}

// Row i matches items[i] because Refill builds the views in item order. Bounding by both counts
// skips rows or items that have no partner.
void TProgramTracksForm::TakeSelection() {
    const auto take = [](QTreeWidget* view, std::vector<TProgramItem>& items) {
        for (int i = 0; i < view->topLevelItemCount() && i < int(items.size()); ++i)
            items[std::size_t(i)].Selected = view->topLevelItem(i)->isSelected();
    };
    take(SourceListView, m_lists.Source);
    take(DestListView, m_lists.Dest);
}

void TProgramTracksForm::Refill() {
    // clear() and setSelected emit itemSelectionChanged. Without this flag, UpdateSourceLength
    // would copy the old program view's selection onto the new Dest items before that view is
    // rebuilt.
    m_busy = true;
    const auto fill = [](QTreeWidget* view, const std::vector<TProgramItem>& items) {
        view->clear();
        for (const auto& item : items) {
            auto* row = new QTreeWidgetItem(
                view, {TextToQString(item.Caption), TextToQString(item.LengthText)});
            row->setSelected(item.Selected);
        }
    };
    fill(SourceListView, m_lists.Source);
    fill(DestListView, m_lists.Dest);
    m_busy = false;
    // One length update after both views are complete.
    UpdateSourceLength();
    DestLengthLabel->setText(TextToQString(m_lists.DestLengthText()));
}

void TProgramTracksForm::UpdateSourceLength() {
    if (m_busy)
        return;
    TakeSelection();
    SourceLengthLabel->setText(TextToQString(m_lists.SourceLengthText()));
}

void TProgramTracksForm::IncludeSelectedClick() {
    TakeSelection();
    m_lists.IncludeSelected();
    Refill();
}

void TProgramTracksForm::IncludeAllClick() {
    TakeSelection();
    m_lists.IncludeAll();
    Refill();
}

void TProgramTracksForm::RemoveSelectedClick() {
    TakeSelection();
    m_lists.RemoveSelected();
    Refill();
}

void TProgramTracksForm::RemoveAllClick() {
    TakeSelection();
    m_lists.RemoveAll();
    Refill();
}

// Passes the row under the cursor, or -1 for a drop off the items, to the m_lists operation for
// the drag's origin.
void TProgramTracksForm::DroppedOnProgram(bool fromProgram, int row) {
    TakeSelection();
    if (fromProgram)
        m_lists.DropDestOnDest(row);
    else
        m_lists.DropSourceOnDest(row);
    Refill();
}

// Handles program items dropped on the window outside the lists; the help text says they leave the
// program.
void TProgramTracksForm::DroppedOnForm() {
    TakeSelection();
    m_lists.DropOnForm();
    Refill();
}

// The last selection is copied in before accepting, so m_lists matches the views when the dialog
// closes.
void TProgramTracksForm::OKClick() {
    TakeSelection();
    accept();
}

void TProgramTracksForm::dragEnterEvent(QDragEnterEvent* event) {
    // The window takes back program items only.
    if (event->source() == DestListView)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TProgramTracksForm::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == DestListView)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TProgramTracksForm::dropEvent(QDropEvent* event) {
    if (event->source() != DestListView)
        return event->ignore();
    // IgnoreAction keeps Qt from removing the dragged items from the program view; DroppedOnForm
    // changes m_lists and redraws.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    DroppedOnForm();
}

// Shown by the Help button.
TStringList ProgramTracksHelp() {
    return {"In this window you program the CD tracks for desired order.",
            "Use direction buttons or drag.",
            "Dropping tracks on form deletes them from the playlist.",
            "You can switch positions between chosen tracks by dragging.",
            "You can select track only once. (for now)."};
}

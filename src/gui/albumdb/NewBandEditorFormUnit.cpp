/*
 * The artist editor dialog: a Qt face over TArtistEditor, which works on the shared Bands list and
 * counts album references through AlbumDB. Each action sets or reads the editor's CurrentArtist,
 * NameText and Links and then redraws from them through ShowArtistList, ShowCurrentArtist or
 * URLsListBox->SetLinks, so the widgets hold nothing the editor lacks. Links move between artists
 * through the clipboard in LinkClipboardMimeType, with the plain addresses added as text for other
 * programs. Every way of closing passes through done, where the editor's close reminder may be
 * shown.
 */
#include "gui/albumdb/NewBandEditorFormUnit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/AddArtistWizzardFormUnit.h"
#include "gui/albumdb/AddManualURLFormUnit.h"
#include "gui/albumdb/URLListBoxGui.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/ProblemNotice.h"
#include "platform/Shell.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

TStringList ArtistEditorHelpLines() {
    return {"In this window you edit the artists and their web links.",
            "Choose an artist from the list to see and change its links.",
            "\"Rename Artist\" gives the chosen artist the name typed below the list, \"Delete "
            "Artist\" removes it: when albums still name the artist, run \"fix database\" "
            "afterwards. \"Add Artist\" starts a wizard for a new artist.",
            "Links are added by hand, from link files (.URL or .desktop) or by dropping link files "
            "or web addresses on the list. The right mouse button or \"Clipboard\" copies, cuts "
            "and pastes links between artists.",
            "A double click opens the link in your web browser.",
            "\"Update\" closes the window; the artists are saved then."};
}

// Replaces the CRLF line breaks in an editor text with "\n" for the message boxes. Example:
// "a\r\nb" becomes "a\nb".
QString Message(const std::string& text) {
    QString message = TextToQString(text);
    message.replace("\r\n", "\n");
    return message;
}

} // namespace

TNewBandEditorForm::TNewBandEditorForm(QWidget* parent) : QDialog(parent) {
    // Thrown before any widget is built; the rest of the class dereferences Bands without checking
    // it.
    if (!Bands)
        throw std::logic_error("The artist editor needs the shared artists list");
    // The reference counter the editor calls with an artist's ID. It returns 0 when no album
    // database is open, so the count is 0, not an error.
    m_editor = std::make_unique<TArtistEditor>(*Bands, [](std::int32_t id) {
        return AlbumDB && AlbumDB->Opened() ? AlbumDB->CountReferences(1, id, -1) : 0;
    });
    // Always returns true once OpenDocument has been called; a browser that cannot start is
    // reported through the failure callback instead.
    OpenAddress = [](const std::string& address) {
        OpenDocument(address, [address] {
            ReportProblem("No web browser could be started for the link " + address);
        });
        return true;
    };
    setObjectName("NewBandEditorForm");
    setWindowTitle("Artist Editor");
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    ArtistComboBox = new QComboBox(this);
    grid->addWidget(Caption("Artist", ArtistComboBox), 0, 0);
    ArtistComboBox->setObjectName("ArtistComboBox");
    // Artists are only chosen here; a new name is typed into ArtistNameEdit and applied by
    // RenameClicked.
    ArtistComboBox->setEditable(false);
    grid->addWidget(ArtistComboBox, 0, 1);
    ArtistNameEdit = new QLineEdit(this);
    grid->addWidget(Caption("Artist Name", ArtistNameEdit), 1, 0);
    ArtistNameEdit->setObjectName("ArtistNameEdit");
    grid->addWidget(ArtistNameEdit, 1, 1);
    auto* artistButtons = new QHBoxLayout;
    DeleteArtistButton = new QPushButton("&Delete Artist", this);
    DeleteArtistButton->setObjectName("DeleteArtistButton");
    RenameArtistButton = new QPushButton("&Rename Artist", this);
    RenameArtistButton->setObjectName("RenameArtistButton");
    AddArtistButton = new QPushButton("Add Ar&tist", this);
    AddArtistButton->setObjectName("AddArtistButton");
    for (QPushButton* button : {DeleteArtistButton, RenameArtistButton, AddArtistButton})
        artistButtons->addWidget(button);
    grid->addLayout(artistButtons, 2, 1);
    URLsListBox = new TURLListBox(this);
    grid->addWidget(Caption("URLs", URLsListBox), 3, 0, Qt::AlignTop);
    URLsListBox->setObjectName("URLsListBox");
    URLsListBox->setAccessibleName("URLs");
    URLsListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The right click arrives as customContextMenuRequested, which pops up the link menu at the
    // clicked point.
    URLsListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(URLsListBox, 3, 1);
    auto* linkButtons = new QHBoxLayout;
    ClipboardButton = new QPushButton("&Clipboard", this);
    ClipboardButton->setObjectName("ClipboardButton");
    DeleteURLsButton = new QPushButton("D&elete URL(s)", this);
    DeleteURLsButton->setObjectName("DeleteURLsButton");
    AddURLsButton = new QPushButton("&Add URL(s)", this);
    AddURLsButton->setObjectName("AddURLsButton");
    for (QPushButton* button : {ClipboardButton, DeleteURLsButton, AddURLsButton})
        linkButtons->addWidget(button);
    grid->addLayout(linkButtons, 4, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    UpdateButton = new QPushButton("&Update", this);
    UpdateButton->setObjectName("UpdateButton");
    HelpButton = new QPushButton("&Help", this);
    HelpButton->setObjectName("HelpBitBtn");
    buttons->addStretch();
    buttons->addWidget(UpdateButton);
    buttons->addWidget(HelpButton);
    layout->addLayout(buttons);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    layout->addWidget(StatusBar);
    // Only Update is left auto-default, so Enter presses Update rather than whichever of these
    // buttons has the focus.
    for (QPushButton* button : {DeleteArtistButton, RenameArtistButton, AddArtistButton,
                                ClipboardButton, DeleteURLsButton, AddURLsButton, HelpButton})
        button->setAutoDefault(false);

    m_linkMenu = new QMenu(this);
    m_linkMenu->setObjectName("LinkPopupMenu");
    CutItem = m_linkMenu->addAction("Cu&t", this, &TNewBandEditorForm::CutClicked);
    CopyItem = m_linkMenu->addAction("&Copy", this, &TNewBandEditorForm::CopyClicked);
    PasteItem = m_linkMenu->addAction("&Paste", this, &TNewBandEditorForm::PasteClicked);
    DeleteItem = m_linkMenu->addAction("&Delete", this, &TNewBandEditorForm::DeleteURLsClicked);
    EditItem = m_linkMenu->addAction("&Edit", this, &TNewBandEditorForm::EditClicked);
    m_addMenu = new QMenu(this);
    m_addMenu->setObjectName("AddURLsPopupMenu");
    AddManuallyItem =
        m_addMenu->addAction("Add &Manualy", this, &TNewBandEditorForm::AddManuallyClicked);
    AddFromFileItem =
        m_addMenu->addAction("Add from &file", this, &TNewBandEditorForm::AddFromFileClicked);

    // activated fires only on a choice by the user, not on ShowCurrentArtist's setCurrentIndex, so
    // redrawing does not loop back here. The item data is the artist's ID stored by
    // ShowArtistList.
    connect(ArtistComboBox, &QComboBox::activated, this, [this](int index) {
        m_editor->ChooseKey(ArtistComboBox->itemData(index).toInt());
        ShowCurrentArtist();
    });
    connect(RenameArtistButton, &QPushButton::clicked, this, &TNewBandEditorForm::RenameClicked);
    connect(DeleteArtistButton, &QPushButton::clicked, this,
            &TNewBandEditorForm::DeleteArtistClicked);
    connect(AddArtistButton, &QPushButton::clicked, this, &TNewBandEditorForm::AddArtistClicked);
    connect(DeleteURLsButton, &QPushButton::clicked, this, &TNewBandEditorForm::DeleteURLsClicked);
    connect(UpdateButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelpText(ArtistEditorHelpLines()); });
    // The menu is built through AddURLsPopupMenu so its entries match the current artist before it
    // pops up below the button.
    connect(AddURLsButton, &QPushButton::clicked, this, [this] {
        QMenu* menu = AddURLsPopupMenu();
        FocusFirstItemWhenOpenedByKeys(menu, AddURLsButton);
        menu->popup(AddURLsButton->mapToGlobal(AddURLsButton->rect().bottomLeft()));
    });
    connect(ClipboardButton, &QPushButton::clicked, this, [this] {
        QMenu* menu = LinkPopupMenu();
        FocusFirstItemWhenOpenedByKeys(menu, ClipboardButton);
        menu->popup(ClipboardButton->mapToGlobal(ClipboardButton->rect().bottomLeft()));
    });
    connect(URLsListBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        LinkPopupMenu()->popup(URLsListBox->viewport()->mapToGlobal(at));
    });
    connect(URLsListBox, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { OpenLink(URLsListBox->row(item)); });
    // Dropped links join the current artist's links in the editor, and the list is redrawn from
    // them.
    URLsListBox->onURLsDropped = [this](const TStringList& lines) {
        m_editor->AppendLinks(lines);
        URLsListBox->SetLinks(m_editor->Links);
    };
    resize(460, 420);
}

TNewBandEditorForm::~TNewBandEditorForm() = default;

void TNewBandEditorForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        ShowEditor();
}

// The editor is brought to its starting state before the widgets are drawn from it.
void TNewBandEditorForm::ShowEditor() {
    m_editor->Show();
    ShowArtistList();
}

// stable_sort keeps Bands' own order for names equal in any letter case, so "abba" and "ABBA" keep
// their order in the list.
void TNewBandEditorForm::ShowArtistList() {
    // Sorted by name; each item carries its artist's key.
    ArtistComboBox->clear();
    std::vector<const TBandEntry*> artists;
    for (int i = 0; i < Bands->Count(); ++i)
        artists.push_back(&Bands->Item(i));
    std::stable_sort(artists.begin(), artists.end(), [](const TBandEntry* a, const TBandEntry* b) {
        return TextToQString(a->Name).compare(TextToQString(b->Name), Qt::CaseInsensitive) < 0;
    });
    for (const TBandEntry* artist : artists)
        ArtistComboBox->addItem(TextToQString(artist->Name), artist->ID);
    ShowCurrentArtist();
}

void TNewBandEditorForm::ShowCurrentArtist() {
    const TBandEntry* artist = m_editor->CurrentArtist;
    // findData gives -1 when there is no current artist or its ID is not in the list, and the
    // combo then shows no selection.
    ArtistComboBox->setCurrentIndex(artist ? ArtistComboBox->findData(artist->ID) : -1);
    ArtistNameEdit->setText(TextToQString(m_editor->NameText));
    URLsListBox->SetLinks(m_editor->Links);
}

// Gate for the artist buttons: it tells the user when no artist is chosen.
bool TNewBandEditorForm::CheckArtist() {
    if (m_editor->CurrentArtist)
        return true;
    QMessageBox::information(this, "Information", ArtistMessages::NoArtistSelected);
    return false;
}

void TNewBandEditorForm::ChooseArtist(const QString& name) {
    m_editor->Choose(QStringToText(name));
    ShowCurrentArtist();
}

void TNewBandEditorForm::RenameClicked() {
    if (!CheckArtist())
        return;
    // NameText is set before the question so that RenameQuestion words it with the new name; on
    // "No" the typed name stays in the editor but nothing is renamed.
    m_editor->NameText = QStringToText(ArtistNameEdit->text());
    if (QMessageBox::question(this, "Rename Artist", Message(m_editor->RenameQuestion()),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    m_editor->Rename();
    ShowArtistList();
}

void TNewBandEditorForm::DeleteArtistClicked() {
    if (!CheckArtist())
        return;
    // The wait cursor and status text cover the reference count, which may take a while. The catch
    // undoes both and rethrows, so a failing count does not leave the cursor stuck.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    StatusBar->showMessage(ArtistMessages::CheckingLinks);
    int references = 0;
    try {
        references = m_editor->CountReferences();
    } catch (...) {
        StatusBar->clearMessage();
        QGuiApplication::restoreOverrideCursor();
        throw;
    }
    // No is the default button, so a stray Enter keeps the artist.
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, "Delete Artist",
        Message(TArtistEditor::DeleteQuestion(m_editor->CurrentArtist->Name, references)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        // Delete gets the count the user was just shown, so it is not counted twice.
        m_editor->Delete(references);
        ShowArtistList();
    }
    StatusBar->clearMessage();
    QGuiApplication::restoreOverrideCursor();
}

// Reached by Update, Escape and the window's close alike; the reminder text comes from the
// editor's state at closing.
void TNewBandEditorForm::done(int result) {
    const std::string reminder = m_editor->CloseReminder();
    if (!reminder.empty()) {
        m_editor->DeletedUsedArtist = false; // once per closing
        QMessageBox::information(this, "Information", Message(reminder));
    }
    QDialog::done(result);
}

// NewArtist points the wizard at the local artist. It is reset on every path out, including an
// exception, because artist is freed when this method returns unless AddArtist took it.
void TNewBandEditorForm::AddArtistClicked() {
    auto artist = std::make_unique<TBandEntry>();
    NewArtist = artist.get();
    bool finished = false;
    try {
        TAddArtistWizzardForm wizard(this);
        finished = wizard.exec() == QDialog::Accepted;
    } catch (...) {
        NewArtist = nullptr;
        throw;
    }
    NewArtist = nullptr;
    if (!finished)
        return;
    m_editor->AddArtist(artist); // a refused artist stays in artist and goes with it
    ShowArtistList();
}

QMenu* TNewBandEditorForm::AddURLsPopupMenu() {
    const bool artist = m_editor->CurrentArtist != nullptr;
    AddManuallyItem->setEnabled(artist);
    AddFromFileItem->setEnabled(artist);
    return m_addMenu;
}

// Cut, Copy, Delete and Edit need a current artist and a selected link; Paste needs only link data
// of this program's type on the clipboard, and PasteClicked checks the artist.
QMenu* TNewBandEditorForm::LinkPopupMenu() {
    const bool selected = m_editor->CurrentArtist && !URLsListBox->SelectedRows().empty();
    CutItem->setEnabled(selected);
    CopyItem->setEnabled(selected);
    DeleteItem->setEnabled(selected);
    EditItem->setEnabled(selected);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    PasteItem->setEnabled(data && data->hasFormat(LinkClipboardMimeType));
    return m_linkMenu;
}

void TNewBandEditorForm::AddManuallyClicked() {
    if (!m_editor->CurrentArtist)
        return;
    // EditedLink is the shared line the link dialog edits. It is cleared so the dialog opens
    // empty; EditLinkLine returns true when the user accepted, with the result in EditedLink.
    EditedLink.clear();
    if (EditLinkLine(this)) {
        m_editor->AppendLinks({EditedLink});
        URLsListBox->SetLinks(m_editor->Links);
    }
}

void TNewBandEditorForm::AddFromFileClicked() {
    if (m_editor->CurrentArtist)
        AddLinkFiles(ChooseLinkFiles(this));
}

void TNewBandEditorForm::AddLinkFiles(const QStringList& files) {
    TStringList lines;
    // Files that do not read as internet shortcuts are skipped; the rest add one line each.
    for (const QString& file : files)
        if (const auto line = ReadInternetShortcut(QFile::encodeName(file).toStdString()))
            lines.push_back(*line);
    m_editor->AppendLinks(lines);
    URLsListBox->SetLinks(m_editor->Links);
}

void TNewBandEditorForm::EditClicked() {
    const int row = URLsListBox->currentRow();
    // With extended selection the current row can be unselected, for example after a Ctrl-click,
    // and then nothing is edited.
    if (!m_editor->CurrentArtist || row < 0 || !URLsListBox->item(row)->isSelected())
        return;
    EditedLink = m_editor->Links.at(std::size_t(row));
    if (EditLinkLine(this)) {
        m_editor->ReplaceLink(row, EditedLink);
        URLsListBox->SetLinks(m_editor->Links);
        // SetLinks rebuilds the list, so the edited row is made current again.
        URLsListBox->setCurrentRow(row);
    }
}

void TNewBandEditorForm::CopyClicked() {
    const auto rows = URLsListBox->SelectedRows();
    if (!m_editor->CurrentArtist || rows.empty())
        return;
    // The link type carries the editor's own text of the selected links, which PasteClicked hands
    // back to PasteLinks.
    const std::string text = m_editor->CopyLinks(rows);
    auto* data = new QMimeData;
    data->setData(LinkClipboardMimeType, QByteArray::fromStdString(text));
    // Other programs get the addresses as text.
    QStringList addresses;
    for (int row : rows)
        addresses << TextToQString(LinkAddress(m_editor->Links.at(std::size_t(row))));
    data->setText(addresses.join('\n'));
    QApplication::clipboard()->setMimeData(data);
}

// Copy goes first so the links are on the clipboard before they are removed.
void TNewBandEditorForm::CutClicked() {
    if (!m_editor->CurrentArtist || URLsListBox->SelectedRows().empty())
        return;
    CopyClicked();
    DeleteURLsClicked();
}

void TNewBandEditorForm::DeleteURLsClicked() {
    if (!m_editor->CurrentArtist)
        return;
    m_editor->RemoveLinks(URLsListBox->SelectedRows());
    URLsListBox->SetLinks(m_editor->Links);
}

void TNewBandEditorForm::PasteClicked() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(LinkClipboardMimeType) || !m_editor->CurrentArtist)
        return;
    // The clipboard bytes are parsed by the editor, which adds the links to the current artist.
    m_editor->PasteLinks(data->data(LinkClipboardMimeType).toStdString());
    URLsListBox->SetLinks(m_editor->Links);
}

// Rows outside the list, and a form without OpenAddress, are ignored.
void TNewBandEditorForm::OpenLink(int row) {
    if (row < 0 || row >= URLsListBox->count() || !OpenAddress)
        return;
    // The address is taken from the list's own link at that row. TextToQString reads the stored
    // text, and toStdString writes it back as UTF-8.
    const std::string address = LinkAddress(URLsListBox->Link(row));
    // The desktop takes addresses in UTF-8.
    if (!address.empty())
        OpenAddress(TextToQString(address).toStdString());
}

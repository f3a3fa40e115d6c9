// The disc editor window over TDiscEditor, and the picture box it shows the cover in.
//
// Map of this file:
//   TImagePop           the cover box: drawing, its menu, clicks, and pictures dropped on it
//   TEditDiscDataForm   construction (the controls and their wiring), loading the album,
//                       the rows and the picture; the focus bookkeeping (ControlOf, WidgetOf,
//                       FocusChanged); taking the boxes and rows back; the picture commands
//                       (copy, paste, delete, load, enlarge); a track's editor; saving
//   EditAlbumData       the help lines and the entry point that runs the window on an album
#include "gui/albumdb/EditDiscDataFormUnit.h"

#include "albumdb/DiscEditor.h"
#include "albumdb/LibraryGlobals.h"
#include "cddb/CoverArt.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/AlbumEditorsGui.h"
#include "gui/albumdb/EditTrackDataFormUnit.h"
#include "gui/albumdb/ImagedFormUnit.h"
#include "gui/widgets/DialogButtons.h"
#include "gui/widgets/HelpFormUnit.h"
#include "net/NetSettings.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

// ---- TImagePop

TImagePop::TImagePop(QWidget* parent) : QLabel(parent) {
    setObjectName("PictureImage");
    setToolTip("Right-Click me!");
    setAccessibleName("Disc picture");
    setAccessibleDescription("The Menu key offers cut, copy, paste and load");
    setAcceptDrops(true);
    setMinimumSize(150, 150);
    setFrameShape(QFrame::StyledPanel);
    // The menu is built once here; PopupMenu refreshes which of its items are enabled each time it
    // opens.
    m_menu = new QMenu(this);
    m_menu->setObjectName("PicturePopupMenu");
    // Cut runs only when both the copy and the delete callbacks are set, so it never deletes a
    // picture it could not copy.
    CutItem = m_menu->addAction("Cu&t", this, [this] {
        if (OnCopy && OnDelete) {
            OnCopy();
            OnDelete();
        }
    });
    CopyItem = m_menu->addAction("&Copy", this, [this] {
        if (OnCopy)
            OnCopy();
    });
    PasteItem = m_menu->addAction("&Paste", this, [this] {
        if (OnPaste)
            OnPaste();
    });
    DeleteItem = m_menu->addAction("&Delete", this, [this] {
        if (OnDelete)
            OnDelete();
    });
    m_menu->addSeparator();
    LoadItem = m_menu->addAction("&Load from file...", this, [this] {
        if (OnLoad)
            OnLoad();
    });
    // Like every other item, this does nothing until its callback is set.
    CoverArtItem = m_menu->addAction("Cover from &MusicBrainz", this, [this] {
        if (OnCoverArt)
            OnCoverArt();
    });
}

// Only the stored image changes; paintEvent does the scaling at drawing time.
void TImagePop::SetImage(const QImage& image) {
    m_image = image;
    update();
}

// Cut, Copy and Delete need a real picture (HasPicture unset counts as none). Paste depends on
// what the clipboard offers at that moment.
QMenu* TImagePop::PopupMenu() {
    const bool real = HasPicture && HasPicture();
    CutItem->setEnabled(real);
    CopyItem->setEnabled(real);
    DeleteItem->setEnabled(real);
    PasteItem->setEnabled(MimeDataHasImage(QApplication::clipboard()->mimeData()));
    return m_menu;
}

// The label's own frame is painted first. The image is then scaled to fit the contents while
// keeping its aspect and centred: a 300 × 150 image in a 150 × 150 box is drawn 150 × 75, with
// equal gaps above and below.
void TImagePop::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box = contentsRect();
    QSize size = m_image.size().scaled(box.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(box.center());
    p.drawImage(target, m_image);
}

// Context menu events come from the right button and from the Menu key, so the keyboard reaches
// the same menu.
void TImagePop::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu()->popup(event->globalPos());
}

// A click counts only when the left button is released inside the box; releasing elsewhere cancels
// it.
void TImagePop::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
    QLabel::mouseReleaseEvent(event);
}

// Drags offering no image are not accepted, so the cursor shows that a drop here is refused.
void TImagePop::dragEnterEvent(QDragEnterEvent* event) {
    if (MimeDataHasImage(event->mimeData()))
        event->acceptProposedAction();
}

// The drop is accepted only when the data decodes into an image; otherwise it is left unaccepted
// and nothing changes.
void TImagePop::dropEvent(QDropEvent* event) {
    const QImage image = ImageFromMimeData(event->mimeData());
    if (image.isNull())
        return;
    event->acceptProposedAction();
    if (OnImageDropped)
        OnImageDropped(image);
}

// ---- TEditDiscDataForm

TEditDiscDataForm::TEditDiscDataForm(QWidget* parent) : QDialog(parent) {
    // EditedAlbum and the two shared lists are globals that must be set before construction;
    // EditAlbumData sets EditedAlbum for the form's lifetime.
    if (!EditedAlbum || !Bands || !MusicCategories)
        throw std::logic_error("The disc editor needs EditedAlbum and the shared lists");
    m_editor = std::make_unique<TDiscEditor>(*EditedAlbum, *Bands, *MusicCategories);
    setObjectName("EditDiscDataForm");
    setWindowTitle("Edit Disc Data");
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    // The dialog fits what it shows: an album with few tracks gets a shorter window, not
    // stretched rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* top = new QHBoxLayout;
    auto* discGroup = new QGroupBox("&Disc Data", this);
    discGroup->setObjectName("DiscDataGroupBox");
    auto* form = new QFormLayout(discGroup);
    DiscNameEdit = new QLineEdit(discGroup);
    DiscNameEdit->setObjectName("DiscNameEdit");
    form->addRow("Disc Name", DiscNameEdit);
    // Editable, but typing never adds entries to the list; SaveClicked reads the typed text
    // directly.
    auto combo = [&](const char* name) {
        auto* box = new QComboBox(discGroup);
        box->setObjectName(name);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        return box;
    };
    ArtistComboBox = combo("ArtistComboBox");
    ArtistComboBox->setAccessibleName("Artist Name");
    ArtistComboBox->lineEdit()->setAccessibleName("Artist Name");
    form->addRow("Artist Name", ArtistComboBox);
    GenreComboBox = combo("GenreComboBox");
    GenreComboBox->setAccessibleName("Genre");
    GenreComboBox->lineEdit()->setAccessibleName("Genre");
    form->addRow("Genre", GenreComboBox);
    DateSpinEdit = new QSpinBox(discGroup);
    DateSpinEdit->setObjectName("DateSpinEdit");
    // 0 is an album without a year; it shows empty and is kept.
    DateSpinEdit->setRange(0, 2999);
    // The special value text shows for the minimum, 0, so a year-less album shows a blank box.
    DateSpinEdit->setSpecialValueText(" ");
    form->addRow("Date", DateSpinEdit);
    SerialLabel = new QLabel(discGroup);
    SerialLabel->setObjectName("SerialLabel");
    form->addRow("Serial", SerialLabel);
    DiscLengthLabel = new QLabel(discGroup);
    DiscLengthLabel->setObjectName("DiscLengthLabel");
    form->addRow("Disc Length", DiscLengthLabel);
    CommentsMemo = new QPlainTextEdit(discGroup);
    CommentsMemo->setObjectName("CommentsMemo");
    CommentsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    CommentsMemo->setTabChangesFocus(true);
    CommentsMemo->setFixedHeight(64);
    form->addRow("Comments", CommentsMemo);
    auto* rate = new QHBoxLayout;
    RateGauge = new QProgressBar(discGroup);
    RateGauge->setObjectName("RateGauge");
    RateGauge->setAccessibleName("Disc Rate");
    RateGauge->setRange(0, 100);
    // The percentage stands beside the bar, where the fill never runs through it.
    RateGauge->setTextVisible(false);
    rate->addWidget(RateGauge);
    RateLabel = new QLabel(discGroup);
    RateLabel->setObjectName("RateLabel");
    RateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserving the width of "100%" keeps the bar from changing width as the label text changes.
    RateLabel->setMinimumWidth(RateLabel->fontMetrics().horizontalAdvance("100%") + 4);
    rate->addWidget(RateLabel);
    // The label follows the gauge, so every setValue on the gauge also updates the percentage.
    connect(RateGauge, &QProgressBar::valueChanged, RateLabel,
            [this](int value) { RateLabel->setText(QString("%1%").arg(value)); });
    RateDownButton = new QToolButton(discGroup);
    RateDownButton->setObjectName("RateDownButton");
    RateDownButton->setAccessibleName("Rate lower");
    RateDownButton->setArrowType(Qt::DownArrow);
    // Holding an arrow button repeats the step, and each repeat goes through the editor's rate
    // rules.
    RateDownButton->setAutoRepeat(true);
    RateUpButton = new QToolButton(discGroup);
    RateUpButton->setObjectName("RateUpButton");
    RateUpButton->setAccessibleName("Rate higher");
    RateUpButton->setArrowType(Qt::UpArrow);
    RateUpButton->setAutoRepeat(true);
    rate->addWidget(RateDownButton);
    rate->addWidget(RateUpButton);
    form->addRow("Disc Rate", rate);
    top->addWidget(discGroup, 1);
    PictureImage = new TImagePop(this);
    PictureImage->setFixedSize(160, 160);
    top->addWidget(PictureImage, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* tracksGroup = new QGroupBox("&Tracks", this);
    tracksGroup->setObjectName("TracksGroupBox");
    auto* grid = new QGridLayout(tracksGroup);
    grid->setVerticalSpacing(2);
    // Rows are fixed widgets that display a window of tracks. Row numbers passed to the editor and
    // to EditTrack are 1-based: widget index r is row r + 1.
    for (int r = 0; r < TDiscEditor::Rows; ++r) {
        const QString n = QString::number(r + 1);
        NumberLabels[r] = new QLabel(tracksGroup);
        NumberLabels[r]->setObjectName("NumberLabel" + n);
        NumberLabels[r]->setMinimumWidth(24);
        TitleEdits[r] = new QLineEdit(tracksGroup);
        TitleEdits[r]->setObjectName("TitleEdit" + n);
        LengthLabels[r] = new QLabel(tracksGroup);
        LengthLabels[r]->setObjectName("LengthLabel" + n);
        EditButtons[r] = new QPushButton("E", tracksGroup);
        EditButtons[r]->setObjectName("EditButton" + n);
        EditButtons[r]->setFixedWidth(28);
        EditButtons[r]->setAutoDefault(false);
        grid->addWidget(NumberLabels[r], r, 0);
        grid->addWidget(TitleEdits[r], r, 1);
        grid->addWidget(LengthLabels[r], r, 2);
        grid->addWidget(EditButtons[r], r, 3);
        connect(EditButtons[r], &QPushButton::clicked, this, [this, r] { EditTrack(r + 1); });
    }
    TracksScrollBar = new QScrollBar(Qt::Vertical, tracksGroup);
    TracksScrollBar->setObjectName("TracksScrollBar");
    // One page step scrolls by a whole window of rows.
    TracksScrollBar->setPageStep(TDiscEditor::Rows);
    // The scroll bar spans every row of column 4.
    grid->addWidget(TracksScrollBar, 0, 4, TDiscEditor::Rows, 1);
    layout->addWidget(tracksGroup);

    const TDialogButtons buttons =
        AddDialogButtons(this, layout, "&Save", "SaveBitBtn", EditDiscDataHelpLines);
    SaveButton = buttons.Default;
    CancelButton = buttons.Cancel;
    HelpButton = buttons.Help;

    // Tab order of the tracks: the title boxes, the "E" buttons, the scroll bar, then "&Save".
    QWidget* previous = RateUpButton;
    // Chaining starts after RateUpButton, so the disc fields keep their own order before the
    // tracks.
    for (QWidget* widget : TitleEdits) {
        setTabOrder(previous, widget);
        previous = widget;
    }
    for (QWidget* widget : EditButtons) {
        setTabOrder(previous, widget);
        previous = widget;
    }
    for (QWidget* widget :
         std::initializer_list<QWidget*>{TracksScrollBar, SaveButton, CancelButton, HelpButton}) {
        setTabOrder(previous, widget);
        previous = widget;
    }
    // Strong focus puts the scroll bar into the Tab chain so the keyboard can stop on it.
    TracksScrollBar->setFocusPolicy(Qt::StrongFocus);

    connect(SaveButton, &QPushButton::clicked, this, &TEditDiscDataForm::SaveClicked);
    connect(RateUpButton, &QToolButton::clicked, this, [this] {
        m_editor->RateUp();
        RateGauge->setValue(m_editor->Rate);
    });
    connect(RateDownButton, &QToolButton::clicked, this, [this] {
        m_editor->RateDown();
        RateGauge->setValue(m_editor->Rate);
    });
    // While m_updating is set the change comes from code (LoadAlbum or ShowRows), not the user,
    // and must not scroll the editor again.
    connect(TracksScrollBar, &QScrollBar::valueChanged, this, [this](int position) {
        if (m_updating)
            return;
        // A title being typed is kept before its row shows another track.
        TakeRows();
        m_editor->ScrollTo(position);
        ShowRows();
    });
    // Only the widgets ControlOf can name are filtered: their FocusOut reason tells FocusChanged
    // whether the user moved by Tab.
    for (QWidget* widget : TitleEdits)
        widget->installEventFilter(this);
    for (QWidget* widget : EditButtons)
        widget->installEventFilter(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{TracksScrollBar, SaveButton})
        widget->installEventFilter(this);
    // The signal is application-wide; FocusChanged itself ignores changes that involve no widget
    // of this dialog.
    connect(qApp, &QApplication::focusChanged, this, &TEditDiscDataForm::FocusChanged);

    // The file question is a replaceable callback; an empty name means cancelled.
    ChoosePictureFile = [this] {
        return QFileDialog::getOpenFileName(this, "Load Picture", QString(), PictureFileFilter());
    };
    // The placeholder counts as no picture, so Cut, Copy and Delete stay disabled on it.
    PictureImage->HasPicture = [this] { return !m_editor->DummyImage; };
    PictureImage->OnCopy = [this] { CopyPicture(); };
    PictureImage->OnPaste = [this] { PastePicture(); };
    PictureImage->OnDelete = [this] { DeletePicture(); };
    PictureImage->OnLoad = [this] { LoadPictureFromFile(); };
    PictureImage->OnClick = [this] { ShowEnlarged(); };
    PictureImage->OnCoverArt = [this] { FetchCoverArt(); };
    PictureImage->OnImageDropped = [this](const QImage& image) { TakeImage(image); };
}

TEditDiscDataForm::~TEditDiscDataForm() {
    // The focus leaves the form's boxes while its widgets go: no more rules then.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

// Spontaneous shows come from the window system (e.g. restoring a minimised window); only a show
// by the program reloads the album.
void TEditDiscDataForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        LoadAlbum();
}

// m_updating stays set while the controls are filled, so the scroll bar handler and FocusChanged
// ignore the changes this causes. Rows beyond the album's visible count are hidden. m_loaded is
// set last, so focus changes before the first load are ignored.
void TEditDiscDataForm::LoadAlbum() {
    m_updating = true;
    m_editor->Load();
    TDiscEditor& e = *m_editor;
    const int rows = e.VisibleRows();
    for (int r = 0; r < TDiscEditor::Rows; ++r) {
        const bool shown = r < rows;
        NumberLabels[r]->setVisible(shown);
        TitleEdits[r]->setVisible(shown);
        LengthLabels[r]->setVisible(shown);
        EditButtons[r]->setVisible(shown);
    }
    TracksScrollBar->setVisible(e.ScrollBarVisible());
    TracksScrollBar->setRange(0, e.ScrollMax());
    TracksScrollBar->setValue(0);
    DiscNameEdit->setText(TextToQString(e.Title));
    // UnknownName is added when missing (compared case-insensitively), and the list is sorted. A
    // case-insensitive match is selected, and then the edit text is set to the stored text
    // exactly, so its own letter case shows even when no item matches it.
    const auto fill = [](QComboBox* box, const TStringList& names, const std::string& text) {
        box->clear();
        for (const auto& name : names)
            box->addItem(TextToQString(name));
        if (box->findText(UnknownName, Qt::MatchFixedString) < 0)
            box->addItem(UnknownName);
        box->model()->sort(0);
        box->setCurrentIndex(box->findText(TextToQString(text), Qt::MatchFixedString));
        box->setCurrentText(TextToQString(text));
    };
    fill(ArtistComboBox, e.ArtistNames, e.ArtistText);
    fill(GenreComboBox, e.GenreNames, e.GenreText);
    DateSpinEdit->setValue(e.Year);
    SerialLabel->setText(QString::fromStdString(e.Serial));
    DiscLengthLabel->setText(QString::fromStdString(e.DiscLength));
    RateGauge->setValue(e.Rate);
    CommentsMemo->setPlainText(AnsiToMemo(e.Comments));
    ShowPicture();
    m_updating = false;
    // This call comes after m_updating is cleared; ShowRows guards its own scroll bar change.
    ShowRows();
    m_loaded = true;
}

void TEditDiscDataForm::ShowRows() {
    const TDiscEditor& e = *m_editor;
    // RowTrack maps a 1-based row to the track it currently shows, so the labels follow the scroll
    // position.
    for (int r = 1; r <= e.VisibleRows(); ++r) {
        const QString track = QString::number(e.RowTrack(r));
        NumberLabels[r - 1]->setText(track);
        // Screen readers name the row's fields by its track, which changes as the rows scroll.
        TitleEdits[r - 1]->setAccessibleName("Track " + track + " title");
        EditButtons[r - 1]->setAccessibleName("Edit track " + track);
        TitleEdits[r - 1]->setText(TextToQString(e.RowTitle(r)));
        // The cursor is put at the start, so a long title shows its beginning.
        TitleEdits[r - 1]->setCursorPosition(0);
        LengthLabels[r - 1]->setText(QString::fromStdString(e.RowLength(r)));
    }
    // The previous flag is saved and restored, so a call from code that already set m_updating
    // keeps it set.
    const bool updating = m_updating;
    m_updating = true;
    TracksScrollBar->setValue(e.ScrollPosition());
    m_updating = updating;
}

void TEditDiscDataForm::ShowPicture() {
    PictureImage->SetImage(m_editor->DummyImage ? PlaceholderPicture()
                                                : BitmapToImage(m_editor->Picture));
}

// Maps a widget to its kind and 1-based row; null and every widget outside the rows, the scroll
// bar and Save give an empty control.
TDiscEditor::TControl TEditDiscDataForm::ControlOf(QWidget* widget) const {
    using K = TDiscEditor::TKind;
    if (!widget)
        return {};
    for (int r = 0; r < TDiscEditor::Rows; ++r) {
        if (widget == TitleEdits[r])
            return {K::TitleBox, r + 1};
        if (widget == EditButtons[r])
            return {K::EditButton, r + 1};
    }
    if (widget == TracksScrollBar)
        return {K::ScrollBar, 0};
    if (widget == SaveButton)
        return {K::SaveButton, 0};
    return {};
}

// The reverse of ControlOf; at() throws for a row outside 1 to Rows, and kinds with no widget give
// null.
QWidget* TEditDiscDataForm::WidgetOf(TDiscEditor::TControl control) const {
    using K = TDiscEditor::TKind;
    switch (control.Kind) {
    case K::TitleBox:
        return TitleEdits.at(std::size_t(control.Row - 1));
    case K::EditButton:
        return EditButtons.at(std::size_t(control.Row - 1));
    case K::ScrollBar:
        return TracksScrollBar;
    case K::SaveButton:
        return SaveButton;
    case K::Other:
        break;
    }
    return nullptr;
}

// Ignored while code moves the focus or before the album is loaded, and whenever neither widget
// belongs to this dialog. A side outside the dialog counts as an empty control.
void TEditDiscDataForm::FocusChanged(QWidget* old, QWidget* now) {
    if (m_updating || !m_loaded)
        return;
    const bool mine = (old && isAncestorOf(old)) || (now && isAncestorOf(now));
    if (!mine)
        return;
    const TDiscEditor::TControl from =
        old && isAncestorOf(old) ? ControlOf(old) : TDiscEditor::TControl{};
    const TDiscEditor::TControl to =
        now && isAncestorOf(now) ? ControlOf(now) : TDiscEditor::TControl{};
    // A title box being left hands its text to the editor before anything else looks at the rows.
    if (from.Kind == TDiscEditor::TKind::TitleBox)
        m_editor->LeaveTitle(from.Row, QStringToText(TitleEdits[from.Row - 1]->text()));
    if (old == DiscNameEdit || old == CommentsMemo)
        TakeBoxes();
    const int top = m_editor->TopTrack();
    // m_leaveReason is the reason eventFilter last recorded. It is cleared here, so a later change
    // with no recorded FocusOut counts as not from the keyboard.
    const bool keyboard =
        m_leaveReason == Qt::TabFocusReason || m_leaveReason == Qt::BacktabFocusReason;
    m_leaveReason = Qt::OtherFocusReason;
    // Only Tab and Shift+Tab let the editor steer the focus; a mouse click goes where it was
    // aimed.
    const auto redirect = keyboard ? m_editor->FocusMoved(from, to) : std::nullopt;
    // FocusMoved may scroll the window of tracks, for example when Tab walks past the last visible
    // row; the rows are then redrawn.
    if (m_editor->TopTrack() != top)
        ShowRows();
    if (redirect) {
        // The redirect runs under m_updating, so the focus change it causes returns at once
        // instead of being handled again.
        m_updating = true;
        if (QWidget* target = WidgetOf(*redirect))
            target->setFocus(Qt::OtherFocusReason);
        m_updating = false;
    }
    // Entering a title box shows its track's text as edited.
    const auto focus = ControlOf(QApplication::focusWidget());
    if (focus.Kind == TDiscEditor::TKind::TitleBox) {
        QLineEdit* box = TitleEdits[focus.Row - 1];
        const QString text = TextToQString(m_editor->EnterTitle(focus.Row));
        if (box->text() != text)
            box->setText(text);
    }
    // The editor keeps the control that now holds the focus, or an empty one.
    m_editor->Focus = focus;
}

// Only records the reason and lets every event through.
bool TEditDiscDataForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut)
        m_leaveReason = static_cast<QFocusEvent*>(event)->reason();
    return QDialog::eventFilter(watched, event);
}

void TEditDiscDataForm::TakeBoxes() {
    TDiscEditor& e = *m_editor;
    const TAlbumEntry& album = e.Album();
    // Texts left as shown stay byte for byte as they were.
    const QString name = DiscNameEdit->text();
    e.LeaveDiscName(name == TextToQString(album.Title) ? album.Title : QStringToText(name));
    const QString comments = CommentsMemo->toPlainText();
    // Unchanged comments keep their stored bytes: "a\rb" shows as "a\nb" and would otherwise be
    // stored back as "a\r\nb".
    e.LeaveComments(comments == AnsiToMemo(album.ExtendedData) ? album.ExtendedData
                                                               : MemoToAnsi(comments));
}

// Every visible row's text goes to the editor, including rows the user did not touch.
void TEditDiscDataForm::TakeRows() {
    for (int r = 1; r <= m_editor->VisibleRows(); ++r)
        m_editor->LeaveTitle(r, QStringToText(TitleEdits[r - 1]->text()));
}

// Nothing is copied while the placeholder shows.
void TEditDiscDataForm::CopyPicture() {
    if (m_editor->DummyImage)
        return;
    QApplication::clipboard()->setImage(BitmapToImage(m_editor->Picture));
}

// False when the clipboard offers no image; otherwise TakeImage decides and reports.
bool TEditDiscDataForm::PastePicture() {
    const QImage image = ImageFromMimeData(QApplication::clipboard()->mimeData());
    if (image.isNull())
        return false;
    return TakeImage(image);
}

// A failed conversion, or an exception from SetPicture, ends in one warning and a false result.
// The shown picture changes only on success.
bool TEditDiscDataForm::TakeImage(const QImage& image) {
    std::string bmp;
    QString error;
    if (ImageToBitmap(image, bmp, error)) {
        try {
            m_editor->SetPicture(std::move(bmp));
            ShowPicture();
            return true;
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
    }
    QMessageBox::warning(this, "Warning", error);
    return false;
}

// The album must have a MusicBrainz release ID stored under the data folder, keyed by the album's
// ID and disc ID. The fetch uses the proxy, user agent and timeout from the settings.
bool TEditDiscDataForm::FetchCoverArt() {
    if (!EditedAlbum || !RegSettings)
        return false;
    const TMusicBrainzConfig service = ReadMusicBrainzConfig(*RegSettings);
    const TMusicBrainzIDs ids =
        LoadMusicBrainzIDs(service.DataFolder, EditedAlbum->ID, EditedAlbum->DiscID);
    if (ids.Empty()) {
        QMessageBox::information(this, "Cover Art",
                                 "The album has no MusicBrainz release: look the disc up on "
                                 "MusicBrainz first.");
        return false;
    }
    TCoverArtFetch fetch(CoverArtURL(service.CoverArtServer, ids.Release),
                         ReadProxySettings(*RegSettings), service.UserAgent,
                         NetworkTimeout(*RegSettings));
    // The wait cursor covers the whole fetch and is restored before any message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    fetch.Start();
    PumpUntil([&fetch] { return fetch.Finished(); }, 0);
    fetch.WaitFor();
    QApplication::restoreOverrideCursor();
    // A release without a front image gets its own message; any other failure shows the fetch's
    // error text.
    if (!fetch.Succeeded()) {
        QMessageBox::warning(this, "Cover Art",
                             QString::fromStdString(fetch.NotFound()
                                                        ? "The release has no front image."
                                                        : "No cover art: " + fetch.Error()));
        return false;
    }
    // The format is detected from the bytes. Bytes that do not decode give a null image, which
    // TakeImage rejects with the empty-picture message.
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(fetch.Image().data()),
                                          int(fetch.Image().size()));
    return TakeImage(image);
}

void TEditDiscDataForm::DeletePicture() {
    // The picture box is redrawn from the editor's state after the delete.
    m_editor->DeletePicture();
    ShowPicture();
}

void TEditDiscDataForm::LoadPictureFromFile() {
    const QString file = ChoosePictureFile ? ChoosePictureFile() : QString();
    // An empty name means the question was cancelled, and nothing changes.
    if (file.isEmpty())
        return;
    QImage image;
    QString error;
    if (!LoadPictureFile(file, image, error)) {
        QMessageBox::warning(this, "Warning", error);
        return;
    }
    TakeImage(image);
}

void TEditDiscDataForm::ShowEnlarged() {
    if (m_editor->DummyImage)
        return;
    // The enlarged view is placed around the picture box's centre in screen coordinates.
    const QPoint centre = PictureImage->mapToGlobal(PictureImage->rect().center());
    TImagedForm view(this, BitmapToImage(m_editor->Picture), centre);
    view.exec();
}

// Only visible rows (1-based) can be edited. The row's current text goes to the editor before the
// track dialog opens, so the dialog works on what is typed. The edit is committed only on OK.
void TEditDiscDataForm::EditTrack(int row) {
    if (row < 1 || row > m_editor->VisibleRows())
        return;
    m_editor->LeaveTitle(row, QStringToText(TitleEdits[row - 1]->text()));
    m_editor->BeginTrackEdit(row, QStringToText(TitleEdits[row - 1]->text()));
    TEditTrackDataForm dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        m_editor->EndTrackEdit(row);
}

void TEditDiscDataForm::SaveClicked() {
    TDiscEditor& e = *m_editor;
    // Rows and boxes are taken first, so the texts still being edited are part of what Save
    // stores.
    TakeRows();
    TakeBoxes();
    // Artist and genre are taken as typed, trimmed, whether or not they match a list item.
    e.ArtistText = QStringToText(ArtistComboBox->currentText().trimmed());
    e.GenreText = QStringToText(GenreComboBox->currentText().trimmed());
    e.Year = DateSpinEdit->value();
    e.Save();
    accept();
}

// These help lines are what the dialog's Help button shows for this window.
TStringList EditDiscDataHelpLines() {
    return {"In this window you edit the data of one album.",
            "Type the name of the disc, choose its artist and music genre from the lists or type "
            "new names: names that are not in the lists are added on saving.",
            "The date is the year the album was released, the rate your rating (0 to 100).",
            "The tracks show twelve at a time: scroll, or walk through all of them with Tab and "
            "Shift+Tab. The \"E\" button of a track edits its artist and notes.",
            "Right-click the picture to copy, paste, delete it or load it from a file; you can "
            "also drop a picture file on it. Click it to see it enlarged.",
            "\"Save\" keeps your changes, \"Cancel\" leaves the album as it was."};
}

bool EditAlbumData(QWidget* parent, TAlbumEntry& album) {
    // Without the shared lists the form's constructor would throw, so this returns false before
    // trying.
    if (!Bands || !MusicCategories)
        return false;
    // EditedAlbum points at the album only while the form exists. The previous value is restored
    // on a normal return and when an exception passes through, so nested editors leave it as they
    // found it.
    TAlbumEntry* previous = EditedAlbum;
    EditedAlbum = &album;
    bool saved = false;
    try {
        TEditDiscDataForm form(parent);
        // True only when the form closed through Save.
        saved = form.exec() == QDialog::Accepted;
    } catch (...) {
        EditedAlbum = previous;
        throw;
    }
    EditedAlbum = previous;
    return saved;
}

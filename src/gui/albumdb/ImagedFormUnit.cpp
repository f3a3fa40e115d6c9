/*
 * Shows an album picture at full size in a frameless modal window, with menu entries that call
 * back into the disc editor that opened it. After a successful paste the view redraws from the
 * editor's picture control. Delete and Cut close the view, and so does a left click. The only copy
 * of the picture the view holds is the pixmap in its label.
 */
#include "gui/albumdb/ImagedFormUnit.h"

#include "gui/albumdb/AlbumEditorsGui.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

TImagedForm::TImagedForm(TEditDiscDataForm* editor, const QImage& image, QPoint centre)
    : QDialog(editor, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_editor(editor), m_centre(centre) {
    setObjectName("ImagedForm");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setAlignment(Qt::AlignCenter);
    layout->addWidget(Image);

    m_menu = new QMenu(this);
    m_menu->setObjectName("ImagePopupMenu");
    CutItem = m_menu->addAction("Cu&t", this, &TImagedForm::CutClicked);
    CopyItem = m_menu->addAction("&Copy", this, &TImagedForm::CopyClicked);
    PasteItem = m_menu->addAction("&Paste", this, &TImagedForm::PasteClicked);
    DeleteItem = m_menu->addAction("&Delete", this, &TImagedForm::DeleteClicked);
    ShowImage(image);
}

// The window is limited to the primary screen's available area, but the label still gets the whole
// pixmap, so a larger picture is cut off, not scaled. Example: a 3000x2000 picture on a 1920x1040
// area gives a 1920x1040 window moved to centre minus (960, 520).
void TImagedForm::ShowImage(const QImage& image) {
    Image->setPixmap(QPixmap::fromImage(image));
    // The window fits the picture, kept around the same centre.
    QSize size = image.size();
    if (const QScreen* screen = QApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    setFixedSize(size);
    // Moved only when WindowsCanBePlaced allows it; otherwise the window system places the window.
    if (WindowsCanBePlaced())
        move(m_centre - QPoint(size.width() / 2, size.height() / 2));
}

QMenu* TImagedForm::PopupMenu() {
    // Only Paste is updated here, from the clipboard's current content; Cut, Copy and Delete stay
    // enabled.
    PasteItem->setEnabled(MimeDataHasImage(QApplication::clipboard()->mimeData()));
    return m_menu;
}

void TImagedForm::contextMenuEvent(QContextMenuEvent* event) {
    PopupMenu()->popup(event->globalPos());
}

void TImagedForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        accept();
}

void TImagedForm::CopyClicked() {
    m_editor->CopyPicture();
}

void TImagedForm::PasteClicked() {
    // Redraws from the editor's picture control, which holds the pasted image once PastePicture
    // returns true.
    if (m_editor->PastePicture())
        ShowImage(m_editor->PictureImage->Image());
}

void TImagedForm::DeleteClicked() {
    m_editor->DeletePicture();
    accept();
}

// Copy goes first so the clipboard holds the picture before it is removed; DeleteClicked then
// closes the view.
void TImagedForm::CutClicked() {
    CopyClicked();
    DeleteClicked();
}

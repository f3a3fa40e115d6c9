// The enlarged view of an album picture: a border-less window on top of the others holding
// the picture at its own size, centred where the picture control is, with the control's
// picture menu.
#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
class QMenu;
class TEditDiscDataForm;

class TImagedForm : public QDialog {
    Q_OBJECT
public:
    // Shows image, sized to it and centred on centre (global coordinates); the menu entries
    // act on editor's picture.
    TImagedForm(TEditDiscDataForm* editor, const QImage& image, QPoint centre);

    // The picture menu with its entries enabled for the present clipboard.
    QMenu* PopupMenu();
    void CopyClicked();
    void PasteClicked();
    void DeleteClicked();
    void CutClicked();

    QLabel* Image = nullptr;
    QAction *CutItem = nullptr, *CopyItem = nullptr, *PasteItem = nullptr, *DeleteItem = nullptr;

protected:
    void contextMenuEvent(QContextMenuEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void ShowImage(const QImage& image);

    TEditDiscDataForm* m_editor;
    QPoint m_centre;
    QMenu* m_menu = nullptr;
};

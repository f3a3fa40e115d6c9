// "Artist Editor": the artists of the shared list with their links: choose, rename, delete
// and add artists; add links by hand, from link files, by dropping or through the clipboard,
// and open them in the desktop's browser. A thin view of TArtistEditor; changes go straight
// into the shared Bands.
#pragma once

#include "albumdb/ArtistEditor.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class TURLListBox;

class TNewBandEditorForm : public QDialog {
    Q_OBJECT
public:
    explicit TNewBandEditorForm(QWidget* parent = nullptr);
    ~TNewBandEditorForm() override;

    TArtistEditor& Editor() { return *m_editor; }

    void ChooseArtist(const QString& name);
    void RenameClicked();
    void DeleteArtistClicked();
    void AddArtistClicked();
    void AddManuallyClicked();
    void AddFromFileClicked();
    void AddLinkFiles(const QStringList& files);
    void EditClicked();
    void CopyClicked();
    void CutClicked();
    void DeleteURLsClicked();
    void PasteClicked();
    // Opens the link of row in the desktop's browser.
    void OpenLink(int row);
    // The link popup menu and the add menu with their entries enabled for the present state.
    QMenu* LinkPopupMenu();
    QMenu* AddURLsPopupMenu();

    QComboBox* ArtistComboBox = nullptr;
    QLineEdit* ArtistNameEdit = nullptr;
    TURLListBox* URLsListBox = nullptr;
    QStatusBar* StatusBar = nullptr;
    QPushButton *DeleteArtistButton = nullptr, *RenameArtistButton = nullptr,
                *UpdateButton = nullptr, *HelpButton = nullptr, *ClipboardButton = nullptr,
                *DeleteURLsButton = nullptr, *AddURLsButton = nullptr, *AddArtistButton = nullptr;
    QAction *CutItem = nullptr, *CopyItem = nullptr, *PasteItem = nullptr, *DeleteItem = nullptr,
            *EditItem = nullptr, *AddManuallyItem = nullptr, *AddFromFileItem = nullptr;

    // Opens a link address; the desktop's browser by default.
    std::function<bool(const std::string& address)> OpenAddress;

    void done(int result) override;

protected:
    void showEvent(QShowEvent*) override;

private:
    void ShowEditor();
    void ShowArtistList();
    void ShowCurrentArtist();
    bool CheckArtist();

    std::unique_ptr<TArtistEditor> m_editor;
    QMenu* m_linkMenu = nullptr;
    QMenu* m_addMenu = nullptr;
};

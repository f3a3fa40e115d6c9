// "Edit Disc Data": the disc editor over one album (EditedAlbum): title, artist, genre, year,
// rating, comments, picture and the titles of all tracks in twelve scrolling rows, with the
// track dialog behind each row's "E" button. A thin view of TDiscEditor.
#pragma once

#include "albumdb/DiscEditor.h"
#include "foundation/TunoraUtils.h"

#include <QDialog>
#include <QLabel>

#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QToolButton;

// The picture control: shows a picture (scaled into its box, centred) or the placeholder,
// offers "Cu&t", "&Copy", "&Paste", "&Delete" and "&Load from file..." on a right click, takes
// dropped image files and pictures, and reports a left click.
class TImagePop : public QLabel {
    Q_OBJECT
public:
    explicit TImagePop(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return m_image; }

    // The popup menu, with its entries enabled for the present picture and clipboard.
    QMenu* PopupMenu();
    QAction *CutItem = nullptr, *CopyItem = nullptr, *PasteItem = nullptr, *DeleteItem = nullptr,
            *LoadItem = nullptr, *CoverArtItem = nullptr;

    // Set by the owner: whether a real picture is shown, and the actions of the entries.
    std::function<bool()> HasPicture;
    std::function<void()> OnCopy, OnPaste, OnDelete, OnLoad, OnClick, OnCoverArt;
    // An image dropped on the control (already read).
    std::function<void(const QImage&)> OnImageDropped;

protected:
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    QImage m_image;
    QMenu* m_menu = nullptr;
};

class TEditDiscDataForm : public QDialog {
    Q_OBJECT
public:
    // Edits EditedAlbum with the shared Bands and MusicCategories.
    explicit TEditDiscDataForm(QWidget* parent = nullptr);
    ~TEditDiscDataForm() override;

    TDiscEditor& Editor() { return *m_editor; }

    // The popup menu entries of the picture (also used by the enlarged view).
    void CopyPicture();
    // Takes the clipboard's image; false (after saying why) when it offers none or a bad one.
    bool PastePicture();
    void DeletePicture();
    // "&Load from file...": the picture file ChoosePictureFile names (a file dialog).
    void LoadPictureFromFile();
    std::function<QString()> ChoosePictureFile;
    // "Cover from &MusicBrainz": the front image of the album's release, fetched now (the
    // album must have been looked up there); false after saying why when there is none.
    bool FetchCoverArt();
    // Takes an image as the album's picture; false after showing why when it cannot be stored.
    bool TakeImage(const QImage& image);
    // Opens the enlarged view of the picture (a click on a real picture).
    void ShowEnlarged();
    // The "E" button of row (1..12): the track dialog for that row's track.
    void EditTrack(int row);
    // "&Save": the form into the album, then close with OK.
    void SaveClicked();

    QLineEdit* DiscNameEdit = nullptr;
    QComboBox *ArtistComboBox = nullptr, *GenreComboBox = nullptr;
    QSpinBox* DateSpinEdit = nullptr;
    QLabel *SerialLabel = nullptr, *DiscLengthLabel = nullptr;
    QPlainTextEdit* CommentsMemo = nullptr;
    QProgressBar* RateGauge = nullptr;
    QLabel* RateLabel = nullptr;
    QToolButton *RateUpButton = nullptr, *RateDownButton = nullptr;
    TImagePop* PictureImage = nullptr;
    std::array<QLabel*, TDiscEditor::Rows> NumberLabels{};
    std::array<QLineEdit*, TDiscEditor::Rows> TitleEdits{};
    std::array<QLabel*, TDiscEditor::Rows> LengthLabels{};
    std::array<QPushButton*, TDiscEditor::Rows> EditButtons{};
    QScrollBar* TracksScrollBar = nullptr;
    QPushButton *SaveButton = nullptr, *CancelButton = nullptr, *HelpButton = nullptr;

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadAlbum();
    void ShowRows();
    void ShowPicture();
    void FocusChanged(QWidget* old, QWidget* now);
    TDiscEditor::TControl ControlOf(QWidget* widget) const;
    QWidget* WidgetOf(TDiscEditor::TControl control) const;
    // Stores what the boxes hold that the editor takes only when they are left: the disc
    // name and comments, and the title boxes of the rows.
    void TakeBoxes();
    void TakeRows();

    std::unique_ptr<TDiscEditor> m_editor;
    bool m_updating = false;
    bool m_loaded = false;
    // Why the focus last left a track control: the scrolling rules follow Tab and Shift+Tab
    // only, so that a click edits the row it hits.
    Qt::FocusReason m_leaveReason = Qt::OtherFocusReason;
};

// The dialog's help lines.
TStringList EditDiscDataHelpLines();

// Shows the disc editor modally on album (as EditedAlbum); true when "&Save" wrote into it.
// Storing the album is the caller's task.
bool EditAlbumData(QWidget* parent, TAlbumEntry& album);

// "Program Tracks": every track of the disc on the left, the program on the right; buttons and
// drag and drop move tracks between them. A view of TProgramTracks.
#pragma once

#include "cd/ProgramTracks.h"

#include <QDialog>
#include <QTreeWidget>

class QLabel;
class QPushButton;
class TAlbumEntry;
class TProgramTracksForm;

// Either list of the dialog: several items may be selected and dragged. Drops are handed to
// the dialog, which applies the program's rules.
class TProgramListView : public QTreeWidget {
    Q_OBJECT
public:
    TProgramListView(TProgramTracksForm& form, bool program);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TProgramTracksForm& m_form;
    bool m_program;
};

class TProgramTracksForm : public QDialog {
    Q_OBJECT
public:
    // Shows album's tracks and play order. After OK (Accepted), Lists().Apply writes the
    // program into the album; the caller does it, since the album of the drive may have
    // changed while the dialog was open.
    // firstTrack: the disc's number of the album's first track, which the captions show.
    TProgramTracksForm(const TAlbumEntry& album, QWidget* parent = nullptr, int firstTrack = 1);

    TProgramTracks& Lists() { return m_lists; }

    // The commands, as the buttons and drops run them.
    void IncludeSelectedClick();
    void IncludeAllClick();
    void RemoveSelectedClick();
    void RemoveAllClick();
    // Items of the source list (fromProgram false) or of the program dropped on the program
    // item at row (-1: on no item).
    void DroppedOnProgram(bool fromProgram, int row);
    // Program items dropped on the window outside the program list.
    void DroppedOnForm();
    void OKClick();

    TProgramListView* SourceListView = nullptr;
    TProgramListView* DestListView = nullptr;
    QLabel* SourceLengthLabel = nullptr;
    QLabel* DestLengthLabel = nullptr;
    QPushButton *IncludeButton = nullptr, *IncludeAllButton = nullptr, *RemoveButton = nullptr,
                *RemoveAllButton = nullptr, *OKBitBtn = nullptr, *CancelBitBtn = nullptr,
                *HelpBitBtn = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Selection from the views into the lists, and the lists back into the views.
    void TakeSelection();
    void Refill();
    void UpdateSourceLength();

    TProgramTracks m_lists;
    bool m_busy = false;
};

// The help text of the dialog.
TStringList ProgramTracksHelp();

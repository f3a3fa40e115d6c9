// "Edit Music Genres": the genres of the shared list, and adding new ones. Genres cannot be
// renamed or deleted here; added ones go into the shared MusicCategories at once.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

class TEditMusicGenresForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditMusicGenresForm(QWidget* parent = nullptr);
    void AddMusicGenreBitBtnClick();

    QLineEdit* GenreNameEdit = nullptr;
    QPushButton *AddButton = nullptr, *DoneButton = nullptr, *CancelButton = nullptr,
                *HelpButton = nullptr;
    QListWidget* GenresListBox = nullptr;

protected:
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddSorted(const QString& name);
};

TStringList EditMusicGenresHelpLines();

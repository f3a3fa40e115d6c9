// "Add Artist": a two-page wizard that fills NewArtist with a name and links read from link
// files.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTabWidget;
class TURLListBox;

class TAddArtistWizzardForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddArtistWizzardForm(QWidget* parent = nullptr);

    void BackClicked();
    void NextClicked();
    void FinishClicked();
    // "Add URL(s)": the link files chosen in the file dialog.
    void AddURLsClicked();
    void AddLinkFiles(const QStringList& files);
    int Page() const;

    QTabWidget* Pages = nullptr;
    QLineEdit* ArtistNameEdit = nullptr;
    TURLListBox* URLsListBox = nullptr;
    QPushButton *AddURLsButton = nullptr, *BackButton = nullptr, *NextButton = nullptr,
                *FinishButton = nullptr, *CancelButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowPage(int page);
};

// The file dialog filter of link files, and the file dialog itself (the chosen files).
QString LinkFileFilter();
QStringList ChooseLinkFiles(QWidget* parent);

// "Rip CD": the disc in the drive to FLAC files. Shows the folder and the choices, then the
// rip's progress with a bar and a Cancel button, and each track's result at the end. The rip
// itself (TRipJob) runs on a thread of its own; this window is its view.
#pragma once

#include "cd/RipJob.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class TRegSettings;
class TRipThread;

class TRipCDForm : public QDialog {
    Q_OBJECT
public:
    TRipCDForm(TRipOptions options, TRipAlbum album, QWidget* parent = nullptr);
    ~TRipCDForm() override;
    TRipCDForm(const TRipCDForm&) = delete;
    TRipCDForm& operator=(const TRipCDForm&) = delete;

    // The choices of a rip that starts are kept in settings for the next one: folder, file
    // names, compression, test-and-copy, and the read offset of the drive's model.
    void RememberChoicesIn(TRegSettings* settings, std::string driveModel);
    // Starts the rip of the chosen tracks with the folder and choices shown (the Rip button).
    void StartRip();
    // Asks a running rip to stop; it ends without leaving a file (the Cancel button).
    void CancelRip();
    bool Running() const { return m_thread != nullptr; }
    // The result of the last rip, once it has ended.
    const TRipResult* Result() const { return m_result.get(); }

    QLineEdit* FolderEdit = nullptr;
    QLineEdit* TemplateEdit = nullptr;
    QSpinBox* CompressionSpin = nullptr;
    QSpinBox* OffsetSpin = nullptr;
    QCheckBox* TestAndCopyCheckBox = nullptr;
    QListWidget* TracksList = nullptr; // checkable, one item per track of the album
    QProgressBar* RipProgressBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QPlainTextEdit* ResultsMemo = nullptr;
    QPushButton *RipButton = nullptr, *CancelButton = nullptr, *CloseButton = nullptr;

protected:
    void reject() override; // closing the window cancels a running rip first

private:
    void Progress(const TRipProgress& progress);
    void Finished();
    void SetChoicesEnabled(bool enabled);
    // The album tracks to rip; empty when all are checked (the hidden track then comes too).
    std::vector<int> ChosenTracks(bool& none) const;
    void TracksChanged();

    TRipOptions m_options;
    TRipAlbum m_album;
    TRegSettings* m_settings = nullptr;
    std::string m_driveModel;
    QPushButton* m_browse = nullptr;
    TRipThread* m_thread = nullptr;         // the running rip
    std::unique_ptr<TRipThread> m_finished; // the last one, ended
    std::unique_ptr<TRipResult> m_result;
};

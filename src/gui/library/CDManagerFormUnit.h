// The CD manager: the library's maintenance window. Its menu fixes references, checks the
// library, removes pictures, and backs the database files up into one archive or restores
// them; the status bar shows what runs and a gauge its progress. A view of TCDManager.
#pragma once

#include "library/CDManager.h"

#include <QDialog>

class QAction;
class QLabel;
class QMenuBar;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTimer;
class QTreeWidget;
class TAlbumDB;

class TCDManagerForm : public QDialog, public TCDManagerView {
    Q_OBJECT
public:
    explicit TCDManagerForm(TAlbumDB& db, QWidget* parent = nullptr);
    ~TCDManagerForm() override;

    TCDManager& Engine() { return m_manager; }

    // The menu commands.
    void ReferencesClick();
    void IntegrityClick();
    void RemovePicturesClick();
    void BackupClick();
    void RestoreClick();

    // ---- the view
    void SetStatus(const std::string& text) override;
    void SetGauge(int minimum, int maximum, int position) override;
    void SetBusyCursor(bool busy) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text) override;
    void ShowProblems(const std::vector<TIntegrityProblem>& problems) override;

    // Tests answer the questions and error boxes instead of a user.
    std::function<bool(const std::string& text)> AnswerQuestion;
    std::function<void(const std::string& text)> ErrorShown;

    QMenuBar* CDManagerMainMenu = nullptr;
    QStatusBar* CDManagerStatusBar = nullptr;
    QLabel* MessagePanel = nullptr;
    QProgressBar* CDManager_ProgressBar = nullptr;
    QTreeWidget* CDManagerTreeView = nullptr;
    QTreeWidget* CDManagerListView = nullptr;
    QSplitter* CDManagerWinSplit = nullptr;
    QTimer* MainTimer = nullptr;
    QAction *ReferencesItem = nullptr, *IntegrityItem = nullptr, *RemovePicturesItem = nullptr,
            *BackupItem = nullptr, *RestoreItem = nullptr, *CloseItem = nullptr;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs a command with the menu off; a failure is shown in an error box.
    void Run(const std::function<void()>& command);

    TCDManager m_manager;
    bool m_cursorSet = false;
    bool m_closeRequested = false;
};

/*
 * Builds the CD manager window and serves as the view of its TCDManager, which it constructs with
 * itself. Menu actions call the click methods, and each click hands its job to Run. The manager
 * reports back through SetStatus, SetGauge, SetBusyCursor, AskYesNo, ShowError and ShowProblems.
 * While a job runs, Run keeps the menu disabled and ignores new commands. A close or Escape during
 * a job cancels it and sets m_closeRequested, and Run closes the window once the job has returned.
 */
#include "gui/library/CDManagerFormUnit.h"

#include "foundation/TextConversion.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

TCDManagerForm::TCDManagerForm(TAlbumDB& db, QWidget* parent)
    : QDialog(parent), m_manager(db, *this) {
    setObjectName("CDManagerForm");
    setWindowTitle("CD Manager");

    CDManagerMainMenu = new QMenuBar(this);
    CDManagerMainMenu->setObjectName("CDManagerMainMenu");
    QMenu* database = CDManagerMainMenu->addMenu("&Database");
    QMenu* fix = database->addMenu("&Fix Database");
    ReferencesItem = fix->addAction("&References");
    IntegrityItem = fix->addAction("&Integrity");
    // No "CD Case" export and import and no "Reports" menu: they had no command, and a menu
    // that does nothing is a dead end; the exports live in the library window.
    QMenu* compact = database->addMenu("C&ompact database");
    RemovePicturesItem = compact->addAction("Remove &pictures");
    QMenu* backup = database->addMenu("&Backup/Restore");
    BackupItem = backup->addAction("&Backup");
    RestoreItem = backup->addAction("&Restore");
    database->addSeparator();
    CloseItem = database->addAction("&Close");
    connect(ReferencesItem, &QAction::triggered, this, [this] { ReferencesClick(); });
    connect(IntegrityItem, &QAction::triggered, this, [this] { IntegrityClick(); });
    connect(RemovePicturesItem, &QAction::triggered, this, [this] { RemovePicturesClick(); });
    connect(BackupItem, &QAction::triggered, this, [this] { BackupClick(); });
    connect(RestoreItem, &QAction::triggered, this, [this] { RestoreClick(); });
    // QDialog::close sends a close event, so Close from the menu is held back by closeEvent while
    // a job runs, just like the title bar's button.
    connect(CloseItem, &QAction::triggered, this, &QDialog::close);

    CDManagerTreeView = new QTreeWidget(this);
    CDManagerTreeView->setObjectName("CDManagerTreeView");
    CDManagerTreeView->setAccessibleName("Problems by album");
    CDManagerTreeView->setHeaderHidden(true);
    CDManagerListView = new QTreeWidget(this);
    CDManagerListView->setObjectName("CDManagerListView");
    CDManagerListView->setAccessibleName("Problems");
    CDManagerListView->setRootIsDecorated(false);
    CDManagerListView->setHeaderLabels({"Album", "Problem"});
    CDManagerListView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    CDManagerWinSplit = new QSplitter(Qt::Horizontal, this);
    CDManagerWinSplit->setObjectName("CDManagerWinSplit");
    CDManagerWinSplit->addWidget(CDManagerTreeView);
    CDManagerWinSplit->addWidget(CDManagerListView);
    CDManagerWinSplit->setStretchFactor(1, 2);

    // The status bar: the message panel, and the progress panel on the right holding the
    // gauge, which the status bar keeps in place when the window is resized.
    CDManagerStatusBar = new QStatusBar(this);
    CDManagerStatusBar->setObjectName("CDManagerStatusBar");
    CDManagerStatusBar->setSizeGripEnabled(false);
    MessagePanel = new QLabel(this);
    MessagePanel->setObjectName("Message");
    CDManager_ProgressBar = new QProgressBar(this);
    CDManager_ProgressBar->setObjectName("CDManager_ProgressBar");
    CDManager_ProgressBar->setAccessibleName("Progress");
    CDManager_ProgressBar->setRange(0, 100);
    CDManager_ProgressBar->setValue(0);
    CDManager_ProgressBar->setFixedWidth(160);
    CDManagerStatusBar->addWidget(MessagePanel, 1);
    CDManagerStatusBar->addPermanentWidget(CDManager_ProgressBar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(CDManagerMainMenu);
    layout->addWidget(CDManagerWinSplit, 1);
    layout->addWidget(CDManagerStatusBar);
    resize(560, 380);

    // Keeps the status bar current while long work runs.
    MainTimer = new QTimer(this);
    MainTimer->setObjectName("MainTimer");
    MainTimer->setInterval(500);
    connect(MainTimer, &QTimer::timeout, this, [this] {
        // Comparing first skips resetting the label on every 500 ms tick when Status has not
        // changed.
        if (MessagePanel->text() != TextToQString(Status))
            MessagePanel->setText(TextToQString(Status));
    });
    MainTimer->start();
}

TCDManagerForm::~TCDManagerForm() {
    // Pops the application's override cursor if this form still holds one, so a form destroyed
    // mid-job does not leave the wait cursor behind.
    SetBusyCursor(false);
}

void TCDManagerForm::Run(const std::function<void()>& command) {
    // A command asked for while the manager is busy is dropped, not queued.
    if (m_manager.Busy())
        return;
    CDManagerMainMenu->setEnabled(false);
    try {
        command();
    } catch (const std::exception& e) {
        // The cursor is reset before the box so the error is not shown under the wait cursor; only
        // std::exception is caught here.
        SetBusyCursor(false);
        ShowError(e.what());
    }
    // The menu comes back on after success and failure alike; a requested close is then queued
    // with singleShot(0), so it runs from the event loop once this call has returned.
    CDManagerMainMenu->setEnabled(true);
    // A close asked for while the work ran happens now.
    if (m_closeRequested)
        QTimer::singleShot(0, this, [this] { close(); });
}

void TCDManagerForm::ReferencesClick() {
    Run([this] { m_manager.FixReferences(); });
}

void TCDManagerForm::IntegrityClick() {
    Run([this] { m_manager.CheckIntegrity(); });
}

void TCDManagerForm::RemovePicturesClick() {
    Run([this] { m_manager.RemovePictures(); });
}

void TCDManagerForm::BackupClick() {
    Run([this] { m_manager.Backup(); });
}

void TCDManagerForm::RestoreClick() {
    // A restore replaces the whole library: ask first, naming the archive.
    const std::string question = m_manager.RestoreQuestion();
    // An empty question skips the box and restores at once. The question is asked before Run, so
    // the menu is still enabled while it shows, and No starts nothing.
    if (!question.empty() && !AskYesNo(question, "Restore"))
        return;
    Run([this] { m_manager.Restore(); });
}

void TCDManagerForm::SetStatus(const std::string& text) {
    TCDManagerView::SetStatus(text);
    // The label is set at once rather than on the timer's next tick.
    MessagePanel->setText(TextToQString(text));
}

void TCDManagerForm::SetGauge(int minimum, int maximum, int position) {
    TCDManagerView::SetGauge(minimum, maximum, position);
    // Position is shown within the range given; for example, (0, 200, 50) fills a quarter of the
    // bar.
    CDManager_ProgressBar->setRange(minimum, maximum);
    CDManager_ProgressBar->setValue(position);
    // The library's passes run on this thread: the bar is painted at once.
    if (!m_manager.Busy())
        CDManagerStatusBar->repaint();
}

void TCDManagerForm::SetBusyCursor(bool busy) {
    TCDManagerView::SetBusyCursor(busy);
    // m_cursorSet records whether this form pushed an override cursor, so the application's cursor
    // stack stays balanced: busy, busy, idle pushes once and pops once, and idle without a prior
    // busy pops nothing.
    if (busy && !m_cursorSet)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!busy && m_cursorSet)
        QGuiApplication::restoreOverrideCursor();
    m_cursorSet = busy;
}

bool TCDManagerForm::AskYesNo(const std::string& text, const std::string& caption) {
    TCDManagerView::AskYesNo(text, caption);
    // The AnswerQuestion hook, when set, answers in place of the box; the box defaults to No and
    // returns true only for Yes.
    if (AnswerQuestion)
        return AnswerQuestion(text);
    return QMessageBox::question(this, TextToQString(caption), TextToQString(text),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void TCDManagerForm::ShowError(const std::string& text) {
    TCDManagerView::ShowError(text);
    // With ErrorShown set, the hook gets the text instead of the critical box, so no modal box
    // appears.
    if (ErrorShown)
        ErrorShown(text);
    else
        QMessageBox::critical(this, "Error", TextToQString(text));
}

void TCDManagerForm::ShowProblems(const std::vector<TIntegrityProblem>& problems) {
    TCDManagerView::ShowProblems(problems);
    // The tree: one branch per album with its problems; the list: every problem.
    CDManagerTreeView->clear();
    CDManagerListView->clear();
    // An empty list still gives one root item, "No problems found", with no children.
    auto* root = new QTreeWidgetItem(
        CDManagerTreeView, {problems.empty() ? QString("No problems found") : QString("Problems")});
    std::map<std::int32_t, QTreeWidgetItem*> albums;
    for (const auto& problem : problems) {
        // albums maps an album ID to its branch; taking the slot by reference stores the branch
        // made for an album's first problem, and later problems reuse it. Branches follow first
        // occurrence: problems for albums 7, 3, 7 give "Album 7" with two children, then "Album
        // 3".
        QTreeWidgetItem*& album = albums[problem.AlbumID];
        if (!album)
            album = new QTreeWidgetItem(root, {"Album " + QString::number(problem.AlbumID)});
        new QTreeWidgetItem(album, {TextToQString(problem.Text)});
        new QTreeWidgetItem(CDManagerListView,
                            {QString::number(problem.AlbumID), TextToQString(problem.Text)});
    }
    CDManagerTreeView->expandAll();
}

void TCDManagerForm::reject() {
    // Escape lands here. While a job runs, it cancels the job and leaves the closing to Run, so
    // the dialog is not ended mid-job.
    if (m_manager.Busy()) {
        m_manager.Cancel();
        m_closeRequested = true;
        return;
    }
    QDialog::reject();
}

void TCDManagerForm::closeEvent(QCloseEvent* event) {
    // While an archive job runs, closing stops it; the window goes once it has ended in order
    // (a restore has then put the previous library back).
    if (m_manager.Busy()) {
        m_manager.Cancel();
        m_closeRequested = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

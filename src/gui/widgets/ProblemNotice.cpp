/*
 * Collects problem texts from any thread into a mutex-guarded queue and shows them in one
 * non-modal warning box on the main thread. ReportProblem writes to stderr and logs only when
 * logging is enabled and the caller is on the main thread or no application exists yet. It then
 * queues the text and schedules a show. ShowNow drains the whole queue into one box, so reports
 * made before it runs share that box. Without a QApplication nothing is scheduled;
 * ShowPendingProblems later logs the skipped entries and schedules the show.
 */
#include "gui/widgets/ProblemNotice.h"

#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <iostream>
#include <mutex>
#include <vector>

namespace {

std::mutex problemMutex;
struct TPending {
    std::string Text;
    bool Logged;
};
std::vector<TPending> pending;
// Keeps at most one show queued. ShowNow clears the flag under the lock as it drains the queue, so
// a report made after that starts a new box.
bool showScheduled = false;
std::atomic<int> boxesShown{0};

void ShowNow() {
    std::vector<TPending> texts;
    {
        std::lock_guard lock(problemMutex);
        texts.swap(pending);
        showScheduled = false;
    }
    if (texts.empty())
        return;
    QString text;
    for (const auto& line : texts)
        text += (text.isEmpty() ? "" : "\n\n") + TextToQString(line.Text);
    auto* box = new QMessageBox(QMessageBox::Warning, "Warning", text, QMessageBox::Ok);
    box->setObjectName("ProblemBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    ++boxesShown;
}

// On the main thread, once the event loop runs.
void ScheduleShow() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(app))
        return; // shown by ShowPendingProblems
    {
        std::lock_guard lock(problemMutex);
        if (showScheduled)
            return;
        showScheduled = true;
    }
    QMetaObject::invokeMethod(
        app, [] { QTimer::singleShot(0, qApp, ShowNow); }, Qt::QueuedConnection);
}

} // namespace

void ReportProblem(const std::string& text) {
    std::cerr << "tunora: " << text << std::endl;
    // The log belongs to the main thread; it may not be open yet.
    const bool logged =
        LogEnabled && (!QCoreApplication::instance() ||
                       QThread::currentThread() == QCoreApplication::instance()->thread());
    if (logged)
        LogMessage(text);
    {
        std::lock_guard lock(problemMutex);
        pending.push_back({text, logged});
    }
    ScheduleShow();
}

void ShowPendingProblems() {
    {
        std::lock_guard lock(problemMutex);
        for (auto& problem : pending)
            if (!problem.Logged && LogEnabled) {
                LogMessage(problem.Text);
                problem.Logged = true;
            }
    }
    ScheduleShow();
}

int ProblemBoxesShown() {
    return boxesShown;
}

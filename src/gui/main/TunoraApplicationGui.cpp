/*
 * Sets up the application object: its names, window placement, a colour-scheme follower, a quit
 * path for termination signals, and a catch for exceptions from event handling. The signal handler
 * only writes one byte into a socket pair. A QSocketNotifier sees that byte inside the event loop
 * and calls quit, so the loop ends in its normal order instead of inside a handler. notify catches
 * std::exception from any event delivery and passes it to ReportException, which logs it, appends
 * an error report and shows a modal box.
 */
#include "gui/main/TunoraApplicationGui.h"

#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "foundation/TextConversion.h"
#include "gui/main/ColourSchemeGui.h"
#include "gui/widgets/WindowPlacement.h"

#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends stay -1 when socketpair fails. In that case no handler is installed, so OnQuitSignal
// never writes to -1.
int signalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    // write is async-signal-safe, unlike Qt calls; the byte's value is ignored by the reader. The
    // "(void)!" discards the result without a warning.
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

} // namespace

void ReportException(QObject* sender, const std::exception& e) {
    (void)sender;
    if (LogEnabled && Logger) {
        // A failure while logging is swallowed so that the report and the box still follow.
        try {
            Logger->LogException(e);
        } catch (...) {
        }
    }
    const QWidget* active = QApplication::activeWindow();
    // The active window's object name goes into the report; it is empty when no window is active.
    const std::string activeName = active ? active->objectName().toStdString() : std::string();
    AppendErrorReport(e, nullptr, activeName);
    QMessageBox box(QMessageBox::Critical, "Tunora Error",
                    TextToQString(ExceptionBoxText(e, nullptr)).replace('\r', '\n'),
                    QMessageBox::Ok);
    box.exec();
}

TTunoraApplication::TTunoraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Tunora");
    setApplicationDisplayName("Tunora");
    // Closing the last window does not end the program; only quit, such as the signal path below,
    // ends the loop.
    setQuitOnLastWindowClosed(false);
    InstallWindowPlacement(*this);
    new TColourSchemeFollower(*this, QDBusConnection::sessionBus());
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
            // Reading the byte drains the socket; left unread, the notifier would fire again for
            // the same signal.
            char byte;
            (void)!::read(signalPipe[0], &byte, 1);
            quit();
        });
        struct sigaction action {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }
}

TTunoraApplication::~TTunoraApplication() {
    // The handlers are reset so that a signal arriving after the notifier is gone ends the process
    // by default, instead of writing into a pair that no one reads.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

bool TTunoraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportException(receiver, e);
    }
    // Reached only after an exception was reported; the event then counts as not handled.
    return false;
}

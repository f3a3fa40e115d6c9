/*
 * Builds the main window hidden and, when logging is on, logs each command-line parameter. A 250
 * ms single-shot timer then runs DeferredAction, which shows the window, minimised when the
 * AppStartupState setting is 1. RestoreOrRaise brings the window forward and logs that another
 * instance asked for it. m_starting is true only while the constructor runs.
 */
#include "ui/TunoraMainFormUnit.h"

#include "app/TunoraGlobals.h"
#include "app/TunoraUtils.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

TTunoraMainForm::TTunoraMainForm(QWidget* parent) : QWidget(parent) {
    setObjectName("TunoraMainForm");
    setWindowTitle("Tunora");
    hide();
    m_starting = true;
    if (LogEnabled) {
        LogMessage("Dumping parameters - start");
        const auto& args = CommandLineArguments();
        // Starts at index 1, so the first entry is not logged; each logged number equals its
        // index.
        for (std::size_t i = 1; i < args.size(); ++i)
            Logger->LogFmt("Parameter %d is %s", int(i), args[i].c_str());
        LogMessage("Dumping parameters - end");
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Tunora", this));
    resize(350, 350);

    m_startTimer = new QTimer(this);
    m_startTimer->setInterval(250);
    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &TTunoraMainForm::DeferredAction);
    m_startTimer->start();
    // Only the state flag is set here; the window stays hidden until the timer fires and
    // DeferredAction reads the flag and picks showMinimized.
    if (RegSettings->ReadInteger("Settings", "AppStartupState", 0) == 1)
        setWindowState(windowState() | Qt::WindowMinimized);
    m_starting = false;
}

TTunoraMainForm::~TTunoraMainForm() = default;

void TTunoraMainForm::DeferredAction() {
    if (windowState() & Qt::WindowMinimized)
        showMinimized();
    else
        show();
}

void TTunoraMainForm::RestoreOrRaise() {
    if (windowState() & Qt::WindowMinimized) {
        // The minimised flag is cleared before showNormal, so the state reads as normal once the
        // window is back.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    if (LogEnabled)
        Logger->LogFmt("Activated by another instance (process %d)", int(::getpid()));
}

// The application object: routes exceptions that escape event handlers to the error report,
// and ends the event loop in order on SIGTERM, SIGINT and SIGHUP.
#pragma once

#include <QApplication>

class QSocketNotifier;

class TTunoraApplication : public QApplication {
    Q_OBJECT
public:
    TTunoraApplication(int& argc, char** argv);
    ~TTunoraApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QSocketNotifier* m_signalNotifier = nullptr;
};

// Shows the "Tunora Error" box and appends the report block (and logs it when logging).
void ReportException(QObject* sender, const std::exception& e);

// "Testing Server...": tests whether a TCP connection to a server entry's host and port comes
// up within the time-out, counted in one-second ticks on a progress bar.
#pragma once

#include "cddb/ServerTest.h"
#include "foundation/TunoraUtils.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class TRegSettings;

class TTestingServerForm : public QDialog {
    Q_OBJECT
public:
    // settings give and keep the time-out ("TestingTimeOut").
    explicit TTestingServerForm(TRegSettings& settings, QWidget* parent = nullptr);

    // Shows the window modally for entry.
    int Test(const std::string& entry);

    TServerTest& Engine() { return m_test; }

    QLabel* TextTimeOutLabel = nullptr;
    QSpinBox* TimeOutSpinEdit = nullptr;
    QLabel* StateLabel = nullptr;
    QProgressBar* ConnectionProgressBar = nullptr;
    QPushButton* MainBitBtn = nullptr;
    QPushButton* CloseBitBtn = nullptr;
    QPushButton* HelpBitBtn = nullptr;

    void done(int result) override;

private:
    void Refresh();

    TServerTest m_test;
};

// The window's help lines.
TStringList TestingServerHelpLines();

// The options dialog's "Test Server": shows the test window for entry.
void TestServer(const std::string& entry, TRegSettings& settings, QWidget* parent = nullptr);

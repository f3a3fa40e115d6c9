/*
 * Shows a dialog that tests a CDDB server through a test object built on the settings. The test's
 * OnChanged makes Refresh copy the time-out, the state text, the progress range and position, and
 * the main button caption into the widgets. Its OnResolveError shows an error and closes the
 * window. The spin box passes each new time-out back through SetTimeOut. Test shows the entry and
 * runs the dialog modally, and every ordinary close passes through done, which closes the test.
 */
#include "gui/cddb/TestingServerFormUnit.h"

#include "foundation/TextConversion.h"
#include "gui/widgets/HelpFormUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

TTestingServerForm::TTestingServerForm(TRegSettings& settings, QWidget* parent)
    : QDialog(parent), m_test(settings) {
    setObjectName("TestingServerForm");
    setWindowTitle("Testing Server...");
    setModal(true);
    setProperty("HelpContext", 22);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    TextTimeOutLabel = new QLabel("&Time Out (seconds)", this);
    TextTimeOutLabel->setObjectName("TextTimeOutLabel");
    TimeOutSpinEdit = new QSpinBox(this);
    TimeOutSpinEdit->setObjectName("TimeOutSpinEdit");
    // The time-out is kept between MinTestingTimeOut and MaxTestingTimeOut.
    TimeOutSpinEdit->setRange(MinTestingTimeOut, MaxTestingTimeOut);
    TextTimeOutLabel->setBuddy(TimeOutSpinEdit);
    grid->addWidget(TextTimeOutLabel, 0, 0);
    grid->addWidget(TimeOutSpinEdit, 0, 1);
    layout->addLayout(grid);
    StateLabel = new QLabel(this);
    StateLabel->setObjectName("StateLabel");
    layout->addWidget(StateLabel);
    ConnectionProgressBar = new QProgressBar(this);
    ConnectionProgressBar->setObjectName("ConnectionProgressBar");
    ConnectionProgressBar->setTextVisible(false);
    ConnectionProgressBar->setAccessibleName("Connection progress");
    layout->addWidget(ConnectionProgressBar);
    auto* buttons = new QHBoxLayout;
    MainBitBtn = new QPushButton("&Go", this);
    MainBitBtn->setObjectName("MainBitBtn");
    MainBitBtn->setDefault(true);
    CloseBitBtn = new QPushButton("&Close", this);
    CloseBitBtn->setObjectName("CloseBitBtn");
    HelpBitBtn = new QPushButton("&Help", this);
    HelpBitBtn->setObjectName("HelpBitBtn");
    buttons->addStretch();
    for (QPushButton* button : {MainBitBtn, CloseBitBtn, HelpBitBtn})
        buttons->addWidget(button);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Each change is passed to the test at once, not only when Go is pressed.
    connect(TimeOutSpinEdit, &QSpinBox::valueChanged, this,
            [this](int value) { m_test.SetTimeOut(value); });
    connect(MainBitBtn, &QPushButton::clicked, this, [this] { m_test.MainButtonClick(); });
    // Close goes through reject and then done, so the connection is dropped.
    connect(CloseBitBtn, &QPushButton::clicked, this, [this] { reject(); });
    connect(HelpBitBtn, &QPushButton::clicked, this,
            [] { ShowHelpText(TestingServerHelpLines()); });
    m_test.OnChanged = [this] { Refresh(); };
    m_test.OnResolveError = [this] {
        QMessageBox::critical(this, ResolveErrorCaption, ResolveErrorText);
        // The time-out is kept already; the window just closes.
        QDialog::done(Rejected);
    };
    resize(320, 150);
}

void TTestingServerForm::Refresh() {
    // The value is set only when it differs, and the signal is blocked meanwhile, so the test's
    // own time-out is not sent back through SetTimeOut.
    if (TimeOutSpinEdit->value() != m_test.TimeOut()) {
        const QSignalBlocker block(TimeOutSpinEdit);
        TimeOutSpinEdit->setValue(m_test.TimeOut());
    }
    StateLabel->setText(TextToQString(m_test.StateText()));
    // The range is set again on every refresh, since the test may change its maximum.
    ConnectionProgressBar->setRange(0, m_test.ProgressMax());
    ConnectionProgressBar->setValue(m_test.ProgressPosition());
    MainBitBtn->setText(QString::fromStdString(MainButtonCaption(m_test.Button())));
}

int TTestingServerForm::Test(const std::string& entry) {
    // The entry is given to the test before exec, so the first refresh already shows it.
    m_test.Show(entry);
    return exec();
}

void TTestingServerForm::done(int result) {
    // Every way of closing the window drops the connection and keeps the time-out.
    m_test.Close();
    QDialog::done(result);
}

TStringList TestingServerHelpLines() {
    return {"In this window you check CDDB servers for performance, that is, how fast you can "
            "connect to them. This makes it easier to choose the best server for you.",
            "The figures are not exact: they change all the time with the number of connections, "
            "your connection speed and so on.",
            "Set the time-out for the connection (in seconds) and click Go.",
            "Wait for the results, then close the window."};
}

void TestServer(const std::string& entry, TRegSettings& settings, QWidget* parent) {
    // An empty entry shows no window.
    if (entry.empty())
        return;
    TTestingServerForm form(settings, parent);
    form.Test(entry);
}

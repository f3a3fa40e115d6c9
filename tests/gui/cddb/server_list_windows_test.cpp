// The server test and the waiting window of a server-list fetch: their engines against real
// ports (the CDDB test server, a port nobody listens on, a name that does not resolve), and
// the two windows on the offscreen platform.
#include "cddb/ServerTest.h"
#include "cddb/SitesQuery.h"
#include "cddb/TunoraDataModule.h"
#include "gui/cddb/GetServersFormUnit.h"
#include "gui/cddb/TestingServerFormUnit.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "gui/widgets/HelpFormUnit.h"
#include "platform/Thread.h"
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A port that was listening a moment ago and is closed now.
int ClosedPort() {
    // The server exists only inside this function: its port is read while it listens, and the
    // server is destroyed on return. The caller therefore gets a port number that refuses
    // connections; callers assert that it is not 0.
    TCddbTestServer gone;
    return gone.CddbpPort();
}

std::string CddbpEntry(int port) {
    return "127.0.0.1 cddbp " + std::to_string(port) + " -  test";
}

// Steps run one after another from the event loop (every 20 ms) while a modal window runs;
// each returns true when it is done. Whatever is still open after 20 seconds is closed.
class TScript {
public:
    // The timer starts at construction, so steps begin with the first event loop the caller
    // enters, usually a modal window's. The lambda captures this, so the script must outlive that
    // loop.
    explicit TScript(std::vector<std::function<bool()>> steps) : m_steps(std::move(steps)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Run(); });
        m_timer.start(20);
    }
    // True only once every step has returned true; tests check it after the modal call returns to
    // tell a completed script from one cut off by the 20-second limit.
    bool Finished() const { return m_next == m_steps.size(); }

private:
    void Run() {
        // A step that opens a modal window must not run again from inside it.
        if (m_running)
            return;
        // While the flag is set, every tick is dropped, including ticks delivered by a nested loop
        // a step opens directly. Such a step would stall the script, so steps queue modal clicks
        // with QTimer::singleShot instead.
        m_running = true;
        RunStep();
        m_running = false;
    }
    void RunStep() {
        // Once all steps are done the timer stops, so the script never touches the window again.
        if (Finished()) {
            m_timer.stop();
            return;
        }
        // The limit counts from construction, not from the first step. Rejecting each visible
        // dialog makes a stuck modal exec return, so the test fails on Finished() instead of
        // hanging.
        if (Clock::now() - m_start > std::chrono::seconds(20)) {
            m_timer.stop();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                    dialog->reject();
            return;
        }
        // A step that returns false is called again on the next tick; only true advances, so a
        // step works as a poll until its condition holds.
        if (m_steps[m_next]())
            ++m_next;
    }
    std::vector<std::function<bool()>> m_steps;
    std::size_t m_next = 0;
    bool m_running = false;
    QTimer m_timer;
    Clock::time_point m_start = Clock::now();
};

// Null when no modal widget is active or when the active one is of another type, so steps can poll
// with it.
template <typename T> T* ModalOf() {
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

class ServerListWindowTest : public testing::Test {
protected:
    // The server is started by member construction; asserting here stops the test before any
    // window is pointed at a dead port.
    void SetUp() override { ASSERT_TRUE(Server.Running()); }
    TTempDir Dir;
    // Dir is declared before Settings so the directory exists when Settings takes a file in it;
    // each test starts with an empty settings file.
    TRegSettings Settings{ProgramKey, Dir.File("settings.reg")};
    TCddbTestServer Server;
};

// ---- the server test --------------------------------------------------------------------------

struct TTestRun {
    // The state text and button role at the verdict, the engine's tick count, and the wall time
    // since "&Go".
    std::string State;
    TServerTest::TButton Button;
    int Elapsed;
    double Seconds;
};

// Shows the test for entry with a time-out of timeOut ticks of 20 ms, presses "&Go" and waits
// for the verdict.
TTestRun RunTest(TServerTest& test, const std::string& entry, int timeOut) {
    // With 20 ms ticks a time-out given in ticks ends quickly; for example, 30 ticks is about 0.6
    // s.
    test.SetTickInterval(20);
    test.Show(entry);
    test.SetTimeOut(timeOut);
    const auto start = Clock::now();
    test.MainButtonClick();
    // These checks run before any event is pumped, so they see what the click set synchronously:
    // the testing state, the Abort role, a running timer and a bar whose maximum is the time-out.
    EXPECT_EQ(test.StateText(), TestingText);
    EXPECT_EQ(test.Button(), TServerTest::TButton::Abort);
    EXPECT_TRUE(test.TimerActive());
    EXPECT_EQ(test.ProgressMax(), timeOut);
    // Events are processed until the button leaves Abort, which happens when the verdict comes.
    EXPECT_TRUE(PumpUntil([&test] { return test.Button() != TServerTest::TButton::Abort; }, 10000));
    return {test.StateText(), test.Button(), test.Elapsed(),
            std::chrono::duration<double>(Clock::now() - start).count()};
}

TEST_F(ServerListWindowTest, TestPassesOnAListeningPortAndFailsOnAClosedOne) {
    TServerTest test(Settings);
    const TTestRun passed = RunTest(test, CddbpEntry(Server.CddbpPort()), 30);
    EXPECT_EQ(passed.State, TestPassedText);
    EXPECT_EQ(passed.Button, TServerTest::TButton::Go);
    // After a pass the timer is stopped and the bar is reset to 0. Elapsed below 30 shows the
    // verdict came from the connection, not from the time-out.
    EXPECT_FALSE(test.TimerActive());
    EXPECT_EQ(test.ProgressPosition(), 0);
    EXPECT_LT(passed.Elapsed, 30);
    // The test connects and sends nothing.
    EXPECT_TRUE(Server.WaitForLog("cddbp: <connected>"));
    // The log holds only the connect line, so the test sends no command.
    EXPECT_EQ(Server.Log(), "cddbp: <connected>\n");

    const int closed = ClosedPort();
    ASSERT_NE(closed, 0);
    // Time-out 0 is the edge where the first tick already gives the verdict. For 3, ticks 1 to 3
    // step the bar to 3 and the fourth gives the verdict: Elapsed 4, position 3.
    for (const int timeOut : {0, 3}) {
        SCOPED_TRACE(timeOut);
        const TTestRun failed = RunTest(test, CddbpEntry(closed), timeOut);
        EXPECT_EQ(failed.State, TestFailedText);
        EXPECT_EQ(failed.Button, TServerTest::TButton::Retry);
        EXPECT_FALSE(test.TimerActive());
        // The verdict waits for the time-out even though the connection was refused at once;
        // the progress bar stepped once a tick until then.
        EXPECT_EQ(failed.Elapsed, timeOut + 1);
        EXPECT_EQ(test.ProgressPosition(), timeOut);
    }
    // "&Retry" tests again from the start.
    test.MainButtonClick();
    EXPECT_EQ(test.StateText(), TestingText);
    EXPECT_EQ(test.Elapsed(), 0);
    EXPECT_EQ(test.ProgressPosition(), 0);
    test.Close();
}

// An https entry passes only once the secure session is up with a certificate that holds;
// a refused certificate fails at once, saying why.
TEST_F(ServerListWindowTest, HttpsEntriesTestTheSecureSession) {
    // Expected states are prefixes: rfind(c.state, 0) == 0 only when run.State starts with
    // c.state, so a failure text may go on after the reason.
    struct Case {
        const char* kind;
        std::string state;
    } cases[] = {
        {"valid", TestPassedText},
        {"selfsigned", std::string(TestFailedText) + ": The server's certificate is not trusted"},
        {"otherhost",
         std::string(TestFailedText) + ": The server's certificate is for another host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case gets its own server started with that certificate kind, and a fresh test on
        // the shared settings.
        TCddbTestServer secure;
        ASSERT_TRUE(secure.StartHttps(c.kind));
        TServerTest test(Settings);
        const TTestRun run = RunTest(test,
                                     "localhost https " + std::to_string(secure.HttpsPort()) +
                                         " /~cddb/cddb.cgi  Secure",
                                     30);
        EXPECT_EQ(run.State.rfind(c.state, 0), 0u) << run.State;
        // Elapsed stays below 30 in every case, so the refusals come from the secure session, not
        // from the time-out.
        EXPECT_LT(run.Elapsed, 30);
        test.Close();
    }
}

TEST_F(ServerListWindowTest, TestAbortsAndKeepsTheTimeOut) {
    Settings.WriteInteger(SettingsSection, "TestingTimeOut", 99);
    TServerTest test(Settings);
    // Show only parses the entry into host and port and resets the window; it starts nothing, so
    // the state is empty and the button is Go.
    test.Show("cddb.example http 80 /~cddb/cddb.cgi  Somewhere");
    EXPECT_EQ(test.Host(), "cddb.example");
    EXPECT_EQ(test.Port(), "80");
    EXPECT_EQ(test.TimeOut(), MaxTestingTimeOut);
    EXPECT_EQ(test.StateText(), "");
    EXPECT_EQ(test.Button(), TServerTest::TButton::Go);

    test.SetTickInterval(20);
    // A second Show on the same object replaces the entry.
    test.Show(CddbpEntry(ClosedPort()));
    test.SetTimeOut(50);
    test.MainButtonClick();
    EXPECT_TRUE(PumpUntil([&test] { return test.Elapsed() >= 2; }, 5000));
    // Pressing the main button while testing aborts; a closed port with 50 ticks keeps the test
    // running until then.
    test.MainButtonClick();
    EXPECT_EQ(test.StateText(), TestAbortedText);
    EXPECT_EQ(test.Button(), TServerTest::TButton::Retry);
    EXPECT_FALSE(test.TimerActive());
    EXPECT_EQ(Settings.ReadInteger(SettingsSection, "TestingTimeOut", -1), 99);
    // Out-of-range values are clamped, here below the minimum to MinTestingTimeOut.
    test.SetTimeOut(-5);
    EXPECT_EQ(test.TimeOut(), MinTestingTimeOut);
    test.SetTimeOut(12);
    test.Close();
    EXPECT_EQ(Settings.ReadInteger(SettingsSection, "TestingTimeOut", -1), 12);
}

TEST_F(ServerListWindowTest, UnresolvableHostReportsAndKeepsTheTimeOut) {
    TServerTest test(Settings);
    int reported = 0;
    // The hook runs inside MainButtonClick, so the count is already 1 when the click returns.
    test.OnResolveError = [&reported] { ++reported; };
    test.Show("no-such-host.invalid cddbp 8880 -");
    test.SetTimeOut(7);
    test.MainButtonClick();
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(test.TimerActive());
    EXPECT_NE(test.Button(), TServerTest::TButton::Abort);
    // The time-out is saved on a resolve failure even without Close.
    EXPECT_EQ(Settings.ReadInteger(SettingsSection, "TestingTimeOut", -1), 7);
}

TEST_F(ServerListWindowTest, TestingWindowCyclesItsButtonAndSavesTheTimeOutOnClose) {
    TTestingServerForm form(Settings);
    // The engine's tick is shortened through the form, so the 5-tick run below ends quickly.
    form.Engine().SetTickInterval(20);
    QString title, timeOutLabel, help;
    std::vector<QString> captions, states;
    int maximum = -1;
    // Step one reads the window before and after "&Go". The spin value is set first, and the bar's
    // maximum of 5 shows it reaches the engine when Go is pressed.
    TScript script({[&] {
                        title = form.windowTitle();
                        timeOutLabel = form.TextTimeOutLabel->text();
                        captions.push_back(form.MainBitBtn->text());
                        states.push_back(form.StateLabel->text());
                        EXPECT_EQ(form.TimeOutSpinEdit->minimum(), 0);
                        EXPECT_EQ(form.TimeOutSpinEdit->maximum(), 60);
                        EXPECT_EQ(form.TimeOutSpinEdit->value(), 30);
                        form.TimeOutSpinEdit->setValue(5);
                        form.MainBitBtn->click();
                        captions.push_back(form.MainBitBtn->text());
                        states.push_back(form.StateLabel->text());
                        maximum = form.ConnectionProgressBar->maximum();
                        return true;
                    },
                    [&] {
                        // Polls until the verdict replaces the testing state.
                        if (form.StateLabel->text() == TestingText)
                            return false;
                        captions.push_back(form.MainBitBtn->text());
                        states.push_back(form.StateLabel->text());
                        // The help window is modal: it runs from its own event.
                        QTimer::singleShot(0, [&] { form.HelpBitBtn->click(); });
                        return true;
                    },
                    [&] {
                        // Waits until the help text has been copied and the help window is gone,
                        // then closes the form, which ends Test.
                        if (help.isEmpty() || ModalOf<THelpForm>())
                            return false;
                        form.CloseBitBtn->click();
                        return true;
                    }});
    // The help window is closed by a timer that runs inside its own modal loop.
    QTimer helpCloser;
    // The memo text is copied before accepting, so step three sees a non-empty help only when the
    // window is being closed.
    QObject::connect(&helpCloser, &QTimer::timeout, [&] {
        if (auto* helpForm = ModalOf<THelpForm>()) {
            help = helpForm->HelpMemo->toPlainText();
            helpForm->accept();
        }
    });
    helpCloser.start(20);
    // Blocks in the window's modal loop until the script closes it.
    form.Test(CddbpEntry(Server.CddbpPort()));
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(title, "Testing Server...");
    EXPECT_EQ(timeOutLabel, "&Time Out (seconds)"); // T takes the focus to the field
    // The captions and states are sampled as Go, Abort, Go and empty, testing, passed.
    EXPECT_EQ(captions, (std::vector<QString>{"&Go", "&Abort", "&Go"}));
    EXPECT_EQ(states, (std::vector<QString>{"", TestingText, TestPassedText}));
    EXPECT_EQ(maximum, 5);
    EXPECT_TRUE(help.startsWith("In this window you check CDDB servers for performance,"));
    EXPECT_TRUE(help.endsWith("click Go.\nWait for the results, then close the window."));
    // Closing the window saved the spin value.
    EXPECT_EQ(Settings.ReadInteger(SettingsSection, "TestingTimeOut", -1), 5);
}

TEST_F(ServerListWindowTest, TestingWindowShowsTheResolveErrorAndCloses) {
    TTestingServerForm form(Settings);
    QString caption, text;
    TScript script({[&] {
                        form.TimeOutSpinEdit->setValue(9);
                        // The message box is modal: the next step runs inside it.
                        QTimer::singleShot(0, [&] { form.MainBitBtn->click(); });
                        return true;
                    },
                    [&] {
                        auto* box = ModalOf<QMessageBox>();
                        if (!box)
                            return false;
                        caption = box->windowTitle();
                        text = box->text();
                        EXPECT_EQ(box->icon(), QMessageBox::Critical);
                        box->accept();
                        return true;
                    }});
    form.Test("no-such-host.invalid cddbp 8880 -");
    EXPECT_TRUE(script.Finished());
    // After the box is accepted the window hides itself, which ends Test.
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(text, "Error testing server. Cannot resolve host!\nIf you aren't connected to the "
                    "internet right now, please connect and retry.");
    // The spin value is saved on a resolve failure, as with the engine alone.
    EXPECT_EQ(Settings.ReadInteger(SettingsSection, "TestingTimeOut", -1), 9);
}

// ---- the waiting window of a fetch --------------------------------------------------------------

class GetServersWindowTest : public ServerListWindowTest {
protected:
    // Both servers run, the old list is stored so an unchanged list can be detected, and the cddbp
    // and http sites addresses point at the test server.
    void SetUp() override {
        ServerListWindowTest::SetUp();
        ASSERT_TRUE(Server.StartHttp());
        ASSERT_TRUE(StoreServerList(Settings, Old));
        // A small Timeout keeps fetches that get no answer short; the silent cases raise it to 30
        // and restore 2 afterwards.
        Settings.WriteInteger(SettingsSection, "Timeout", 2);
        Point(Server.CddbpPort());
        Settings.WriteString(SettingsSection, SitesHTTPServerValue,
                             "127.0.0.1 http " + std::to_string(Server.HttpPort()) +
                                 " /~cddb/cddb.cgi  test");
    }
    void Point(int cddbpPort) {
        Settings.WriteString(SettingsSection, SitesServerValue, CddbpEntry(cddbpPort));
    }
    const TStringList Old = {"old.example cddbp 8880 -  Old"};
};

TEST_F(GetServersWindowTest, ASuccessfulFetchClosesTheWindowWithTheNewList) {
    for (const bool viaHttp : {false, true}) {
        SCOPED_TRACE(viaHttp ? "HTTP" : "CDDBP");
        // The old list is restored before each protocol so the previous iteration's fetch does not
        // count.
        ASSERT_TRUE(StoreServerList(Settings, Old));
        TGetServersForm form;
        QString title, note, button;
        bool onTop = false;
        // Read as soon as the window is up; the fetch may end any moment after.
        QTimer::singleShot(0, [&] {
            title = form.windowTitle();
            note = form.TextNoteLabel->text();
            button = form.AbortBitBtn->text();
            onTop = form.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        });
        // True and returning on its own means a successful fetch closes the window without user
        // input.
        EXPECT_TRUE(form.Fetch(viaHttp, ReadSitesConfig(Settings, viaHttp)));
        EXPECT_EQ(title, "Getting Servers List");
        EXPECT_EQ(note, "Getting servers list from main CDDB server. Please wait, or click the "
                        "\"Abort\" button.");
        EXPECT_EQ(button, "&Abort");
        EXPECT_TRUE(onTop);
        // The shared thread slot is empty once Fetch returns.
        EXPECT_EQ(TunoraDataModule.SitesThread, nullptr);
        const TStringList list = ReadServerList(Settings);
        ASSERT_EQ(list.size(), 2u);
        // The stored list is the test server's own: one cddbp and one http entry on its ports.
        EXPECT_EQ(list[0].rfind("localhost cddbp " + std::to_string(Server.CddbpPort()), 0), 0u);
        EXPECT_EQ(list[1].rfind("localhost http " + std::to_string(Server.HttpPort()), 0), 0u);
    }
    // The options dialog's entry point reads the protocol's address from the settings.
    ASSERT_TRUE(StoreServerList(Settings, Old));
    EXPECT_TRUE(GetServersList(true, Settings));
    EXPECT_EQ(ReadServerList(Settings).size(), 2u);
}

TEST_F(GetServersWindowTest, FailureAndAbortShowTheMessageAndAnOKButton) {
    const struct {
        std::string Name;
        bool Silent; // a silent server, aborted with the button (else a closed port)
        bool ViaHttp;
        bool Escape; // abort with Escape instead of the button
    } cases[] = {{"closed port", false, false, false},
                 {"abort over CDDBP", true, false, false},
                 {"abort over HTTP", true, true, false},
                 {"escape aborts, the window stays", true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCddbServerOptions options;
        if (c.Silent) {
            options.Fault = TCddbFault::SilentAtSites;
            options.SilentSeconds = 10;
            Settings.WriteInteger(SettingsSection, "Timeout", 30);
        }
        Server.SetOptions(options);
        // The closed-port case points cddbp at a port that refuses, so the fetch fails without
        // help.
        Point(c.Silent ? Server.CddbpPort() : ClosedPort());
        TGetServersForm form;
        QString note, button;
        bool stayed = false;
        const auto start = Clock::now();
        TScript script({[&] {
                            // Nothing to abort on a closed port: the script goes straight to
                            // waiting for the OK button.
                            if (!c.Silent)
                                return true;
                            // Waits for the sites request of this protocol in the server log, so
                            // the abort lands mid-fetch.
                            if (Server.Log().find(c.ViaHttp ? "http: sites" : "cddbp: sites") ==
                                std::string::npos)
                                return false;
                            if (c.Escape)
                                form.reject();
                            else
                                form.AbortBitBtn->click();
                            // Neither the button nor Escape closes the window; it stays to show
                            // the failure message.
                            stayed = form.isVisible();
                            return true;
                        },
                        [&] {
                            // The caption turns to OK when the failure is shown; clicking OK then
                            // closes the window.
                            if (form.AbortBitBtn->text() != "OK")
                                return false;
                            note = form.TextNoteLabel->text();
                            button = form.AbortBitBtn->text();
                            form.AbortBitBtn->click();
                            return true;
                        }});
        EXPECT_FALSE(form.Fetch(c.ViaHttp, ReadSitesConfig(Settings, c.ViaHttp)));
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(stayed, c.Silent);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 8);
        EXPECT_EQ(note, "Getting servers list failed.\nYou probably aren't connected to the "
                        "internet right now.\nPlease connect and retry.");
        EXPECT_EQ(button, "OK");
        // A failed or aborted fetch leaves the stored list as it was.
        EXPECT_EQ(ReadServerList(Settings), Old);
        EXPECT_EQ(TunoraDataModule.SitesThread, nullptr);
        Settings.WriteInteger(SettingsSection, "Timeout", 2);
    }
}

TEST_F(GetServersWindowTest, ClosingTheEngineDuringAFetchLetsTheFetchEndOnItsOwn) {
    TCddbServerOptions options;
    options.Fault = TCddbFault::SilentAtSites;
    options.SilentSeconds = 10;
    Server.SetOptions(options);
    // The thread count is taken before the fetch to check below that the thread object is freed.
    const int threadsBefore = TThread::Instances();
    {
        TGetServersFetch fetch;
        ASSERT_TRUE(fetch.Start(false, ReadSitesConfig(Settings, false)));
        EXPECT_TRUE(fetch.Running());
        // one fetch at a time
        TGetServersFetch second;
        // A second engine cannot start while the first one's thread holds the shared SitesThread
        // slot.
        EXPECT_FALSE(second.Start(false, ReadSitesConfig(Settings, false)));
    }
    // The thread was asked to end and frees itself; nothing else is called.
    EXPECT_TRUE(PumpUntil([] { return TunoraDataModule.SitesThread == nullptr; }, 5000));
    // Its slot is cleared before the thread object is freed on this thread.
    EXPECT_TRUE(PumpUntil([&] { return TThread::Instances() == threadsBefore; }, 5000));
    // The fetch that ended on its own stored nothing.
    EXPECT_EQ(ReadServerList(Settings), Old);
}

} // namespace

/*
 * Drives the connection test of one server entry and the waiting window of a server-list fetch.
 * Show reads the entry and the time-out, and MainButtonClick starts or aborts a test. The socket's
 * handlers only set flags, which Tick reads once per timer tick to decide between passed, failed
 * with a reason, timed out, or one more step of progress. Every visible change calls OnChanged. A
 * fetch's Finished callback is guarded by a shared flag, so a callback arriving after the fetch
 * object is gone does nothing.
 */
#include "cddb/ServerTest.h"

#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "net/WSocket.h"

#include <QTimer>

#include <algorithm>

// ---- the connection test --------------------------------------------------------------------

std::string MainButtonCaption(TServerTest::TButton button) {
    switch (button) {
    case TServerTest::TButton::Go:
        return "&Go";
    case TServerTest::TButton::Abort:
        return "&Abort";
    case TServerTest::TButton::Retry:
        return "&Retry";
    }
    // Reached only for a value outside the enum.
    return "&Go";
}

TServerTest::TServerTest(TRegSettings& settings)
    : m_settings(settings), m_socket(std::make_unique<TWSocket>()),
      m_timer(std::make_unique<QTimer>()) {
    m_socket->SetProto("tcp");
    m_socket->MultiThreaded = false;
    // A connect error sets m_failed without a reason, so Tick waits for the time-out rather than
    // failing at once. A plain entry passes here; an https entry first goes on to TLS for the
    // host's name.
    m_socket->OnSessionConnected = [this](TCustomWSocket*, std::uint16_t error) {
        if (error != 0) {
            m_failed = true;
        } else if (!m_secure) {
            m_connected = true;
        } else {
            try {
                m_socket->StartTls(m_host);
            } catch (const std::exception& e) {
                m_failure = e.what();
                m_failed = true;
            }
        }
    };
    // A TLS failure carries the socket's text, which makes the next tick fail at once.
    m_socket->OnTlsDone = [this](TCustomWSocket*, std::uint16_t error) {
        if (error == 0) {
            m_connected = true;
        } else {
            m_failure = m_socket->TlsErrorText();
            m_failed = true;
        }
    };
    m_timer->setInterval(1000);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { Tick(); });
}

// The timer and handlers are stopped before the abort, so neither Tick nor a handler runs during
// destruction.
TServerTest::~TServerTest() {
    m_timer->stop();
    m_socket->OnSessionConnected = nullptr;
    m_socket->OnTlsDone = nullptr;
    AbortSocket();
}

void TServerTest::SetTickInterval(int milliseconds) {
    m_timer->setInterval(milliseconds);
}

bool TServerTest::TimerActive() const {
    return m_timer->isActive();
}

void TServerTest::SetTimeOut(int ticks) {
    m_timeOut = std::clamp(ticks, MinTestingTimeOut, MaxTestingTimeOut);
}

void TServerTest::Changed() {
    if (OnChanged)
        OnChanged();
}

// Errors are logged, not thrown, so Start, Tick, Close and the destructor can all call this.
void TServerTest::AbortSocket() {
    try {
        m_socket->Abort();
    } catch (const std::exception& e) {
        LogMessage(std::string("Server test socket: ") + e.what());
    }
}

void TServerTest::SaveTimeOut() {
    m_settings.Write(Setting::TestingTimeOut, m_timeOut);
}

void TServerTest::Show(const std::string& entry) {
    const TServerEntry server = ParseServerEntry(entry);
    m_host = server.Host;
    m_port = server.Port;
    // Only the protocol "https" makes the test wait for a secure session.
    m_secure = server.Protocol == "https";
    SetTimeOut(m_settings.Read(Setting::TestingTimeOut));
    m_button = TButton::Go;
    m_stateText.clear();
    m_progressPosition = 0;
    m_progressMax = m_timeOut;
    Changed();
}

void TServerTest::MainButtonClick() {
    // Abort stops the timer and offers Retry; Go or Retry starts afresh.
    if (m_button == TButton::Abort) {
        AbortSocket();
        m_stateText = TestAbortedText;
        m_timer->stop();
        m_button = TButton::Retry;
        Changed();
        return;
    }
    Start();
}

void TServerTest::Start() {
    // Every flag and the progress are reset, so a retry counts from zero ticks.
    m_elapsed = 0;
    m_connected = false;
    m_failed = false;
    m_failure.clear();
    m_progressMax = m_timeOut;
    m_progressPosition = 0;
    AbortSocket();
    try {
        // The name is resolved before the connection starts; the window waits for it no
        // longer than for the connection.
        m_socket->ResolveTimeout = std::max(1, m_timeOut);
        m_socket->SetAddr(m_host);
        m_socket->SetPort(m_port);
        m_socket->Connect();
    } catch (const std::exception& e) {
        LogMessage(std::string("Server test: ") + e.what());
        AbortSocket();
        SaveTimeOut();
        Changed();
        if (OnResolveError)
            OnResolveError();
        return;
    }
    m_timer->start();
    m_stateText = TestingText;
    m_button = TButton::Abort;
    Changed();
}

void TServerTest::Tick() {
    ++m_elapsed;
    // A connection wins over a failure or the time-out seen in the same tick.
    if (m_connected) {
        AbortSocket();
        m_stateText = TestPassedText;
        m_timer->stop();
        m_progressPosition = 0;
        m_button = TButton::Go;
    } else if (m_failed && !m_failure.empty()) {
        // A refused certificate will not change: said at once, with the reason.
        m_timer->stop();
        AbortSocket();
        m_stateText = std::string(TestFailedText) + ": " + m_failure;
        m_button = TButton::Retry;
    } else if (m_elapsed > m_timeOut) {
        m_timer->stop();
        AbortSocket();
        m_stateText = TestFailedText;
        m_button = TButton::Retry;
    } else {
        // Capped, so the bar never passes its maximum.
        m_progressPosition = std::min(m_progressPosition + 1, m_progressMax);
    }
    Changed();
}

void TServerTest::Close() {
    m_timer->stop();
    AbortSocket();
    SaveTimeOut();
}

// ---- the waiting window of a fetch ------------------------------------------------------------

TGetServersFetch::TGetServersFetch() = default;

TGetServersFetch::~TGetServersFetch() {
    *m_alive = false;
    if (m_thread)
        m_thread->Terminate();
}

bool TGetServersFetch::Start(bool viaHttp, const TSitesQueryConfig& config) {
    if (m_thread)
        return false;
    TSitesStarter starter;
    starter.FreeOnTerminate = true;
    // The lambda holds its own copy of the flag, which keeps it readable after this object is
    // destroyed.
    const auto alive = m_alive;
    starter.Finished = [this, alive](TSitesQuery& thread, bool succeeded) {
        if (*alive)
            Finished(thread, succeeded);
    };
    m_thread = StartSitesQuery(viaHttp, config, starter);
    // Nothing visible changes when the fetch could not start.
    if (!m_thread)
        return false;
    m_note = GettingServersText;
    m_button = TButton::Abort;
    m_succeeded = false;
    m_failure.clear();
    if (OnChanged)
        OnChanged();
    return true;
}

void TGetServersFetch::Finished(TSitesQuery& thread, bool succeeded) {
    m_thread = nullptr;
    m_succeeded = succeeded;
    m_failure = thread.FailureText();
    // On success the window is told to close without an OnChanged; on failure it shows the note
    // and an OK button.
    if (succeeded) {
        if (OnClose)
            OnClose(true);
        return;
    }
    m_note = GettingServersFailedText;
    m_button = TButton::OK;
    if (OnChanged)
        OnChanged();
}

void TGetServersFetch::ButtonClick() {
    // Abort only asks the thread to terminate; Finished later sets the outcome. Any other click
    // closes with the last result.
    if (m_button == TButton::Abort && m_thread) {
        m_thread->Terminate();
        return;
    }
    if (OnClose)
        OnClose(m_succeeded);
}

bool TGetServersFetch::CloseRequested() {
    // Closing is refused while a fetch runs; it is asked to terminate instead.
    if (m_thread) {
        m_thread->Terminate();
        return false;
    }
    return true;
}

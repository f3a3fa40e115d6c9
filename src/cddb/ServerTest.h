// The engines of the two server-list windows: the connection test of one server entry (a TCP
// connection to its host and port within a number of one-second ticks; nothing is sent) and
// the waiting window's side of a server-list fetch. The windows are thin views over them.
#pragma once

#include "cddb/SitesQuery.h"
#include "foundation/SettingsTable.h"

#include <functional>
#include <memory>
#include <string>

class QTimer;
class TRegSettings;
class TWSocket;

// The texts of the connection test.
inline constexpr const char* TestingText = "Testing...";
inline constexpr const char* TestPassedText = "Test passed OK";
inline constexpr const char* TestFailedText = "Test failed";
inline constexpr const char* TestAbortedText = "Test aborted";
inline constexpr const char* ResolveErrorCaption = "Error";
inline constexpr const char* ResolveErrorText =
    "Error testing server. Cannot resolve host!\n"
    "If you aren't connected to the internet right now, please connect and retry.";
// The time-out's range, in ticks.
inline constexpr int MinTestingTimeOut = Setting::TestingTimeOut.Min;
inline constexpr int MaxTestingTimeOut = Setting::TestingTimeOut.Max;

class TServerTest {
public:
    enum class TButton { Go, Abort, Retry };

    // The settings give and keep "TestingTimeOut"; they must outlive the test.
    explicit TServerTest(TRegSettings& settings);
    ~TServerTest();
    TServerTest(const TServerTest&) = delete;
    TServerTest& operator=(const TServerTest&) = delete;

    // On showing: host and port from the entry, the time-out from the settings, "&Go", no
    // state text, the progress at 0.
    void Show(const std::string& entry);
    // "&Go" and "&Retry" start a test, "&Abort" ends it.
    void MainButtonClick();
    // One tick of the progress timer.
    void Tick();
    // Closing the window: the connection is dropped and the time-out kept.
    void Close();

    // The time-out in ticks (the window's spin edit), kept within its range.
    void SetTimeOut(int ticks);
    int TimeOut() const { return m_timeOut; }

    const std::string& Host() const { return m_host; }
    const std::string& Port() const { return m_port; }
    const std::string& StateText() const { return m_stateText; }
    TButton Button() const { return m_button; }
    int ProgressMax() const { return m_progressMax; }
    int ProgressPosition() const { return m_progressPosition; }
    bool TimerActive() const;
    int Elapsed() const { return m_elapsed; }

    // Called after every change of what the window shows.
    std::function<void()> OnChanged;
    // The connection could not start (the host cannot be resolved): the window shows
    // ResolveErrorText under ResolveErrorCaption and closes. The time-out is kept already.
    std::function<void()> OnResolveError;

    // The length of a tick; tests shorten it.
    void SetTickInterval(int milliseconds);

private:
    void Start();
    void AbortSocket();
    void SaveTimeOut();
    void Changed();

    TRegSettings& m_settings;
    std::unique_ptr<TWSocket> m_socket;
    std::unique_ptr<QTimer> m_timer;
    std::string m_host;
    std::string m_port;
    // An https entry: the test passes once the secure session is up, its certificate checked.
    bool m_secure = false;
    std::string m_failure; // why a secure session failed
    std::string m_stateText;
    TButton m_button = TButton::Go;
    int m_timeOut = 30;
    int m_elapsed = 0;
    int m_progressMax = 30;
    int m_progressPosition = 0;
    bool m_connected = false;
    bool m_failed = false;
};

// The caption of the test's main button: "&Go", "&Abort" or "&Retry".
std::string MainButtonCaption(TServerTest::TButton button);

// The waiting window's side of a server-list fetch: starts it, aborts it on the button, and
// tells the window to close (succeeded) or to show the failure with an OK button.
class TGetServersFetch {
public:
    enum class TButton { Abort, OK };

    TGetServersFetch();
    // A fetch still running is asked to terminate; it frees itself.
    ~TGetServersFetch();
    TGetServersFetch(const TGetServersFetch&) = delete;
    TGetServersFetch& operator=(const TGetServersFetch&) = delete;

    // Starts the fetch over HTTP or CDDBP; false when another one runs.
    bool Start(bool viaHttp, const TSitesQueryConfig& config);
    // The button: "&Abort" terminates the running fetch, OK closes the window.
    void ButtonClick();
    // The window is closed in another way: as "&Abort" while the fetch runs; true when the
    // window may close now.
    bool CloseRequested();

    const std::string& NoteText() const { return m_note; }
    TButton Button() const { return m_button; }
    bool Running() const { return m_thread != nullptr; }
    bool Succeeded() const { return m_succeeded; }
    // Why the last fetch failed (for logs); empty when it succeeded or was aborted.
    const std::string& FailureText() const { return m_failure; }

    std::function<void()> OnChanged;
    // The window closes: with result OK when succeeded.
    std::function<void(bool succeeded)> OnClose;

private:
    void Finished(TSitesQuery& thread, bool succeeded);

    TSitesQuery* m_thread = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::string m_note;
    std::string m_failure;
    TButton m_button = TButton::Abort;
    bool m_succeeded = false;
};

inline constexpr const char* GettingServersText = "Getting servers list from main CDDB server. "
                                                  "Please wait, or click the \"Abort\" button.";
inline constexpr const char* GettingServersFailedText =
    "Getting servers list failed.\n"
    "You probably aren't connected to the internet right now.\n"
    "Please connect and retry.";

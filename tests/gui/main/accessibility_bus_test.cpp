// The running player as a screen reader reads and drives it: a private session bus, Debian's
// accessibility bus and registry (at-spi2-core) and X server (Xvfb), the real player on the demo
// disc, and python3-pyatspi as the reader (tests/gui/main/atspi_reader.py).
#include "support/CddbTestServer.h"
#include "support/SessionBus.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const char* const Reader = TUNORA_SOURCE_DIR "/tests/gui/main/atspi_reader.py";
const char* const BusLauncher = "/usr/libexec/at-spi-bus-launcher";

// An X server of its own: Xvfb picks a free display number itself and tells it, so that tests
// run side by side never share a display (the accessibility bus's launcher publishes its
// address on the display's root window).
class TXServer {
public:
    TXServer() {
        const std::string numberFile = m_folder.File("display");
        m_server = std::make_unique<TChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>'" +
                numberFile + "'"});
        std::string number;
        const bool told = WaitUntil(
            [&] {
                number = std::filesystem::exists(numberFile) ? ReadFileText(numberFile) : "";
                return number.find('\n') != std::string::npos || !m_server->Running();
            },
            std::chrono::seconds(30));
        if (!told || !m_server->Running() || number.find('\n') == std::string::npos) {
            m_server.reset();
            return;
        }
        Display = ":" + number.substr(0, number.find('\n'));
    }
    bool Running() const { return m_server != nullptr; }
    std::string Display;

private:
    TTempDir m_folder;
    std::unique_ptr<TChildProcess> m_server;
};

// The accessibility bus of a session: Debian's launcher, which starts the bus and the
// registry daemon. At the end all three are ended by their process ids.
class TAccessibilityBus {
public:
    explicit TAccessibilityBus(const TEnvironment& env) : m_env(env) {
        m_launcher = std::make_unique<TChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     std::string("exec ") + BusLauncher +
                                         " --launch-immediately >/dev/null 2>&1"},
            env);
        m_started = WaitUntil(
            [&] {
                return Send("", {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"})
                           .find("unix:") != std::string::npos;
            },
            std::chrono::seconds(20));
        // The registry runs before a program starts: a program that finds none at its start
        // is never listed. The first call starts it.
        m_started = m_started && WaitUntil(
                                     [&] {
                                         const std::string address = Address();
                                         return !address.empty() &&
                                                Send(address, {"--dest=org.a11y.atspi.Registry",
                                                               "/org/a11y/atspi/accessible/root",
                                                               "org.freedesktop.DBus.Peer.Ping"})
                                                        .find("method return") != std::string::npos;
                                     },
                                     std::chrono::seconds(30));
    }
    ~TAccessibilityBus() {
        // The registry, then the bus (the launcher's child), then the launcher.
        std::vector<pid_t> ends;
        const std::string address = Address();
        if (!address.empty()) {
            const std::string reply =
                Send(address, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetConnectionUnixProcessID",
                               "string:org.a11y.atspi.Registry"});
            if (const auto at = reply.find("uint32 "); at != std::string::npos)
                ends.push_back(pid_t(std::atoi(reply.c_str() + at + 7)));
        }
        const std::string pid = std::to_string(m_launcher->Pid());
        std::istringstream children(ReadFileText("/proc/" + pid + "/task/" + pid + "/children"));
        for (pid_t child = 0; children >> child;)
            ends.push_back(child);
        for (const pid_t end : ends)
            if (end > 1)
                ::kill(end, SIGTERM);
        m_launcher->Signal(SIGTERM);
        m_launcher->Wait(std::chrono::seconds(10));
    }
    bool Started() const { return m_started; }
    std::string Address() {
        const std::string reply =
            Send("", {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        const auto from = reply.find("\"unix:");
        const auto to = from == std::string::npos ? from : reply.find('"', from + 1);
        return to == std::string::npos ? std::string() : reply.substr(from + 1, to - from - 1);
    }

private:
    // A call on the session bus (address empty) or the bus at address; the reply printed.
    std::string Send(const std::string& address, std::vector<std::string> call) {
        std::vector<std::string> argv = {"/usr/bin/dbus-send", "--print-reply",
                                         address.empty() ? std::string("--session")
                                                         : "--bus=" + address};
        argv.insert(argv.end(), call.begin(), call.end());
        return RunProcess(argv, m_env).Out;
    }
    TEnvironment m_env;
    std::unique_ptr<TChildProcess> m_launcher;
    bool m_started = false;
};

class AccessibilityBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(BusLauncher))
            GTEST_SKIP() << "at-spi2-core is not installed (scripts/packages.sh installs it)";
        if (RunProcess({"/usr/bin/python3", "-c", "import pyatspi"}).ExitCode != 0)
            GTEST_SKIP() << "python3-pyatspi is not installed (scripts/packages.sh installs it)";
        ASSERT_FALSE(Bus.Address.empty()) << "dbus-daemon did not start: " << Bus.Error;
        ASSERT_TRUE(X.Running()) << "Xvfb did not start";
        // The accessibility bus's launcher keeps its socket in the runtime folder (else in
        // ~/.cache): one of its own, or tests run side by side share one socket and one ends
        // the bus of the other.
        const std::string runtime = Home.File("runtime");
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        Env = {{"DBUS_SESSION_BUS_ADDRESS", Bus.Address},
               {"XDG_RUNTIME_DIR", runtime},
               {"DISPLAY", X.Display},
               {"TUNORA_HOME", Home.Path()},
               {"TUNORA_VIRTUAL_CD", UnsetVariable},
               {"QT_QPA_PLATFORM", "xcb"},
               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
               {"NO_AT_BRIDGE", UnsetVariable}};
        // The accessibility bus, as a desktop session starts it; the player asks the session
        // bus for its address.
        A11y = std::make_unique<TAccessibilityBus>(Env);
        ASSERT_TRUE(A11y->Started()) << "the accessibility bus did not start";
    }

    void StartPlayer() {
        Player = std::make_unique<TChildProcess>(std::vector<std::string>{TUNORA_EXE}, Env);
        // The window is read once the demo disc is in it.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const QJsonObject tree = Read({"tree", "Tunora"}).object();
                for (const auto& control : tree["controls"].toArray())
                    if (control.toObject()["name"].toString().startsWith("Track 1:"))
                        return true;
                return false;
            },
            std::chrono::seconds(90)))
            << "the player's window never showed its tracks";
    }

    // One command of the reader; its JSON answer (an "error" member when it failed).
    QJsonDocument Read(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3", Reader, std::to_string(Player->Pid())};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = RunProcess(argv, Env);
        const QJsonDocument answer = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out));
        if (answer.isNull())
            return QJsonDocument(QJsonObject{
                {"error", QString::fromStdString("reader failed: " + result.Err + result.Out)}});
        return answer;
    }
    QJsonObject Control(const QString& window, const QString& name) {
        for (const auto& control : Read({"tree", window.toStdString()})["controls"].toArray())
            if (control.toObject()["name"].toString() == name)
                return control.toObject();
        return {};
    }
    bool WindowOpen(const QString& title) {
        for (const auto& window : Read({"windows"}).array())
            if (window.toObject()["name"].toString() == title)
                return true;
        return false;
    }

    TSessionBus Bus;
    TXServer X;
    TTempDir Home;
    TEnvironment Env;
    std::unique_ptr<TAccessibilityBus> A11y;
    std::unique_ptr<TChildProcess> Player;
};

std::string Names(const QJsonArray& controls) {
    std::string text;
    for (const auto& control : controls) {
        const QJsonObject c = control.toObject();
        text += "  " + c["role"].toString().toStdString() + " \"" +
                c["name"].toString().toStdString() + "\" (" +
                c["description"].toString().toStdString() + ")\n";
    }
    return text;
}

} // namespace

// A window of the player, as it is opened and closed through the bus.
struct TWindowCase {
    const char* Title;
    // Reader commands that open it from the main window (menus, buttons of other windows).
    std::vector<std::vector<std::string>> Open;
    // The button (and the item of the menu it opens) that closes it.
    std::vector<std::string> Close;
    // The player's CDDB server is a local one (TCddbTestServer) that lists a close match for
    // the demo disc and never answers a request for the server list.
    bool Cddb = false;
    // A button that shows after the Close press (the fetch it stopped has ended) and closes
    // the window.
    const char* ThenPress = nullptr;
};

std::ostream& operator<<(std::ostream& out, const TWindowCase& window) {
    return out << window.Title;
}

class AccessibilityWindowTest : public AccessibilityBusTest,
                                public ::testing::WithParamInterface<TWindowCase> {
protected:
    // The local CDDB server in the player's settings, before the player starts.
    void UseCddbServer() {
        TCddbServerOptions options;
        options.Fault = TCddbFault::SilentAtSites;
        Cddb = std::make_unique<TCddbTestServer>(options);
        ASSERT_TRUE(Cddb->Running());
        const auto ctl = [&](const std::vector<std::string>& args) {
            const auto result = RunCtl(args, Env);
            EXPECT_EQ(result.ExitCode, 0) << result.Err;
            return result.Out;
        };
        const std::string discId =
            Trim(ctl({"--cd", TUNORA_BINARY_DIR "/resources/demo/TunoraDemo.cue", "cd", "discid"}));
        ASSERT_EQ(discId.size(), 8u) << discId;
        const std::string otherId = "0badc0de";
        Cddb->AddRecord("rock", otherId,
                        "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\n# Disc length: 62 "
                        "seconds\n#\n# Revision: 1\n#\nDISCID=" +
                            otherId +
                            "\nDTITLE=Near Artist / Near Album\nTTITLE0=One\nTTITLE1=Two\n"
                            "TTITLE2=Three\nEXTD=\nEXTT0=\nEXTT1=\nEXTT2=\nPLAYORDER=\n");
        Cddb->AddCloseMatch(discId, "rock", otherId);
        const std::string entry =
            "127.0.0.1 cddbp " + std::to_string(Cddb->CddbpPort()) + " - Test";
        ctl({"settings", "set", "CDDB\\Servers", "Server0", entry});
        ctl({"settings", "set", "CDDB\\Servers", "NumServers", "1"});
        ctl({"settings", "set", "CDDB\\Servers", "DefaultServer", "1"});
        ctl({"settings", "set", "Settings", "CDDBSitesServer", entry});
        ctl({"settings", "set", "Settings", "Timeout", "30"});
    }
    std::unique_ptr<TCddbTestServer> Cddb;
};

// Every window the player opens, read as a screen reader reads it: no control without a name.
TEST_P(AccessibilityWindowTest, NamesEveryControl) {
    const TWindowCase& window = GetParam();
    if (window.Cddb) {
        ASSERT_NO_FATAL_FAILURE(UseCddbServer());
    }
    StartPlayer();
    for (const auto& command : window.Open) {
        const QJsonObject opened = Read(command).object();
        ASSERT_FALSE(opened.contains("error")) << opened["error"].toString().toStdString();
    }
    ASSERT_TRUE(WaitUntil([&] { return WindowOpen(window.Title); }, std::chrono::seconds(15)));
    // The window is listed as it maps; its controls read as showing only once the X server
    // has exposed it, later on a busy machine: it is read again until it is whole.
    QJsonObject tree;
    WaitUntil(
        [&] {
            tree = Read({"tree", window.Title}).object();
            return !tree.contains("error") && tree["controls"].toArray().size() >= 2 &&
                   tree["unnamed"].toArray().isEmpty();
        },
        std::chrono::seconds(15));
    ASSERT_FALSE(tree.contains("error")) << tree["error"].toString().toStdString();
    const QJsonArray controls = tree["controls"].toArray();
    const QJsonArray unnamed = tree["unnamed"].toArray();
    // The window's line of the table: its controls, and those without a name.
    std::cout << window.Title << ": " << controls.size() << " controls, " << unnamed.size()
              << " without a name\n";
    EXPECT_GE(controls.size(), 2);
    EXPECT_EQ(unnamed.size(), 0) << Names(unnamed);
    if (!window.Close.empty()) {
        std::vector<std::string> args = {"press", window.Title};
        args.insert(args.end(), window.Close.begin(), window.Close.end());
        const QJsonObject closed = Read(args).object();
        ASSERT_FALSE(closed.contains("error")) << closed["error"].toString().toStdString();
        if (window.ThenPress) {
            ASSERT_TRUE(WaitUntil([&] {
                return !Control(window.Title, window.ThenPress).isEmpty();
            })) << window.ThenPress
                << " never showed";
            const QJsonObject then = Read({"press", window.Title, window.ThenPress}).object();
            ASSERT_FALSE(then.contains("error")) << then["error"].toString().toStdString();
        }
        EXPECT_TRUE(WaitUntil([&] { return !WindowOpen(window.Title); }, std::chrono::seconds(15)));
    }
}

using TCommands = std::vector<std::vector<std::string>>;
INSTANTIATE_TEST_SUITE_P(
    , AccessibilityWindowTest,
    ::testing::Values(
        TWindowCase{"Tunora", {}, {}},
        TWindowCase{"About Tunora", TCommands{{"menu", "Tunora", "Tunora..."}}, {"OK"}},
        TWindowCase{"Edit Disc Data",
                    TCommands{{"menu", "Tunora", "CD Library", "Show CD info"}},
                    {"Cancel"}},
        TWindowCase{"Edit Track Data",
                    TCommands{{"menu", "Tunora", "CD Library", "Show CD info"},
                              {"press", "Edit Disc Data", "Edit track 2"}},
                    {"Cancel"}},
        TWindowCase{"CD Manager",
                    TCommands{{"menu", "Tunora", "CD Library", "CD Manager"}},
                    {"Database", "Close"}},
        TWindowCase{"CD Library",
                    TCommands{{"menu", "Tunora", "CD Library", "Show Library info"}},
                    {"Done"}},
        TWindowCase{"Artist Editor",
                    TCommands{{"menu", "Tunora", "CD Library", "Edit Artists"}},
                    {"Update"}},
        TWindowCase{"Edit Music Genres",
                    TCommands{{"menu", "Tunora", "CD Library", "Edit Music Genres"}},
                    {"Cancel"}},
        TWindowCase{"Search Lyrics",
                    TCommands{{"menu", "Tunora", "CD Library", "Search Lyrics"}},
                    {"Cancel"}},
        TWindowCase{"Program Tracks", TCommands{{"press", "Tunora", "Program"}}, {"Cancel"}},
        TWindowCase{"Tunora Options",
                    TCommands{{"menu", "Tunora", "Options", "Startup / Shutdown"}},
                    {"Cancel"}},
        TWindowCase{
            "Tunora Options", TCommands{{"menu", "Tunora", "Options", "GUI Options"}}, {"Cancel"}},
        TWindowCase{
            "Tunora Options", TCommands{{"menu", "Tunora", "Options", "CDDB Options"}}, {"Cancel"}},
        TWindowCase{
            "Tunora Options", TCommands{{"menu", "Tunora", "Options", "Text Export"}}, {"Cancel"}},
        TWindowCase{
            "Tunora Options", TCommands{{"menu", "Tunora", "Options", "HTML Export"}}, {"Cancel"}},
        TWindowCase{"Help",
                    TCommands{{"menu", "Tunora", "Options", "Startup / Shutdown"},
                              {"press", "Tunora Options", "Help"}},
                    {"OK"}},
        TWindowCase{"Disc Query Close Matches",
                    TCommands{{"menu", "Tunora", "CDDB", "Query CD"}},
                    {"None"},
                    true},
        TWindowCase{"Getting Servers List",
                    TCommands{{"menu", "Tunora", "Options", "CDDB Options"},
                              {"press", "Tunora Options", "Get Servers"}},
                    {"Abort"},
                    true,
                    "OK"},
        TWindowCase{"Testing Server...",
                    TCommands{{"menu", "Tunora", "Options", "CDDB Options"},
                              {"select", "Tunora Options", "CDDB servers", "0"},
                              {"press", "Tunora Options", "Test Server"}},
                    {"Close"},
                    true},
        TWindowCase{"Search for",
                    TCommands{{"menu", "Tunora", "CD Library", "Show Library info"},
                              {"control-menu", "CD Library", "Search", "Search"}},
                    {"Cancel"}},
        TWindowCase{"Rip CD",
                    TCommands{{"control-menu", "Tunora", "Disc title:*", "Rip CD..."}},
                    {"Close"}},
        TWindowCase{"Add Artist",
                    TCommands{{"menu", "Tunora", "CD Library", "Edit Artists"},
                              {"press", "Artist Editor", "Add Artist"}},
                    {"Cancel"}},
        TWindowCase{"Add/Edit URL",
                    TCommands{{"menu", "Tunora", "CD Library", "Edit Artists"},
                              {"press", "Artist Editor", "Add Artist"},
                              {"set-text", "Add Artist", "Artist Name", "Bus Artist"},
                              {"press", "Add Artist", "Next"},
                              {"press", "Add Artist", "Finish"},
                              {"control-menu", "Artist Editor", "Add URL(s)", "Add Manualy"}},
                    {"Cancel"}}));

// The main window's controls say what they do and what they show.
TEST_F(AccessibilityBusTest, TheMainWindowReadsWell) {
    StartPlayer();
    const QJsonObject tree = Read({"tree", "Tunora"}).object();
    std::vector<std::string> names;
    for (const auto& control : tree["controls"].toArray())
        names.push_back(control.toObject()["name"].toString().toStdString());
    for (const char* expected : {"Play", "Pause", "Stop", "Eject", "Previous track", "Next track",
                                 "Program", "Volume up", "Volume down", "Mute", "Volume",
                                 "Position", "Track 2: Middle Tone", "Repeat: on", "Shuffle: off"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end())
            << expected << " is missing:\n"
            << Names(tree["controls"].toArray());
    // The displays read as what they show; the position reads as time of length.
    const auto startsWith = [&](const char* prefix) {
        return std::any_of(names.begin(), names.end(),
                           [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(startsWith("Time: ")) << Names(tree["controls"].toArray());
    EXPECT_TRUE(startsWith("Disc title: ")) << Names(tree["controls"].toArray());
    const QString position = Control("Tunora", "Position")["description"].toString();
    EXPECT_TRUE(QRegularExpression("^\\d+:\\d\\d of 0:(15|20|24)$").match(position).hasMatch())
        << position.toStdString();
    // Playing, the window says which track plays: a screen reader hears the track change.
    ASSERT_FALSE(Read({"press", "Tunora", "Next track"}).object().contains("error"));
    ASSERT_FALSE(Read({"press", "Tunora", "Play"}).object().contains("error"));
    EXPECT_TRUE(WaitUntil([&] {
        return Read({"tree", "Tunora"})["description"].toString() == "Track 2: Middle Tone";
    })) << Read({"tree", "Tunora"})["description"].toString().toStdString();
    EXPECT_FALSE(Control("Tunora", "Song title: Middle Tone").isEmpty())
        << Names(Read({"tree", "Tunora"})["controls"].toArray());
}

// A screen reader's user plays, pauses, sets the volume and edits the disc's title through the
// bus alone.
TEST_F(AccessibilityBusTest, PlaybackVolumeAndTheDiscEditorThroughTheBus) {
    TSoundServer sound; // a mixer for the volume
    ASSERT_TRUE(sound.Running()) << sound.Error();
    StartPlayer();

    // Stop, then Play: the position moves again.
    ASSERT_FALSE(Read({"press", "Tunora", "Stop"}).object().contains("error"));
    ASSERT_TRUE(
        WaitUntil([&] { return Control("Tunora", "Position")["value"].toDouble() == 0.0; }));
    ASSERT_FALSE(Read({"press", "Tunora", "Play"}).object().contains("error"));
    EXPECT_TRUE(WaitUntil([&] { return Control("Tunora", "Position")["value"].toDouble() >= 1.0; },
                          std::chrono::seconds(10)))
        << "the position did not move after Play";

    // The volume through the Value interface: the meter and its words follow.
    const QJsonObject set = Read({"set-value", "Tunora", "Volume", "40"}).object();
    ASSERT_FALSE(set.contains("error")) << set["error"].toString().toStdString();
    EXPECT_TRUE(WaitUntil([&] {
        const QJsonObject volume = Control("Tunora", "Volume");
        return volume["value"].toDouble() == 40.0 && volume["description"] == "40 percent";
    })) << Names(Read({"tree", "Tunora"})["controls"].toArray());

    // The disc editor: a new disc name, saved, is the disc title the window reads.
    ASSERT_FALSE(Read({"menu", "Tunora", "CD Library", "Show CD info"}).object().contains("error"));
    ASSERT_TRUE(WaitUntil([&] { return WindowOpen("Edit Disc Data"); }));
    const QJsonObject typed =
        Read({"set-text", "Edit Disc Data", "Disc Name", "Spoken Title"}).object();
    ASSERT_FALSE(typed.contains("error")) << typed["error"].toString().toStdString();
    ASSERT_FALSE(Read({"press", "Edit Disc Data", "Save"}).object().contains("error"));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& control : Read({"tree", "Tunora"})["controls"].toArray())
            if (control.toObject()["name"].toString().startsWith("Disc title:") &&
                control.toObject()["name"].toString().contains("Spoken Title"))
                return true;
        return false;
    })) << Names(Read({"tree", "Tunora"})["controls"].toArray());
}

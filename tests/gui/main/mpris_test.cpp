// The player's desktop media controls, as the desktop sees them: a private session bus, the
// real player on the demo disc (offscreen) and Debian's playerctl and dbus-monitor as clients.
#include "foundation/TunoraUtils.h"
#include "support/SessionBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

class MprisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Bus.Address.empty()) << "dbus-daemon did not start: " << Bus.Error;
        // Titles for the demo disc (media identity 14336), so that the metadata has them.
        WriteFileText(Home.File("CDPLAYER.INI"),
                      "[3800]\r\nEntryType=1\r\nartist=Ini Artist\r\ntitle=Ini Title\r\n"
                      "numtracks=3\r\n0=Ini One\r\n1=Ini Two\r\n2=Ini Three\r\n");
        Env = {{"TUNORA_HOME", Home.Path()},
               {"QT_QPA_PLATFORM", "offscreen"},
               {"TUNORA_VIRTUAL_CD", UnsetVariable},
               {"DBUS_SESSION_BUS_ADDRESS", Bus.Address}};
    }

    std::string Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/playerctl", "--player=tunora"});
        return Trim(RunProcess(args, Env).Out);
    }
    // Waits until a playerctl query answers the expected text.
    bool Answers(const std::vector<std::string>& args, const std::string& expected) {
        return WaitUntil([&] { return Ctl(args) == expected; }, std::chrono::seconds(10));
    }
    double Position() { return std::atof(Ctl({"position"}).c_str()); }
    // Ends the player through the bus, as a desktop's close button does.
    void Quit(TChildProcess& player, const std::string& name = "tunora") {
        RunProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                    "--dest=org.mpris.MediaPlayer2." + name, "/org/mpris/MediaPlayer2",
                    "org.mpris.MediaPlayer2.Quit"},
                   Env);
        int exitCode = -1;
        if (!player.Wait(std::chrono::seconds(20), &exitCode)) {
            player.Signal(SIGTERM);
            player.Wait(std::chrono::seconds(20), &exitCode);
            ADD_FAILURE() << "Quit did not end the player";
        }
        EXPECT_EQ(exitCode, 0);
    }

    TSessionBus Bus;
    TTempDir Home;
    TEnvironment Env;
};

} // namespace

TEST_F(MprisTest, PlayerctlSeesAndControlsThePlayer) {
    TChildProcess player({TUNORA_EXE, "/novolume"}, Env);
    // The disc plays at start ("OnStartup" 2) with the titles of the INI file.
    ASSERT_TRUE(Answers({"metadata", "xesam:title"}, "Ini One")) << Ctl({"metadata"});
    EXPECT_TRUE(Answers({"status"}, "Playing"));
    EXPECT_EQ(Ctl({"metadata", "xesam:album"}), "Ini Title");
    EXPECT_EQ(Ctl({"metadata", "xesam:artist"}), "Ini Artist");
    EXPECT_EQ(Ctl({"metadata", "xesam:trackNumber"}), "1");
    EXPECT_EQ(Ctl({"metadata", "mpris:length"}), "15001000"); // 15 s of 1,125 frames
    EXPECT_EQ(Ctl({"metadata", "mpris:trackid"}), "'/org/kytsoft/tunora/track/1'");

    const auto identity =
        RunProcess({"/usr/bin/dbus-send", "--session", "--print-reply",
                    "--dest=org.mpris.MediaPlayer2.tunora", "/org/mpris/MediaPlayer2",
                    "org.freedesktop.DBus.Properties.GetAll", "string:org.mpris.MediaPlayer2"},
                   Env);
    EXPECT_NE(identity.Out.find("string \"Tunora\""), std::string::npos) << identity.Out;
    EXPECT_NE(identity.Out.find("string \"tunora\""), std::string::npos) << identity.Out;

    // play-pause pauses and resumes; the position stands still while paused.
    Ctl({"play-pause"});
    EXPECT_TRUE(Answers({"status"}, "Paused"));
    const double paused = Position();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_NEAR(Position(), paused, 0.1);
    Ctl({"play-pause"});
    EXPECT_TRUE(Answers({"status"}, "Playing"));

    Ctl({"next"});
    EXPECT_TRUE(Answers({"metadata", "xesam:title"}, "Ini Two"));
    EXPECT_EQ(Ctl({"metadata", "xesam:trackNumber"}), "2");
    EXPECT_EQ(Ctl({"metadata", "mpris:length"}), "20001000");
    Ctl({"previous"});
    EXPECT_TRUE(Answers({"metadata", "xesam:title"}, "Ini One"));

    // A seek lands where asked, within the current track.
    Ctl({"position", "9"});
    EXPECT_TRUE(
        WaitUntil([&] { return Position() >= 8.9 && Position() < 11; }, std::chrono::seconds(5)))
        << Position();
    Ctl({"position", "3-"});
    EXPECT_TRUE(
        WaitUntil([&] { return Position() >= 5.9 && Position() < 8; }, std::chrono::seconds(5)))
        << Position();

    // Shuffle and repeat are the player's own.
    EXPECT_EQ(Ctl({"shuffle"}), "Off");
    EXPECT_EQ(Ctl({"loop"}), "Playlist");
    Ctl({"shuffle", "On"});
    EXPECT_TRUE(Answers({"shuffle"}, "On"));
    Ctl({"loop", "None"});
    EXPECT_TRUE(Answers({"loop"}, "None"));
    Ctl({"shuffle", "Off"});
    EXPECT_TRUE(Answers({"shuffle"}, "Off"));

    // With the volume switched off ("/novolume") it reads 0 and a change is refused.
    EXPECT_EQ(Ctl({"volume"}), "0.000000");
    Ctl({"volume", "0.5"});
    EXPECT_EQ(Ctl({"volume"}), "0.000000");

    Ctl({"stop"});
    EXPECT_TRUE(Answers({"status"}, "Stopped"));
    EXPECT_EQ(Ctl({"position"}), "0.000000");
    Ctl({"play"});
    EXPECT_TRUE(Answers({"status"}, "Playing"));
    Quit(player);
}

// When a track ends by itself, the desktop hears of the new track (PropertiesChanged with the
// new metadata); a seek is announced with Seeked.
TEST_F(MprisTest, ATrackChangeAndASeekAreSignalled) {
    const std::string monitorLog = Home.File("monitor.log");
    TChildProcess monitor({"/bin/sh", "-c",
                           "exec dbus-monitor --session "
                           "\"type='signal',path='/org/mpris/MediaPlayer2'\" > '" +
                               monitorLog + "' 2>&1"},
                          Env);
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFileText(monitorLog).find("NameAcquired") != std::string::npos; },
        std::chrono::seconds(10)));
    TChildProcess player({TUNORA_EXE, "/novolume"}, Env);
    ASSERT_TRUE(Answers({"metadata", "xesam:title"}, "Ini One"));
    ASSERT_TRUE(Answers({"status"}, "Playing"));
    // Near the end of track 1 (15 s): the next track starts by itself.
    Ctl({"position", "13.5"});
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFileText(monitorLog).find("member=Seeked") != std::string::npos; },
        std::chrono::seconds(5)))
        << ReadFileText(monitorLog);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFileText(monitorLog).find("/org/kytsoft/tunora/track/2") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << ReadFileText(monitorLog);
    const std::string log = ReadFileText(monitorLog);
    const auto change = log.find("/org/kytsoft/tunora/track/2");
    const auto signal = log.rfind("member=PropertiesChanged", change);
    ASSERT_NE(signal, std::string::npos) << log;
    EXPECT_NE(log.find("org.mpris.MediaPlayer2.Player", signal), std::string::npos);
    EXPECT_NE(log.find("Ini Two", signal), std::string::npos) << log.substr(signal);
    EXPECT_EQ(Ctl({"metadata", "xesam:title"}), "Ini Two");
    Quit(player);
    monitor.Signal(SIGTERM);
}

// A second player of another data folder takes an instance name of its own, so that both are
// on the desktop's controls.
TEST_F(MprisTest, ASecondPlayerIsOnTheBusUnderAnInstanceName) {
    TChildProcess first({TUNORA_EXE, "/novolume"}, Env);
    ASSERT_TRUE(Answers({"metadata", "xesam:title"}, "Ini One"));

    TTempDir otherHome;
    WriteFileText(otherHome.File("CDPLAYER.INI"),
                  "[3800]\r\nEntryType=1\r\nartist=Other\r\ntitle=Other Title\r\n"
                  "numtracks=3\r\n0=Other One\r\n1=Other Two\r\n2=Other Three\r\n");
    TEnvironment otherEnv = Env;
    otherEnv["TUNORA_HOME"] = otherHome.Path();
    TChildProcess second({TUNORA_EXE, "/novolume"}, otherEnv);
    const std::string instance = "tunora.instance" + std::to_string(second.Pid());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string names = RunProcess({"/usr/bin/playerctl", "--list-all"}, Env).Out;
            return names.find(instance) != std::string::npos;
        },
        std::chrono::seconds(20)))
        << RunProcess({"/usr/bin/playerctl", "--list-all"}, Env).Out;
    const auto titleOf = [&](const std::string& name) {
        return Trim(
            RunProcess({"/usr/bin/playerctl", "--player=" + name, "metadata", "xesam:album"}, Env)
                .Out);
    };
    EXPECT_TRUE(
        WaitUntil([&] { return titleOf(instance) == "Other Title"; }, std::chrono::seconds(10)))
        << titleOf(instance);
    const std::string names = "\n" + RunProcess({"/usr/bin/playerctl", "--list-all"}, Env).Out;
    EXPECT_NE(names.find("\ntunora\n"), std::string::npos)
        << "the first player keeps the plain name: " << names;
    Quit(second, instance);
    Quit(first);
}

// Without a session bus the player runs as before and says nothing about it.
TEST_F(MprisTest, WithoutASessionBusThePlayerRunsSilently) {
    Env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + Home.File("no-bus");
    const std::string errors = Home.File("stderr.txt");
    TChildProcess player(
        {"/bin/sh", "-c", "exec '" + std::string(TUNORA_EXE) + "' 2> '" + errors + "'"}, Env);
    ASSERT_TRUE(WaitUntil([&] {
        return RunCtl({"db", "show", "14336"}, Env).Out.find("Ini Title") != std::string::npos;
    }));
    player.Signal(SIGTERM);
    int exitCode = -1;
    ASSERT_TRUE(player.Wait(std::chrono::seconds(20), &exitCode));
    EXPECT_EQ(exitCode, 0);
    const std::string text = ReadFileText(errors);
    EXPECT_EQ(text.find("DBus"), std::string::npos) << text;
    EXPECT_EQ(text.find("D-Bus"), std::string::npos) << text;
}

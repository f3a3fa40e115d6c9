#include "foundation/RegSettings.h"
#include "foundation/Startup.h"
#include "foundation/TunoraSettings.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    TTempDir dir;
    std::string file = dir.File("settings.reg");
    TRegSettings settings{ProgramKey, file};
};

} // namespace

TEST_F(SettingsTest, ReadingRules) {
    struct Case {
        const char* stored; // nullptr: missing
        int asInteger;      // read with default -1
        bool asBool;        // read with default false
        double asReal;      // read with default 1.0
    };
    const Case cases[] = {
        {nullptr, -1, false, 1.0}, {"0x1F90", 8080, true, 1.0}, {"0X1f", 31, true, 1.0},
        {"0x", -1, false, 1.0},    {"12", 12, true, 12.0},      {"0", 0, false, 0.0},
        {"-3", -3, true, -3.0},    {"abc", -1, false, 1.0},     {"0.75", -1, false, 0.75},
        {"", -1, false, 1.0},
    };
    for (const auto& c : cases) {
        if (c.stored)
            settings.WriteString(SettingsSection, "Value", c.stored);
        else
            settings.DeleteKey(SettingsSection, "Value");
        const std::string label = c.stored ? c.stored : "(missing)";
        EXPECT_EQ(settings.ReadInteger(SettingsSection, "Value", -1), c.asInteger) << label;
        EXPECT_EQ(settings.ReadBool(SettingsSection, "Value", false), c.asBool) << label;
        EXPECT_DOUBLE_EQ(settings.ReadFloat(SettingsSection, "Value", 1.0), c.asReal) << label;
        EXPECT_EQ(settings.ReadString(SettingsSection, "Value", "dflt"),
                  c.stored ? c.stored : "dflt");
    }
}

TEST_F(SettingsTest, StoredForms) {
    settings.WriteFloat(SettingsSection, "StretchFactor", 0.75);
    EXPECT_EQ(settings.ReadString(SettingsSection, "StretchFactor", ""), "0.75");
    settings.WriteFloat(SettingsSection, "StretchFactor", 1.0);
    EXPECT_EQ(settings.ReadString(SettingsSection, "StretchFactor", ""), "1");
    settings.WriteBool(SettingsSection, "QuietMode", true);
    EXPECT_EQ(settings.ReadString(SettingsSection, "QuietMode", ""), "1");
    settings.WriteInteger(SettingsSection, "TimeShow", -2);
    EXPECT_EQ(settings.ReadString(SettingsSection, "TimeShow", ""), "-2");
}

TEST_F(SettingsTest, InstallDefaultsWritesEveryValueInOrder) {
    EXPECT_TRUE(InstallDefaultsOnFirstRun(file));
    EXPECT_FALSE(InstallDefaultsOnFirstRun(file));

    TRegistry registry(file);
    std::vector<std::string> names;
    for (const auto& [name, value] : registry.Values("Software\\KYTSoft\\Tunora\\Settings"))
        names.push_back(name);
    const std::vector<std::string> expected = {"PrevSet1",
                                               "PrevSet2",
                                               "Do OS check",
                                               "TimeShow",
                                               "StretchFactor",
                                               "TunoraLook",
                                               "TunoraLookFile",
                                               "OnStartup",
                                               "OnShutdown",
                                               "OnDonePlaying",
                                               "OnLoadingCD",
                                               "OnEject",
                                               "AppStartupState",
                                               "DefaultPlayer",
                                               "ShowOnTray",
                                               "TimeOut",
                                               "QuietMode",
                                               "TestingTimeOut",
                                               "GetServersListVia",
                                               "ProxySettings",
                                               "ProxyServerAddress",
                                               "ProxyPort",
                                               "ProxyUsername",
                                               "ProxyUsernamePassword",
                                               "MailAddress",
                                               "MailSMTPServer",
                                               "MixerNum",
                                               "MixerLineNum",
                                               "SortLibraryBy",
                                               "TextExport",
                                               "TextCommaDelimitedExport",
                                               "HTMLExport",
                                               "HTMLCSS",
                                               "HTMLBGColor",
                                               "HTMLTextColor",
                                               "HTMLTableBorder"};
    EXPECT_EQ(names, expected);

    struct Value {
        const char* section;
        const char* name;
        const char* text;
    };
    const Value values[] = {
        {"", "Already Installed", "1"},
        {"", "Version", "1.02"},
        {"Settings", "TimeShow", "0"},
        {"Settings", "StretchFactor", "1"},
        {"Settings", "OnStartup", "2"},
        {"Settings", "OnShutdown", "1"},
        {"Settings", "OnLoadingCD", "15"},
        {"Settings", "ShowOnTray", "7"},
        {"Settings", "TimeOut", "30"},
        {"Settings", "TextExport", "20243"},
        {"Settings", "HTMLTextColor", "65280"},
        {"Settings", "HTMLTableBorder", "2"},
        {"Settings", "Do OS check", "1"},
        {"CDDB\\Servers", "NumServers", "2"},
        {"CDDB\\Servers", "DefaultServer", "1"},
        {"CDDB\\Servers", "Server0", "gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide"},
        {"CDDB\\Servers", "Server1", "gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide"},
    };
    for (const auto& v : values)
        EXPECT_EQ(settings.ReadString(v.section, v.name, "(missing)"), v.text) << v.name;

    // Without the CDDB key, the next start installs every default again.
    settings.WriteString(SettingsSection, "TimeShow", "3");
    TRegistry(file).DeleteKey("Software\\KYTSoft\\Tunora\\CDDB");
    EXPECT_TRUE(InstallDefaultsOnFirstRun(file));
    EXPECT_EQ(settings.ReadInteger(SettingsSection, "TimeShow", 1), 0);
}

TEST_F(SettingsTest, MailAddressParts) {
    struct Case {
        const char* address;
        const char* user;
        const char* domain;
    };
    const Case cases[] = {{"me@example.org", "me", "example.org"},
                          {"nobody", "User", DefaultMailDomain},
                          {"", "User", DefaultMailDomain},
                          {"a@b@c", "a", "b@c"}};
    for (const auto& c : cases) {
        settings.WriteString(SettingsSection, "MailAddress", c.address);
        EXPECT_EQ(MailUserPart(settings), c.user) << c.address;
        EXPECT_EQ(MailDomainPart(settings), c.domain) << c.address;
    }
}

TEST_F(SettingsTest, OsCheck) {
    struct Case {
        const char* stored; // nullptr: missing
        int major;
        bool passes;
        const char* storedAfter;
    };
    const Case cases[] = {
        {nullptr, 3, false, "1"}, {nullptr, 6, true, "1"}, {"0", 1, true, "0"},
        {"1", 3, false, "1"},     {"1", 4, true, "1"},     {"junk", 2, false, "1"},
    };
    for (const auto& c : cases) {
        if (c.stored)
            settings.WriteString(SettingsSection, "Do OS check", c.stored);
        else
            settings.DeleteKey(SettingsSection, "Do OS check");
        EXPECT_EQ(IsWindowsVersionSupported(settings, c.major), c.passes);
        EXPECT_EQ(settings.ReadString(SettingsSection, "Do OS check", ""), c.storedAfter);
    }
}

// The desktop association lives in the XDG folders, which this test points at its own.
TEST_F(SettingsTest, DefaultPlayerAssociationKeepsAndRestoresThePreviousHandler) {
    const std::string config = dir.File("config"), data = dir.File("data");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::filesystem::create_directories(config);
    WriteFileText(config + "/mimeapps.list", "[Added Associations]\ntext/plain=ed.desktop;\n\n"
                                             "[Default Applications]\n"
                                             "x-content/audio-cdda=other-player.desktop\n"
                                             "text/html=browser.desktop\n");

    SetDefaultPlayer(settings);
    SetDefaultPlayer(settings); // twice: the kept handler is still the other player
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), DesktopEntryName);
    EXPECT_EQ(DefaultHandler(CDTrackMimeType), DesktopEntryName);
    EXPECT_EQ(DefaultHandler("text/html"), "browser.desktop");
    EXPECT_EQ(settings.ReadString(SettingsSection, "PrevSet1", ""), "other-player.desktop");
    EXPECT_EQ(settings.ReadString(SettingsSection, "PrevSet2", ""), "");
    const std::string entry = ReadFileText(data + "/applications/" + DesktopEntryName);
    // Started from the menu it must not rebuild the play order: no "/play", only what the
    // desktop hands over (a disc or a track) follows the program.
    EXPECT_EQ(entry.find("/play"), std::string::npos);
    EXPECT_NE(entry.find("\" %U\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-content/audio-cdda;application/x-cda;"), std::string::npos);

    RestorePreviousPlayer(settings);
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), "other-player.desktop");
    EXPECT_EQ(DefaultHandler(CDTrackMimeType), ""); // nothing before: the default is removed
    const std::string list = ReadFileText(config + "/mimeapps.list");
    EXPECT_NE(list.find("text/plain=ed.desktop;"), std::string::npos);
    EXPECT_EQ(list.find("tunora.desktop"), std::string::npos);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

/*
 * Tests the settings store that keeps named values in a file under a program key. It covers how
 * stored text reads back as integer, bool, float and string, and what text each writer stores. It
 * checks the first-run install of defaults and its value order, mail address splitting, and the OS
 * version check. It exercises the desktop default-player association kept in XDG files,
 * letter-case-insensitive key and value names, and the consistency of the settings table. The
 * fixture members are built in declaration order: the temporary directory, then the file path
 * inside it, then a settings object over that file.
 */
#include "foundation/RegSettings.h"
#include "foundation/SettingsTable.h"
#include "foundation/Startup.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    TTempDir dir;
    // Initialized from dir, so dir must stay declared first; settings in turn depends on file.
    std::string file = dir.File("settings.reg");
    TRegSettings settings{ProgramKey, file};
};

} // namespace

TEST_F(SettingsTest, ReadingRules) {
    struct Case {
        // A null entry deletes the value before reading, so every reader falls back to its
        // default.
        const char* stored; // nullptr: missing
        int asInteger;      // read with default -1
        bool asBool;        // read with default false
        double asReal;      // read with default 1.0
    };
    // Hex with either prefix case parses as an integer ("0x1F90" gives 8080), but a bare "0x"
    // falls back to -1. "0.75" is no integer, so the integer and bool reads fall back while the
    // float read gives 0.75. Bool follows the integer: "12" and "-3" are true, "0" is false. An
    // empty stored string reads back as "" rather than the string default.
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
    // Floats are stored in their shortest form: 0.75 stays "0.75", and 1.0 becomes "1" with no
    // decimal point.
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
    // The first call installs and reports true; the second finds the install in place and reports
    // false.
    EXPECT_TRUE(InstallDefaultsOnFirstRun(file));
    EXPECT_FALSE(InstallDefaultsOnFirstRun(file));

    TRegistry registry(file);
    std::vector<std::string> names;
    // Values lists names in stored order, so the expected list pins the order in which the install
    // writes them.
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
    // An empty section means values directly under the program key; all are compared as stored
    // text.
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
        {"CDDB\\Servers", "NumServers", "3"},
        {"CDDB\\Servers", "DefaultServer", "1"},
        {"CDDB\\Servers", "Server0", "gnudb.gnudb.org https 443 /~cddb/cddb.cgi  GnuDB, worldwide"},
        {"CDDB\\Servers", "Server1", "gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide"},
        {"CDDB\\Servers", "Server2", "gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide"},
    };
    for (const auto& v : values)
        EXPECT_EQ(settings.ReadString(v.section, v.name, "(missing)"), v.text) << v.name;

    // Without the CDDB key, the next start installs every default again.
    settings.WriteString(SettingsSection, "TimeShow", "3");
    // Removing the CDDB key makes the next start count as a first run, so the install overwrites
    // the user's TimeShow of 3 with 0.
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
    // Without an "@" the parts fall back to "User" and DefaultMailDomain; the split is at the
    // first "@", so "a@b@c" gives "a" and "b@c".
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
    // A missing or unreadable flag counts as on and is rewritten as "1"; "0" switches the check
    // off and stays. With the check on, major 3 fails and major 4 or 6 passes.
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
    // The environment is process-wide, so these variables are unset at the end of the test.
    const std::string config = dir.File("config"), data = dir.File("data");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::filesystem::create_directories(config);
    // The seed holds an added association that must survive, a CD audio default owned by another
    // player, an unrelated default, and no track default.
    WriteFileText(config + "/mimeapps.list", "[Added Associations]\ntext/plain=ed.desktop;\n\n"
                                             "[Default Applications]\n"
                                             "x-content/audio-cdda=other-player.desktop\n"
                                             "text/html=browser.desktop\n");

    SetDefaultPlayer(settings);
    // The second call must not record this program's own entry as the previous handler.
    SetDefaultPlayer(settings); // twice: the kept handler is still the other player
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), DesktopEntryName);
    EXPECT_EQ(DefaultHandler(CDTrackMimeType), DesktopEntryName);
    EXPECT_EQ(DefaultHandler("text/html"), "browser.desktop");
    EXPECT_EQ(settings.ReadString(SettingsSection, "PrevSet1", ""), "other-player.desktop");
    // No track handler existed before, so the kept previous value is empty.
    EXPECT_EQ(settings.ReadString(SettingsSection, "PrevSet2", ""), "");
    const std::string entry = ReadFileText(data + "/applications/" + DesktopEntryName);
    // Started from the menu it must not rebuild the play order: no "/play", only what the
    // desktop hands over (a disc or a track) follows the program.
    EXPECT_EQ(entry.find("/play"), std::string::npos);
    // The launch line ends with a quoted program followed by %U, which passes the desktop's URLs.
    EXPECT_NE(entry.find("\" %U\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=x-content/audio-cdda;application/x-cda;"), std::string::npos);

    RestorePreviousPlayer(settings);
    EXPECT_EQ(DefaultHandler(AudioCDMimeType), "other-player.desktop");
    // An empty kept handler means restoring removes the default instead of writing one.
    EXPECT_EQ(DefaultHandler(CDTrackMimeType), ""); // nothing before: the default is removed
    const std::string list = ReadFileText(config + "/mimeapps.list");
    EXPECT_NE(list.find("text/plain=ed.desktop;"), std::string::npos);
    // Unrelated associations stay, and no line names the program's desktop entry.
    EXPECT_EQ(list.find("tunora.desktop"), std::string::npos);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

// Names ignore letter case, as on the original platform: the value installed as "TimeOut" is
// the one every reader and writer reaches as "Timeout", whatever spelling of the program key
// and section its settings object uses, also after another object has read the file again.
TEST_F(SettingsTest, KeyAndValueNamesIgnoreLetterCase) {
    // ASSERT stops here, since every later read relies on the installed values.
    ASSERT_TRUE(InstallDefaultsOnFirstRun(file));
    struct Spelling {
        const char* root;
        const char* section;
        const char* name;
    };
    const Spelling spellings[] = {
        {"Software\\KYTSoft\\Tunora", "Settings", "TimeOut"},
        {"Software\\KYTSoft\\Tunora", "Settings", "Timeout"},
        {"SOFTWARE\\kytsoft\\TUNORA", "settings", "TIMEOUT"},
        {"software\\KYTSOFT\\tunora", "SETTINGS", "timeOUT"},
    };
    // Each writer increments first, so rounds write 41 to 44 and every reader must see the latest
    // number.
    int value = 40;
    for (const Spelling& writer : spellings) {
        // The temporary settings object writes and is destroyed; each reader is built afresh and
        // reads the file again.
        TRegSettings(writer.root, file).WriteInteger(writer.section, writer.name, ++value);
        for (const Spelling& reader : spellings) {
            TRegSettings other(reader.root, file);
            const std::string label = std::string(writer.name) + " read as " + reader.name;
            EXPECT_TRUE(other.SectionExists(reader.section)) << label;
            EXPECT_TRUE(other.ValueExists(reader.section, reader.name)) << label;
            EXPECT_EQ(other.ReadInteger(reader.section, reader.name, -1), value) << label;
            // Read through the table entry uses the table's own spelling, which must reach the
            // same value.
            EXPECT_EQ(other.Read(Setting::TimeOut), value) << label;
        }
    }
    // Still one value, under the spelling it was first written with.
    int found = 0;
    // Exactly one entry matches in any case, and it keeps the spelling "TimeOut" from the install
    // despite later writes in other spellings.
    for (const auto& [name, text] : settings.ReadSectionValues("SETTINGS"))
        if (SameText(name, "timeout")) {
            ++found;
            EXPECT_EQ(name, "TimeOut");
            EXPECT_EQ(text, std::to_string(value));
        }
    EXPECT_EQ(found, 1);
    // Deleting under another spelling removes the value, so the table read falls back to the
    // default.
    settings.DeleteKey("settings", "TIMEout");
    EXPECT_FALSE(settings.ValueExists("Settings", "TimeOut"));
    EXPECT_EQ(settings.Read(Setting::TimeOut), Setting::TimeOut.Default);

    // Every installed value, read with its section and name in upper and in lower case.
    for (const TSettingRef& setting : SettingsTable) {
        for (const auto& [name, text] : setting.InstalledValues()) {
            if (SameText(name, "TimeOut"))
                continue; // deleted above
            for (const auto change : {UpperCase, LowerCase}) {
                // Key, section and name are all changed together to upper or lower case.
                TRegSettings other(change(ProgramKey), file);
                EXPECT_EQ(other.ReadString(change(setting.Section()), change(name), "(missing)"),
                          text)
                    << change(setting.Section()) << "\\" << change(name);
            }
        }
    }
    TRegSettings upper(UpperCase(ProgramKey), file);
    // Erasing with a mixed-case path removes the section the fixture's object sees, so NumServers
    // reads its default.
    upper.EraseSection("cddb\\SERVERS");
    EXPECT_FALSE(settings.SectionExists("CDDB\\Servers"));
    EXPECT_EQ(settings.Read(Setting::NumServers), Setting::NumServers.Default);
}

// The table itself: one entry per name in a section, every default and installed value in
// its range, and every stored text reading back as the value it stands for.
TEST(SettingsTableTest, EveryEntryIsConsistent) {
    std::set<std::string> names;
    for (const TSettingRef& setting : SettingsTable) {
        // Paths are lowercased, so two entries differing only in letter case count as declared
        // twice.
        const std::string path = LowerCase(std::string(setting.Section()) + "\\" + setting.Name());
        EXPECT_TRUE(names.insert(path).second) << path << " is declared twice";
        // Found by its name, or a numbered family by the names of its entries.
        std::vector<std::string> spellings;
        for (const auto& [name, text] : setting.InstalledValues())
            spellings.push_back(name);
        // An entry with no installed values is looked up by its own name.
        if (spellings.empty())
            spellings.push_back(setting.Name());
        for (const std::string& name : spellings)
            EXPECT_EQ(FindSetting(UpperCase(setting.Section()), UpperCase(name)), &setting) << path;
    }
    // A numbered family matches any trailing number in any case. It does not match another
    // section, a bare prefix, or a number followed by letters.
    EXPECT_EQ(FindSetting("cddb\\servers", "server17"), FindSetting("CDDB\\Servers", "Server0"));
    EXPECT_EQ(FindSetting("Settings", "Server0"), nullptr);
    EXPECT_EQ(FindSetting("CDDB\\Servers", "Server"), nullptr);
    EXPECT_EQ(FindSetting("CDDB\\Servers", "Server1x"), nullptr);
    const auto checkInteger = [](const TIntegerSetting& s) {
        // Bit sets start at 0, and their default and installed values set no bits outside Bits().
        if (s.Type == TSettingType::BitSet) {
            EXPECT_EQ(s.Min, 0) << s.Name;
            EXPECT_EQ(s.Default & ~s.Bits(), 0) << s.Name;
            EXPECT_EQ(s.Installed.value_or(0) & ~s.Bits(), 0) << s.Name;
        }
        EXPECT_TRUE(s.Within(s.Default)) << s.Name;
        EXPECT_TRUE(s.Within(s.Installed.value_or(s.Default))) << s.Name;
        EXPECT_TRUE(s.Within(s.ShownDefault())) << s.Name;
    };
    using namespace Setting;
    for (const auto* s : {&TimeShow,        &TunoraLook,      &OnStartup,
                          &OnShutdown,      &OnDonePlaying,   &OnLoadingCD,
                          &OnEject,         &AppStartupState, &ShowOnTray,
                          &TimeOut,         &TestingTimeOut,  &GetServersListVia,
                          &ProxySettings,   &ProxyPort,       &MixerNum,
                          &MixerLineNum,    &NumServers,      &DefaultServer,
                          &SortLibraryBy,   &TextExport,      &TextCommaDelimitedExport,
                          &HTMLExport,      &HTMLBGColor,     &HTMLTextColor,
                          &HTMLTableBorder, &ReadRetries,     &ReadSpeed})
        checkInteger(*s);
    checkInteger(TextDelimitedEncoding);
    EXPECT_LE(StretchFactor.Min, StretchFactor.Default);
    EXPECT_LE(StretchFactor.Default, StretchFactor.Max);

    // Stored texts read back through the stored forms.
    TTempDir dir;
    TRegSettings settings(ProgramKey, dir.File("settings.reg"));
    // The settings object was built before the install and still reads the installed values, so
    // its reads go to the file.
    InstallDefaults(dir.File("settings.reg"));
    EXPECT_EQ(settings.Read(TimeShow), TimeShowMode::TrackElapsed); // installed, not the default
    EXPECT_DOUBLE_EQ(settings.Read(StretchFactor), 1.0);
    EXPECT_EQ(settings.Read(OnLoadingCD), 15);
    EXPECT_EQ(settings.Read(TextExport), 20243);
    EXPECT_TRUE(settings.Read(DoOSCheck));
    EXPECT_EQ(settings.Read(NumServers), 3);
    EXPECT_EQ(settings.Read(ServerEntries, 0), DefaultHTTPSEntry);
    EXPECT_EQ(settings.Read(ServerEntries, 2), DefaultHTTPEntry);
    // Index 3 is past the three installed servers, so it reads empty.
    EXPECT_EQ(settings.Read(ServerEntries, 3), "");
    // Not installed: the readers' defaults.
    EXPECT_TRUE(settings.Read(DigitalPlayback));
    EXPECT_EQ(settings.Read(ReadRetries), 5);
    EXPECT_EQ(settings.Read(CDDBProgramVersion), "1.02");
    EXPECT_EQ(settings.Read(CDDBSitesServer), DefaultCDDBPEntry);
    // Out of range: ReadWithin gives the default, Read the stored value.
    settings.Write(HTMLTableBorder, 101);
    EXPECT_EQ(settings.Read(HTMLTableBorder), 101);
    EXPECT_EQ(settings.ReadWithin(HTMLTableBorder), 2);
    settings.Write(TimeOut, 0);
    // 0 lies outside TimeOut's range, so ReadWithin gives 30.
    EXPECT_EQ(settings.ReadWithin(TimeOut), 30);
}

// The import of other programs' mail and proxy settings, over fixture files, a scripted
// gsettings and environment variables; the machine's own profile is never read.
#include "platform/DesktopImport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace {

// Sets or removes an environment variable for the life of the object.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TScopedEnv() {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

const char* const PrefsJs =
    "// Mozilla User Preferences\n"
    "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
    "user_pref(\"mail.account.account2.identities\", \"id2,id1\");\n"
    "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
    "user_pref(\"mail.accountmanager.defaultaccount\", \"account2\");\n"
    "user_pref(\"mail.identity.id1.useremail\", \"old@example.org\");\n"
    "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
    "user_pref(\"mail.identity.id2.fullName\", \"J\\u00f6rg \\\"Q\\\"\");\n"
    "user_pref(\"mail.identity.id2.useremail\", \"j\\u00f6rg@example.net\");\n"
    "user_pref(\"mail.identity.id2.smtpServer\", \"smtp2\");\n"
    "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.old.example.org\");\n"
    "user_pref(\"mail.smtpserver.smtp2.hostname\", \"mail.example.net\");\n"
    "user_pref(\"mail.smtpserver.smtp2.port\", 587);\n"
    "user_pref(\"mail.smtp.defaultserver\", \"smtp1\");\n";

class DesktopImportTest : public ::testing::Test {
protected:
    std::string Profile(const std::string& relative) {
        const std::string path = dir.File("tb/" + relative);
        std::filesystem::create_directories(path);
        return path;
    }
    // A gsettings that answers from a table; unknown keys fail as a missing schema does.
    std::string FakeGSettings(const std::string& mode, const std::string& host,
                              const std::string& port) {
        const std::string path = dir.File("gsettings");
        WriteFileText(path, "#!/bin/sh\n"
                            "case \"$1 $2 $3\" in\n"
                            "\"get org.gnome.system.proxy mode\") echo \"" +
                                mode +
                                "\";;\n"
                                "\"get org.gnome.system.proxy.http host\") echo \"" +
                                host +
                                "\";;\n"
                                "\"get org.gnome.system.proxy.http port\") echo \"" +
                                port +
                                "\";;\n"
                                "*) echo \"No such schema\" >&2; exit 1;;\n"
                                "esac\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    TTempDir dir;
};

} // namespace

TEST_F(DesktopImportTest, TheDefaultThunderbirdProfile) {
    struct Case {
        const char* what;
        const char* ini;
        const char* expected; // relative to the Thunderbird folder; nullptr: none
    };
    const Case cases[] = {
        {"the installation's profile wins over Default=1",
         "[Profile1]\nName=other\nIsRelative=1\nPath=b.other\nDefault=1\n\n"
         "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\n\n"
         "[Install4F96D1932A9F858E]\nDefault=a.default\nLocked=1\n",
         "a.default"},
        {"Default=1 without installations",
         "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=x\nIsRelative=1\nPath=x.one\n\n"
         "[Profile1]\nName=y\nIsRelative=1\nPath=y.two\nDefault=1\n",
         "y.two"},
        {"a single profile", "[Profile0]\nName=x\nIsRelative=1\nPath=only.default\n",
         "only.default"},
        {"two profiles and no default",
         "[Profile0]\nIsRelative=1\nPath=a\n\n[Profile1]\nIsRelative=1\nPath=b\n", nullptr},
        {"no profiles.ini", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.File("tb"));
        std::filesystem::create_directories(dir.File("tb"));
        if (c.ini)
            WriteFileText(dir.File("tb/profiles.ini"), c.ini);
        EXPECT_EQ(ThunderbirdDefaultProfile(dir.File("tb")),
                  c.expected ? dir.File("tb") + "/" + c.expected : "")
            << c.what;
    }
    // An absolute path (IsRelative=0) is taken as it is.
    WriteFileText(dir.File("tb/profiles.ini"),
                  "[Profile0]\nIsRelative=0\nPath=" + dir.File("elsewhere") + "\nDefault=1\n");
    EXPECT_EQ(ThunderbirdDefaultProfile(dir.File("tb")), dir.File("elsewhere"));
}

TEST_F(DesktopImportTest, MailOfTheDefaultAccountsFirstIdentity) {
    WriteFileText(Profile("p.default") + "/prefs.js", PrefsJs);
    WriteFileText(dir.File("tb/profiles.ini"), "[Profile0]\nIsRelative=1\nPath=p.default\n");
    const TImportedMail mail = ReadThunderbirdMail(dir.File("tb"));
    EXPECT_EQ(mail.Address, "j\xC3\xB6rg@example.net") << "escapes decode to UTF-8";
    EXPECT_EQ(mail.SmtpServer, "mail.example.net");

    // Without a default account the first account counts; an identity without its own
    // server uses the default server.
    WriteFileText(Profile("p.default") + "/prefs.js",
                  "user_pref(\"mail.accountmanager.accounts\", \"account7\");\n"
                  "user_pref(\"mail.account.account7.identities\", \"id7\");\n"
                  "user_pref(\"mail.identity.id7.useremail\", \"me@example.com\");\n"
                  "user_pref(\"mail.smtp.defaultserver\", \"smtp3\");\n"
                  "user_pref(\"mail.smtpserver.smtp3.hostname\", \"out.example.com\");\n");
    const TImportedMail fallback = ReadThunderbirdMail(dir.File("tb"));
    EXPECT_EQ(fallback.Address, "me@example.com");
    EXPECT_EQ(fallback.SmtpServer, "out.example.com");

    // Broken or missing preferences give nothing, and do not crash.
    for (const char* broken : {"", "user_pref(\"mail.accountmanager.accounts\", \"acc",
                               "user_pref(", "user_pref(\"a\" 1);"}) {
        WriteFileText(Profile("p.default") + "/prefs.js", broken);
        const TImportedMail none = ReadThunderbirdMail(dir.File("tb"));
        EXPECT_EQ(none.Address, "") << broken;
        EXPECT_EQ(none.SmtpServer, "") << broken;
    }
    std::filesystem::remove(Profile("p.default") + "/prefs.js");
    EXPECT_EQ(ReadThunderbirdMail(dir.File("tb")).Address, "");
}

TEST_F(DesktopImportTest, ProxyTexts) {
    struct Case {
        const char* text;
        const char* address; // nullptr: no proxy
        int port;
    };
    const Case cases[] = {
        {"proxy.example.org:3128", "proxy.example.org", 3128},
        {"proxy.example.org", "proxy.example.org", 8080}, // no ":": the whole text, port 8080
        {"proxy.example.org:abc", "proxy.example.org", 8080},
        {"proxy.example.org:99999", "proxy.example.org", 8080},
        {"http://user:secret@cache.example.net:8000/", "cache.example.net", 8000},
        {"http://cache.example.net 3129", "cache.example.net", 3129}, // KDE's form
        {"  http://[::1]:3128  ", "::1", 3128},
        {"", nullptr, 0},
        {"http://:3128", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto proxy = ParseProxyText(c.text);
        ASSERT_EQ(proxy.has_value(), c.address != nullptr) << c.text;
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->Address, c.address) << c.text;
        EXPECT_EQ(proxy->Port, c.port) << c.text;
    }
}

TEST_F(DesktopImportTest, GnomeProxyOnlyWhenSetByHand) {
    auto proxy = ReadGnomeProxy(FakeGSettings("'manual'", "'gnome.example.org'", "3128"), 3000);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->Address, "gnome.example.org");
    EXPECT_EQ(proxy->Port, 3128);
    proxy = ReadGnomeProxy(FakeGSettings("'manual'", "'gnome.example.org'", "0"), 3000);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->Port) << "port 0 is no port";
    EXPECT_FALSE(ReadGnomeProxy(FakeGSettings("'none'", "'gnome.example.org'", "3128"), 3000));
    EXPECT_FALSE(ReadGnomeProxy(FakeGSettings("'manual'", "''", "3128"), 3000));
    EXPECT_FALSE(ReadGnomeProxy(dir.File("no-such-gsettings"), 3000));
    EXPECT_FALSE(ReadGnomeProxy("", 3000));
    // A gsettings that hangs is given up.
    WriteFileText(dir.File("slow"), "#!/bin/sh\nexec sleep 30\n");
    ::chmod(dir.File("slow").c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadGnomeProxy(dir.File("slow"), 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DesktopImportTest, KdeProxy) {
    TScopedEnv env("TUNORA_TEST_KDE_PROXY", "http://env.example.org:81");
    struct Case {
        const char* file;
        const char* address; // nullptr: no proxy
        int port;
    };
    const Case cases[] = {
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.org 3128\n",
         "kde.example.org", 3128},
        {"[General]\nx=1\n\n[Proxy "
         "Settings]\nProxyType=1\nhttpProxy[$e]=http://kde.example.org:8081/\n",
         "kde.example.org", 8081},
        {"[Proxy Settings]\nProxyType=4\nhttpProxy=TUNORA_TEST_KDE_PROXY\n", "env.example.org", 81},
        {"[Proxy Settings]\nProxyType=0\nhttpProxy=http://kde.example.org 3128\n", nullptr, 0},
        {"[Other]\nProxyType=1\nhttpProxy=http://kde.example.org 3128\n", nullptr, 0},
    };
    for (const auto& c : cases) {
        WriteFileText(dir.File("kioslaverc"), c.file);
        const auto proxy = ReadKdeProxy(dir.File("kioslaverc"));
        ASSERT_EQ(proxy.has_value(), c.address != nullptr) << c.file;
        if (proxy) {
            EXPECT_EQ(proxy->Address, c.address) << c.file;
            EXPECT_EQ(proxy->Port, c.port) << c.file;
        }
    }
    EXPECT_FALSE(ReadKdeProxy(dir.File("missing")));
}

TEST_F(DesktopImportTest, SourcesInOrder) {
    TScopedEnv lower("http_proxy", "http://env.example.org:3000/");
    TScopedEnv upper("HTTP_PROXY", nullptr);
    WriteFileText(Profile("p") + "/prefs.js", PrefsJs);
    WriteFileText(dir.File("tb/profiles.ini"), "[Profile0]\nIsRelative=1\nPath=p\n");
    WriteFileText(dir.File("kioslaverc"),
                  "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.org 3128\n");
    TDesktopImportSources sources;
    sources.ThunderbirdDir = dir.File("tb");
    sources.KdeProxyFile = dir.File("kioslaverc");
    sources.GSettingsProgram = FakeGSettings("'manual'", "'gnome.example.org'", "3130");

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* address; // nullptr: no proxy
        int port;
    };
    const Step steps[] = {
        {"GNOME first", [] {}, "gnome.example.org", 3130},
        {"then KDE",
         [&] { sources.GSettingsProgram = FakeGSettings("'none'", "'gnome.example.org'", "1"); },
         "kde.example.org", 3128},
        {"then http_proxy", [&] { sources.KdeProxyFile = dir.File("missing"); }, "env.example.org",
         3000},
        {"then HTTP_PROXY",
         [&] {
             ::unsetenv("http_proxy");
             ::setenv("HTTP_PROXY", "upper.example.org:3001", 1);
         },
         "upper.example.org", 3001},
        {"nothing", [] { ::unsetenv("HTTP_PROXY"); }, nullptr, 0},
    };
    for (const auto& step : steps) {
        step.change();
        const TImportedSettings imported = ImportDesktopSettings(sources);
        EXPECT_EQ(imported.Mail.Address, "j\xC3\xB6rg@example.net") << step.what;
        EXPECT_EQ(imported.Mail.SmtpServer, "mail.example.net") << step.what;
        ASSERT_EQ(imported.Proxy.has_value(), step.address != nullptr) << step.what;
        if (imported.Proxy) {
            EXPECT_EQ(imported.Proxy->Address, step.address) << step.what;
            EXPECT_EQ(imported.Proxy->Port, step.port) << step.what;
        }
    }
}

// The mail address of prefs.js read as JavaScript reads its strings: every escape decoded,
// a string that is not closed on its line taken as broken (the next line is still read), and
// an address holding control characters refused with a note for the user.
TEST_F(DesktopImportTest, PrefsStringsDecodeAsJavaScript) {
    struct Case {
        const char* what;
        std::string literal; // as written in prefs.js, quotes included
        std::string address;
        bool noted; // the import says why it took no address
    };
    const Case cases[] = {
        {"plain", R"("plain@example.org")", "plain@example.org", false},
        {"\\n escape", R"("line\nbreak@example.org")", "", true},
        {"\\r escape", R"("a\rb@example.org")", "", true},
        {"\\0 escape", R"("nul\0@example.org")", "", true},
        {"\\t escape", R"("tab\tin@example.org")", "", true},
        {"\\x escape", R"("\x6Ao@example.org")", "jo@example.org", false},
        {"\\u{} escape", R"("\u{6A}o@example.org")", "jo@example.org", false},
        {"surrogate pair", R"("smile\uD83D\uDE00@example.org")",
         "smile\xF0\x9F\x98\x80@example.org", false},
        {"quote and backslash", R"("it\'s\\@example.org")", "it's\\@example.org", false},
        {"line continuation", "\"con\\\ntinued@example.org\"", "continued@example.org", false},
        {"unterminated", R"("unterminated@example.org);)", "", false},
        {"malformed \\x", R"("\xZZ@example.org")", "", false},
    };
    const std::string profile = Profile("p");
    WriteFileText(dir.File("tb/profiles.ini"), "[Profile0]\nIsRelative=1\nPath=p\n");
    for (const auto& c : cases) {
        WriteFileText(profile + "/prefs.js",
                      "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                      "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                      "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
                      "user_pref(\"mail.identity.id1.useremail\", " +
                          c.literal +
                          ");\n"
                          "user_pref(\"mail.smtpserver.smtp1.hostname\", \"mail.example.net\");\n");
        const TImportedMail mail = ReadThunderbirdMail(dir.File("tb"));
        EXPECT_EQ(mail.Address, c.address) << c.what;
        EXPECT_EQ(mail.SmtpServer, "mail.example.net") << c.what << ": the next line is read";
        EXPECT_EQ(!mail.Note.empty(), c.noted) << c.what << ": " << mail.Note;
        TDesktopImportSources sources;
        sources.ThunderbirdDir = dir.File("tb");
        sources.KdeProxyFile = dir.File("missing");
        TScopedEnv lower("http_proxy", nullptr);
        TScopedEnv upper("HTTP_PROXY", nullptr);
        const TImportedSettings imported = ImportDesktopSettings(sources);
        EXPECT_EQ(imported.Notes.size(), c.noted ? 1u : 0u) << c.what;
    }
}

// A proxy address with CR, LF or NUL would add lines to every request: it is refused, and
// the user is told; so is a port replaced by 8080.
TEST_F(DesktopImportTest, ProxyValuesRefusedOrReplacedAreReported) {
    struct Case {
        const char* what;
        std::string text;
        const char* address; // "" refused
        std::optional<int> port;
        const char* note; // "" none
    };
    const Case cases[] = {
        {"CR LF", "proxy.example.org\r\nX-Injected: 1:3128", "", std::nullopt,
         "the proxy address holds a control character (a line break or NUL): it was not "
         "imported"},
        {"NUL", std::string("proxy\0.example.org:3128", 23), "", std::nullopt,
         "the proxy address holds a control character (a line break or NUL): it was not "
         "imported"},
        {"LF at the end", "proxy.example.org:3128\n", "", std::nullopt,
         "the proxy address holds a control character (a line break or NUL): it was not "
         "imported"},
        {"port not a number", "proxy.example.org:abc", "proxy.example.org", 8080,
         "the proxy port \"abc\" is not a port number: 8080 is used instead"},
        {"port out of range", "http://proxy.example.org 99999", "proxy.example.org", 8080,
         "the proxy port \"99999\" is not a port number: 8080 is used instead"},
        {"no port", "proxy.example.org", "proxy.example.org", 8080,
         "no proxy port is given: 8080 is used"},
        {"good", "proxy.example.org:3128", "proxy.example.org", 3128, ""},
    };
    for (const auto& c : cases) {
        const auto proxy = ParseProxyText(c.text);
        ASSERT_TRUE(proxy) << c.what;
        EXPECT_EQ(proxy->Address, c.address) << c.what;
        EXPECT_EQ(proxy->Port, c.port) << c.what;
        EXPECT_EQ(proxy->Note, c.note) << c.what;
    }

    // Through the whole import: GNOME's refused host is reported and KDE's proxy taken, whose
    // port note names its source too.
    const std::string gsettings = dir.File("gsettings-cr");
    WriteFileText(gsettings, "#!/bin/sh\n"
                             "case \"$1 $2 $3\" in\n"
                             "\"get org.gnome.system.proxy mode\") echo \"'manual'\";;\n"
                             "\"get org.gnome.system.proxy.http host\") printf '%s\\n' "
                             "\"'gnome.example.org\\r\\nX-Injected: 1'\";;\n"
                             "\"get org.gnome.system.proxy.http port\") echo 3128;;\n"
                             "*) exit 1;;\n"
                             "esac\n");
    ::chmod(gsettings.c_str(), 0755);
    WriteFileText(dir.File("kioslaverc"),
                  "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example.org:x1\n");
    TDesktopImportSources sources;
    sources.ThunderbirdDir = dir.File("none");
    sources.KdeProxyFile = dir.File("kioslaverc");
    sources.GSettingsProgram = gsettings;
    const TImportedSettings imported = ImportDesktopSettings(sources);
    ASSERT_TRUE(imported.Proxy);
    EXPECT_EQ(imported.Proxy->Address, "kde.example.org");
    EXPECT_EQ(imported.Proxy->Port, 8080);
    EXPECT_EQ(imported.Notes,
              (std::vector<std::string>{
                  "GNOME's proxy settings: the proxy address holds a control character (a line "
                  "break or NUL): it was not imported",
                  "KDE's proxy settings: the proxy port \"x1\" is not a port number: 8080 is "
                  "used instead"}));
    // GNOME's port is a number or nothing.
    const auto gnome =
        ReadGnomeProxy(FakeGSettings("'manual'", "'gnome.example.org'", "70000"), 3000);
    ASSERT_TRUE(gnome);
    EXPECT_FALSE(gnome->Port);
    EXPECT_EQ(gnome->Note, "the proxy port \"70000\" is not a port number: it was not imported");
}

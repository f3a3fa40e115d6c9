#include "platform/Registry.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    TTempDir dir;
    std::string file = dir.File("settings.reg");
};

} // namespace

TEST_F(RegistryTest, ValuesSurviveTheFileWhateverTheirBytes) {
    const std::string awkward = "quote\" back\\slash\r\nline\ttab \x01\x7f \xe9\xff end";
    {
        TRegistry registry(file);
        registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "Odd \"name\"", awkward);
        registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "Empty", "");
    }
    TRegistry reread(file);
    EXPECT_EQ(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Odd \"name\""), awkward);
    EXPECT_EQ(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Empty"), "");
    EXPECT_FALSE(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Missing"));

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    TRegistry registry(file);
    registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "TimeOut", "30");
    registry.WriteString("SOFTWARE\\kytsoft\\TUNORA\\settings", "timeout", "45");
    EXPECT_EQ(registry.ReadString("software\\KYTSOFT\\tunora\\SETTINGS", "TIMEOUT"), "45");
    const auto values = registry.Values("Software\\KYTSoft\\Tunora\\Settings");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, "TimeOut");
    EXPECT_NE(ReadFileText(file).find("[Software\\\\KYTSoft\\\\Tunora\\\\Settings]"),
              std::string::npos);
}

TEST_F(RegistryTest, KeysExistThroughTheirChildrenAndDeleteWithThem) {
    TRegistry registry(file);
    registry.WriteString("Software\\KYTSoft\\Tunora\\CDDB\\Servers", "NumServers", "2");
    registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "TimeShow", "0");
    EXPECT_TRUE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDDB"));
    EXPECT_FALSE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDD"));
    EXPECT_EQ(registry.SubKeys("Software\\KYTSoft\\Tunora"),
              (std::vector<std::string>{"CDDB", "Settings"}));
    EXPECT_TRUE(registry.DeleteKey("software\\kytsoft\\tunora\\cddb"));
    EXPECT_FALSE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDDB\\Servers"));
    EXPECT_EQ(registry.ReadString("Software\\KYTSoft\\Tunora\\Settings", "TimeShow"), "0");
    EXPECT_TRUE(registry.DeleteValue("Software\\KYTSoft\\Tunora\\Settings", "TIMESHOW"));
    EXPECT_FALSE(registry.DeleteValue("Software\\KYTSoft\\Tunora\\Settings", "TimeShow"));
}

TEST_F(RegistryTest, SeesChangesMadeByAnotherWriter) {
    TRegistry first(file), second(file);
    first.WriteString("K", "V", "1");
    EXPECT_EQ(second.ReadString("K", "V"), "1");
    second.WriteString("K", "V", "2");
    EXPECT_EQ(first.ReadString("K", "V"), "2");
}

TEST_F(RegistryTest, DamagedFileIsKeptAsideAndDefaultsAreUsed) {
    const std::string damaged = "[Software\\\\KYTSoft]\n\"Name\"=\"unterminated\n";
    for (const bool writeFirst : {false, true}) {
        WriteFileText(file, damaged);
        std::filesystem::remove(file + ".bad");
        std::vector<std::string> warnings;
        TRegistry::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
        TRegistry registry(file);
        if (writeFirst) {
            registry.WriteString("Software\\KYTSoft", "Fresh", "yes");
            EXPECT_EQ(registry.ReadString("Software\\KYTSoft", "Fresh"), "yes");
        } else {
            EXPECT_FALSE(registry.ReadString("Software\\KYTSoft", "Name"));
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        TRegistry::SetWarningHandler(nullptr);
        EXPECT_EQ(ReadFileText(file + ".bad"), damaged) << "nothing is thrown away";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(".bad"), std::string::npos);
        EXPECT_NE(warnings[0].find("line 2"), std::string::npos);
    }
}

TEST_F(RegistryTest, ParserRejectsWhatItDidNotWrite) {
    const char* bad[] = {
        "\"Name\"=\"value before any key\"\n",
        "[Key]\nName=\"unquoted name\"\n",
        "[Key]\n\"Name\"=\"bad escape \\q\"\n",
        "[Key]\n\"Name\"=\"trailing\" junk\n",
        "[Key\n",
        "[Key]\n\"Name\"=\"short hex \\x4\"\n",
    };
    for (const char* text : bad)
        EXPECT_THROW(TRegistryTree::Parse(text), std::runtime_error) << text;
    EXPECT_NO_THROW(TRegistryTree::Parse("; comment\r\n\r\n[Key]\r\n\"A\"=\"b\"\r\n"));
}

TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    const int processes = 4, valuesEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            TRegistry registry(file);
            for (int i = 0; i < valuesEach; ++i)
                registry.WriteString("Software\\Test",
                                     "P" + std::to_string(p) + "V" + std::to_string(i),
                                     std::to_string(i));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry registry(file);
    EXPECT_EQ(registry.Values("Software\\Test").size(), std::size_t(processes * valuesEach));
}

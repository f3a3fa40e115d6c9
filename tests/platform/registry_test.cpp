/*
 * Tests a settings store that keeps registry-style keys and string values in one text file.
 * TRegistry reads and writes through the file, TRegistryTree parses, edits and serializes the
 * text, and TRegistry::Update applies several tree edits as one change. Key and value names match
 * in any letter case but keep their first spelling and place. The tests also cover damaged files
 * moved aside with a warning, paths that are FIFOs, folders or symbolic links, and threads and
 * processes reading and writing at once. Each test gets a fresh temporary folder with the path
 * settings.reg in it.
 */
#include "platform/Registry.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// dir is declared before file because file's initializer calls dir.File, and members are built in
// declaration order.
class RegistryTest : public ::testing::Test {
protected:
    TTempDir dir;
    std::string file = dir.File("settings.reg");
};

} // namespace

TEST_F(RegistryTest, ValuesSurviveTheFileWhateverTheirBytes) {
    // Quote, backslash, CR LF, tab, control bytes, a DEL byte and high bytes must all survive the
    // escaping in the file and read back unchanged.
    const std::string awkward = "quote\" back\\slash\r\nline\ttab \x01\x7f \xe9\xff end";
    {
        TRegistry registry(file);
        registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "Odd \"name\"", awkward);
        registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "Empty", "");
    }
    // The writer went out of scope first, so what this object reads can only come from the file.
    TRegistry reread(file);
    EXPECT_EQ(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Odd \"name\""), awkward);
    // An empty value is present and reads as an empty string; a missing value reads as no value at
    // all.
    EXPECT_EQ(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Empty"), "");
    EXPECT_FALSE(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "Missing"));

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The settings file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    TRegistry registry(file);
    registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "TimeOut", "30");
    // Path and name differ from the first write only in letter case, so this replaces the same
    // value.
    registry.WriteString("SOFTWARE\\kytsoft\\TUNORA\\settings", "timeout", "45");
    EXPECT_EQ(registry.ReadString("software\\KYTSOFT\\tunora\\SETTINGS", "TIMEOUT"), "45");
    const auto values = registry.Values("Software\\KYTSoft\\Tunora\\Settings");
    ASSERT_EQ(values.size(), 1u);
    // The stored name keeps the spelling of the first write.
    EXPECT_EQ(values[0].first, "TimeOut");
    // In the file, each backslash of the key path is doubled inside the brackets.
    EXPECT_NE(ReadFileText(file).find("[Software\\\\KYTSoft\\\\Tunora\\\\Settings]"),
              std::string::npos);
}

TEST_F(RegistryTest, KeysExistThroughTheirChildrenAndDeleteWithThem) {
    TRegistry registry(file);
    registry.WriteString("Software\\KYTSoft\\Tunora\\CDDB\\Servers", "NumServers", "2");
    registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "TimeShow", "0");
    // CDDB has no values of its own, only the child Servers, and still exists.
    EXPECT_TRUE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDDB"));
    // A prefix of a key name is not a key: path parts are compared whole.
    EXPECT_FALSE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDD"));
    EXPECT_EQ(registry.SubKeys("Software\\KYTSoft\\Tunora"),
              (std::vector<std::string>{"CDDB", "Settings"}));
    // Deleting a key, named here in another letter case, removes its children but leaves its
    // sibling Settings.
    EXPECT_TRUE(registry.DeleteKey("software\\kytsoft\\tunora\\cddb"));
    EXPECT_FALSE(registry.KeyExists("Software\\KYTSoft\\Tunora\\CDDB\\Servers"));
    EXPECT_EQ(registry.ReadString("Software\\KYTSoft\\Tunora\\Settings", "TimeShow"), "0");
    EXPECT_TRUE(registry.DeleteValue("Software\\KYTSoft\\Tunora\\Settings", "TIMESHOW"));
    // The value is already gone, so a second delete reports false.
    EXPECT_FALSE(registry.DeleteValue("Software\\KYTSoft\\Tunora\\Settings", "TimeShow"));
}

TEST_F(RegistryTest, SeesChangesMadeByAnotherWriter) {
    TRegistry first(file), second(file);
    first.WriteString("K", "V", "1");
    // Each object sees the other's write, so a read does not rely on what the object held before.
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
        // The handler is shared by every registry. It is cleared before the checks, so no later
        // warning reaches this vector once it is gone.
        TRegistry::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
        TRegistry registry(file);
        if (writeFirst) {
            registry.WriteString("Software\\KYTSoft", "Fresh", "yes");
            EXPECT_EQ(registry.ReadString("Software\\KYTSoft", "Fresh"), "yes");
        } else {
            EXPECT_FALSE(registry.ReadString("Software\\KYTSoft", "Name"));
            // Reading alone already moves the damaged file aside, so nothing is left under the
            // original name.
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        TRegistry::SetWarningHandler(nullptr);
        EXPECT_EQ(ReadFileText(file + ".bad"), damaged) << "nothing is thrown away";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(".bad"), std::string::npos);
        // The warning names both where the file went and the line where parsing failed.
        EXPECT_NE(warnings[0].find("line 2"), std::string::npos);
    }
}

// A key of many values (a long server list): every value is found by its name in any letter
// case, a value written again keeps its place and first spelling, a deleted one leaves the
// others in order and findable, and a key deleted and written again in the same change starts
// empty. The file keeps the order in which values were first written.
TEST_F(RegistryTest, ManyValuesKeepTheirOrderAndAreFoundIgnoringCase) {
    using TValue = std::pair<std::string, std::string>;
    const std::string key = "Software\\KYTSoft\\Tunora\\CDDB\\Servers";
    constexpr int Count = 20000;
    const auto name = [](int i) { return "Server" + std::to_string(i); };
    TRegistry registry(file);
    // Stale sits in the key that the change below deletes; Settings sits outside that key and must
    // stay.
    registry.WriteString(key, "Stale", "gone after the key is deleted");
    registry.WriteString("Software\\KYTSoft\\Tunora\\Settings", "TimeOut", "30");
    registry.Update([&](TRegistryTree& tree) {
        // Deleting the parent, named in other letter case, takes Servers and Stale with it, so the
        // writes below start an empty key.
        EXPECT_TRUE(tree.DeleteKey("SOFTWARE\\kytsoft\\tunora\\cddb"));
        for (int i = 0; i < Count; ++i)
            tree.Write(key, name(i), "entry " + std::to_string(i));
        tree.Write(key, "NumServers", std::to_string(Count));
        // Rewriting Server5 in capitals keeps its place and its first spelling.
        tree.Write(key, "SERVER5", "rewritten");
        EXPECT_TRUE(tree.DeleteValue(key, "server7"));
        EXPECT_FALSE(tree.DeleteValue(key, "Server7"));
        // Written again after its delete, Server7 is a new value: it goes to the end with this
        // spelling.
        tree.Write(key, "sErVeR7", "back at the end");
    });
    // An empty LastError after Update means the change was saved.
    ASSERT_EQ(registry.LastError(), "");

    TRegistry reread(file);
    const auto values = reread.Values("software\\kytsoft\\tunora\\cddb\\servers");
    // 20000 servers, less the deleted Server7, plus NumServers and the new sErVeR7, make 20001.
    ASSERT_EQ(values.size(), std::size_t(Count) + 1);
    EXPECT_EQ(values[5], (TValue{"Server5", "rewritten"}));
    // With Server7 gone, each later server moves up one place: Server8 is at index 7 and
    // Server19999 at 19998, so NumServers lands at Count - 1.
    EXPECT_EQ(values[7].first, "Server8");
    EXPECT_EQ(values[Count - 1].first, "NumServers");
    EXPECT_EQ(values.back(), (TValue{"sErVeR7", "back at the end"}));
    // Every 97th name is looked up, odd ones as written and even ones in capitals.
    for (int i = 0; i < Count; i += 97) {
        const auto value = reread.ReadString(key, i % 2 ? name(i) : "SERVER" + std::to_string(i));
        if (i == 5 || i == 7)
            continue;
        EXPECT_EQ(value, "entry " + std::to_string(i)) << i;
    }
    // The old lower-case spelling still finds the value written back under the new spelling.
    EXPECT_EQ(reread.ReadString(key, "server7"), "back at the end");
    EXPECT_EQ(reread.ReadString(key, "server19999"), "entry 19999");
    // Stale was in the deleted key, and Server20000 was never written.
    EXPECT_FALSE(reread.ReadString(key, "Stale"));
    EXPECT_FALSE(reread.ReadString(key, "Server20000"));
    EXPECT_EQ(reread.ReadString("Software\\KYTSoft\\Tunora\\Settings", "timeout"), "30");

    // Delete from the middle, then write: the values after it are still found.
    EXPECT_TRUE(reread.DeleteValue(key, "Server100"));
    // Server100 was at index 99, so Server101 moves into that place. The write must find it there
    // and change it, leaving the count at Count.
    reread.WriteString(key, "Server101", "changed");
    const auto after = reread.Values(key);
    ASSERT_EQ(after.size(), std::size_t(Count));
    EXPECT_EQ(after[99], (TValue{"Server101", "changed"}));
    EXPECT_EQ(reread.ReadString(key, "Server102"), "entry 102");
}

// A file written by hand may name a key or a value twice (in other letter cases): they are
// one, the first spelling and place kept, the last value read.
TEST_F(RegistryTest, NamesTwiceInAFileAreOne) {
    // Key and KEY are one key, and a and A are one value, so the second section adds C and
    // overwrites A.
    const TRegistryTree tree = TRegistryTree::Parse("[Key]\n\"A\"=\"1\"\n\"B\"=\"2\"\n"
                                                    "[KEY]\n\"a\"=\"3\"\n\"C\"=\"4\"\n");
    ASSERT_EQ(tree.Keys().size(), 1u);
    // The key keeps the spelling of its first section.
    EXPECT_EQ(tree.Keys()[0].Path, "Key");
    const std::vector<std::pair<std::string, std::string>> values = {
        {"A", "3"}, {"B", "2"}, {"C", "4"}};
    EXPECT_EQ(tree.Keys()[0].Values, values);
    EXPECT_EQ(tree.Read("key", "c"), "4");
    // Serializing and parsing again gives the same merged values in the same order.
    EXPECT_EQ(TRegistryTree::Parse(tree.Serialize()).Keys()[0].Values, values);
}

// A parsed tree makes a key's values when the key is first read, and one tree is shared by
// the settings objects of several threads: readers that reach the same keys at once all see
// every value, and a change made after a read keeps the values of keys never read.
TEST_F(RegistryTest, KeysMadeOnFirstReadAreSafeToShareAndKeep) {
    // Servers appears twice: first with 2000 values, then, after Settings, a section that sets
    // Server7 again.
    std::string text = "[Servers]\n";
    for (int i = 0; i < 2000; ++i)
        text += "\"Server" + std::to_string(i) + "\"=\"host" + std::to_string(i) + "\"\n";
    text += "[Settings]\n\"TimeOut\"=\"30\"\n[Servers]\n\"Server7\"=\"again\"\n";
    const TRegistryTree tree = TRegistryTree::Parse(text);
    std::vector<std::future<int>> readers;
    // Thread t reads every third name from t, so threads t and t + 3 read the same names at once;
    // for example, threads 0 and 3 both read Server0, Server3, Server6 and so on.
    for (int t = 0; t < 6; ++t)
        readers.push_back(std::async(std::launch::async, [&tree, t] {
            int wrong = 0;
            for (int i = t; i < 2000; i += 3) {
                const auto value = tree.Read("servers", "SERVER" + std::to_string(i));
                // Every reader must see the later section's value for Server7.
                wrong += value != (i == 7 ? "again" : "host" + std::to_string(i));
            }
            wrong += tree.Read("Settings", "timeout") != "30";
            return wrong;
        }));
    for (auto& reader : readers)
        EXPECT_EQ(reader.get(), 0);

    // A fresh tree in which only Settings is written, and Servers is never read before
    // serializing.
    TRegistryTree changed = TRegistryTree::Parse(text);
    changed.Write("Settings", "TimeOut", "45");
    const TRegistryTree reread = TRegistryTree::Parse(changed.Serialize());
    EXPECT_EQ(reread.Read("Settings", "TimeOut"), "45");
    ASSERT_NE(reread.FindKey("Servers"), nullptr);
    // Still 2000 values: the later Server7 replaced the first one, and nothing of the unread key
    // was lost.
    EXPECT_EQ(reread.FindKey("Servers")->Values.size(), 2000u);
    EXPECT_EQ(reread.Read("Servers", "Server7"), "again");
    EXPECT_EQ(reread.Read("Servers", "Server1999"), "host1999");
}

TEST_F(RegistryTest, ParserRejectsWhatItDidNotWrite) {
    // Each text breaks the format in one way: a value before any key, an unquoted name, an unknown
    // escape, text after the value, an unclosed key, and a hex escape with one digit.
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
    // Comment lines, blank lines and CR LF line ends are accepted.
    EXPECT_NO_THROW(TRegistryTree::Parse("; comment\r\n\r\n[Key]\r\n\"A\"=\"b\"\r\n"));
}

TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    const int processes = 4, valuesEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        // Each child opens its own registry on the file and writes 25 names no other child uses.
        // _exit ends the child without running destructors or exit handlers inherited from the
        // test process.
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
    // All 4 × 25 names must be present, so no child's save dropped another child's values.
    EXPECT_EQ(registry.Values("Software\\Test").size(), std::size_t(processes * valuesEach));
}

// Something else than a regular file where the settings file belongs: reads give nothing at
// once (a FIFO must not block them), changes are refused, and the thing is left as it was.
TEST_F(RegistryTest, AnythingButARegularFileIsNeitherReadNorReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool (*stillThere)(const std::filesystem::file_status&);
        const char* reason;
    } cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const std::filesystem::file_status& st) { return std::filesystem::is_fifo(st); },
         "not a regular file"},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         [](const std::filesystem::file_status& st) { return std::filesystem::is_directory(st); },
         "it is a folder"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string(c.name) + ".reg");
        c.make(path);
        std::vector<std::string> warnings;
        TRegistry::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
        // Runs on another thread so that a read blocking on the FIFO is caught by the timeout
        // below instead of hanging the test.
        auto attempt = std::async(std::launch::async, [&] {
            TRegistry registry(path);
            const bool found = registry.ReadString("K", "V").has_value();
            const std::string readError = registry.LastError();
            registry.WriteString("K", "V", "1");
            return std::make_tuple(found, readError, registry.LastError());
        });
        if (attempt.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let a blocked reader go before failing.
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            // The task holds references to path and warnings, so it must end before the loop moves
            // on.
            attempt.wait();
            ADD_FAILURE() << c.name << ": the registry blocked on it";
            continue;
        }
        const auto [found, readError, writeError] = attempt.get();
        TRegistry::SetWarningHandler(nullptr);
        EXPECT_FALSE(found) << c.name;
        // The read error gives the reason: not a regular file for the FIFO, a folder for the
        // folder.
        EXPECT_NE(readError.find(c.reason), std::string::npos) << readError;
        EXPECT_NE(writeError.find("could not be saved"), std::string::npos) << writeError;
        // symlink_status examines the path itself, so the check fails if the FIFO or folder was
        // replaced.
        EXPECT_TRUE(c.stillThere(std::filesystem::symlink_status(path))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path + ".bad")) << c.name;
        EXPECT_EQ(warnings.size(), 2u) << c.name; // one for the read, one for the refused write
    }
}

// A linked settings file stays a link: changes replace its target, atomically, in the target's
// folder, whether the link is absolute, relative, chained or dangling.
TEST_F(RegistryTest, ChangesGoThroughASymbolicLinkToItsTarget) {
    std::filesystem::create_directory(dir.File("real"));
    struct Case {
        const char* name;
        std::string linkTarget; // as written in the link
        std::string target;     // the file that must receive the settings
        bool targetExists;
    } cases[] = {
        {"absolute", dir.File("real/a.reg"), dir.File("real/a.reg"), true},
        {"relative", "real/b.reg", dir.File("real/b.reg"), true},
        {"dangling", "real/c.reg", dir.File("real/c.reg"), false},
        {"chained", "d-link.reg", dir.File("real/d.reg"), true},
    };
    // The middle link of the chain, made once. Its relative text points to real/d.reg beside it.
    std::filesystem::create_symlink("real/d.reg", dir.File("d-link.reg"));
    for (const Case& c : cases) {
        if (c.targetExists)
            TRegistry(c.target).WriteString("K", "Old", "kept");
        const std::string link = dir.File(std::string("link-") + c.name + ".reg");
        // A relative link text resolves from the link's folder, so real/b.reg names the file in
        // dir/real.
        std::filesystem::create_symlink(c.linkTarget, link);
        TRegistry registry(link);
        // The write goes through the link: in the dangling case it creates the target, and in the
        // others it keeps the target's Old value.
        registry.WriteString("K", "New", "written");
        EXPECT_EQ(registry.LastError(), "") << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        // The link keeps the same text, so it was not replaced by a regular file.
        EXPECT_EQ(std::filesystem::read_symlink(link), c.linkTarget) << c.name;
        TRegistry target(c.target);
        EXPECT_EQ(target.ReadString("K", "New"), "written") << c.name;
        EXPECT_EQ(target.ReadString("K", "Old"),
                  c.targetExists ? std::optional<std::string>("kept") : std::nullopt)
            << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    }
    // No temporary file is left in either folder.
    for (const auto& folder : {dir.Path(), dir.File("real")})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_TRUE(entry.path().extension() == ".reg" || entry.path().extension() == ".lock" ||
                        entry.is_directory())
                << entry.path();
}

// A reader racing a writer in another process sees the whole file before or after each
// change, never a part of one, and never takes the file for a damaged one.
TEST_F(RegistryTest, AReaderRacingAWriterNeverSeesHalfAFile) {
    // Each round rewrites all 200 values with its round number ahead of 500 filler bytes, so a
    // file mixing two rounds shows different prefixes.
    const int values = 200, rounds = 15;
    const std::string filler(500, 'f');
    std::vector<std::string> warnings;
    TRegistry::SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
    const pid_t writer = ::fork();
    if (writer == 0) {
        TRegistry registry(file);
        for (int round = 1; round <= rounds; ++round)
            registry.Update([&](TRegistryTree& tree) {
                for (int v = 0; v < values; ++v)
                    tree.Write("Software\\Race", "V" + std::to_string(v),
                               std::to_string(round) + filler);
            });
        ::_exit(0);
    }
    TRegistry reader(file);
    int reads = 0, inconsistent = 0, lastRound = 0;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the writer runs. The loop makes at least one read and
    // stops once the writer is collected, with status then holding its exit.
    while (::waitpid(writer, &status, WNOHANG) == 0 || reads == 0) {
        const auto seen = reader.Values("Software\\Race");
        ++reads;
        if (seen.empty())
            continue; // before the first change
        // The round number is the text before the first filler byte, for example 7 for a value
        // that begins 7fff.
        const std::string round = seen.front().second.substr(0, seen.front().second.find('f'));
        // A read counts as whole only with all 200 values, each from the same round.
        bool whole = seen.size() == std::size_t(values);
        for (const auto& [name, value] : seen)
            whole = whole && value == round + filler;
        inconsistent += whole ? 0 : 1;
        lastRound = std::stoi(round);
    }
    TRegistry::SetWarningHandler(nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(inconsistent, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 1);
    EXPECT_LE(lastRound, rounds);
    // Once the writer has ended, every read sees the last round.
    EXPECT_EQ(reader.Values("Software\\Race").front().second, std::to_string(rounds) + filler);
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    // A half-written file taken for a damaged one would have raised a warning and left a .bad
    // file.
    EXPECT_EQ(warnings, std::vector<std::string>{});
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path() == file || entry.path() == file + ".lock") << entry.path();
}

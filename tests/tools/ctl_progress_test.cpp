// tunoractl's progress line: on a terminal the long commands show one line on standard error
// that updates in place; without a terminal they print exactly what they print anyway.
#include "albumdb/AlbumDB.h"
#include "albumdb/LibraryGlobals.h"
#include "app/TunoraGlobals.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A library of 40 albums in dir, with pictures, whose last changes wait in the update file.
void MakeLibrary(const std::string& dir) {
    // Each call wipes dir and builds the same 40 albums again, so every run below starts from an
    // identical library.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The home override has to be set before InitializeGlobals so that the database opens in dir.
    // It is cleared at the end.
    SetHomeOverride(dir);
    InitializeGlobals(false);
    ASSERT_TRUE(OpenAlbumDatabase());
    const std::int32_t artist = Bands->AddName("Artist")->ID;
    for (int id = 1; id <= 40; ++id) {
        TAlbumEntry album;
        album.ID = id;
        album.StoredID = id;
        album.Title = "Album " + std::to_string(id);
        album.ArtistID = artist;
        album.TrackCount = 2;
        album.Flags = AlbumFlags::HasTracks;
        for (int n = 1; n <= 2; ++n) {
            auto& track = album.Tracks.Add();
            track.Number = std::uint16_t(n);
            track.Title = "Song";
            track.Length = PackMinSec(1, n);
            album.Tracks.PlayOrder.Add(n);
        }
        // Every fourth album gets a picture, which makes 10 of the 40.
        if (id % 4 == 0) {
            // A 54-byte BMP header followed by 300 bytes of the album's id. The header sets the
            // data offset (54), the info header size (40), the width and height (10), the planes
            // (1) and the bits per pixel (24).
            std::string bmp = "BM" + std::string(52, '\0') + std::string(300, char(id));
            bmp[10] = 54;
            bmp[14] = 40;
            bmp[18] = 10;
            bmp[22] = 10;
            bmp[26] = 1;
            bmp[28] = 24;
            album.Picture.Assign(bmp);
            album.Flags |= AlbumFlags::HasPicture;
        }
        AlbumDB->AddAlbum(album);
    }
    AlbumDB->SaveSharedLists();
    AlbumDB->Release(); // the changes stay in the update file for "db maintain"
    FinalizeGlobals();
    SetHomeOverride("");
}

// Runs argv with standard error on a terminal and standard output into a file.
TProcessResult RunOnTerminal(const std::vector<std::string>& argv, const std::string& outFile) {
    // Standard error goes to the pty's slave side, so the program sees a terminal there, while
    // standard output goes to a plain file.
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return {};
    const pid_t pid = ::fork();
    // In the child, exit code 127 is reached only if execv fails.
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close(master);
        ::close(slave);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(slave);
    TProcessResult result;
    char buffer[4096];
    // Reads continue until the slave side has no open copy left. This is why the parent closes its
    // own copy before looping; otherwise the read would block forever.
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            result.Err.append(buffer, std::size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child closed its side
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A child ended by a signal reports -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = ReadFileText(outFile);
    return result;
}

// Each command runs twice on a freshly built library: once with plain pipes and once with standard
// error on a terminal.
TEST(CtlProgress, ALineOnATerminalAndTheSameOutputWithoutOne) {
    TTempDir scratch;
    const std::string home = scratch.File("home");
    const TCtl ctl(home);
    const std::string archive = scratch.File("lib.fbk");
    fs::create_directories(scratch.File("html"));
    fs::create_directories(scratch.File("cddb"));
    const std::vector<std::vector<std::string>> commands = {
        {"db", "maintain"},
        {"db", "fix"},
        {"db", "remove-pictures"},
        {"db", "check"},
        {"backup", archive, home + "/*"},
        {"export", "text", scratch.File("albums.txt")},
        {"export-html", scratch.File("html")},
        {"export-cddb", scratch.File("cddb")},
    };
    for (const auto& command : commands) {
        const std::vector<std::string> argv = ctl.Argv(command);
        // The first one or two words of the command label the failure messages, for example "db
        // maintain".
        const std::string name = command[0] + (command.size() > 1 ? " " + command[1] : "");
        MakeLibrary(home);
        const TProcessResult plain = RunProcess(argv, TCtl::Environment());
        MakeLibrary(home);
        const TProcessResult terminal = RunOnTerminal(argv, scratch.File("out.txt"));
        EXPECT_EQ(plain.ExitCode, 0) << name << ": " << plain.Err;
        EXPECT_EQ(terminal.ExitCode, plain.ExitCode) << name;
        EXPECT_EQ(terminal.Out, plain.Out) << name;
        // Without a terminal, standard error must stay empty.
        EXPECT_EQ(plain.Err, "") << name << ": nothing extra without a terminal";
        // One line, rewritten in place and wiped at the end.
        EXPECT_NE(terminal.Err.find("\r["), std::string::npos) << name;
        EXPECT_NE(terminal.Err.find("100%"), std::string::npos) << name;
        EXPECT_EQ(terminal.Err.find('\n'), std::string::npos) << name << ": " << terminal.Err;
        // The final 82 characters wipe the line: a carriage return, 80 spaces and another carriage
        // return.
        EXPECT_EQ(terminal.Err.substr(terminal.Err.size() - 82), "\r" + std::string(80, ' ') + "\r")
            << name;
    }
    // restore, of the archive the backup above wrote.
    MakeLibrary(home);
    // The restore below needs an archive of a freshly built library, so the backup is run once
    // more.
    ASSERT_EQ(RunProcess(ctl.Argv({"backup", archive, home + "/*"})).ExitCode, 0);
    const std::vector<std::string> restore = ctl.Argv({"restore", archive, scratch.File("back")});
    // Restore is checked only for the same standard output and for reaching 100% on the terminal.
    const TProcessResult plain = RunProcess(restore);
    const TProcessResult terminal = RunOnTerminal(restore, scratch.File("out.txt"));
    EXPECT_EQ(terminal.Out, plain.Out);
    EXPECT_EQ(plain.Err, "");
    EXPECT_NE(terminal.Err.find("100%"), std::string::npos);
}

} // namespace

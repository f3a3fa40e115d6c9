// tunoractl cd: the CD drives, real and virtual (--cd FILE.cue, TUNORA_VIRTUAL_CD), and the
// table of contents, disc identifier, media identity and track offsets of their discs.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"

#include "cd/CDPlayer.h"
#include "cd/DiscId.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraUtils.h"
#include "platform/CdDrive.h"
#include "platform/CdText.h"
#include "platform/Drives.h"
#include "platform/VirtualDrives.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

// The global options as name and value pairs, in the order given; SetUpCtlDrives takes every
// "--cd" pair from this list to set up the virtual drives.
std::vector<std::pair<std::string, std::string>>& CtlGlobalOptions();

namespace {

// Run calls this before any subcommand, so a disc image given with --cd is already a drive when
// drives are listed or a letter is checked.
void SetUpDrives() {
    SetUpCtlDrives();
}

// The drive named by "--drive L" (or "L:"), else the first CD drive.
char ChosenDrive(const std::vector<std::string>& args) {
    // A blank means no drive was named, and CheckedDrive then returns the first CD drive. The loop
    // starts at 1 because args[0] is the subcommand's name. A later "--drive" replaces an earlier
    // one.
    char letter = ' ';
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A "--drive" that is the last argument fails this test and is reported as an unexpected
        // argument. Otherwise DriveOption moves i onto the value, so the loop's ++i steps past it.
        if (args[i] == "--drive" && i + 1 < args.size())
            letter = DriveOption(args, i);
        else
            throw ECtlUsage("unexpected argument " + args[i]);
    }
    return CheckedDrive(letter);
}

// The checks run in this order. An open door wins over a missing disc. A drive with no CdDrive
// object skips the door check. A disc labelled "Audio CD" is audio without further probing, and
// any other disc is asked whether it is an Enhanced CD.
std::string StateText(char letter, const TDriveInfo& info) {
    auto drive = CurrentDriveProvider()->CdDrive(letter);
    if (drive && drive->Status().State == TCdState::DoorOpen)
        return "open";
    if (!info.HasMedia)
        return "no disc";
    if (info.VolumeLabel == "Audio CD")
        return "audio";
    return IsEnhancedAudioCD(letter) ? "audio" : "data"; // an Enhanced CD plays as audio
}

// Prints one tab-separated line (letter, device, state) for each drive flagged as a CD-ROM and
// skips every other drive. args[0] is "drives", so any second element is an extra argument.
int Drives(const std::vector<std::string>& args) {
    if (args.size() > 1)
        throw ECtlUsage("cd drives takes no arguments");
    for (const auto& info : CurrentDriveProvider()->Drives())
        if (info.IsCDROM)
            std::cout << info.Letter << '\t' << info.Device << '\t' << StateText(info.Letter, info)
                      << '\n';
    return 0;
}

// The device is acquired, the TOC is read and the device is released before the "no disc" check. A
// missing CdDrive object or a failed read both end in the same "no disc" failure.
int Toc(const std::vector<std::string>& args) {
    const char letter = ChosenDrive(args);
    auto drive = CurrentDriveProvider()->CdDrive(letter);
    TCdToc toc;
    if (drive) {
        try {
            drive->Acquire(); // names the device and the remedy when it cannot be opened
        } catch (const ECdDriveError& e) {
            // A driver error is passed on as the tool's failure, keeping the driver's message.
            throw ECtlFailure(e.what());
        }
    }
    // Without a drive object ReadToc is never called, and read is false.
    const bool read = drive && drive->ReadToc(toc);
    if (drive)
        drive->Release();
    if (!read)
        throw ECtlFailure(std::string("no disc in drive ") + letter + ":");
    // Tracks run from FirstTrack to LastTrack inclusive. Each line gives the number, the Start
    // value as stored in the TOC and the kind. The lead-out value follows on a line of its own.
    for (int t = toc.FirstTrack; t <= toc.LastTrack(); ++t)
        std::cout << t << '\t' << toc.Track(t).Start << '\t'
                  << (toc.Track(t).Audio ? "audio" : "data") << '\n';
    std::cout << "leadout\t" << toc.LeadOut << '\n';
    return 0;
}

// The disc's CD-Text: one line for the disc and one per track with text, each the place
// ("disc" or the track number), title, performer and songwriter, separated by tabs (UTF-8).
int Text(const std::vector<std::string>& args) {
    // The media check comes first, so an empty drive reports "no disc" and not "no CD-Text".
    const char letter = ChosenDrive(args);
    if (!CDDriveHasMedia(letter))
        throw ECtlFailure(std::string("no disc in drive ") + letter + ":");
    const TCdText text = ReadCdText(letter);
    // The disc fails only when the disc entry and every track entry are empty. A disc with text on
    // one track alone is printed.
    if (text.Disc.Empty() && std::all_of(text.Tracks.begin(), text.Tracks.end(),
                                         [](const TCdTextEntry& e) { return e.Empty(); }))
        throw ECtlFailure(std::string("the disc in drive ") + letter + ": carries no CD-Text");
    auto line = [](const std::string& where, const TCdTextEntry& e) {
        std::cout << where << '\t' << ShownField(e.Title) << '\t' << ShownField(e.Performer) << '\t'
                  << ShownField(e.Songwriter) << '\n';
    };
    if (!text.Disc.Empty())
        line("disc", text.Disc);
    // Tracks[i] belongs to track i + 1. Empty entries are skipped, so the numbers can have gaps:
    // text only at indexes 0 and 2 prints lines "1" and "3".
    for (std::size_t i = 0; i < text.Tracks.size(); ++i)
        if (!text.Tracks[i].Empty())
            line(std::to_string(i + 1), text.Tracks[i]);
    return 0;
}

// Runs fn with the CD device opened on the chosen drive holding a disc.
int WithPlayer(const std::vector<std::string>& args, const std::function<void(TCDPlayer&)>& fn) {
    // The application object is built before the player, so the player is destroyed first. If fn
    // throws, Close and the posted-event delivery are skipped and the exception goes to the
    // caller.
    const char letter = ChosenDrive(args);
    const TCtlApplication application;
    TCDPlayer player;
    OpenCtlPlayer(player, letter);
    fn(player);
    player.Close();
    // Delivers the events the player posted while open or closing, before the application object
    // goes away.
    QCoreApplication::sendPostedEvents();
    return 0;
}

// The whole argument list goes to each subcommand, so each one sees its own name at args[0] and
// reads options from index 1.
int Run(const std::vector<std::string>& args) {
    if (args.empty())
        throw ECtlUsage("cd needs a subcommand");
    SetUpDrives();
    const std::string& what = args[0];
    if (what == "drives")
        return Drives(args);
    if (what == "toc")
        return Toc(args);
    if (what == "text")
        return Text(args);
    if (what == "discid")
        return WithPlayer(args, [](TCDPlayer& player) {
            std::cout << DiscIdText(ComputeDiscId(player)) << '\n';
        });
    if (what == "identity")
        return WithPlayer(args, [](TCDPlayer& player) {
            // An empty identity counts as a failure, not as an empty line of output.
            const std::string identity = player.MediaIdentity();
            if (identity.empty())
                throw ECtlFailure("the drive gave no media identity");
            std::cout << identity << '\n';
        });
    if (what == "offsets")
        return WithPlayer(args, [](TCDPlayer& player) {
            // The block holds packed 4-byte integers, printed space-separated on one line. Fewer
            // than 4 trailing bytes are ignored, so a 10-byte block yields two values.
            const std::string block = TrackOffsets(player);
            for (std::size_t i = 0; i + 4 <= block.size(); i += 4) {
                std::int32_t value;
                // memcpy reads the 4 bytes whatever the string's alignment and keeps the host's
                // byte order.
                std::memcpy(&value, block.data() + i, 4);
                std::cout << (i ? " " : "") << value;
            }
            std::cout << '\n';
        });
    throw ECtlUsage("unknown cd subcommand " + what);
}

} // namespace

// Registers "cd" with its usage lines, its one-line description and Run as the handler.
TUNORACTL_COMMAND("cd",
                  "cd drives\n"
                  "cd toc [--drive L]\n"
                  "cd text [--drive L]\n"
                  "cd discid [--drive L]\n"
                  "cd identity [--drive L]\n"
                  "cd offsets [--drive L]",
                  "list the CD drives; show a disc's table of contents, CD-Text, disc identifier, "
                  "media identity or track offsets",
                  Run);

// Applies the sharing settings before Open, so the device opens in shared mode.
void OpenCtlPlayer(TCDPlayer& player, char letter) {
    // Shared with the player, which may be playing the disc: never stopped by this tool.
    player.SetDriveLetter(letter);
    player.Shareable = true;
    player.StopOnClose = false;
    try {
        player.Open();
    } catch (const ECDPlayerException& e) {
        // A player error becomes a tool failure. Its Detail, when not empty, is appended after ":
        // ".
        throw ECtlFailure(std::string(e.what()) + (e.Detail.empty() ? "" : ": " + e.Detail));
    }
    // An opened device with no disc fails here, so callers can assume a disc is present.
    if (!player.IsMediaPresent())
        throw ECtlFailure(std::string("no disc in drive ") + letter + ":");
}

void SetUpCtlDrives() {
    // Rebuilds the "--cd" options as a command line in their given order. Two images a and b give
    // {"--cd", a, "--cd", b}. Every other global option is left out.
    std::vector<std::string> args;
    for (const auto& [name, value] : CtlGlobalOptions())
        if (name == "--cd") {
            args.push_back(name);
            args.push_back(value);
        }
    ConfigureVirtualDrives(args, false);
}

// On entry index points at "--drive", and on return it points at the value. Accepted values are a
// single character, optionally followed by ':', upper-cased: "d" and "d:" both give 'D'. "", "DE"
// and "D/" are refused.
char DriveOption(const std::vector<std::string>& args, std::size_t& index) {
    if (index + 1 >= args.size())
        throw ECtlUsage("--drive needs a drive letter");
    const std::string& value = args[++index];
    if (value.empty() || value.size() > 2 || (value.size() == 2 && value[1] != ':'))
        throw ECtlUsage("--drive takes a drive letter, e.g. D");
    return UpperCase(value.substr(0, 1))[0];
}

// ListCDDrives gives the drive letters as one string. A blank letter takes the first one, and any
// other letter must appear in that string.
char CheckedDrive(char letter) {
    const std::string drives = ListCDDrives();
    if (drives.empty())
        throw ECtlFailure("no CD drive (give a disc image with --cd FILE.cue)");
    if (letter == ' ')
        return drives[0];
    if (drives.find(letter) == std::string::npos)
        throw ECtlFailure(std::string("there is no CD drive ") + letter + ":");
    return letter;
}

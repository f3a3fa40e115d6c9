// tunoractl rip: the disc in a drive to FLAC files verified against AccurateRip, tagged from
// the library, with a cue sheet and a log.
#include "tools/CtlCommand.h"
#include "tools/CtlPicture.h"
#include "tools/CtlShared.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/CDPlayer.h"
#include "cd/DiscId.h"
#include "cd/RipJob.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraUtils.h"
#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Termination.h"

#include <QStandardPaths>

#include <cmath>

namespace {

// Options that are left unset keep the values from RipOptionsFromSettings.
struct TRipArgs {
    char Drive = ' ';
    std::vector<int> Tracks;
    std::optional<std::string> To, Log;
    std::optional<int> Offset;
    bool TestAndCopy = false;
};

// "1,3,5-7" (0 is the hidden track before track 1).
std::vector<int> TrackList(const std::string& text) {
    std::vector<int> tracks;
    std::size_t at = 0;
    // Splitting on commas, "1,3,5-7" gives the pieces "1", "3" and "5-7", and so the tracks 1, 3,
    // 5, 6, 7. The loop ends when at passes the end of the text.
    while (at <= text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(at, end - at);
        const std::size_t dash = piece.find('-');
        long long from = 0, to = 0;
        // A piece without a dash sets to equal to from, so "4" gives the range 4 to 4.
        const bool ok = dash == std::string::npos ? TryStrToInt(piece, from) && (to = from, true)
                                                  : TryStrToInt(piece.substr(0, dash), from) &&
                                                        TryStrToInt(piece.substr(dash + 1), to);
        // A reversed range such as "7-5" is rejected. Duplicates like "1,1" are kept.
        if (!ok || from < 0 || to > 99 || from > to)
            throw ECtlUsage("--tracks takes track numbers 0 to 99, e.g. 1,3,5-7");
        for (long long t = from; t <= to; ++t)
            tracks.push_back(int(t));
        at = end + 1;
    }
    return tracks;
}

TRipArgs ParseArgs(const std::vector<std::string>& args) {
    TRipArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--drive") {
            parsed.Drive = DriveOption(args, i);
        } else if (arg == "--tracks") {
            parsed.Tracks = TrackList(OptionValue(args, i));
        } else if (arg == "--to") {
            parsed.To = OptionValue(args, i);
        } else if (arg == "--log") {
            parsed.Log = OptionValue(args, i);
        } else if (arg == "--offset") {
            long long offset = 0;
            std::string value = OptionValue(args, i);
            // The leading plus is stripped, so "+6" parses the same as "6".
            if (!value.empty() && value[0] == '+')
                value.erase(0, 1);
            // 588 samples make one CD sector at 44100 Hz (44100 / 75), so the bound of 58800
            // allows up to 100 sectors either way.
            if (!TryStrToInt(value, offset) || std::llabs(offset) > 100 * 588)
                throw ECtlUsage("--offset takes a number of samples, e.g. +6 or -1164");
            parsed.Offset = int(offset);
        } else if (arg == "--test-and-copy") {
            parsed.TestAndCopy = true;
        } else {
            throw ECtlUsage("unexpected argument " + arg);
        }
    }
    return parsed;
}

int Rip(const std::vector<std::string>& allArgs) {
    const TRipArgs args = ParseArgs(allArgs);
    SetUpCtlDrives();
    const char letter = CheckedDrive(args.Drive);
    std::string device;
    // The device is the one whose drive letter matches.
    for (const TDriveInfo& info : CurrentDriveProvider()->Drives())
        if (info.Letter == letter)
            device = info.Device;
    if (device.empty())
        throw ECtlFailure(std::string("no drive ") + letter + ":");
    // A device path ending in ".cue" is a disc image. Images are read plain, while real discs are
    // read in Paranoia mode.
    const bool image = device.size() > 4 && device.compare(device.size() - 4, 4, ".cue") == 0;

    const TCtlApplication application;
    // The album of the disc: from the library, or the disc's own "Track N" titles.
    TAlbumDB& db = OpenCtlDatabase();
    std::unique_ptr<TAlbumEntry> album;
    {
        // The player lives only in this scope and is closed before the rip reads the device.
        TCDPlayer player;
        OpenCtlPlayer(player, letter);
        long long id = 0;
        if (!TryStrToInt(player.MediaIdentity(), id))
            throw ECtlFailure("the drive gave no media identity");
        album = FindDiscAlbum(player, db, std::int32_t(id)).Album;
        player.Close();
        QCoreApplication::sendPostedEvents();
    }
    if (!album)
        throw ECtlFailure(std::string("cannot read the disc in drive ") + letter + ":");

    std::string error;
    // The probe serves only to learn the drive model for the settings. If it fails, the model is
    // empty.
    const auto probe = MakeCdioSectorReader(device, TCdReadMode::Plain, error);
    const std::string model = probe ? probe->DriveModel() : std::string();
    TRipOptions options = RipOptionsFromSettings(*RegSettings, model);
    options.Source = device;
    options.Mode = image ? TCdReadMode::Plain : TCdReadMode::Paranoia;
    options.DriveName = std::string(1, letter) + ": (" + device + ")";
    options.Tracks = args.Tracks;
    // Command-line values override the settings.
    if (args.Offset)
        options.ReadOffset = *args.Offset;
    if (args.TestAndCopy)
        options.TestAndCopy = true;
    if (args.To)
        options.Folder = *args.To;
    // With no folder from --to or the settings, the user's music folder is used.
    if (options.Folder.empty())
        options.Folder =
            QStandardPaths::writableLocation(QStandardPaths::MusicLocation).toStdString();
    if (args.Log)
        options.ExtraLogPath = *args.Log;

    // The picture module lies beside tunoractl in the build, below the library folder once
    // installed.
    const std::string program = ProgramPath();
    const std::string programDir = program.substr(0, program.rfind('/'));
    const auto picture = [&programDir](const std::string& bmp) {
        // Static, so the module loads once, at the first picture conversion. A load failure is
        // thrown as ECtlFailure from inside the conversion.
        static TFlacPictureFunction* const convert = [&programDir] {
            try {
                return LoadFlacPictureFunction(
                    {programDir, programDir + "/../" TUNORACTL_MODULE_DIR});
            } catch (const std::exception& e) {
                throw ECtlFailure(e.what());
            }
        }();
        TFlacPicture result;
        convert(bmp, result);
        return result;
    };
    TRipJob job(options, RipAlbumOf(*album, Bands.get(), MusicCategories.get(), picture));
    TRipResult result;
    {
        TCtlProgress bar("ripping");
        // The fraction is turned into a floored percentage; for example, 0.567 shows as 56.
        job.OnProgress = [&bar](const TRipProgress& progress) {
            bar.Show(int(std::floor(progress.Fraction * 100)), progress.Stage);
        };
        // Ctrl+C or SIGTERM cancels the rip in order: no file is left under a final name.
        TTerminationGuard guard;
        // The job polls this to notice a termination signal.
        job.CancelRequested = [] { return TakeTerminationSignal() != 0; };
        result = job.Run();
    }
    // The database is released before the results are printed.
    ReleaseCtlDatabase();
    if (result.Cancelled)
        throw ECtlFailure("the rip was cancelled; no file was kept");
    if (!result.Error.empty())
        throw ECtlFailure(result.Error);
    for (const int data : result.SkippedDataTracks)
        std::cout << "track " << data << "\tdata track, skipped\n";
    for (const TRipTrackResult& track : result.Tracks) {
        // The hidden track 0 is always reported as "Not in database".
        std::string verdict = track.Track == 0 ? "Not in database" : track.Verdict.Text();
        if (track.Tested)
            verdict += track.TestMatched ? "; test and copy agree" : "; test and copy differ";
        std::cout << "track " << track.Track << '\t' << track.File << '\t' << verdict << '\n';
    }
    std::cout << "cue sheet\t" << result.CueFile << "\nlog\t" << result.LogFile << '\n';
    // Per the registered help text: 0 when all tracks are verified, 4 when some are not, 1 on a
    // failure.
    return result.ExitCode();
}

} // namespace

// Registers "rip" with its usage line, its help text and Rip as the handler.
TUNORACTL_COMMAND("rip",
                  "rip [--drive L] [--tracks LIST] [--to DIR] [--offset N] [--test-and-copy] "
                  "[--log FILE]",
                  "rip the disc to FLAC files verified with AccurateRip (exit 0 all verified, "
                  "4 some not, 1 failed)",
                  Rip);

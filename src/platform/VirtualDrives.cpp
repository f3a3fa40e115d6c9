/*
 * Builds virtual CD drives from cue sheets and installs them in a drive provider. Cue paths come
 * from the "--cd" arguments and then from a colon-separated environment list. With direct access,
 * every drive shares one real clock and is built at once. With background access, each sheet is
 * parsed on the caller's thread so that a bad sheet throws there, and the factory handed to
 * TBackgroundCdDrive builds the drive later. The demo disc is added only when asked for and when
 * there is no other drive.
 */
#include "platform/VirtualDrives.h"

#include "platform/BackgroundCdDrive.h"
#include "platform/DigitalCdDrive.h"
#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/VirtualCdDrive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

std::vector<std::string> CdImageArguments(const std::vector<std::string>& args) {
    std::vector<std::string> images;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A trailing "--cd" with no value is skipped. It also fails the "--cd=" test, so
        // "--cd=a.cue" yields "a.cue" and a bare "--cd" yields nothing.
        if (args[i] == "--cd" && i + 1 < args.size())
            images.push_back(args[++i]);
        else if (args[i].rfind("--cd=", 0) == 0)
            images.push_back(args[i].substr(5));
    }
    return images;
}

std::vector<std::string> VirtualDriveImages(const std::vector<std::string>& args) {
    std::vector<std::string> images = CdImageArguments(args);
    if (const char* env = std::getenv("TUNORA_VIRTUAL_CD")) {
        std::string list = env;
        std::size_t start = 0;
        // Empty pieces are dropped. For "a::b", end equals start at the second colon, so only "a"
        // and "b" are kept. Once the last piece is taken, start becomes size + 1 and the loop
        // stops.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                images.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return images;
}

namespace {

// A negative value defers to the environment. A non-numeric setting reads as 0, and any value is
// kept within 0 to 60000 ms.
int ReadDelay(int readDelayMs) {
    if (readDelayMs >= 0)
        return readDelayMs;
    const char* delay = std::getenv("TUNORA_VIRTUAL_CD_DELAY_MS");
    return delay ? std::clamp(std::atoi(delay), 0, 60000) : 0;
}

} // namespace

std::shared_ptr<TCdDrive> MakeImageCdDrive(const std::string& cuePath,
                                           std::shared_ptr<TCdClock> clock, int readDelayMs) {
    auto drive = std::make_shared<TVirtualCdDrive>(std::move(clock));
    drive->Insert(cuePath);
    drive->SetReadDelayMs(ReadDelay(readDelayMs));
    // Its own output plays the image when the digital playback is off.
    drive->SetAudioOutput(MakeAlsaCdAudioOutput());
    // The virtual drive is reachable only through this TDigitalCdDrive, which is given a reader
    // opened on the same cue path.
    return std::make_shared<TDigitalCdDrive>(
        drive, TDigitalCdDrive::CdioReader(cuePath, TCdReadMode::Plain));
}

std::shared_ptr<TCdDrive> MakeBackgroundImageCdDrive(const std::string& cuePath, int readDelayMs) {
    // The parsed sheet is discarded. The call runs only so that it can throw.
    ParseCueSheet(cuePath); // refused here, not on the drive's thread
    const int delay = ReadDelay(readDelayMs);
    return std::make_shared<TBackgroundCdDrive>(
        cuePath, [cuePath, delay]() -> std::shared_ptr<TCdDrive> {
            try {
                // The delay was resolved before the thread starts, so the environment is read
                // once, on the caller's thread.
                return MakeImageCdDrive(cuePath, MakeRealCdClock(), delay);
            } catch (const std::exception&) {
                // The sheet went away since: an empty drive.
                return std::make_shared<TVirtualCdDrive>(MakeRealCdClock());
            }
        });
}

void ConfigureVirtualDrives(const std::vector<std::string>& args, bool demoWhenNoDrive,
                            TDriveAccess access) {
    auto provider = std::make_shared<TStandardDriveProvider>(nullptr, access);
    // Direct drives share this one clock. Background drives each make their own clock inside their
    // factory, so none is made here.
    auto clock = access == TDriveAccess::Direct ? MakeRealCdClock() : nullptr;
    const auto make = [&](const std::string& cue) {
        return access == TDriveAccess::Direct ? MakeImageCdDrive(cue, clock)
                                              : MakeBackgroundImageCdDrive(cue);
    };
    for (const auto& image : VirtualDriveImages(args))
        provider->AddVirtualDrive(make(image));
    // The demo disc is the fallback only when the machine has no real drive and no image was
    // given.
    if (demoWhenNoDrive && provider->VirtualDrives().empty() && provider->RealDriveCount() == 0) {
        const std::string demo = DemoDiscPath();
        if (!demo.empty())
            provider->AddVirtualDrive(make(demo));
    }
    SetDriveProvider(provider);
}

char AddVirtualDriveImage(const std::string& cuePath) {
    auto provider = std::dynamic_pointer_cast<TStandardDriveProvider>(CurrentDriveProvider());
    // Providers of any other type take no drives, and the caller gets 0.
    if (!provider)
        return 0;
    provider->AddVirtualDrive(MakeBackgroundImageCdDrive(cuePath));
    const auto drives = provider->Drives();
    return drives.empty() ? 0 : drives.back().Letter;
}

std::string DemoDiscPath() {
    // Passing ec keeps exists from throwing, so an error while checking a path counts as a missing
    // file.
    std::error_code ec;
    // Beside the program in a build tree, or in the shared data of an installed program.
    const auto folder = std::filesystem::path(ProgramPath()).parent_path();
    for (const auto& cue : {folder / "resources" / "demo" / "TunoraDemo.cue",
                            folder.parent_path() / "share" / "tunora" / "demo" / "TunoraDemo.cue"})
        if (std::filesystem::exists(cue, ec))
            return cue.string();
    return std::string();
}

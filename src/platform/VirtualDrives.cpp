#include "platform/VirtualDrives.h"

#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/VirtualCdDrive.h"

#include <cstdlib>
#include <filesystem>

std::vector<std::string> VirtualDriveImages(const std::vector<std::string>& args) {
    std::vector<std::string> images;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--cd" && i + 1 < args.size())
            images.push_back(args[++i]);
        else if (args[i].rfind("--cd=", 0) == 0)
            images.push_back(args[i].substr(5));
    }
    if (const char* env = std::getenv("TUNORA_VIRTUAL_CD")) {
        std::string list = env;
        std::size_t start = 0;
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

void ConfigureVirtualDrives(const std::vector<std::string>& args, bool demoWhenNoDrive) {
    auto provider = std::make_shared<TStandardDriveProvider>();
    auto clock = MakeRealCdClock();
    for (const auto& image : VirtualDriveImages(args)) {
        auto drive = std::make_shared<TVirtualCdDrive>(clock);
        drive->Insert(image);
        drive->SetAudioOutput(MakeAlsaCdAudioOutput());
        provider->AddVirtualDrive(drive);
    }
    if (demoWhenNoDrive && provider->VirtualDrives().empty() && provider->RealDriveCount() == 0) {
        const std::string demo = DemoDiscPath();
        if (!demo.empty()) {
            auto drive = std::make_shared<TVirtualCdDrive>(clock);
            drive->Insert(demo);
            drive->SetAudioOutput(MakeAlsaCdAudioOutput());
            provider->AddVirtualDrive(drive);
        }
    }
    SetDriveProvider(provider);
}

std::string DemoDiscPath() {
    std::error_code ec;
    // Beside the program in a build tree, or in the shared data of an installed program.
    const auto folder = std::filesystem::path(ProgramPath()).parent_path();
    for (const auto& cue : {folder / "resources" / "demo" / "TunoraDemo.cue",
                            folder.parent_path() / "share" / "tunora" / "demo" / "TunoraDemo.cue"})
        if (std::filesystem::exists(cue, ec))
            return cue.string();
    return std::string();
}

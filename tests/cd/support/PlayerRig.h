// A player's surroundings for tests: a private data folder with the globals, virtual drives
// on a manual clock and the CD device.
#pragma once

#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "cd/CDPlayer.h"
#include "foundation/TunoraUtils.h"
#include "platform/Drives.h"
#include "platform/Mixer.h"
#include "platform/Paths.h"
#include "platform/VirtualCdDrive.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

// Lengths in seconds of the tracks of a disc (audio tracks starting at frame 150).
inline TCdToc DiscOf(const std::vector<int>& seconds) {
    TCdToc toc;
    std::int32_t at = 150;
    for (int length : seconds) {
        toc.Tracks.push_back(TCdTrack{at, true});
        at += length * 75;
    }
    toc.LeadOut = at;
    return toc;
}

inline TCdToc EvenDisc(int tracks, int seconds = 20) {
    return DiscOf(std::vector<int>(std::size_t(tracks), seconds));
}

class TPlayerRig {
public:
    // One virtual drive per table of contents (D, E, ...), then one per disc image (a cue
    // sheet with its BIN file).
    explicit TPlayerRig(const std::vector<TCdToc>& discs,
                        const std::vector<std::string>& images = {}) {
        SetHomeOverride(home.Path());
        InitializeGlobals(false);
        for (const auto& toc : discs) {
            auto drive = std::make_shared<TVirtualCdDrive>(clock);
            drive->Insert(toc, "disc" + std::to_string(drives.size()));
            provider->AddVirtualDrive(drive);
            drives.push_back(drive);
        }
        for (const auto& cue : images) {
            auto drive = std::make_shared<TVirtualCdDrive>(clock);
            drive->Insert(cue);
            provider->AddVirtualDrive(drive);
            drives.push_back(drive);
        }
        SetDriveProvider(provider);
        // A sound card of its own, so that no test touches the machine's mixer.
        using TLine = TVirtualMixerSystem::TLineState;
        mixer->Devices = {{"Test card",
                           true,
                           true,
                           {TLine{{"Master", true, true}, 30000, false},
                            TLine{{"PCM", true, false}, 65535, false}}}};
        SetMixerSystem(mixer);
        CDPlayer = std::make_unique<TCDPlayer>();
    }
    ~TPlayerRig() {
        CurrentAlbum.reset();
        if (AlbumDB && AlbumDB->Opened())
            AlbumDB->Close(false);
        CDPlayer.reset();
        Deliver();
        SetDriveProvider(nullptr);
        SetMixerSystem(nullptr);
        FinalizeGlobals();
        SetCommandLine(TStringList{"test"});
        SetHomeOverride("");
    }

    static void Deliver() { QCoreApplication::sendPostedEvents(); }
    // Moves the drive's clock on in steps of a second, delivering completions as they come.
    void Advance(std::int64_t ms) {
        while (ms > 0) {
            const std::int64_t step = std::min<std::int64_t>(ms, 1000);
            clock->Advance(step);
            Deliver();
            ms -= step;
        }
    }
    void Set(const char* name, int value) { RegSettings->WriteInteger("Settings", name, value); }

    TTempDir home;
    std::shared_ptr<TManualCdClock> clock = std::make_shared<TManualCdClock>();
    std::shared_ptr<TStandardDriveProvider> provider =
        std::make_shared<TStandardDriveProvider>([] { return std::vector<std::string>(); });
    std::vector<std::shared_ptr<TVirtualCdDrive>> drives;
    std::shared_ptr<TVirtualMixerSystem> mixer = std::make_shared<TVirtualMixerSystem>();
};

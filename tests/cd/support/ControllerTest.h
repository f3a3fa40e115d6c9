// The playback controller driven headless over a player rig: the real album database in the
// rig's data folder, and the base view, which keeps what the window would show.
#pragma once

#include "cd/PlaybackController.h"
#include "cd/support/PlayerRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class TControllerTest : public ::testing::Test {
protected:
    // Opens the library, then the controller on the rig's drives of letters with its waits
    // skipped; hooks, when given, fills the controller's hooks before it opens the device.
    void OpenController(const std::string& letters = "D",
                        const std::function<void(TPlaybackController&)>& hooks = {}) {
        ASSERT_TRUE(OpenAlbumDatabase());
        c = std::make_unique<TPlaybackController>(*CDPlayer, *AlbumDB, view);
        c->Wait = [](int) {};
        if (hooks)
            hooks(*c);
        c->SetDrives(letters);
        ASSERT_TRUE(c->OpenDevice());
    }
    // The deferred start, as the start timer runs it.
    void Start() {
        c->DeferredTag = TDeferredAction::Startup;
        c->DeferredAction();
        TPlayerRig::Deliver();
    }
    void TearDown() override {
        if (c)
            c->ExitRoutine();
        c.reset();
        rig.reset();
    }
    std::string Order() const { return CurrentAlbum->Tracks.PlayOrder.Items; }
    int DriveTrack() { return CDPlayer->GetCurrentTrack(); }
    bool DrivePlays() { return CDPlayer->GetMode() == MCI_MODE_PLAY; }

    std::unique_ptr<TPlayerRig> rig;
    TPlaybackView view;
    std::unique_ptr<TPlaybackController> c;
};

// Sound for virtual drives: streams the audio sectors of a disc image to the sound card
// while the drive plays, as a real drive's own output would.
#pragma once

#include <memory>
#include <string>
#include <vector>

// A stretch of CD audio (44.1 kHz, 16-bit stereo, little-endian): bytes of a file, or silence.
struct TCdAudioPiece {
    std::string File;
    long long Offset = 0;
    long long Bytes = 0;
    bool Silent = false;
};

class TCdAudioOutput {
public:
    virtual ~TCdAudioOutput() = default;
    // Plays the pieces in order in the background, replacing what was playing.
    virtual void Start(std::vector<TCdAudioPiece> pieces) = 0;
    // Stops at once.
    virtual void Stop() = 0;
    // True while pieces remain to be played.
    virtual bool Running() const = 0;
};

// Output through an ALSA PCM device ("default": the desktop's sound server). A device that
// cannot be opened plays nothing.
std::unique_ptr<TCdAudioOutput> MakeAlsaCdAudioOutput(const std::string& device = "default");

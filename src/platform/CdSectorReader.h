// Reading the audio sectors of a disc for digital playback, through libcdio: a drive
// (/dev/sr0) or a cue/BIN image, with the same calls. Drives read through libcdio-paranoia,
// which corrects jitter and retries damaged sectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int CdSectorBytes = 2352; // 588 stereo samples of 16 bits

class TCdSectorReader {
public:
    virtual ~TCdSectorReader() = default;
    // Reads count sectors starting at an absolute frame (the first track of a normal disc
    // starts at 150) into out; false when they cannot be read.
    virtual bool Read(std::int32_t frame, int count, std::uint8_t* out) = 0;
    // Selects the drive's read speed (times 1x; 0 is the drive's own choice). Ignored by
    // images.
    virtual void SetSpeed(int) {}
    // Absolute start frames of the tracks, the lead-out last, and the tracks' pre-emphasis
    // flags (from the table of contents, or a cue sheet's "FLAGS PRE").
    virtual std::vector<std::int32_t> TrackStarts() = 0;
    virtual std::vector<bool> PreEmphasis() = 0;
    // Absolute frames where the tracks' pregaps (INDEX 00) start, -1 where the source does
    // not say; empty when it says nothing at all. Images tell; drives seldom do.
    virtual std::vector<std::int32_t> PregapStarts() { return {}; }
    // Which tracks hold audio (the others are data tracks); all of them unless told.
    virtual std::vector<bool> AudioTracks() {
        return std::vector<bool>(TrackStarts().size() - 1, true);
    }
    // The drive's vendor and model ("VENDOR MODEL"); empty for an image.
    virtual std::string DriveModel() { return {}; }
};

enum class TCdReadMode {
    Plain,    // the drive's or image's sectors as read
    Paranoia, // libcdio-paranoia: overlap checks and its own retries (drives)
};

// Opens source (a device path or a cue sheet); null with error set when libcdio cannot open
// it or finds no audio track on it.
std::unique_ptr<TCdSectorReader> MakeCdioSectorReader(const std::string& source, TCdReadMode mode,
                                                      std::string& error);

// Reads count sectors from frame into out with up to retries further attempts for a sector
// that does not read; a sector that still fails is concealed (muted). Returns the number of
// concealed sectors.
int ReadSectorsConcealed(TCdSectorReader& reader, std::int32_t frame, int count, int retries,
                         std::uint8_t* out);

// Writes one track of CD audio (44.1 kHz, 16-bit stereo) to a FLAC file through libFLAC++,
// with the encoder's verify mode on, Vorbis comments and an optional front-cover picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TFlacPicture {
    std::string Data; // PNG or JPEG file bytes; empty for none
    std::string MimeType;
    int Width = 0, Height = 0, Depth = 24;
};

struct TFlacTags {
    std::vector<std::pair<std::string, std::string>> Comments; // NAME, UTF-8 value
    TFlacPicture Picture;
};

class TFlacWriter {
public:
    TFlacWriter();
    ~TFlacWriter(); // an unfinished file is closed and removed
    TFlacWriter(const TFlacWriter&) = delete;
    TFlacWriter& operator=(const TFlacWriter&) = delete;

    // Creates path; level 0 to 8; samples is the track's length in stereo samples.
    bool Open(const std::string& path, int level, std::uint64_t samples, const TFlacTags& tags,
              std::string& error);
    // count stereo samples, interleaved left/right.
    bool Write(const std::int16_t* interleaved, std::size_t count, std::string& error);
    // Ends the file; false when the encoder or its verification failed (the file is removed).
    bool Finish(std::string& error);

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

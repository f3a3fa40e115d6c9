/*
 * Wraps a libFLAC++ file encoder for one 16-bit stereo 44.1 kHz track. Open builds the comment,
 * optional picture and padding blocks and starts the encoder on the path. Write widens each batch
 * of samples and feeds it to the encoder, and Finish ends the stream. The Open flag ties these
 * calls together: it is set only after a successful init and cleared by Finish. While it is set,
 * the destructor finishes the encoder and deletes the file, so a track that is never finished
 * leaves no file behind.
 */
#include "cd/FlacWriter.h"

#include <FLAC++/encoder.h>
#include <FLAC++/metadata.h>

#include <cstdio>

struct TFlacWriter::TImpl {
    FLAC::Encoder::File Encoder;
    FLAC::Metadata::VorbisComment Comments;
    FLAC::Metadata::Picture Picture;
    FLAC::Metadata::Padding Padding{4096};
    // The blocks go to the encoder in this order: comments, then the picture if there is one, then
    // padding. They point at the members above, so they live as long as this TImpl.
    std::vector<FLAC::Metadata::Prototype*> Blocks;
    // Reused on every Write, because libFLAC takes 32-bit samples.
    std::vector<FLAC__int32> Buffer;
    std::string Path;
    bool Open = false;

    std::string State() const {
        return std::string(Encoder.get_state().resolved_as_cstring(Encoder));
    }
};

TFlacWriter::TFlacWriter() : m_impl(std::make_unique<TImpl>()) {}

// Only an opened, unfinished file is closed and removed here; after Finish, Open is false and the
// file stays.
TFlacWriter::~TFlacWriter() {
    if (m_impl->Open) {
        m_impl->Encoder.finish();
        std::remove(m_impl->Path.c_str());
    }
}

bool TFlacWriter::Open(const std::string& path, int level, std::uint64_t samples,
                       const TFlacTags& tags, std::string& error) {
    TImpl& d = *m_impl;
    d.Path = path;
    for (const auto& [name, value] : tags.Comments) {
        // Empty values are skipped rather than written as empty comments.
        if (value.empty())
            continue;
        FLAC::Metadata::VorbisComment::Entry entry(name.c_str(), value.c_str(), value.size());
        // An entry libFLAC rejects fails the whole Open; no file has been created yet at this
        // point.
        if (!entry.is_valid() || !d.Comments.append_comment(entry)) {
            error = "the tag " + name + " cannot be written";
            return false;
        }
    }
    d.Blocks.push_back(&d.Comments);
    if (!tags.Picture.Data.empty()) {
        const TFlacPicture& p = tags.Picture;
        d.Picture.set_type(FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER);
        d.Picture.set_mime_type(p.MimeType.c_str());
        d.Picture.set_description(reinterpret_cast<const FLAC__byte*>(""));
        d.Picture.set_width(FLAC__uint32(p.Width));
        d.Picture.set_height(FLAC__uint32(p.Height));
        d.Picture.set_depth(FLAC__uint32(p.Depth));
        d.Picture.set_colors(0);
        if (!d.Picture.set_data(reinterpret_cast<const FLAC__byte*>(p.Data.data()),
                                FLAC__uint32(p.Data.size()))) {
            error = "the picture cannot be written";
            return false;
        }
        d.Blocks.push_back(&d.Picture);
    }
    // The padding block of 4096 bytes always goes last.
    d.Blocks.push_back(&d.Padding);
    // The && chain stops at the first setter that fails. Verify makes the encoder decode what it
    // writes and compare it, so a mismatch shows up as a failure in Write or Finish.
    bool ok = d.Encoder.set_verify(true) && d.Encoder.set_channels(2) &&
              d.Encoder.set_bits_per_sample(16) && d.Encoder.set_sample_rate(44100) &&
              d.Encoder.set_compression_level(std::uint32_t(level)) &&
              d.Encoder.set_total_samples_estimate(samples) &&
              d.Encoder.set_metadata(d.Blocks.data(), std::uint32_t(d.Blocks.size()));
    if (!ok) {
        error = "the FLAC encoder refused its settings: " + d.State();
        return false;
    }
    // Only ENCODER_ERROR has a more specific encoder state to report; every other status is named
    // from libFLAC's string table.
    const FLAC__StreamEncoderInitStatus status = d.Encoder.init(path);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        error = "cannot write " + path + ": " +
                (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                     ? d.State()
                     : std::string(FLAC__StreamEncoderInitStatusString[status]));
        std::remove(path.c_str());
        return false;
    }
    d.Open = true;
    return true;
}

bool TFlacWriter::Write(const std::int16_t* interleaved, std::size_t count, std::string& error) {
    TImpl& d = *m_impl;
    // count stereo samples are count * 2 values; e.g. 588 samples fill 1176 entries.
    d.Buffer.resize(count * 2);
    for (std::size_t i = 0; i < count * 2; ++i)
        d.Buffer[i] = interleaved[i];
    // process_interleaved takes samples per channel, hence count and not count * 2.
    if (!d.Encoder.process_interleaved(d.Buffer.data(), std::uint32_t(count))) {
        error = "FLAC encoding failed: " + d.State();
        return false;
    }
    return true;
}

bool TFlacWriter::Finish(std::string& error) {
    TImpl& d = *m_impl;
    if (!d.Open) {
        error = "no FLAC file is open";
        return false;
    }
    // Open is cleared before finish, so the destructor never finishes or removes the file a second
    // time, whatever finish returns.
    d.Open = false;
    if (!d.Encoder.finish()) {
        error = "FLAC encoding failed: " + d.State();
        std::remove(d.Path.c_str());
        return false;
    }
    return true;
}

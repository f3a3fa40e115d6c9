// The frames of the update file. Every change of the library is appended to the update file
// as frames: an album's record, the removal of a key, and a commit frame that ends the
// frames of one change (or of a batch of changes). A change counts once its commit frame is
// on disk; frames after the last commit frame belong to a change that never finished.
//
// A frame: magic, kind, key, payload length and a CRC-32 of the other fields and the payload,
// each four bytes little-endian, then the payload. An album's record is the payload of its
// frame, so an index entry points at the record itself, as it always did.
#pragma once

#include "albumdb/AlbumStreams.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace AlbumJournal {

constexpr std::int64_t kFrameHeaderSize = 20;

enum class TKind : std::uint32_t {
    Record = 1, // an album's record: the key's entry leads here from now on
    Remove = 2, // the key's entry goes (a deleted album, or the old entry of a stored one)
    Commit = 3, // the frames before it, back to the previous commit, count
};

struct TFrame {
    TKind Kind = TKind::Commit;
    std::int32_t Key = 0;
    std::int64_t PayloadAt = 0; // where the payload starts in the file
    std::uint32_t Length = 0;   // of the payload
    std::int64_t End() const { return PayloadAt + Length; }
};

// The bytes of a frame.
std::string Frame(TKind kind, std::int32_t key, std::string_view payload);

// Reads the frame starting at at; false when no whole, intact frame starts there (the end of
// the file, a frame cut short, or bytes that are not a frame).
bool ReadFrame(TFileStream& file, std::int64_t at, TFrame& frame);

} // namespace AlbumJournal

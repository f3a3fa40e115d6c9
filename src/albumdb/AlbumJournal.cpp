/*
 * Writes and reads back the update file's frames. Frame appends magic, kind, key and length with
 * Put, then the CRC that Checksum takes over those same header bytes and the payload. ReadFrame
 * peeks at the file and rejects anything short, of unknown kind or with a differing CRC. It fills
 * TFrame only after every check passes, so a caller can stop scanning at the first false.
 */
#include "albumdb/AlbumJournal.h"

#include <zlib.h>

namespace AlbumJournal {

namespace {

constexpr std::uint32_t kMagic = 0x314A5254; // "TRJ1"

void Put(std::string& out, std::uint32_t value) {
    // Least significant byte first: 0x00000102 becomes the bytes 02 01 00 00.
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.append(bytes, 4);
}

// No bounds check here: callers first make sure at + 4 bytes are present.
std::uint32_t Get(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

// The CRC of kind, key and length (the header's bytes 4 to 16) and the payload.
std::uint32_t Checksum(std::string_view fields, std::string_view payload) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(fields.data()), uInt(fields.size()));
    if (!payload.empty()) // a null buffer would ask for the initial value instead
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(payload.data()), payload.size());
    return std::uint32_t(crc);
}

} // namespace

std::string Frame(TKind kind, std::int32_t key, std::string_view payload) {
    std::string frame;
    frame.reserve(std::size_t(kFrameHeaderSize) + payload.size());
    Put(frame, kMagic);
    Put(frame, std::uint32_t(kind));
    Put(frame, std::uint32_t(key));
    Put(frame, std::uint32_t(payload.size()));
    // The CRC is taken before it is appended, over kind, key and length at offsets 4 to 16 of what
    // is written so far; ReadFrame checks the same range.
    Put(frame, Checksum(std::string_view(frame).substr(4, 12), payload));
    frame.append(payload);
    return frame;
}

bool ReadFrame(TFileStream& file, std::int64_t at, TFrame& frame) {
    const std::int64_t remaining = file.Size() - at;
    if (at < 0 || remaining < kFrameHeaderSize)
        return false;
    std::string_view header = file.Peek(at, std::size_t(kFrameHeaderSize));
    if (std::int64_t(header.size()) < kFrameHeaderSize || Get(header, 0) != kMagic)
        return false;
    const std::uint32_t kind = Get(header, 4);
    if (kind < std::uint32_t(TKind::Record) || kind > std::uint32_t(TKind::Commit))
        return false;
    const std::uint32_t length = Get(header, 12);
    // Compared in 64 bits, so a huge length read from damaged bytes cannot wrap around and pass.
    if (std::int64_t(length) > remaining - kFrameHeaderSize)
        return false;
    const std::string_view whole = file.Peek(at, std::size_t(kFrameHeaderSize) + length);
    if (whole.size() != std::size_t(kFrameHeaderSize) + length)
        return false;
    if (Checksum(whole.substr(4, 12), whole.substr(std::size_t(kFrameHeaderSize))) !=
        Get(whole, 16))
        return false;
    frame.Kind = TKind(kind);
    frame.Key = std::int32_t(Get(whole, 8));
    frame.PayloadAt = at + kFrameHeaderSize;
    frame.Length = length;
    return true;
}

} // namespace AlbumJournal

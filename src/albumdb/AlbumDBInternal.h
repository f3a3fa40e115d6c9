// What the parts of the album database (albumdb/AlbumDB*.cpp) share among themselves; no
// other file uses it.
#pragma once

#include "albumdb/AlbumDB.h"

#include <cstdint>
#include <string>
#include <string_view>

// Every change of the files runs inside one: see BeginWrite.
class TAlbumDB::TWriteScope {
public:
    explicit TWriteScope(TAlbumDB& db) : m_db(db) { m_db.BeginWrite(); }
    ~TWriteScope() { m_db.EndWrite(); }
    TWriteScope(const TWriteScope&) = delete;
    TWriteScope& operator=(const TWriteScope&) = delete;

private:
    TAlbumDB& m_db;
};

namespace AlbumDBFile {

// The data file's header: a short string naming the format, then the options, the version,
// the library's name and its password.
constexpr std::string_view kHeaderText = "Tunora Database";
constexpr std::size_t kOptionsAt = 24;
constexpr std::size_t kVersionAt = 28;
constexpr std::size_t kNameAt = 32;
constexpr std::size_t kNameMax = 20;
constexpr std::size_t kPasswordAt = 53;
constexpr std::size_t kPasswordMax = 10;

inline void PutInt32(std::string& image, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        image[at + std::size_t(i)] = char(std::uint32_t(value) >> (8 * i));
}

inline std::int32_t GetInt32(const std::string& image, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(image[at + std::size_t(i)])) << (8 * i);
    return std::int32_t(value);
}

// A path's last part, as messages name the files.
inline std::string BaseFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace AlbumDBFile

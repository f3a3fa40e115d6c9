// The album database's failures: one class per kind, each with a fixed message.
#pragma once

#include <stdexcept>
#include <string>

// Message table of the album database.
namespace DBMessages {
// Each text here is the what() of the matching exception class below when it is built without a
// message; the table holds plain constants only, so it can be read without constructing anything.
inline constexpr const char* InvalidVersion = "Invalid Version";
inline constexpr const char* InvalidIndexFile = "Invalid index file";
inline constexpr const char* InvalidMusicCategoriesFile = "Invalid Music Categories File";
inline constexpr const char* NoDirectory = "Database directory not present";
inline constexpr const char* NoDatabase = "Database not present";
inline constexpr const char* NoIndexFile = "Database's index file not present";
inline constexpr const char* NoMusicCategoriesFile = "Database's music categories file not present";
inline constexpr const char* NoUpdateFile = "Database's update file not present";
inline constexpr const char* InvalidPassword = "Password is invalid";
inline constexpr const char* NotOpened = "Database is not opened";
inline constexpr const char* AlbumDoesntExist = "Album doesn't exist";
inline constexpr const char* NoBandsFile = "Database's band file not present";
inline constexpr const char* InvalidBandsFile = "Invalid bands file";
inline constexpr const char* BadAlbumData = "Bad Album Data!";
inline constexpr const char* CouldntMaintain = "Couldn't maintain database";
} // namespace DBMessages

class EIndexFileError : public std::runtime_error {
public:
    // The default argument supplies the table's text; a caller may pass its own message instead,
    // which then replaces it entirely.
    explicit EIndexFileError(const std::string& message = DBMessages::InvalidIndexFile)
        : std::runtime_error(message) {}
};

// Like EIndexFileError, this derives straight from std::runtime_error, so a handler for
// EDBAlbumError does not catch it.
class EMusicCategoryFileError : public std::runtime_error {
public:
    explicit EMusicCategoryFileError(
        const std::string& message = DBMessages::InvalidMusicCategoriesFile)
        : std::runtime_error(message) {}
};

class EBandFileError : public std::runtime_error {
public:
    explicit EBandFileError(const std::string& message = DBMessages::InvalidBandsFile)
        : std::runtime_error(message) {}
};

// Common base of every class the macro below makes, so one handler catches all album-level
// failures; the three file errors above stand apart from it.
class EDBAlbumError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Defines one EDBAlbumError subclass per kind, with a default constructor giving its table text
// and one taking another message; it is undefined after use so includers never see the name.
#define TUNORA_DB_ERROR(name, text)                                                                \
    class name : public EDBAlbumError {                                                            \
    public:                                                                                        \
        name() : EDBAlbumError(text) {}                                                            \
        explicit name(const std::string& message) : EDBAlbumError(message) {}                      \
    };
// Each line expands to one class, e.g. EDBAlbumError_NotOpened() carries "Database is not opened",
// while EDBAlbumError_NotOpened("x") carries "x".
TUNORA_DB_ERROR(EDBAlbumError_NoDirectory, DBMessages::NoDirectory)
TUNORA_DB_ERROR(EDBAlbumError_NoDatabase, DBMessages::NoDatabase)
TUNORA_DB_ERROR(EDBAlbumError_NoIndexFilePresent, DBMessages::NoIndexFile)
TUNORA_DB_ERROR(EDBAlbumError_NoMusicCategoriesFilePresent, DBMessages::NoMusicCategoriesFile)
TUNORA_DB_ERROR(EDBAlbumError_NoUpdateFilePresent, DBMessages::NoUpdateFile)
TUNORA_DB_ERROR(EDBAlbumError_InvalidPassword, DBMessages::InvalidPassword)
TUNORA_DB_ERROR(EDBAlbumError_NotOpened, DBMessages::NotOpened)
TUNORA_DB_ERROR(EDBAlbumError_AlbumDoesntExist, DBMessages::AlbumDoesntExist)
TUNORA_DB_ERROR(EDBAlbumError_NoBandsFilePresent, DBMessages::NoBandsFile)
// A record that cannot be read where the index places it (damaged data or update file).
TUNORA_DB_ERROR(EDBAlbumError_BadAlbumData, DBMessages::BadAlbumData)
#undef TUNORA_DB_ERROR

// The texts of the library's files as the program holds them (UTF-8), and comparing texts
// while ignoring letter case in any script.
//
// Files of format version 500 and older hold Windows-1252, the form the original program
// writes; newer files hold UTF-8. Texts are decoded as they are read, so that nothing inside
// the program is ever anything but valid UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// How a file stores its texts.
enum class TTextForm : std::uint8_t { Utf8, Windows1252 };

// Format version of every database file written now; texts in UTF-8.
constexpr std::int32_t DatabaseVersion = 600;
// The last format version whose texts are Windows-1252.
constexpr std::int32_t Windows1252Version = 500;

inline TTextForm TextFormOf(std::int32_t version) {
    return version <= Windows1252Version ? TTextForm::Windows1252 : TTextForm::Utf8;
}

// Whether some byte of text is 0x80 or above (text is not plain ASCII).
inline bool HasHighByte(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            return true;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return true;
    return false;
}
// Bytes as a file of that form holds them, as valid UTF-8.
std::string StoredToText(std::string_view bytes, TTextForm form);
// The same in place; text stays untouched when it is plain ASCII.
void DecodeStored(std::string& text, TTextForm form);
// A text as a file of that form holds it (characters Windows-1252 lacks become "?").
std::string TextToStored(std::string_view text, TTextForm form);

// The text with every character case-folded (Unicode simple case folding), as UTF-8. Bytes
// that are not valid UTF-8 are read as Windows-1252, as ValidUtf8 does.
std::string FoldCase(std::string_view text);
// Whether the case-folded text is plain ASCII and no character beyond ASCII folds to one of its
// characters (as the Kelvin sign folds to "k"): then a text holds it, ignoring case, exactly
// when its bytes do ignoring the case of a to z.
bool FoldedOnlyFromAscii(std::string_view folded);
// Whether both texts are equal ignoring letter case in any script.
bool SameTextFolded(std::string_view a, std::string_view b);

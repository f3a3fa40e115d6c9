#include "albumdb/StoredText.h"

#include "foundation/TextConversion.h"
#include "foundation/TunoraUtils.h"

#include <QChar>

#include <cstring>

bool HasHighByte(std::string_view text) {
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

std::string StoredToText(std::string_view bytes, TTextForm form) {
    if (!HasHighByte(bytes))
        return std::string(bytes);
    return form == TTextForm::Windows1252 ? Windows1252ToUtf8(bytes) : ValidUtf8(bytes);
}

void DecodeStored(std::string& text, TTextForm form) {
    if (!HasHighByte(text))
        return;
    if (form == TTextForm::Windows1252)
        text = Windows1252ToUtf8(text);
    else if (!IsValidUtf8(text))
        text = ValidUtf8(text);
}

std::string TextToStored(std::string_view text, TTextForm form) {
    if (form == TTextForm::Windows1252 && HasHighByte(text))
        return Utf8ToWindows1252(text);
    return std::string(text);
}

std::string FoldCase(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            folded.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c));
            ++at;
            continue;
        }
        const std::size_t start = at;
        bool valid = true;
        char32_t code = NextCodePoint(text, at, &valid);
        if (!valid) {
            const std::string one = Windows1252ToUtf8(text.substr(start, 1));
            std::size_t k = 0;
            code = NextCodePoint(one, k);
        }
        AppendUtf8(folded, QChar::toCaseFolded(code));
    }
    return folded;
}

bool SameTextFolded(std::string_view a, std::string_view b) {
    if (!HasHighByte(a) && !HasHighByte(b))
        return SameText(a, b);
    return FoldCase(a) == FoldCase(b);
}

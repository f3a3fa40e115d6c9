/*
 * Converts library texts between their stored bytes and UTF-8, and compares texts ignoring case.
 * Each conversion first checks HasHighByte and passes plain ASCII through untouched. FoldCase and
 * FoldedOnlyFromAscii together let a caller tell when comparing bytes while ignoring the case of a
 * to z gives the same answer as full case folding.
 */
#include "albumdb/StoredText.h"

#include "foundation/TextConversion.h"
#include "foundation/TunoraUtils.h"

#include <QChar>

#include <array>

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
            // ASCII bytes fold directly, without decoding.
            folded.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c));
            ++at;
            continue;
        }
        const std::size_t start = at;
        bool valid = true;
        char32_t code = NextCodePoint(text, at, &valid);
        if (!valid) {
            // A byte that does not start valid UTF-8 is taken as the one Windows-1252 character it
            // encodes, which is then folded.
            const std::string one = Windows1252ToUtf8(text.substr(start, 1));
            std::size_t k = 0;
            code = NextCodePoint(one, k);
        }
        AppendUtf8(folded, QChar::toCaseFolded(code));
    }
    return folded;
}

bool FoldedOnlyFromAscii(std::string_view folded) {
    // The ASCII characters some character beyond ASCII folds to, found once.
    static const std::array<bool, 128> targets = [] {
        std::array<bool, 128> found{};
        for (char32_t code = 0x80; code <= 0x10FFFF; ++code) {
            if (code >= 0xD800 && code <= 0xDFFF)
                continue;
            const char32_t fold = QChar::toCaseFolded(code);
            if (fold < 0x80)
                found[fold] = true;
        }
        return found;
    }();
    for (const char c : folded)
        if (static_cast<unsigned char>(c) >= 0x80 || targets[static_cast<unsigned char>(c)])
            return false;
    return true;
}

bool SameTextFolded(std::string_view a, std::string_view b) {
    // Two plain-ASCII texts need only SameText; otherwise both are folded and the results compared
    // byte for byte.
    if (!HasHighByte(a) && !HasHighByte(b))
        return SameText(a, b);
    return FoldCase(a) == FoldCase(b);
}

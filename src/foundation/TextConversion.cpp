/*
 * Converts text between UTF-8 and the single-byte Windows-1252 and Latin-1 encodings, checks and
 * repairs UTF-8, and counts or cuts UTF-8 by characters. NextCodePoint is the only decoder: the
 * conversions, the check, the repair and Utf8Left all step through text with it, and AppendUtf8 is
 * the only encoder. Bytes below 0x80 are copied unchanged everywhere, since they mean the same in
 * all three encodings.
 */
#include "foundation/TextConversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five unassigned codes (kept as C1 controls).
const char16_t HighTable[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes outside 0x80..0x9F, and the table's unassigned codes, keep their own value as the code
// point, which is the Latin-1 reading.
char32_t Windows1252Char(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F && HighTable[c - 0x80] != 0)
        return HighTable[c - 0x80];
    return c;
}

// Never fails, since every byte has a decoding. Bytes of 0x80 and above grow to two or three UTF-8
// bytes, so an eighth more room is reserved as a guess.
template <class Single> std::string FromSingleByte(std::string_view text, Single decode) {
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text) {
        if (c < 0x80)
            result.push_back(char(c));
        else
            AppendUtf8(result, decode(c));
    }
    return result;
}

// ASCII is copied directly. Any other sequence is decoded and then encoded; each character the
// encoder refuses becomes one "?". An invalid sequence moves on one byte at a time, so it gives
// one "?" per byte. *lost is written only once, at the end.
template <class Single>
std::string ToSingleByte(std::string_view text, std::size_t* lost, Single encode) {
    std::string result;
    result.reserve(text.size());
    std::size_t missing = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            result.push_back(text[at++]);
            continue;
        }
        bool valid = true;
        const char32_t code = NextCodePoint(text, at, &valid);
        // An invalid sequence never reaches encode, so encode never sees the -1 that marks it.
        const int byte = valid ? encode(code) : -1;
        if (byte < 0) {
            result.push_back('?');
            ++missing;
        } else {
            result.push_back(char(byte));
        }
    }
    if (lost)
        *lost = missing;
    return result;
}

} // namespace

QString TextToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string QStringToText(const QString& text) {
    // toStdString gives UTF-8.
    return text.toStdString();
}

std::string Windows1252ToUtf8(std::string_view text) {
    return FromSingleByte(text, Windows1252Char);
}

std::string Latin1ToUtf8(std::string_view text) {
    return FromSingleByte(text, [](unsigned char c) { return char32_t(c); });
}

std::string Utf8ToWindows1252(std::string_view text, std::size_t* lost) {
    // Code points 0xA0..0xFF are the same byte in both encodings. Other code points are found by a
    // linear search of the 32 table entries, giving 0x80 plus the position.
    return ToSingleByte(text, lost, [](char32_t code) -> int {
        if (code >= 0xA0 && code <= 0xFF)
            return int(code);
        for (int i = 0; i < 32; ++i)
            if (HighTable[i] != 0 && HighTable[i] == code)
                return 0x80 + i;
        return -1;
    });
}

std::string Utf8ToLatin1(std::string_view text, std::size_t* lost) {
    // Every code point up to 0xFF, the C1 range included, maps to the byte of the same value.
    return ToSingleByte(text, lost, [](char32_t code) { return code <= 0xFF ? int(code) : -1; });
}

// Requires at < text.size(), since the lead byte is read without a check. Example: C3 A9 has a
// two-byte lead, so code starts at 3 and becomes (3<<6)|0x29 = 0xE9, which is at least 0x80, so at
// moves by two.
char32_t NextCodePoint(std::string_view text, std::size_t& at, bool* valid) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const auto fail = [&]() {
        ++at;
        if (valid)
            *valid = false;
        return char32_t(-1);
    };
    if (valid)
        *valid = true;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms. Leads above
    // 0xF4 would exceed 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return fail();
    }
    // A sequence cut short by the end of the text fails and moves on one byte.
    if (at + length > text.size())
        return fail();
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return fail();
        code = (code << 6) | (next & 0x3F);
    }
    // least rejects overlong three- and four-byte forms, such as E0 80 80 for code 0. UTF-16
    // surrogates and values past 0x10FFFF are also refused.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return fail();
    at += length;
    return code;
}

// The branch is chosen only by the size of the code, so callers must pass real code points.
// Example: 0xE9 gives 0xC0|3 and 0x80|0x29, that is C3 A9.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// Empty text is valid.
bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        bool valid = true;
        NextCodePoint(text, at, &valid);
        if (!valid)
            return false;
    }
    return true;
}

// Each byte that fails is read as one Windows-1252 character. Example: "caf" followed by a lone E9
// (a three-byte lead with too few bytes after it) fails, so E9 becomes U+00E9 and is written as C3
// A9.
std::string ValidUtf8(std::string_view text) {
    if (IsValidUtf8(text))
        return std::string(text);
    std::string result;
    result.reserve(text.size() + text.size() / 4);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        bool valid = true;
        const char32_t code = NextCodePoint(text, at, &valid);
        AppendUtf8(result, valid ? code : Windows1252Char(static_cast<unsigned char>(text[start])));
    }
    return result;
}

// Counts the bytes that are not continuation bytes. On invalid input this counts stray bytes as
// characters.
std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the continuation bytes (0x80..0xBF, below -64 as signed bytes)
    // are counted off.
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // As signed bytes, 0x80..0xBF are -128..-65, the only values below -64. movemask gathers
        // the 16 compare results into 16 bits.
        unsigned bits = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
        // The bits counted in place (the processor's bit count instruction is not assumed).
        bits = bits - ((bits >> 1) & 0x5555u);
        bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
        bits = (bits + (bits >> 4)) & 0x0F0Fu;
        count += 16 - ((bits + (bits >> 8)) & 0x1Fu);
    }
#endif
    for (; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

// An invalid byte counts as one character, because NextCodePoint moves on one byte.
std::string Utf8Left(std::string_view text, std::size_t maxChars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < maxChars && at < text.size(); ++n)
        NextCodePoint(text, at);
    return std::string(text.substr(0, at));
}

// text[cut] is the first byte left out. Walking back while it is a continuation byte drops the
// whole character that would straddle the cut. Example: "aé" (61 C3 A9) with maxBytes 2 has A9 at
// index 2, so cut falls to 1 and the result is "a".
std::string Utf8LeftBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

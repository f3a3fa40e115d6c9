/*
 * Strips blanks and control bytes from both ends of text, and rewrites outside text byte by byte.
 * Printable ASCII and whole, non-C1 UTF-8 sequences pass through; every other byte becomes a
 * two-digit lowercase hex escape.
 */
#include "platform/Text.h"

std::string Trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(begin, end - begin));
}

namespace {
// Length of the valid UTF-8 sequence at text[at] that is not a C1 control, or 0.
std::size_t PrintableUtf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t code;
    // Leads C0 and C1 are refused here, because they could only start two-byte overlong forms of
    // ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // E0 80 80, for example, decodes to 0 with length 3 and is refused as overlong.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
    // C2 85 decodes to U+0085, so it comes out as \xc2\x85.
    const bool c1 = code >= 0x80 && code <= 0x9F;
    return overlong || invalid || c1 ? 0 : length;
}
} // namespace

std::string PrintableText(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
            continue;
        }
        // Bytes below 0x80 that get here are controls or DEL; they skip the UTF-8 check and are
        // escaped.
        if (const std::size_t length = c >= 0x80 ? PrintableUtf8Length(text, i) : 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        // A bad sequence escapes only its first byte; the following bytes each get their own look.
        ++i;
    }
    return out;
}

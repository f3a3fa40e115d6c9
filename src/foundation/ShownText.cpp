#include "foundation/ShownText.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsC1InUtf8(std::string_view text, std::size_t at) {
    return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
           static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void PutEscaped(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    if (c == '\t') {
        out += "\\t";
        return;
    }
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string Shown(std::string_view text, bool oneLine) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (oneLine && (c == '\r' || c == '\n')) {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += ' ';
        } else if ((c < 0x20 && (oneLine || c != '\t')) || c == 0x7F) {
            PutEscaped(out, c);
        } else if (IsC1InUtf8(text, i)) {
            PutEscaped(out, c);
            PutEscaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

#if defined(__SSE2__)
// Whether a block of sixteen bytes holds a byte that may need showing: a C0 control, DEL, or
// 0xC2, the lead byte of a C1 control in UTF-8 (also of ordinary letters, which the exact test
// below tells apart).
bool MayNeedShowing(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i c0 = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const __m128i del = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F));
    const __m128i lead = _mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC2)));
    return _mm_movemask_epi8(_mm_or_si128(c0, _mm_or_si128(del, lead))) != 0;
}
#endif

bool NeedsShowing(std::string_view text, bool keepTabs) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Exports call this for every field: whole blocks are passed over sixteen bytes at a time,
    // the last one overlapping the block before it; a block that may need showing is looked at
    // byte by byte.
    for (; i + 16 <= text.size(); i += 16)
        if (MayNeedShowing(text.data() + i))
            break;
    if (i < text.size() && text.size() >= 16 && i + 16 > text.size() &&
        !MayNeedShowing(text.data() + text.size() - 16))
        return false;
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(keepTabs && c == '\t')) || c == 0x7F || IsC1InUtf8(text, i))
            return true;
    }
    return false;
}

std::string ShownField(std::string_view text) {
    return NeedsShowing(text) ? Shown(text, true) : std::string(text);
}

std::string ShownLine(std::string_view text) {
    return NeedsShowing(text, true) ? Shown(text, false) : std::string(text);
}

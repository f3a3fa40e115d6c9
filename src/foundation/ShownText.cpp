#include "foundation/ShownText.h"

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

bool NeedsShowing(std::string_view text, bool keepTabs) {
    for (std::size_t i = 0; i < text.size(); ++i) {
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

// tunoractl's terminal encoding: the filter between std::cout/std::cerr and the terminal, and
// the reading of text arguments (tools/CtlText.h).
#include "tools/CtlText.h"

#include "foundation/TextConversion.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace {

// The locale's character set and the converters to and from it (none for UTF-8 and ASCII).
class TLocaleCharset {
public:
    TLocaleCharset() {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        m_name = codeset ? codeset : "";
        std::string upper;
        for (const char c : m_name)
            if (c != '-' && c != '_')
                upper += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        m_utf8 = upper == "UTF8";
        m_ascii = upper.empty() || upper == "ANSIX3.41968" || upper == "ASCII" ||
                  upper == "USASCII" || upper == "646";
        if (!m_utf8 && !m_ascii) {
            m_out = iconv_open(m_name.c_str(), "UTF-8");
            m_in = iconv_open("UTF-8", m_name.c_str());
        }
    }
    ~TLocaleCharset() {
        if (m_out != Closed)
            iconv_close(m_out);
        if (m_in != Closed)
            iconv_close(m_in);
    }
    TLocaleCharset(const TLocaleCharset&) = delete;
    TLocaleCharset& operator=(const TLocaleCharset&) = delete;

    bool Utf8() const { return m_utf8; }

    std::string ToLocale(std::string_view text) const {
        std::string out;
        out.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c < 0x80) {
                out.push_back(char(c));
                ++at;
                continue;
            }
            const std::size_t start = at;
            bool valid = true;
            const char32_t code = NextCodePoint(text, at, &valid);
            if (!valid) {
                Escape(out, "\\x%02X", c);
            } else if (m_utf8) {
                out.append(text.substr(start, at - start));
            } else if (!Convert(m_out, text.substr(start, at - start), out)) {
                Escape(out, code <= 0xFFFF ? "\\u%04X" : "\\U%08X", std::uint32_t(code));
            }
        }
        return out;
    }

    std::string FromLocale(const std::string& argument) const {
        if (m_utf8 || m_ascii || IsValidUtf8(argument) || m_in == Closed)
            return ValidUtf8(argument);
        std::string out;
        if (!Convert(m_in, argument, out))
            return ValidUtf8(argument);
        return out;
    }

private:
    static inline const iconv_t Closed = reinterpret_cast<iconv_t>(-1);

    static void Escape(std::string& out, const char* format, std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, format, value);
        out += text;
    }

    // Converts all of text or nothing (false, out unchanged).
    static bool Convert(iconv_t converter, std::string_view text, std::string& out) {
        if (converter == Closed)
            return false;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        std::string buffer(text.size() * 4 + 8, '\0');
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        if (iconv(converter, &in, &inLeft, &to, &toLeft) == std::size_t(-1) || inLeft != 0)
            return false;
        if (iconv(converter, nullptr, nullptr, &to, &toLeft) == std::size_t(-1))
            return false;
        out.append(buffer.data(), std::size_t(to - buffer.data()));
        return true;
    }

    std::string m_name;
    bool m_utf8 = false;
    bool m_ascii = false;
    iconv_t m_out = Closed;
    iconv_t m_in = Closed;
};

const TLocaleCharset& Charset() {
    static const TLocaleCharset charset;
    return charset;
}

// Collects what a stream writes and hands it on converted: at each line's end, when much has
// gathered, and on flush. A character split between two writes waits for its remaining bytes.
class TLocaleBuffer : public std::streambuf {
public:
    explicit TLocaleBuffer(std::streambuf* target) : m_target(target) {}
    std::streambuf* Target() const { return m_target; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_pending.push_back(traits_type::to_char_type(c));
        if (c == '\n' || m_pending.size() >= Chunk)
            Pass(false);
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        m_pending.append(text, std::size_t(size));
        if (m_pending.size() >= Chunk || std::memchr(text, '\n', std::size_t(size)))
            Pass(false);
        return size;
    }
    int sync() override {
        Pass(true);
        return m_target->pubsync();
    }

private:
    static constexpr std::size_t Chunk = 1 << 14;

    // Hands on everything but, unless all, the start of a character whose bytes have not all
    // arrived yet.
    void Pass(bool all) {
        std::size_t keep = 0;
        if (!all) {
            // At most three bytes of an unfinished character: its lead byte and continuations.
            const std::size_t size = m_pending.size();
            for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
                const auto c = static_cast<unsigned char>(m_pending[size - back]);
                if ((c & 0xC0) == 0x80)
                    continue;
                const std::size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (c >= 0xC0 && needed > back)
                    keep = back;
                break;
            }
        }
        const std::string_view ready(m_pending.data(), m_pending.size() - keep);
        if (!ready.empty()) {
            const std::string shown = Charset().ToLocale(ready);
            m_target->sputn(shown.data(), std::streamsize(shown.size()));
        }
        m_pending.erase(0, ready.size());
    }

    std::streambuf* m_target;
    std::string m_pending;
};

// Never freed: the standard streams are flushed at exit, after every static object of this
// file would have been destroyed.
TLocaleBuffer* OutBuffer = nullptr;
TLocaleBuffer* ErrBuffer = nullptr;

} // namespace

void SetUpCtlText() {
    if (OutBuffer)
        return;
    Charset();
    OutBuffer = new TLocaleBuffer(std::cout.rdbuf());
    ErrBuffer = new TLocaleBuffer(std::cerr.rdbuf());
    std::cout.rdbuf(OutBuffer);
    std::cerr.rdbuf(ErrBuffer);
}

bool CtlLocaleIsUtf8() {
    return Charset().Utf8();
}

std::string CtlLocaleText(std::string_view utf8) {
    return Charset().ToLocale(utf8);
}

std::string CtlArgText(const std::string& argument) {
    return Charset().FromLocale(argument);
}

std::ostream& CtlRawOut() {
    static std::ostream raw(OutBuffer ? OutBuffer->Target() : std::cout.rdbuf());
    std::cout.flush();
    return raw;
}

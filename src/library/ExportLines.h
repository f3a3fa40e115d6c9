// What the exporters (library/Export*.cpp) share among themselves; no other file uses it:
// the line writer that puts each line straight into the room of a file's buffer or a list,
// and the field helpers of several formats.
#pragma once

#include "foundation/TextConversion.h"
#include "library/ExportFile.h"
#include "library/Exports.h"

#include <cassert>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ExportLines {

// Room that a number or a track length may take in a line.
constexpr std::size_t NumberRoom = 10;
constexpr std::size_t MinSecRoom = 2 * NumberRoom + 1;

constexpr char TwoDigits[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334"
    "3536373839404142434445464748495051525354555657585960616263646566676869"
    "707172737475767778798081828384858687888990919293949596979899";

// Room a line writer may use past the end of its line.
constexpr std::size_t LineSlack = 32;
constexpr char SlackBlanks[LineSlack + 1] = "                                ";

// Puts text into room reserved beforehand; the writer reserves room for everything it puts.
// Inlined so that the position stays in a register while a line is written.
class TTextOut {
public:
    explicit TTextOut(char* at) : m_at(at) {}
    [[gnu::always_inline]] char* At() const { return m_at; }
    [[gnu::always_inline]] void Put(char c) { *m_at++ = c; }
    [[gnu::always_inline]] void Put(std::string_view text) {
        if (!text.empty())
            std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    [[gnu::always_inline]] void Repeat(char c, std::size_t count) {
        std::memset(m_at, c, count);
        m_at += count;
    }
    // Text followed by blanks up to width characters (a UTF-8 text's bytes may be more).
    [[gnu::always_inline]] void Padded(std::string_view text, std::size_t width) {
        Put(text);
        if (text.size() >= 4 * width)
            return;
        const std::size_t length = Utf8Length(text);
        if (length < width)
            Blanks(width - length);
    }
    // Short runs of blanks are copied as one block of LineSlack bytes, the rest of which the
    // line's next text overwrites (or which is left past the line's end).
    [[gnu::always_inline]] void Blanks(std::size_t count) {
        if (count <= LineSlack)
            std::memcpy(m_at, SlackBlanks, LineSlack);
        else
            std::memset(m_at, ' ', count);
        m_at += count;
    }
    // In decimal; at least two digits (zero-padded) when twoDigits. Numbers below 100 (track
    // numbers, minutes, seconds) come from a table.
    [[gnu::always_inline]] void Number(unsigned value, bool twoDigits = false) {
        if (value >= 100) {
            m_at = std::to_chars(m_at, m_at + NumberRoom, value).ptr;
        } else if (value >= 10 || twoDigits) {
            std::memcpy(m_at, TwoDigits + 2 * value, 2);
            m_at += 2;
        } else {
            Put(char('0' + value));
        }
    }
    // As FormatMinSec writes it: two digits at least for each part.
    [[gnu::always_inline]] void Time(MinSec value) {
        Number(value >> 8, true);
        Put(':');
        Number(value & 0xFF, true);
    }

private:
    char* m_at;
};

// One line of at most size bytes (line break not counted) into sink, put by write(TTextOut&).
// The room reserved includes LineSlack bytes past the line.
template <class TSink, class TWrite> void WriteLine(TSink& sink, std::size_t size, TWrite&& write) {
    char* const begin = sink.Begin(size + LineSlack);
    TTextOut out(begin);
    write(out);
    assert(std::size_t(out.At() - begin) <= size);
    sink.End(out.At());
}

// A line made of the parts, one after another.
template <class TSink> void Emit(TSink& sink, std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts)
        size += part.size();
    WriteLine(sink, size, [&parts](TTextOut& out) {
        for (const auto part : parts)
            out.Put(part);
    });
}

template <class TSink> void Emit(TSink& sink, std::string_view line) {
    Emit(sink, {line});
}

// Where the line writers put their lines: Begin(size) gives room for one line of at most size
// bytes, End takes the end of what was put there and finishes the line.
class TListSink {
public:
    char* Begin(std::size_t size) {
        if (m_line.size() < size)
            m_line.resize(size);
        return m_line.data();
    }
    void End(const char* end) {
        m_lines.emplace_back(m_line.data(), std::size_t(end - m_line.data()));
    }
    TStringList Take() { return std::move(m_lines); }

private:
    std::string m_line;
    TStringList m_lines;
};

// Lines straight into the file's buffer, each ended by CR LF.
class TFileSink {
public:
    explicit TFileSink(TExportFile& file) : m_file(file) {}
    char* Begin(std::size_t size) { return m_file.Reserve(size + 2); }
    void End(char* end) {
        end[0] = '\r';
        end[1] = '\n';
        m_file.Commit(end + 2);
    }

private:
    TExportFile& m_file;
};

// The name of an artist or genre by key, missing when the list has none.
std::string ArtistName(std::int32_t artistID, const TExportContext& context,
                       const std::string& missing);
std::string GenreName(std::int32_t genreID, const TExportContext& context,
                      const std::string& missing);
// Fields of the one-line formats keep to their line: a line break becomes a blank.
std::string OneLine(const std::string& text);
// The "Generated By" text: the program and its version.
std::string VersionText();
bool IsDirectory(const std::string& path);
// The folder with one slash at its end (an empty folder stays empty).
std::string WithSlash(const std::string& folder);

// The text of an album, line by line, into TListSink or TFileSink; version is the "Generated
// By" text.
template <class TSink>
void WriteAlbumText(TSink& sink, const TAlbumEntry& album, int fields,
                    const TExportContext& context, std::string_view version);

} // namespace ExportLines

/*
 * Reads an INI file whole into memory and parses it into a map of sections, each a map of keys to
 * values, with names upper-cased so that lookups ignore case. The constructor reads the file and
 * passes its text to Parse, which can also be called on its own with text held elsewhere.
 * SectionExists and ReadString upper-case the names they are given before looking them up, and
 * ReadString gives its default when either the section or the key is absent.
 */
#include "library/IniFile.h"

#include "foundation/TunoraUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

TIniFile::TIniFile(const std::string& path) {
    struct stat info {};
    // A path that stat cannot reach reads as an empty file, with no error.
    if (::stat(path.c_str(), &info) != 0)
        return;
    // The size is checked before reading, so a file over MaxSize is not loaded at all.
    if (static_cast<std::size_t>(info.st_size) > MaxSize)
        throw EIniFileError("INI file \"" + path + "\" is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::string text;
    text.resize(static_cast<std::size_t>(info.st_size));
    in.read(text.data(), std::streamsize(text.size()));
    // The text is cut to what was actually read, in case the file shrank after stat.
    text.resize(static_cast<std::size_t>(in.gcount()));
    Parse(text);
}

void TIniFile::Parse(const std::string& text) {
    m_sections.clear();
    std::map<std::string, std::string>* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        // Lines are split on LF only; the CR of a CR LF ending is left to Trim.
        const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            const std::string name = UpperCase(
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            // A repeated section adds nothing: the first one is the one read.
            const auto [it, added] = m_sections.try_emplace(name);
            // A repeated header sets current to null, so its keys are skipped until the next new
            // section, as are keys before the first header.
            current = added ? &it->second : nullptr;
            continue;
        }
        if (!current)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = Trim(std::string_view(line).substr(eq + 1));
        // A value wrapped in matching quotes loses them: "a b" in quotes gives a b; a lone quote
        // character or mismatched quotes stay.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // try_emplace keeps the first value of a repeated key within a section.
        current->try_emplace(UpperCase(Trim(std::string_view(line).substr(0, eq))),
                             std::move(value));
    }
}

bool TIniFile::SectionExists(const std::string& section) const {
    return m_sections.count(UpperCase(section)) != 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    const auto s = m_sections.find(UpperCase(section));
    if (s == m_sections.end())
        return defaultValue;
    const auto k = s->second.find(UpperCase(key));
    return k == s->second.end() ? defaultValue : k->second;
}

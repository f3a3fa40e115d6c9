// A read-only INI file with the platform's INI rules: "[section]" lines start sections,
// "key=value" lines hold values, section and key names ignore letter case, names and values
// are trimmed of blanks and a value wrapped in matching quotes loses them; the first section
// and the first key of a name win; lines starting with ";" are comments. Lines may end with
// CR LF or a bare LF.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    TIniFile() = default;
    // Reads path; a missing file reads as empty. A file larger than MaxSize raises
    // EIniFileError.
    explicit TIniFile(const std::string& path);

    void Parse(const std::string& text);
    bool SectionExists(const std::string& section) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue = {}) const;

    static constexpr std::size_t MaxSize = 64u << 20;

private:
    // Upper-cased section name -> upper-cased key -> value.
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};

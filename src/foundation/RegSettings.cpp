/*
 * Reads and writes typed settings kept as text values in a registry store, under root\section
 * keys. Readers fetch the text, convert it with ParseInteger or ParseFloat, and fall back to the
 * caller's default when the value is missing or does not convert; writers convert with IntegerText
 * or FloatText, so that what is written reads back as the same value. The Read and Write overloads
 * for setting descriptors take section, name and default from the descriptor and pass them to
 * these primitives. Sections walks the key tree below the root.
 */
#include "foundation/RegSettings.h"

#include "foundation/TunoraUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

TRegSettings::TRegSettings(std::string root, std::string fileName)
    : m_root(TRegistryTree::Normalize(root)), m_registry(std::move(fileName)) {}

// An empty section gives the root itself, and an empty root gives the section alone; otherwise the
// two normalised parts are joined with one backslash, so root A and section B\C give A\B\C.
std::string TRegSettings::KeyPath(const std::string& section) const {
    const std::string normal = TRegistryTree::Normalize(section);
    if (normal.empty())
        return m_root;
    return m_root.empty() ? normal : m_root + "\\" + normal;
}

std::string TRegSettings::IntegerText(int value) {
    return std::to_string(value);
}

// The shortest decimal text that reads back as the same number: 1.0 is "1", 0.75 is "0.75".
std::string TRegSettings::FloatText(double value) {
    char buffer[64];
    // With no precision given, to_chars writes the shortest form that reads back exactly;
    // result.ptr marks the end, since no terminator is written.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool TRegSettings::ParseInteger(const std::string& text, int& value) {
    long long parsed = 0;
    if (!TryStrToInt(text, parsed))
        return false;
    // On failure value keeps whatever it held before.
    value = int(parsed);
    return true;
}

bool TRegSettings::ParseFloat(const std::string& text, double& value) {
    // Surrounding blanks are trimmed first because from_chars accepts no leading whitespace.
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return false;
    double parsed = 0;
    const auto result = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
    // The whole text must be consumed, so "1.5x" fails; from_chars reads "inf" and "nan", and
    // isfinite turns these away.
    if (result.ec != std::errc() || result.ptr != trimmed.data() + trimmed.size() ||
        !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string TRegSettings::ReadString(const std::string& section, const std::string& name,
                                     const std::string& defaultValue) {
    return m_registry.ReadString(KeyPath(section), name).value_or(defaultValue);
}

int TRegSettings::ReadInteger(const std::string& section, const std::string& name,
                              int defaultValue) {
    const auto text = m_registry.ReadString(KeyPath(section), name);
    int value = 0;
    return (text && ParseInteger(*text, value)) ? value : defaultValue;
}

bool TRegSettings::ReadBool(const std::string& section, const std::string& name,
                            bool defaultValue) {
    // Any nonzero integer counts as true, so "2" is true, while text such as "true" is not an
    // integer and gives the default.
    return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

double TRegSettings::ReadFloat(const std::string& section, const std::string& name,
                               double defaultValue) {
    const auto text = m_registry.ReadString(KeyPath(section), name);
    double value = 0;
    return (text && ParseFloat(*text, value)) ? value : defaultValue;
}

void TRegSettings::WriteString(const std::string& section, const std::string& name,
                               const std::string& value) {
    m_registry.WriteString(KeyPath(section), name, value);
}

void TRegSettings::WriteInteger(const std::string& section, const std::string& name, int value) {
    WriteString(section, name, IntegerText(value));
}

void TRegSettings::WriteBool(const std::string& section, const std::string& name, bool value) {
    // Writes the same "1" and "0" that ReadBool reads back through ReadInteger.
    WriteString(section, name, value ? "1" : "0");
}

void TRegSettings::WriteFloat(const std::string& section, const std::string& name, double value) {
    WriteString(section, name, FloatText(value));
}

bool TRegSettings::Read(const TBoolSetting& setting) {
    return ReadBool(setting.Section, setting.Name, setting.Default);
}

int TRegSettings::Read(const TIntegerSetting& setting) {
    return ReadInteger(setting.Section, setting.Name, setting.Default);
}

double TRegSettings::Read(const TRealSetting& setting) {
    return ReadFloat(setting.Section, setting.Name, setting.Default);
}

std::string TRegSettings::Read(const TTextSetting& setting) {
    return ReadString(setting.Section, setting.Name, setting.Default);
}

std::string TRegSettings::Read(const TTextListSetting& setting, int index) {
    // The index chooses the value's name; every entry of the list shares one default.
    return ReadString(setting.Section, setting.Name(index), setting.Default);
}

int TRegSettings::ReadWithin(const TIntegerSetting& setting) {
    const int value = Read(setting);
    // A value outside the range is replaced by the default rather than clamped to the nearest
    // bound.
    return setting.Within(value) ? value : setting.Default;
}

void TRegSettings::Write(const TBoolSetting& setting, bool value) {
    WriteBool(setting.Section, setting.Name, value);
}

void TRegSettings::Write(const TIntegerSetting& setting, int value) {
    WriteInteger(setting.Section, setting.Name, value);
}

void TRegSettings::Write(const TRealSetting& setting, double value) {
    WriteFloat(setting.Section, setting.Name, value);
}

void TRegSettings::Write(const TTextSetting& setting, const std::string& value) {
    WriteString(setting.Section, setting.Name, value);
}

bool TRegSettings::ValueExists(const std::string& section, const std::string& name) {
    return m_registry.ValueExists(KeyPath(section), name);
}

bool TRegSettings::SectionExists(const std::string& section) {
    return m_registry.KeyExists(KeyPath(section));
}

void TRegSettings::DeleteKey(const std::string& section, const std::string& name) {
    m_registry.DeleteValue(KeyPath(section), name);
}

void TRegSettings::EraseSection(const std::string& section) {
    m_registry.DeleteKey(KeyPath(section));
}

std::vector<std::pair<std::string, std::string>>
TRegSettings::ReadSectionValues(const std::string& section) {
    return m_registry.Values(KeyPath(section));
}

// Walks the tree breadth first from the root's subkeys.
std::vector<std::string> TRegSettings::Sections() {
    std::vector<std::string> result;
    std::vector<std::string> pending = m_registry.SubKeys(m_root);
    while (!pending.empty()) {
        // Copied before the erase, which would invalidate a reference to the front element.
        const std::string section = pending.front();
        pending.erase(pending.begin());
        // A key is listed only when it holds an unnamed default value or at least one named value;
        // empty keys are skipped, but their subkeys are still visited, so a valueless "CDDB" whose
        // child "Servers" has values yields only "CDDB\Servers".
        if (m_registry.ValueExists(KeyPath(section), "") ||
            !m_registry.Values(KeyPath(section)).empty())
            result.push_back(section);
        for (const auto& child : m_registry.SubKeys(KeyPath(section)))
            pending.push_back(section + "\\" + child);
    }
    return result;
}

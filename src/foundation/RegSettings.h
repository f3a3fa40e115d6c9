// The settings store: string values under the program key, addressed by section and name.
// Every reader passes its own default; a missing value or one that does not convert gives it.
#pragma once

#include "foundation/SettingsTable.h"
#include "platform/Registry.h"

#include <string>
#include <vector>

class TRegSettings {
public:
    // root: e.g. "Software\KYTSoft\Tunora"; fileName: the registry file (default: the user's).
    explicit TRegSettings(std::string root, std::string fileName = {});

    const std::string& Root() const { return m_root; }
    TRegistry& Registry() { return m_registry; }

    std::string ReadString(const std::string& section, const std::string& name,
                           const std::string& defaultValue);
    int ReadInteger(const std::string& section, const std::string& name, int defaultValue);
    bool ReadBool(const std::string& section, const std::string& name, bool defaultValue);
    double ReadFloat(const std::string& section, const std::string& name, double defaultValue);

    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& name, int value);
    void WriteBool(const std::string& section, const std::string& name, bool value);
    void WriteFloat(const std::string& section, const std::string& name, double value);

    // The settings of the table (foundation/SettingsTable.h) with their readers' defaults.
    bool Read(const TBoolSetting& setting);
    int Read(const TIntegerSetting& setting);
    double Read(const TRealSetting& setting);
    std::string Read(const TTextSetting& setting);
    std::string Read(const TTextListSetting& setting, int index);
    // The value when it lies in the setting's range, otherwise the default.
    int ReadWithin(const TIntegerSetting& setting);
    void Write(const TBoolSetting& setting, bool value);
    void Write(const TIntegerSetting& setting, int value);
    void Write(const TRealSetting& setting, double value);
    void Write(const TTextSetting& setting, const std::string& value);

    bool ValueExists(const std::string& section, const std::string& name);
    bool SectionExists(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& name); // one value
    void EraseSection(const std::string& section);
    // Names and values of a section, in stored order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section);
    // Sections (subkeys) below the root, as paths relative to it ("Settings", "CDDB\Servers").
    std::vector<std::string> Sections();

    // The stored forms, shared with anything that writes several values at once.
    static std::string IntegerText(int value);
    static std::string FloatText(double value);
    static bool ParseInteger(const std::string& text, int& value);
    static bool ParseFloat(const std::string& text, double& value);

    std::string KeyPath(const std::string& section) const;

private:
    std::string m_root;
    TRegistry m_registry;
};

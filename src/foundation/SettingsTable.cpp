/*
 * Answers questions about the declared settings through TSettingRef, which points to one of five
 * setting structs held in a std::variant. Each query dispatches with std::visit, mostly through
 * TOverloaded, so that each struct type gets its own lambda and a generic lambda covers the rest.
 * FindSetting walks SettingsTable in order and returns the first entry whose section and name
 * match. Default and installed values are turned into their stored texts through BoolText and
 * TRegSettings' text converters.
 */
#include "foundation/SettingsTable.h"

#include "foundation/RegSettings.h"
#include "foundation/TunoraUtils.h"
#include "platform/Registry.h"

#include <cctype>

namespace {

// Merges several lambdas into one callable holding all their operator() overloads, so std::visit
// picks the lambda for the variant's pointer type; an exact match beats a generic auto lambda.
template <class... F> struct TOverloaded : F... { using F::operator()...; };

// Booleans are stored as "1" or "0", the form both DefaultText and InstalledValues write.
std::string BoolText(bool value) {
    return value ? "1" : "0";
}

} // namespace

// A family member is the prefix followed by at least one digit and nothing else: with prefix
// "Server", "server12" and "Server007" match, but "Server", "Server1a" and "Server-1" do not.
bool TTextListSetting::Names(std::string_view name) const {
    const std::string_view prefix(Prefix);
    if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix))
        return false;
    for (const char c : name.substr(prefix.size()))
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

TSettingType TSettingRef::Type() const {
    return std::visit(TOverloaded{
                          [](const TBoolSetting*) { return TSettingType::Boolean; },
                          [](const TIntegerSetting* s) { return s->Type; },
                          [](const TRealSetting*) { return TSettingType::Real; },
                          [](const TTextSetting*) { return TSettingType::Text; },
                          [](const TTextListSetting*) { return TSettingType::TextList; },
                      },
                      m_setting);
}

const char* TSettingRef::TypeName() const {
    switch (Type()) {
    case TSettingType::Boolean:
        return "boolean";
    case TSettingType::Integer:
        return "integer";
    case TSettingType::BitSet:
        return "bit set";
    case TSettingType::Real:
        return "real";
    case TSettingType::Text:
    // A text list reports as text, because each of its entries is stored as one text.
    case TSettingType::TextList:
        return "text";
    }
    return "text";
}

const char* TSettingRef::Section() const {
    // Every setting struct has a Section member, so one generic lambda serves all five.
    return std::visit([](const auto* s) { return s->Section; }, m_setting);
}

std::string TSettingRef::Name() const {
    return std::visit(TOverloaded{
                          [](const TTextListSetting* s) { return std::string(s->Prefix) + "<N>"; },
                          [](const auto* s) { return std::string(s->Name); },
                      },
                      m_setting);
}

bool TSettingRef::Names(std::string_view name) const {
    return std::visit(TOverloaded{
                          [&](const TTextListSetting* s) { return s->Names(name); },
                          [&](const auto* s) { return SameText(name, s->Name); },
                      },
                      m_setting);
}

std::string TSettingRef::DefaultText() const {
    return std::visit(
        TOverloaded{
            [](const TBoolSetting* s) { return BoolText(s->Default); },
            [](const TIntegerSetting* s) { return TRegSettings::IntegerText(s->Default); },
            [](const TRealSetting* s) { return TRegSettings::FloatText(s->Default); },
            [](const TTextSetting* s) { return std::string(s->Default); },
            [](const TTextListSetting* s) { return std::string(s->Default); },
        },
        m_setting);
}

std::vector<std::pair<std::string, std::string>> TSettingRef::InstalledValues() const {
    using TValues = std::vector<std::pair<std::string, std::string>>;
    return std::visit(
        TOverloaded{
            [](const TBoolSetting* s) {
                // A setting without an installed value yields an empty list, so installation
                // writes nothing for it.
                return s->Installed ? TValues{{s->Name, BoolText(*s->Installed)}} : TValues{};
            },
            [](const TIntegerSetting* s) {
                // InstalledName overrides the name only here: TimeOut is written as "TimeOut" but
                // read as "Timeout".
                const char* name = s->InstalledName ? s->InstalledName : s->Name;
                return s->Installed ? TValues{{name, TRegSettings::IntegerText(*s->Installed)}}
                                    : TValues{};
            },
            [](const TRealSetting* s) {
                return s->Installed ? TValues{{s->Name, TRegSettings::FloatText(*s->Installed)}}
                                    : TValues{};
            },
            [](const TTextSetting* s) {
                // For text, Installed is a pointer, and nullptr means not installed.
                return s->Installed ? TValues{{s->Name, s->Installed}} : TValues{};
            },
            [](const TTextListSetting* s) {
                TValues values;
                // Installed always holds three entries, so ServerEntries yields Server0 to Server2
                // with the three default server lines, the count the header's static_assert ties
                // to NumServers.
                for (std::size_t i = 0; i < s->Installed.size(); ++i)
                    values.emplace_back(s->Name(int(i)), s->Installed[i]);
                return values;
            },
        },
        m_setting);
}

std::string TSettingRef::RangeText() const {
    return std::visit(TOverloaded{
                          [](const TIntegerSetting* s) {
                              // A bit set shows only its mask (OnLoadingCD gives "63"), and an
                              // integer shows its bounds (TimeOut gives "1..999").
                              return s->Type == TSettingType::BitSet
                                         ? TRegSettings::IntegerText(s->Bits())
                                         : TRegSettings::IntegerText(s->Min) + ".." +
                                               TRegSettings::IntegerText(s->Max);
                          },
                          [](const TRealSetting* s) {
                              return TRegSettings::FloatText(s->Min) + ".." +
                                     TRegSettings::FloatText(s->Max);
                          },
                          [](const auto*) { return std::string(); },
                      },
                      m_setting);
}

const TSettingRef* FindSetting(std::string_view section, std::string_view name) {
    // The section is normalized once before the loop, and the name is matched as given.
    const std::string wanted = TRegistryTree::Normalize(std::string(section));
    // Linear scan in table order; the first matching entry wins.
    for (const TSettingRef& setting : SettingsTable)
        if (SameText(wanted, setting.Section()) && setting.Names(name))
            return &setting;
    return nullptr;
}

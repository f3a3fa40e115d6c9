/*
 * Runs the tunoractl "settings" command against the shared RegSettings store. RunSettings requires
 * a subcommand, and RunVerb branches on the first argument to list, read, write, delete or
 * describe values. A final CheckStore turns any error the store recorded into a command failure.
 * Argument counts and DEFAULT texts are checked before the store is touched and raise ECtlUsage,
 * while a missing value or a store error raises ECtlFailure. Stored names and values pass through
 * ShownField before printing. The typed get verbs fall back to the setting's declared default in
 * SettingsTable when no DEFAULT is given.
 */
#include "tools/CtlCommand.h"

#include "app/TunoraGlobals.h"
#include "foundation/SettingsTable.h"
#include "foundation/ShownText.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"

#include <algorithm>
#include <initializer_list>

namespace {

// count includes the verb itself, so the message reports count - 1: Need(args, 3, ...) for get
// says it takes 2 argument(s).
void Need(const std::vector<std::string>& args, std::size_t count, const char* form) {
    if (args.size() != count)
        throw ECtlUsage(std::string("settings ") + form + " takes " + std::to_string(count - 1) +
                        " argument(s)");
}

// Only these four exact spellings are accepted, so "True" or "yes" is a usage error.
bool ParseBoolDefault(const std::string& text) {
    if (text == "1" || text == "true")
        return true;
    if (text == "0" || text == "false")
        return false;
    throw ECtlUsage("DEFAULT must be 0, 1, true or false");
}

// value is only meaningful when ParseInteger returns true; any rejected text, given or declared,
// is reported as a bad DEFAULT.
int ParseIntDefault(const std::string& text) {
    int value = 0;
    if (!TRegSettings::ParseInteger(text, value))
        throw ECtlUsage("DEFAULT must be an integer");
    return value;
}

double ParseRealDefault(const std::string& text) {
    double value = 0;
    if (!TRegSettings::ParseFloat(text, value))
        throw ECtlUsage("DEFAULT must be a number");
    return value;
}

// The DEFAULT of get-int, get-bool and get-real: the one given, or else the declared default of
// the setting, which must be of the verb's type.
std::string DefaultArgument(const std::vector<std::string>& args, const char* form,
                            std::initializer_list<TSettingType> types) {
    // args holds the verb, SECTION, NAME and an optional DEFAULT, so four entries mean a DEFAULT
    // was given; it is returned as text and parsed by the caller.
    if (args.size() == 4)
        return args[3];
    if (args.size() != 3)
        throw ECtlUsage(std::string("settings ") + form + " takes 2 or 3 arguments");
    // Built only for the messages below, e.g. "Settings\AppStartupState".
    const std::string path = args[1] + "\\" + args[2];
    const TSettingRef* setting = FindSetting(args[1], args[2]);
    if (!setting)
        throw ECtlUsage(path + " is not a declared setting: give a DEFAULT");
    // get-int passes both Integer and BitSet, so a bit set reads as a plain integer; a declared
    // setting of any other type still needs an explicit DEFAULT.
    if (std::find(types.begin(), types.end(), setting->Type()) == types.end())
        throw ECtlUsage(path + " is a " + setting->TypeName() + " setting: give a DEFAULT");
    return setting->DefaultText();
}

// One line per declared setting (per installed entry of a numbered family): its path, type,
// the readers' default, what installation writes and its range.
void ListDeclared(const std::string& section) {
    for (const TSettingRef& setting : SettingsTable) {
        // An empty section lists every declared setting; otherwise the given section is normalised
        // and compared with SameText against each setting's section.
        if (!section.empty() && !SameText(TRegistryTree::Normalize(section), setting.Section()))
            continue;
        // A setting whose section is empty prints as a bare name, with no leading backslash.
        const std::string prefix =
            *setting.Section() ? std::string(setting.Section()) + "\\" : std::string();
        const std::string tail =
            std::string(" ") + setting.TypeName() + " default=" + ShownField(setting.DefaultText());
        std::string range = setting.RangeText();
        // No range text prints nothing; a BitSet range is labelled bits=, any other range=.
        if (!range.empty())
            range = (setting.Type() == TSettingType::BitSet ? " bits=" : " range=") + range;
        const auto installed = setting.InstalledValues();
        // A setting with no installed entries gets one line under its own name; otherwise each
        // installed entry gets a line and the setting's own name is not printed.
        if (installed.empty())
            std::cout << prefix << ShownField(setting.Name()) << tail << range << "\n";
        for (const auto& [name, text] : installed)
            std::cout << prefix << ShownField(name) << tail << " installed=" << ShownField(text)
                      << range << "\n";
    }
}

// A settings file that cannot be read or written fails the command: defaults read from it or
// a change not made must not pass for success.
void CheckStore(TRegSettings& settings) {
    // A non-empty LastError means the store's last operation failed; checking right after each
    // read keeps a fallback default or partial list from being printed as if it came from the
    // file.
    if (!settings.Registry().LastError().empty())
        throw ECtlFailure(settings.Registry().LastError());
}

int RunVerb(TRegSettings& settings, const std::vector<std::string>& args) {
    const std::string& verb = args[0];
    // Without SECTION the store's own section list is walked; the CheckStore after Sections stops
    // before any output if the file could not be read.
    if (verb == "list") {
        if (args.size() > 2)
            throw ECtlUsage("settings list takes at most a SECTION");
        std::vector<std::string> sections;
        if (args.size() == 2)
            sections.push_back(args[1]);
        else
            sections = settings.Sections();
        CheckStore(settings);
        for (const auto& section : sections) {
            const auto values = settings.ReadSectionValues(section);
            // Checked per section, so output stops at the first section whose read failed.
            CheckStore(settings);
            for (const auto& [name, value] : values)
                std::cout << section << "\\" << ShownField(name) << "=" << ShownField(value)
                          << "\n";
        }
        return 0;
    }
    if (verb == "get") {
        Need(args, 3, "get SECTION NAME");
        // Existence is checked first so that a missing value fails the command instead of printing
        // ReadString's empty default.
        const bool exists = settings.ValueExists(args[1], args[2]);
        CheckStore(settings);
        if (!exists)
            throw ECtlFailure("no value " + args[1] + "\\" + args[2]);
        // Server lists come from outside: a control character is shown, not obeyed.
        std::cout << ShownField(settings.ReadString(args[1], args[2], "")) << "\n";
        return 0;
    }
    if (verb == "set") {
        Need(args, 4, "set SECTION NAME VALUE");
        // No check here: the CheckStore in RunSettings after RunVerb reports a failed write.
        settings.WriteString(args[1], args[2], args[3]);
        return 0;
    }
    if (verb == "delete") {
        Need(args, 3, "delete SECTION NAME");
        const bool exists = settings.ValueExists(args[1], args[2]);
        CheckStore(settings);
        if (!exists)
            throw ECtlFailure("no value " + args[1] + "\\" + args[2]);
        // The existence check makes deleting an absent value a failure; a failed delete is caught
        // by the final CheckStore in RunSettings.
        settings.DeleteKey(args[1], args[2]);
        return 0;
    }
    if (verb == "declared") {
        if (args.size() > 2)
            throw ECtlUsage("settings declared takes at most a SECTION");
        // Reads only SettingsTable, never the store.
        ListDeclared(args.size() == 2 ? args[1] : std::string());
        return 0;
    }
    if (verb == "get-int") {
        const int defaultValue = ParseIntDefault(DefaultArgument(
            args, "get-int SECTION NAME [DEFAULT]", {TSettingType::Integer, TSettingType::BitSet}));
        // The value is printed only after CheckStore, so a default returned because the file
        // failed is never shown.
        const int value = settings.ReadInteger(args[1], args[2], defaultValue);
        CheckStore(settings);
        std::cout << value << "\n";
        return 0;
    }
    if (verb == "get-bool") {
        const bool defaultValue = ParseBoolDefault(
            DefaultArgument(args, "get-bool SECTION NAME [DEFAULT]", {TSettingType::Boolean}));
        const bool value = settings.ReadBool(args[1], args[2], defaultValue);
        CheckStore(settings);
        std::cout << (value ? "true" : "false") << "\n";
        return 0;
    }
    if (verb == "get-real") {
        const double defaultValue = ParseRealDefault(
            DefaultArgument(args, "get-real SECTION NAME [DEFAULT]", {TSettingType::Real}));
        const double value = settings.ReadFloat(args[1], args[2], defaultValue);
        CheckStore(settings);
        // FloatText gives the store's own number format rather than the stream's default.
        std::cout << TRegSettings::FloatText(value) << "\n";
        return 0;
    }
    throw ECtlUsage("unknown settings subcommand " + verb);
}

int RunSettings(const std::vector<std::string>& args) {
    if (args.empty())
        throw ECtlUsage("settings needs a subcommand");
    // RegSettings is dereferenced without a check; main constructs TGlobalsOwner before it runs
    // any command.
    TRegSettings& settings = *RegSettings;
    const int status = RunVerb(settings, args);
    // Catches failures of the verbs that do not check for themselves, such as set and delete.
    CheckStore(settings);
    return status;
}

} // namespace

// Registers the command under "settings"; the usage block is what main prints after a usage error,
// one form per line.
TUNORACTL_COMMAND("settings",
                  "settings list [SECTION]\n"
                  "settings get SECTION NAME\n"
                  "settings set SECTION NAME VALUE\n"
                  "settings delete SECTION NAME\n"
                  "settings get-int SECTION NAME [DEFAULT]\n"
                  "settings get-bool SECTION NAME [DEFAULT]\n"
                  "settings get-real SECTION NAME [DEFAULT]\n"
                  "settings declared [SECTION]",
                  "read and change settings; SECTION is \"Settings\" or \"CDDB\\Servers\"; "
                  "without DEFAULT a declared setting reads with its own default",
                  RunSettings);

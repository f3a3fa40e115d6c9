#include "cd/OptionsModel.h"

#include "cd/SoundSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "platform/DesktopImport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>
#include <vector>

namespace {

const char* const S = SettingsSection;

int ReadChoice(TRegSettings& settings, const char* name, int defaultValue, int last) {
    const int value = settings.ReadInteger(S, name, defaultValue);
    return value >= 0 && value <= last ? value : defaultValue;
}

int ReadInRange(TRegSettings& settings, const char* section, const char* name, int defaultValue,
                int min, int max) {
    return std::clamp(settings.ReadInteger(section, name, defaultValue), min, max);
}

std::string FromUtf8(const std::string& text) {
    return QStringToAnsi(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// The first four words of an entry (split at single blanks) and the rest, trimmed.
TServerRow RowOf(const std::string& entry) {
    std::string words[4];
    std::size_t at = 0;
    for (auto& word : words) {
        if (at > entry.size())
            break;
        const std::size_t blank = entry.find(' ', at);
        if (blank == std::string::npos) {
            word = entry.substr(at);
            at = entry.size() + 1;
            break;
        }
        word = entry.substr(at, blank - at);
        at = blank + 1;
    }
    TServerRow row;
    row.Caption = words[0] + (words[1] != "cddbp" ? words[3] : std::string());
    row.Protocol = words[1];
    row.Port = words[2];
    row.Location = at < entry.size() ? Trim(entry.substr(at)) : std::string();
    return row;
}

} // namespace

void TOptionsModel::Load(TRegSettings& settings) {
    TOptionsState& s = State;
    s.OnStartup = ReadChoice(settings, "OnStartup", OnStartupAction::Default, 2);
    s.OnShutdown = ReadChoice(settings, "OnShutdown", OnShutdownAction::Default, 2);
    s.OnDonePlaying = settings.ReadInteger(S, "OnDonePlaying", OnDonePlayingBits::Default) & 3;
    s.OnLoadingCD = settings.ReadInteger(S, "OnLoadingCD", OnLoadingCDBits::Default) & 15;
    s.OnEject = settings.ReadInteger(S, "OnEject", OnEjectBits::Default) & 1;
    s.AppStartupState = ReadChoice(settings, "AppStartupState", AppStartupStateValue::Default, 1);
    s.DefaultPlayer = settings.ReadBool(S, "DefaultPlayer", false);

    s.ShowOnTray = settings.ReadInteger(S, "ShowOnTray", ShowOnTrayBits::Default) & 7;
    s.TunoraLook = settings.ReadInteger(S, "TunoraLook", 0);
    s.TunoraLookFile = settings.ReadString(S, "TunoraLookFile", "");
    s.SizePercent =
        SizePercent(settings.ReadFloat(S, "StretchFactor", StretchFactorRange::Default));
    s.DigitalPlayback =
        settings.ReadBool(S, SoundSettings::DigitalPlayback, SoundSettings::DefaultDigital);

    LoadServers(settings);
    s.MailAddress = settings.ReadString(S, "MailAddress", "");
    s.MailSMTPServer = settings.ReadString(S, "MailSMTPServer", "");
    s.ProxySettings = settings.ReadInteger(S, "ProxySettings", 0) & 3;
    s.ProxyServerAddress = settings.ReadString(S, "ProxyServerAddress", "");
    s.ProxyPort =
        ReadInRange(settings, S, "ProxyPort", 8080, OptionsRanges::PortMin, OptionsRanges::PortMax);
    s.ProxyUsername = settings.ReadString(S, "ProxyUsername", "");
    s.ProxyPassword = UnscrambleText(settings.ReadString(S, "ProxyUsernamePassword", ""));

    s.Timeout = ReadInRange(settings, S, "Timeout", 30, OptionsRanges::TimeoutMin,
                            OptionsRanges::TimeoutMax);
    s.QuietMode = settings.ReadBool(S, "QuietMode", false);
    s.GetServersListVia = ReadChoice(settings, "GetServersListVia", 0, 1);

    s.TextExport = settings.ReadInteger(S, "TextExport", 20243);
    s.TextCommaDelimitedExport = ReadChoice(settings, "TextCommaDelimitedExport", 0, 1);
    s.HTMLExport = settings.ReadInteger(S, "HTMLExport", 0) & 7;
    s.HTMLCSS = settings.ReadString(S, "HTMLCSS", "");
    s.HTMLBGColor = settings.ReadInteger(S, "HTMLBGColor", 0);
    s.HTMLTextColor = settings.ReadInteger(S, "HTMLTextColor", 65280);
    s.HTMLTableBorder = ReadInRange(settings, S, "HTMLTableBorder", 2, OptionsRanges::BorderMin,
                                    OptionsRanges::BorderMax);
}

void TOptionsModel::LoadServers(TRegSettings& settings) {
    State.Servers.clear();
    const int count =
        ReadInRange(settings, ServersSection, "NumServers", 0, 0, OptionsRanges::MaxServers);
    for (int i = 0; i < count; ++i)
        State.Servers.push_back(RowOf(ServerEntryOf(settings, i)));
    State.DefaultServer = settings.ReadInteger(ServersSection, "DefaultServer", 1);
    if (State.DefaultServer >= 1 && std::size_t(State.DefaultServer) <= State.Servers.size())
        State.Servers[std::size_t(State.DefaultServer - 1)].IsDefault = true;
}

std::string TOptionsModel::ServerEntryOf(TRegSettings& settings, int row) {
    if (row < 0)
        return {};
    return settings.ReadString(ServersSection, "Server" + std::to_string(row), "");
}

bool TOptionsModel::SetAsDefault(int row) {
    if (row < 0 || std::size_t(row) >= State.Servers.size())
        return false;
    for (auto& server : State.Servers)
        server.IsDefault = false;
    State.Servers[std::size_t(row)].IsDefault = true;
    State.DefaultServer = row + 1;
    return true;
}

bool TOptionsModel::SourceBoxesEnabled() const {
    return (State.OnLoadingCD & OnLoadingCDBits::AutoObtain) != 0;
}

bool TOptionsModel::ProxyLoginEnabled() const {
    return (State.ProxySettings & 2) != 0;
}

void TOptionsModel::ApplyImport(const TImportedSettings& imported) {
    if (!imported.Mail.Address.empty())
        State.MailAddress = FromUtf8(imported.Mail.Address);
    if (!imported.Mail.SmtpServer.empty())
        State.MailSMTPServer = FromUtf8(imported.Mail.SmtpServer);
    if (imported.Proxy) {
        if (!imported.Proxy->Address.empty())
            State.ProxyServerAddress = FromUtf8(imported.Proxy->Address);
        if (imported.Proxy->Port)
            State.ProxyPort =
                std::clamp(*imported.Proxy->Port, OptionsRanges::PortMin, OptionsRanges::PortMax);
    }
}

int TOptionsModel::EncodeTextExport(int fieldBits) {
    int mask = 0;
    for (int bit : TextExportFieldBits)
        mask |= bit;
    return (fieldBits & mask) | TextExportTrackInfo | TextExportSignature;
}

double TOptionsModel::SizeFactor(int percent) {
    return std::clamp(percent, OptionsRanges::SizeMin, OptionsRanges::SizeMax) / 100.0;
}

int TOptionsModel::SizePercent(double factor) {
    if (!std::isfinite(factor))
        return 100;
    return int(std::clamp(std::round(factor * 100.0), double(OptionsRanges::SizeMin),
                          double(OptionsRanges::SizeMax)));
}

void TOptionsModel::Save(TRegSettings& settings) {
    const TOptionsState& s = State;
    const bool wasDefaultPlayer = settings.ReadBool(S, "DefaultPlayer", false);
    const std::string settingsKey = settings.KeyPath(S);
    const std::string serversKey = settings.KeyPath(ServersSection);
    auto number = [](int value) { return TRegSettings::IntegerText(value); };
    // (key, name, stored text) in the order of saving.
    const std::vector<std::tuple<const std::string&, const char*, std::string>> values = {
        {settingsKey, "OnStartup", number(s.OnStartup)},
        {settingsKey, "OnShutdown", number(s.OnShutdown)},
        {settingsKey, "OnDonePlaying", number(s.OnDonePlaying)},
        {settingsKey, "OnLoadingCD", number(s.OnLoadingCD)},
        {settingsKey, "OnEject", number(s.OnEject)},
        {settingsKey, "AppStartupState", number(s.AppStartupState)},
        {settingsKey, "DefaultPlayer", s.DefaultPlayer ? "1" : "0"},
        {settingsKey, "ShowOnTray", number(s.ShowOnTray)},
        {settingsKey, "Timeout", number(s.Timeout)},
        {settingsKey, "QuietMode", s.QuietMode ? "1" : "0"},
        {settingsKey, "TunoraLook", number(s.TunoraLook)},
        {settingsKey, "TunoraLookFile", s.TunoraLookFile},
        {settingsKey, "StretchFactor", TRegSettings::FloatText(SizeFactor(s.SizePercent))},
        {settingsKey, SoundSettings::DigitalPlayback, s.DigitalPlayback ? "1" : "0"},
        {settingsKey, "GetServersListVia", number(s.GetServersListVia)},
        {settingsKey, "ProxyServerAddress", s.ProxyServerAddress},
        {settingsKey, "ProxyPort", number(s.ProxyPort)},
        {settingsKey, "ProxyUsername", s.ProxyUsername},
        {settingsKey, "ProxyUsernamePassword", ScrambleText(s.ProxyPassword)},
        {settingsKey, "ProxySettings", number(s.ProxySettings)},
        {settingsKey, "MailAddress", s.MailAddress},
        {settingsKey, "MailSMTPServer", s.MailSMTPServer},
        {serversKey, "DefaultServer", number(s.DefaultServer)},
        {settingsKey, "TextExport", number(EncodeTextExport(s.TextExport))},
        {settingsKey, "TextCommaDelimitedExport", number(s.TextCommaDelimitedExport)},
        {settingsKey, "HTMLExport", number(s.HTMLExport)},
        {settingsKey, "HTMLCSS", s.HTMLCSS},
        {settingsKey, "HTMLTableBorder", number(s.HTMLTableBorder)},
        {settingsKey, "HTMLBGColor", number(s.HTMLBGColor)},
        {settingsKey, "HTMLTextColor", number(s.HTMLTextColor)},
    };
    // One locked write: another process never sees half of the new settings, and a crash
    // leaves the old ones whole.
    settings.Registry().Update([&](TRegistryTree& tree) {
        for (const auto& [key, name, text] : values)
            tree.Write(key, name, text);
    });

    // Undo the association only when this program made it: with the box left unchecked,
    // a player the user chose since must stay.
    if (!s.DefaultPlayer && !wasDefaultPlayer)
        return;
    try {
        if (SetPlayer)
            SetPlayer(settings, s.DefaultPlayer);
        else if (s.DefaultPlayer)
            SetDefaultPlayer(settings);
        else
            RestorePreviousPlayer(settings);
    } catch (const std::exception& error) {
        // The desktop's files could not be written: the settings are saved all the same.
        LogMessage(std::string("Default player association failed: ") + error.what());
    }
}

TStringList TOptionsModel::HelpLines() {
    return {"This is Tunora options dialog where you can customize it.",
            "",
            "Statrup / Shutdown :",
            "All the options are mean exactly how it written.",
            "",
            "GUI Options :",
            "Coonection TimeOut - How long query/submit may wait for",
            "response (in seconds).",
            "Quiet Mode - Turn inexact query mathces off.",
            "Tunora Look - Choose which cool look you want for your Tunora",
            "Tunora Size - Resize Tunora to your needs (100% full size)",
            "",
            "CDDB Options :",
            "There is a CDDB server list.",
            "Get Servers refreshes the list (you must be online).",
            "Set as default - Turn the selected server to default",
            "(double clicking it does the same).",
            "Test Server - Test the server for performance.",
            "Submit/Proxy data - It is your internet settings, fill",
            "them manually or click import from registry.",
            "If your proxy require authentication, fill the data",
            "manually. The password will be encrypted, but filling",
            "the password is on your responsibility. The encryption",
            "is very basic.",
            "Import from registry - Tunora will try to import",
            "data from registry. Current alghoritm can import",
            "only Microsft & Netscape software.",
            "",
            "Text Export :",
            "Here you choose what fields you want to export to text file",
            "and what field separator you want to use when exporting to",
            "delimited text file",
            "",
            "HTML Export :",
            "Here you choose what options you want to apply to exported",
            "HTML files.",
            "If you choose to use CSS, the specified file should be in",
            "the export directory. Only a link created, file existion",
            "isn't checked"};
}

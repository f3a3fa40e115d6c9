/*
 * Reads the options dialog's settings into State, lets the dialog's rules and actions change
 * State, and writes State back. Load fills every field through helpers that clamp numbers to their
 * setting's range or mask bit sets, and it unscrambles both passwords, so State holds them in
 * clear. LoadServers turns each stored server entry into a row. SetAsDefault and ApplyImport
 * change State in place. Save writes everything in one registry update and then adjusts the
 * desktop's player association.
 */
#include "cd/OptionsModel.h"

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

// A number out of the setting's range is brought to its nearest end.
int ReadInRange(TRegSettings& settings, const TIntegerSetting& key) {
    // A stored value outside Min..Max is clamped rather than replaced by the default. The default
    // applies only when the value cannot be read.
    return std::clamp(settings.ReadInteger(key.Section, key.Name, key.ShownDefault()), key.Min,
                      key.Max);
}

// The meaningful bits of a bit set.
int ReadBits(TRegSettings& settings, const TIntegerSetting& key) {
    // Bits outside the setting's mask are dropped, so stray stored bits never reach the dialog's
    // check boxes.
    return settings.Read(key) & key.Bits();
}

// The first four words of an entry (split at single blanks) and the rest, trimmed.
TServerRow RowOf(const std::string& entry) {
    std::string words[4];
    std::size_t at = 0;
    // Each blank ends a word, so two blanks in a row give an empty word. Once a word runs to the
    // end of the entry, at becomes size + 1, which leaves the remaining words empty and marks that
    // there is no location.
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
    // For example, the entry "h http 80 /p x y" gives Caption "h/p", Protocol "http", Port "80"
    // and Location "x y". The entry "h cddbp 8880 - x" gives Caption "h", because the fourth word
    // is ignored for "cddbp".
    row.Caption = words[0] + (words[1] != "cddbp" ? words[3] : std::string());
    row.Protocol = words[1];
    row.Port = words[2];
    // With exactly four words and no trailing text, at is past the end and Location stays empty.
    row.Location = at < entry.size() ? Trim(entry.substr(at)) : std::string();
    return row;
}

} // namespace

// Numbers that must lie in a range use ReadWithin or ReadInRange, bit sets use ReadBits, and texts
// and flags use a plain Read.
void TOptionsModel::Load(TRegSettings& settings) {
    namespace K = Setting;
    TOptionsState& s = State;
    s.OnStartup = settings.ReadWithin(K::OnStartup);
    s.OnShutdown = settings.ReadWithin(K::OnShutdown);
    s.OnDonePlaying = ReadBits(settings, K::OnDonePlaying);
    s.OnLoadingCD = ReadBits(settings, K::OnLoadingCD);
    s.OnEject = ReadBits(settings, K::OnEject);
    s.AppStartupState = settings.ReadWithin(K::AppStartupState);
    s.DefaultPlayer = settings.Read(K::DefaultPlayer);

    s.ShowOnTray = ReadBits(settings, K::ShowOnTray);
    s.TunoraLook = settings.Read(K::TunoraLook);
    s.TunoraLookFile = settings.Read(K::TunoraLookFile);
    // The setting stores a factor, while the dialog edits a percent.
    s.SizePercent = SizePercent(settings.Read(K::StretchFactor));
    s.DigitalPlayback = settings.Read(K::DigitalPlayback);

    LoadServers(settings);
    s.MailAddress = settings.Read(K::MailAddress);
    s.MailSMTPServer = settings.Read(K::MailSMTPServer);
    s.MailSMTPUsername = settings.Read(K::MailSMTPUsername);
    // State keeps the password in clear text. Save scrambles it again.
    s.MailSMTPPassword = UnscrambleText(settings.Read(K::MailSMTPPassword));
    s.ProxySettings = ReadBits(settings, K::ProxySettings);
    s.ProxyServerAddress = settings.Read(K::ProxyServerAddress);
    s.ProxyPort = ReadInRange(settings, K::ProxyPort);
    s.ProxyUsername = settings.Read(K::ProxyUsername);
    s.ProxyPassword = UnscrambleText(settings.Read(K::ProxyUsernamePassword));

    s.Timeout = ReadInRange(settings, K::TimeOut);
    s.QuietMode = settings.Read(K::QuietMode);
    s.GetServersListVia = settings.ReadWithin(K::GetServersListVia);

    s.TextExport = settings.Read(K::TextExport);
    s.TextCommaDelimitedExport = settings.ReadWithin(K::TextCommaDelimitedExport);
    s.TextDelimitedEncoding = settings.ReadWithin(K::TextDelimitedEncoding);
    s.HTMLExport = ReadBits(settings, K::HTMLExport);
    s.HTMLCSS = settings.Read(K::HTMLCSS);
    s.HTMLBGColor = settings.Read(K::HTMLBGColor);
    s.HTMLTextColor = settings.Read(K::HTMLTextColor);
    s.HTMLTableBorder = ReadInRange(settings, K::HTMLTableBorder);
}

void TOptionsModel::LoadServers(TRegSettings& settings) {
    // The list is cleared first, so calling this again after a server fetch replaces the rows
    // instead of appending to them.
    State.Servers.clear();
    // The stored count is clamped to the setting's range, which bounds how many "Server" entries
    // are read.
    const int count = ReadInRange(settings, Setting::NumServers);
    for (int i = 0; i < count; ++i)
        State.Servers.push_back(RowOf(ServerEntryOf(settings, i)));
    State.DefaultServer = settings.Read(Setting::DefaultServer);
    // DefaultServer counts from 1. A stored value outside 1..row count marks no row but stays in
    // State and is saved back unchanged. For example, 3 with only two rows marks nothing.
    if (State.DefaultServer >= 1 && std::size_t(State.DefaultServer) <= State.Servers.size())
        State.Servers[std::size_t(State.DefaultServer - 1)].IsDefault = true;
}

std::string TOptionsModel::ServerEntryOf(TRegSettings& settings, int row) {
    // A negative row reads nothing and returns an empty entry.
    if (row < 0)
        return {};
    return settings.Read(Setting::ServerEntries, row);
}

bool TOptionsModel::SetAsDefault(int row) {
    if (row < 0 || std::size_t(row) >= State.Servers.size())
        return false;
    // Every mark is cleared before one is set, so at most one row is the default.
    for (auto& server : State.Servers)
        server.IsDefault = false;
    State.Servers[std::size_t(row)].IsDefault = true;
    // The value is stored counting from 1, so row 0 becomes 1.
    State.DefaultServer = row + 1;
    return true;
}

bool TOptionsModel::SourceBoxesEnabled() const {
    return (State.OnLoadingCD & OnLoadingCDBits::AutoObtain) != 0;
}

bool TOptionsModel::ProxyLoginEnabled() const {
    // Only the bit of value 2 in ProxySettings decides this. Other bits have no effect.
    return (State.ProxySettings & 2) != 0;
}

void TOptionsModel::ApplyImport(const TImportedSettings& imported) {
    // Only non-empty imported texts overwrite the current values. Texts are passed through
    // ValidUtf8 first. The user name and passwords are never touched by an import.
    if (!imported.Mail.Address.empty())
        State.MailAddress = ValidUtf8(imported.Mail.Address);
    if (!imported.Mail.SmtpServer.empty())
        State.MailSMTPServer = ValidUtf8(imported.Mail.SmtpServer);
    if (imported.Proxy) {
        if (!imported.Proxy->Address.empty())
            State.ProxyServerAddress = ValidUtf8(imported.Proxy->Address);
        // An imported port is clamped to the spin edit's range, like a stored one.
        if (imported.Proxy->Port)
            State.ProxyPort =
                std::clamp(*imported.Proxy->Port, OptionsRanges::PortMin, OptionsRanges::PortMax);
    }
}

int TOptionsModel::EncodeTextExport(int fieldBits) {
    int mask = 0;
    // The mask is the OR of the twelve field bits. Anything else, such as TextExportTrackNotes, is
    // cleared before TrackInfo and Signature are forced on. For example, 8192|3 gives 3|256|16384,
    // which is 16643.
    for (int bit : TextExportFieldBits)
        mask |= bit;
    return (fieldBits & mask) | TextExportTrackInfo | TextExportSignature;
}

double TOptionsModel::SizeFactor(int percent) {
    // The percent is clamped first, so the stored factor always lies within the setting's range.
    // For example, an in-range 150 gives 1.5.
    return std::clamp(percent, OptionsRanges::SizeMin, OptionsRanges::SizeMax) / 100.0;
}

int TOptionsModel::SizePercent(double factor) {
    // A NaN or infinite stored factor falls back to the setting's default before it is converted.
    if (!std::isfinite(factor))
        factor = Setting::StretchFactor.Default;
    // The factor is rounded to the nearest percent and clamped. For example, 0.874 gives 87.
    return int(std::clamp(std::round(factor * 100.0), double(OptionsRanges::SizeMin),
                          double(OptionsRanges::SizeMax)));
}

void TOptionsModel::Save(TRegSettings& settings) {
    const TOptionsState& s = State;
    namespace K = Setting;
    // This reads the association flag as stored before this save overwrites it. The check after
    // the update needs that old value.
    const bool wasDefaultPlayer = settings.Read(K::DefaultPlayer);
    auto number = [](int value) { return TRegSettings::IntegerText(value); };
    auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    auto saved = [](const auto& key, std::string text) {
        return std::tuple<const char*, const char*, std::string>(key.Section, key.Name,
                                                                 std::move(text));
    };
    // (section, name, stored text) in the order of saving.
    const std::vector<std::tuple<const char*, const char*, std::string>> values = {
        saved(K::OnStartup, number(s.OnStartup)),
        saved(K::OnShutdown, number(s.OnShutdown)),
        saved(K::OnDonePlaying, number(s.OnDonePlaying)),
        saved(K::OnLoadingCD, number(s.OnLoadingCD)),
        saved(K::OnEject, number(s.OnEject)),
        saved(K::AppStartupState, number(s.AppStartupState)),
        saved(K::DefaultPlayer, flag(s.DefaultPlayer)),
        saved(K::ShowOnTray, number(s.ShowOnTray)),
        saved(K::TimeOut, number(s.Timeout)),
        saved(K::QuietMode, flag(s.QuietMode)),
        saved(K::TunoraLook, number(s.TunoraLook)),
        saved(K::TunoraLookFile, s.TunoraLookFile),
        saved(K::StretchFactor, TRegSettings::FloatText(SizeFactor(s.SizePercent))),
        saved(K::DigitalPlayback, flag(s.DigitalPlayback)),
        saved(K::GetServersListVia, number(s.GetServersListVia)),
        saved(K::ProxyServerAddress, s.ProxyServerAddress),
        saved(K::ProxyPort, number(s.ProxyPort)),
        saved(K::ProxyUsername, s.ProxyUsername),
        saved(K::ProxyUsernamePassword, ScrambleText(s.ProxyPassword)),
        saved(K::ProxySettings, number(s.ProxySettings)),
        saved(K::MailAddress, s.MailAddress),
        saved(K::MailSMTPServer, s.MailSMTPServer),
        saved(K::MailSMTPUsername, s.MailSMTPUsername),
        saved(K::MailSMTPPassword, ScrambleText(s.MailSMTPPassword)),
        saved(K::DefaultServer, number(s.DefaultServer)),
        saved(K::TextExport, number(EncodeTextExport(s.TextExport))),
        saved(K::TextCommaDelimitedExport, number(s.TextCommaDelimitedExport)),
        saved(K::TextDelimitedEncoding, number(s.TextDelimitedEncoding)),
        saved(K::HTMLExport, number(s.HTMLExport)),
        saved(K::HTMLCSS, s.HTMLCSS),
        saved(K::HTMLTableBorder, number(s.HTMLTableBorder)),
        saved(K::HTMLBGColor, number(s.HTMLBGColor)),
        saved(K::HTMLTextColor, number(s.HTMLTextColor)),
    };
    // One locked write: another process never sees half of the new settings, and a crash
    // leaves the old ones whole.
    settings.Registry().Update([&](TRegistryTree& tree) {
        // Every value goes into the same update call, in the order of the list.
        for (const auto& [section, name, text] : values)
            tree.Write(settings.KeyPath(section), name, text);
    });

    // Undo the association only when this program made it: with the box left unchecked,
    // a player the user chose since must stay.
    if (!s.DefaultPlayer && !wasDefaultPlayer)
        return;
    try {
        // A SetPlayer hook, when one is set, replaces both default routines. Making the program
        // the default takes precedence over restoring the previous player.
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
    // Empty strings separate the sections of the help text.
    return {
        "This is the Tunora options dialog, where you customize Tunora.",
        "",
        "Startup / Shutdown:",
        "Every option means exactly what it says.",
        "",
        "GUI Options:",
        "Connection Timeout - how long a query or submission may wait for a response (in seconds).",
        "Quiet Mode - turns inexact query matches off.",
        "Tunora Look - choose the look you want for Tunora.",
        "Tunora Size - resize Tunora to your needs (100% is full size).",
        "",
        "CDDB Options:",
        "This is the CDDB server list.",
        "Get Servers refreshes the list (you must be online).",
        "Set as default - makes the selected server the default (double clicking it does the "
        "same).",
        "Test Server - tests the servers for performance.",
        "Submit/Proxy data - your internet settings: fill them in by hand or click Import.",
        "If your proxy requires authentication, fill in the data by hand. The password is stored "
        "scrambled, not encrypted: filling it in is your responsibility.",
        "Import Data From Registry - Tunora tries to import the proxy settings of your desktop.",
        "",
        "Text Export:",
        "Here you choose which fields are exported to text files and which field separator is used "
        "when exporting to a delimited text file.",
        "",
        "HTML Export:",
        "Here you choose the options applied to exported HTML files.",
        "If you choose to use CSS, the specified file should be in the export folder. Only a link "
        "is created; whether the file exists is not checked."};
}

// The options dialog's engine: every setting the dialog edits, read into one state, the
// enabling rules, the stored encodings, the server list rows and "Set as Default", the
// desktop import, and the saving in the program's order. The dialog is a view of it.
#pragma once

#include "foundation/SettingsTable.h"
#include "foundation/TunoraUtils.h"

#include <functional>
#include <string>
#include <vector>

class TRegSettings;
struct TImportedSettings;

// The pages of the dialog, in their order.
enum class TOptionsPage { StartupShutdown, GUIOptions, CDDBOptions, CDDB2, TextExport, HTMLExport };

// One row of the server list.
struct TServerRow {
    std::string Caption; // host, followed by the path for protocols other than "cddbp"
    std::string Protocol;
    std::string Port;
    std::string Location;
    bool IsDefault = false;
};

// "TextExport": the bits of the twelve "Include on export" boxes in their order, and the bits
// that are always or never set whatever the user chooses.
inline constexpr int TextExportFieldBits[12] = {1, 2, 4, 8, 16, 32, 64, 128, 512, 1024, 2048, 4096};
inline constexpr int TextExportTrackInfo = 256;
inline constexpr int TextExportSignature = 16384;
inline constexpr int TextExportTrackNotes = 8192;

// Ranges of the dialog's spin edits: the settings' ranges.
namespace OptionsRanges {
constexpr int SizeMin = int(Setting::StretchFactor.Min * 100); // percent
constexpr int SizeMax = int(Setting::StretchFactor.Max * 100);
constexpr int PortMin = Setting::ProxyPort.Min, PortMax = Setting::ProxyPort.Max;
constexpr int TimeoutMin = Setting::TimeOut.Min, TimeoutMax = Setting::TimeOut.Max;
constexpr int BorderMin = Setting::HTMLTableBorder.Min, BorderMax = Setting::HTMLTableBorder.Max;
constexpr int MaxServers = Setting::NumServers.Max; // rows read from "NumServers" at most
} // namespace OptionsRanges

// Before Load, every value is its setting's default.
struct TOptionsState {
    // "Startup / Shutdown"
    int OnStartup = Setting::OnStartup.Default;
    int OnShutdown = Setting::OnShutdown.Default;
    int OnDonePlaying = Setting::OnDonePlaying.Default;
    int OnLoadingCD = Setting::OnLoadingCD.Default;
    int OnEject = Setting::OnEject.Default;
    int AppStartupState = Setting::AppStartupState.Default;
    bool DefaultPlayer = Setting::DefaultPlayer.Default;
    // "GUI Options"
    int ShowOnTray = Setting::ShowOnTray.Default;
    int TunoraLook = Setting::TunoraLook.Default;
    std::string TunoraLookFile;
    int SizePercent = int(Setting::StretchFactor.Default * 100);
    bool DigitalPlayback = Setting::DigitalPlayback.Default;
    // "CDDB Options"
    std::vector<TServerRow> Servers;
    int DefaultServer = Setting::DefaultServer.Default; // counted from 1
    std::string MailAddress, MailSMTPServer;
    std::string MailSMTPUsername, MailSMTPPassword; // the password in clear
    int ProxySettings = Setting::ProxySettings.Default;
    std::string ProxyServerAddress;
    int ProxyPort = Setting::ProxyPort.ShownDefault();
    std::string ProxyUsername, ProxyPassword; // the password in clear
    // "CDDB2"
    int Timeout = Setting::TimeOut.Default;
    bool QuietMode = Setting::QuietMode.Default;
    int GetServersListVia = Setting::GetServersListVia.Default;
    // "Text Export"
    int TextExport = Setting::TextExport.Default;
    int TextCommaDelimitedExport = Setting::TextCommaDelimitedExport.Default;
    int TextDelimitedEncoding = Setting::TextDelimitedEncoding.Default;
    // "HTML Export"
    int HTMLExport = Setting::HTMLExport.Default;
    std::string HTMLCSS;
    int HTMLBGColor = Setting::HTMLBGColor.Default; // Windows colour values (blue-green-red)
    int HTMLTextColor = Setting::HTMLTextColor.Default;
    int HTMLTableBorder = Setting::HTMLTableBorder.Default;
};

class TOptionsModel {
public:
    TOptionsState State;

    // Reads every value the dialog edits, with the readers' defaults, and the server list.
    void Load(TRegSettings& settings);
    // Rebuilds the server rows and the default mark from "CDDB\Servers" (after a fetch).
    void LoadServers(TRegSettings& settings);
    // Writes every value in the program's order; "DefaultPlayer" also sets or undoes the
    // desktop association through SetPlayer (by default SetDefaultPlayer and
    // RestorePreviousPlayer).
    void Save(TRegSettings& settings);
    std::function<void(TRegSettings& settings, bool makeDefault)> SetPlayer;

    // "from cdplayer.ini" and "from CDDB" follow "Auto obtain CD information".
    bool SourceBoxesEnabled() const;
    // The proxy user name and password follow "Proxy Requires Authentication".
    bool ProxyLoginEnabled() const;

    // Makes row (from 0) the default server; false (and nothing changes) for no valid row.
    bool SetAsDefault(int row);
    // The stored entry of row ("Server" + row), "" for none.
    static std::string ServerEntryOf(TRegSettings& settings, int row);

    // Takes the values the import found (texts in UTF-8); the others stay.
    void ApplyImport(const TImportedSettings& imported);

    // The stored forms.
    static int EncodeTextExport(int fieldBits);
    static double SizeFactor(int percent);
    static int SizePercent(double factor);

    static TStringList HelpLines();
};

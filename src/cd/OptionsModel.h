// The options dialog's engine: every setting the dialog edits, read into one state, the
// enabling rules, the stored encodings, the server list rows and "Set as Default", the
// desktop import, and the saving in the program's order. The dialog is a view of it.
#pragma once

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

// Ranges of the dialog's spin edits.
namespace OptionsRanges {
constexpr int SizeMin = 50, SizeMax = 150;
constexpr int PortMin = 0, PortMax = 65535;
constexpr int TimeoutMin = 1, TimeoutMax = 999;
constexpr int BorderMin = 0, BorderMax = 100;
constexpr int MaxServers = 1000; // rows read from "NumServers" at most
} // namespace OptionsRanges

struct TOptionsState {
    // "Startup / Shutdown"
    int OnStartup = 2, OnShutdown = 1, OnDonePlaying = 0, OnLoadingCD = 15, OnEject = 0;
    int AppStartupState = 0;
    bool DefaultPlayer = false;
    // "GUI Options"
    int ShowOnTray = 7;
    int TunoraLook = 0;
    std::string TunoraLookFile;
    int SizePercent = 100;
    bool DigitalPlayback = true; // CDs play through the sound card, not the drive's output
    // "CDDB Options"
    std::vector<TServerRow> Servers;
    int DefaultServer = 1; // counted from 1
    std::string MailAddress, MailSMTPServer;
    int ProxySettings = 0;
    std::string ProxyServerAddress;
    int ProxyPort = 8080;
    std::string ProxyUsername, ProxyPassword; // the password in clear
    // "CDDB2"
    int Timeout = 30;
    bool QuietMode = false;
    int GetServersListVia = 0;
    // "Text Export"
    int TextExport = 20243;
    int TextCommaDelimitedExport = 0;
    // "HTML Export"
    int HTMLExport = 0;
    std::string HTMLCSS;
    int HTMLBGColor = 0, HTMLTextColor = 65280; // Windows colour values (blue-green-red)
    int HTMLTableBorder = 2;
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

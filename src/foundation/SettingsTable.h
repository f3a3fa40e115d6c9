// Every setting of the program, declared once: its section, name, stored type, the default
// readers get when it is missing or does not convert, the value first-run installation writes
// (the same unless stated), and the range a value must lie in. The readers, the installer,
// the options dialog and tunoractl take them from here; SettingsTable lists them all, the
// installed ones in the order of installation.
//
// Stored forms: an integer or bit set is its decimal text (read also as hexadecimal after
// "0x"), a boolean "1" or "0" (read as an integer, anything but 0 true), a real number its
// shortest decimal text ("1" for 1.0), a text as it is. Names ignore letter case.
#pragma once

#include "foundation/Version.h"

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

inline constexpr const char* ProgramKey = "Software\\KYTSoft\\Tunora";
// Sections below the program key; "" is the program key itself.
inline constexpr const char* ProgramSection = "";
inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* ServersSection = "CDDB\\Servers";

// The default CDDB service: the server entries that installation writes, the first (HTTPS,
// which the service asks programs to use) being the default.
inline constexpr const char* DefaultCDDBHost = "gnudb.gnudb.org";
inline constexpr const char* DefaultHTTPSEntry =
    "gnudb.gnudb.org https 443 /~cddb/cddb.cgi  GnuDB, worldwide";
inline constexpr const char* DefaultCDDBPEntry = "gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide";
inline constexpr const char* DefaultHTTPEntry =
    "gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide";

enum class TSettingType { Boolean, Integer, BitSet, Real, Text, TextList };

struct TBoolSetting {
    const char* Section;
    const char* Name;
    bool Default;
    std::optional<bool> Installed; // none: installation leaves it out

    constexpr TBoolSetting InstalledAs(bool value) const { return {Section, Name, Default, value}; }
    constexpr TBoolSetting NotInstalled() const { return {Section, Name, Default, {}}; }
};

// An integer in Min to Max, or a bit set (Type BitSet) whose meaningful bits are Max.
struct TIntegerSetting {
    TSettingType Type;
    const char* Section;
    const char* Name;
    int Default;
    std::optional<int> Installed;
    int Min, Max;
    // What the options dialog shows when the value is missing, where that is not Default.
    std::optional<int> Shown;
    // The spelling installation writes the name in, where it is not Name's.
    const char* InstalledName;

    constexpr int Bits() const { return Max; }
    constexpr int ShownDefault() const { return Shown.value_or(Default); }
    constexpr bool Within(int value) const { return value >= Min && value <= Max; }
    constexpr TIntegerSetting InstalledAs(int value) const {
        TIntegerSetting copy = *this;
        copy.Installed = value;
        return copy;
    }
    constexpr TIntegerSetting NotInstalled() const {
        TIntegerSetting copy = *this;
        copy.Installed.reset();
        return copy;
    }
    constexpr TIntegerSetting ShownAs(int value) const {
        TIntegerSetting copy = *this;
        copy.Shown = value;
        return copy;
    }
    constexpr TIntegerSetting InstalledUnder(const char* name) const {
        TIntegerSetting copy = *this;
        copy.InstalledName = name;
        return copy;
    }
};

struct TRealSetting {
    const char* Section;
    const char* Name;
    double Default;
    std::optional<double> Installed;
    double Min, Max;
};

struct TTextSetting {
    const char* Section;
    const char* Name;
    const char* Default;
    const char* Installed; // nullptr: installation leaves it out

    constexpr TTextSetting InstalledAs(const char* value) const {
        return {Section, Name, Default, value};
    }
    constexpr TTextSetting NotInstalled() const { return {Section, Name, Default, nullptr}; }
};

// A numbered family of texts: entry i (from 0) is named Prefix followed by i.
struct TTextListSetting {
    const char* Section;
    const char* Prefix;
    const char* Default;                  // a missing entry
    std::array<const char*, 3> Installed; // entries 0 to 2 as installation writes them

    std::string Name(int index) const { return Prefix + std::to_string(index); }
    // Whether name is one of the family ("Server12"), letter case ignored.
    bool Names(std::string_view name) const;
};

namespace Setting {

constexpr TBoolSetting Boolean(const char* section, const char* name, bool defaultValue) {
    return {section, name, defaultValue, defaultValue};
}
constexpr TIntegerSetting Integer(const char* section, const char* name, int defaultValue, int min,
                                  int max) {
    return {
        TSettingType::Integer, section, name, defaultValue, defaultValue, min, max, {}, nullptr};
}
constexpr TIntegerSetting BitSet(const char* section, const char* name, int defaultValue,
                                 int bits) {
    return {TSettingType::BitSet, section, name, defaultValue, defaultValue, 0, bits, {}, nullptr};
}
constexpr TRealSetting Real(const char* section, const char* name, double defaultValue, double min,
                            double max) {
    return {section, name, defaultValue, defaultValue, min, max};
}
constexpr TTextSetting Text(const char* section, const char* name, const char* defaultValue) {
    return {section, name, defaultValue, defaultValue};
}

// Short names for the rows below.
inline constexpr const char* P = ProgramSection;
inline constexpr const char* S = SettingsSection;
inline constexpr const char* C = ServersSection;
inline constexpr int Any = INT_MAX;
inline constexpr int Colour = 0xFFFFFF; // a Windows colour value, blue-green-red

// ---- installed, in the order of installation

// Nothing reads these two.
inline constexpr auto AlreadyInstalled = Boolean(P, "Already Installed", false).InstalledAs(true);
inline constexpr auto Version = Text(P, "Version", "").InstalledAs(ProgramVersion.Version.data());
// The desktop's handlers of audio CDs and CD track files before Tunora took them.
inline constexpr auto PrevSet1 = Text(S, "PrevSet1", "");
inline constexpr auto PrevSet2 = Text(S, "PrevSet2", "");
inline constexpr auto DoOSCheck = Boolean(S, "Do OS check", true);
// A TimeShowMode; saved at exit.
inline constexpr auto TimeShow = Integer(S, "TimeShow", 1, 0, 3).InstalledAs(0);
// The window size factor (the options dialog offers 50 to 150 percent); saved at exit.
inline constexpr auto StretchFactor = Real(S, "StretchFactor", 1.0, 0.5, 1.5);
inline constexpr auto TunoraLook = Integer(S, "TunoraLook", 0, 0, Any); // a built-in look
inline constexpr auto TunoraLookFile = Text(S, "TunoraLookFile", "");   // empty: built in
inline constexpr auto OnStartup = Integer(S, "OnStartup", 2, 0, 2);     // OnStartupAction
inline constexpr auto OnShutdown = Integer(S, "OnShutdown", 1, 0, 2);   // OnShutdownAction
inline constexpr auto OnDonePlaying = BitSet(S, "OnDonePlaying", 0, 3); // OnDonePlayingBits
inline constexpr auto OnLoadingCD = BitSet(S, "OnLoadingCD", 15, 63);   // OnLoadingCDBits
inline constexpr auto OnEject = BitSet(S, "OnEject", 0, 1);             // OnEjectBits
inline constexpr auto AppStartupState = Integer(S, "AppStartupState", 0, 0, 1);
inline constexpr auto DefaultPlayer = Boolean(S, "DefaultPlayer", false);
inline constexpr auto ShowOnTray = BitSet(S, "ShowOnTray", 7, 7); // ShowOnTrayBits
// The network time-out of CDDB, mail and HTTP in seconds. Installed as "TimeOut", read and
// saved as "Timeout": the same value, as names ignore letter case.
inline constexpr auto TimeOut = Integer(S, "Timeout", 30, 1, 999).InstalledUnder("TimeOut");
inline constexpr auto QuietMode = Boolean(S, "QuietMode", false); // no close matches
inline constexpr auto TestingTimeOut = Integer(S, "TestingTimeOut", 30, 0, 60);
inline constexpr auto GetServersListVia = Integer(S, "GetServersListVia", 0, 0, 1); // 1 HTTP
// Bit 1: use the proxy; bit 2: it wants a user name and password.
inline constexpr auto ProxySettings = BitSet(S, "ProxySettings", 0, 3);
inline constexpr auto ProxyServerAddress = Text(S, "ProxyServerAddress", "");
inline constexpr auto ProxyPort = Integer(S, "ProxyPort", 0, 0, 65535).ShownAs(8080);
inline constexpr auto ProxyUsername = Text(S, "ProxyUsername", "");
inline constexpr auto ProxyUsernamePassword = Text(S, "ProxyUsernamePassword", ""); // scrambled
inline constexpr auto MailAddress = Text(S, "MailAddress", "");
inline constexpr auto MailSMTPServer = Text(S, "MailSMTPServer", ""); // HOST or HOST:PORT
inline constexpr auto MixerNum = Integer(S, "MixerNum", 0, 0, Any);
inline constexpr auto MixerLineNum = Integer(S, "MixerLineNum", 0, 0, Any);
// The server list; the options dialog reads at most Max entries.
inline constexpr auto NumServers = Integer(C, "NumServers", 0, 0, 1000).InstalledAs(3);
inline constexpr auto DefaultServer = Integer(C, "DefaultServer", 1, 1, 1000); // from 1
inline constexpr TTextListSetting ServerEntries{
    C, "Server", "", {DefaultHTTPSEntry, DefaultCDDBPEntry, DefaultHTTPEntry}};
inline constexpr auto SortLibraryBy = Integer(S, "SortLibraryBy", 0, 0, 1); // 1 by genre
inline constexpr auto TextExport = BitSet(S, "TextExport", 20243, 32767);   // TextExportField
inline constexpr auto TextCommaDelimitedExport = Integer(S, "TextCommaDelimitedExport", 0, 0, 1);
inline constexpr auto HTMLExport = BitSet(S, "HTMLExport", 0, 7); // HtmlExportFlag
inline constexpr auto HTMLCSS = Text(S, "HTMLCSS", "");
inline constexpr auto HTMLBGColor = Integer(S, "HTMLBGColor", 0, 0, Colour);
inline constexpr auto HTMLTextColor = Integer(S, "HTMLTextColor", 65280, 0, Colour); // green
inline constexpr auto HTMLTableBorder = Integer(S, "HTMLTableBorder", 2, 0, 100);

// ---- not installed: missing, they read as their defaults

// CDs play through the sound card (1) or the drive's own output (0); read retries after a
// failure; read speed in times 1x, 0 the drive's own.
inline constexpr auto DigitalPlayback = Boolean(S, "DigitalPlayback", true).NotInstalled();
inline constexpr auto ReadRetries = Integer(S, "ReadRetries", 5, 0, 50).NotInstalled();
inline constexpr auto ReadSpeed = Integer(S, "ReadSpeed", 0, 0, 52).NotInstalled();
// Where the main window stood at the last exit: "x,y" in screen pixels.
inline constexpr auto WindowPosition = Text(S, "WindowPosition", "").NotInstalled();
// The library window's place and size at its last close: "x,y,width,height".
inline constexpr auto LibraryWindowGeometry = Text(S, "LibraryWindowGeometry", "").NotInstalled();
// The program name and version the CDDB hello sends.
inline constexpr auto CDDBProgramName = Text(S, "CDDBProgramName", "Tunora").NotInstalled();
inline constexpr auto CDDBProgramVersion =
    Text(S, "CDDBProgramVersion", ProgramVersion.Version.data()).NotInstalled();
// Where submitted records are mailed: the service's address for test submissions.
inline constexpr auto CDDBSubmitAddress =
    Text(S, "CDDBSubmitAddress", "test-submit@gnudb.org").NotInstalled();
// The servers asked for the server list: the CDDBP one (which gives the port too) and the
// HTTP one (whose host, port and path make the address).
inline constexpr auto CDDBSitesServer =
    Text(S, "CDDBSitesServer", DefaultCDDBPEntry).NotInstalled();
inline constexpr auto CDDBSitesHTTPServer =
    Text(S, "CDDBSitesHTTPServer", DefaultHTTPSEntry).NotInstalled();
// The lyrics search's query base ("http://HOST/query/normal?") or a host name; empty means
// the built-in site.
inline constexpr auto LyricsQueryBase = Text(S, "LyricsQueryBase", "").NotInstalled();
// The character set of the delimited text export: 0 UTF-8, 1 Windows-1252 (what spreadsheets
// of the original platform read).
inline constexpr auto TextDelimitedEncoding =
    Integer(S, "TextDelimitedEncoding", 0, 0, 1).NotInstalled();
// Ripping: the AccurateRip database's address; the FLAC compression level; the file names
// (ARTIST, ALBUMARTIST, ALBUM, YEAR, GENRE, NN, TITLE are replaced) below the folder (empty:
// the music folder); reading every track twice; and the drives' read offsets in samples, as
// "MODEL=OFFSET" entries separated by ";" (MODEL as the drive reports vendor and model).
inline constexpr auto AccurateRipServer =
    Text(S, "AccurateRipServer", "http://www.accuraterip.com").NotInstalled();
inline constexpr auto RipCompression = Integer(S, "RipCompression", 5, 0, 8).NotInstalled();
inline constexpr auto RipFileTemplate =
    Text(S, "RipFileTemplate", "ARTIST/ALBUM/NN - TITLE.flac").NotInstalled();
inline constexpr auto RipFolder = Text(S, "RipFolder", "").NotInstalled();
inline constexpr auto RipTestAndCopy = Boolean(S, "RipTestAndCopy", false).NotInstalled();
inline constexpr auto DriveReadOffsets = Text(S, "DriveReadOffsets", "").NotInstalled();
// Sign-in at the mail server, which the submission port (587) asks for: the user name and its
// password (scrambled). The password is sent only inside TLS.
inline constexpr auto MailSMTPUsername = Text(S, "MailSMTPUsername", "").NotInstalled();
inline constexpr auto MailSMTPPassword = Text(S, "MailSMTPPassword", "").NotInstalled();
// The MusicBrainz web service and the Cover Art Archive (mirrors and tests point elsewhere).
inline constexpr auto MusicBrainzServer =
    Text(S, "MusicBrainzServer", "https://musicbrainz.org").NotInstalled();
inline constexpr auto CoverArtServer =
    Text(S, "CoverArtServer", "https://coverartarchive.org").NotInstalled();

static_assert(NumServers.Installed == int(ServerEntries.Installed.size()));

} // namespace Setting

// One entry of the table, whatever its type.
class TSettingRef {
public:
    constexpr TSettingRef(const TBoolSetting& s) : m_setting(&s) {}
    constexpr TSettingRef(const TIntegerSetting& s) : m_setting(&s) {}
    constexpr TSettingRef(const TRealSetting& s) : m_setting(&s) {}
    constexpr TSettingRef(const TTextSetting& s) : m_setting(&s) {}
    constexpr TSettingRef(const TTextListSetting& s) : m_setting(&s) {}

    TSettingType Type() const;
    const char* TypeName() const; // "boolean", "integer", "bit set", "real", "text"
    const char* Section() const;
    // The name, or for a numbered family its prefix followed by "<N>".
    std::string Name() const;
    // Whether name is this setting's (or one of its family), letter case ignored.
    bool Names(std::string_view name) const;
    // The stored text of the readers' default.
    std::string DefaultText() const;
    // The names and stored texts installation writes, in order; none when not installed.
    std::vector<std::pair<std::string, std::string>> InstalledValues() const;
    // "MIN..MAX" of integers and reals, the bits of a bit set, "" for the others.
    std::string RangeText() const;

private:
    std::variant<const TBoolSetting*, const TIntegerSetting*, const TRealSetting*,
                 const TTextSetting*, const TTextListSetting*>
        m_setting;
};

inline constexpr TSettingRef SettingsTable[] = {
    Setting::AlreadyInstalled,
    Setting::Version,
    Setting::PrevSet1,
    Setting::PrevSet2,
    Setting::DoOSCheck,
    Setting::TimeShow,
    Setting::StretchFactor,
    Setting::TunoraLook,
    Setting::TunoraLookFile,
    Setting::OnStartup,
    Setting::OnShutdown,
    Setting::OnDonePlaying,
    Setting::OnLoadingCD,
    Setting::OnEject,
    Setting::AppStartupState,
    Setting::DefaultPlayer,
    Setting::ShowOnTray,
    Setting::TimeOut,
    Setting::QuietMode,
    Setting::TestingTimeOut,
    Setting::GetServersListVia,
    Setting::ProxySettings,
    Setting::ProxyServerAddress,
    Setting::ProxyPort,
    Setting::ProxyUsername,
    Setting::ProxyUsernamePassword,
    Setting::MailAddress,
    Setting::MailSMTPServer,
    Setting::MixerNum,
    Setting::MixerLineNum,
    Setting::NumServers,
    Setting::DefaultServer,
    Setting::ServerEntries,
    Setting::SortLibraryBy,
    Setting::TextExport,
    Setting::TextCommaDelimitedExport,
    Setting::HTMLExport,
    Setting::HTMLCSS,
    Setting::HTMLBGColor,
    Setting::HTMLTextColor,
    Setting::HTMLTableBorder,
    Setting::DigitalPlayback,
    Setting::ReadRetries,
    Setting::ReadSpeed,
    Setting::WindowPosition,
    Setting::LibraryWindowGeometry,
    Setting::CDDBProgramName,
    Setting::CDDBProgramVersion,
    Setting::CDDBSubmitAddress,
    Setting::CDDBSitesServer,
    Setting::CDDBSitesHTTPServer,
    Setting::LyricsQueryBase,
    Setting::TextDelimitedEncoding,
    Setting::AccurateRipServer,
    Setting::RipCompression,
    Setting::RipFileTemplate,
    Setting::RipFolder,
    Setting::RipTestAndCopy,
    Setting::DriveReadOffsets,
    Setting::MailSMTPUsername,
    Setting::MailSMTPPassword,
    Setting::MusicBrainzServer,
    Setting::CoverArtServer,
};

// The declared setting of section and name (both ignoring letter case), nullptr for none.
const TSettingRef* FindSetting(std::string_view section, std::string_view name);

// Installed settings, the default CDDB service, the mail address parts and the desktop's
// audio-CD player association.
#pragma once

#include <string>

class TRegSettings;

inline constexpr const char* ProgramKey = "Software\\KYTSoft\\Tunora";
inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* ServersSection = "CDDB\\Servers";

// The values of the behaviour settings in section "Settings". They are stored in the settings
// file as numbers: the numbers are on disk and must not change.

// "OnStartup": what happens to the drive when the program starts.
namespace OnStartupAction {
constexpr int RetainState = 0; // keep playing when the drive plays
constexpr int Stop = 1;
constexpr int Play = 2;
constexpr int Default = Play;
} // namespace OnStartupAction

// "OnShutdown": what happens to the drive when the program ends.
namespace OnShutdownAction {
constexpr int RetainState = 0; // the disc keeps playing
constexpr int Stop = 1;
constexpr int Eject = 2;
constexpr int Default = Stop;
} // namespace OnShutdownAction

// "OnDonePlaying" bits: when the play list ends without repeat.
namespace OnDonePlayingBits {
constexpr int Eject = 1;
constexpr int ContinueOnNextDrive = 2;
constexpr int Default = 0;
} // namespace OnDonePlayingBits

// "OnLoadingCD" bits: when a disc is loaded.
namespace OnLoadingCDBits {
constexpr int Play = 1;
constexpr int AutoObtain = 2;  // obtain the disc's data automatically
constexpr int FromIniFile = 4; // from the CD player's INI file
constexpr int FromCDDB = 8;
constexpr int Default = Play | AutoObtain | FromIniFile | FromCDDB;
} // namespace OnLoadingCDBits

// "OnEject" bits: when the disc is removed.
namespace OnEjectBits {
constexpr int ExitProgram = 1;
constexpr int Default = 0;
} // namespace OnEjectBits

// "ShowOnTray" bits: the parts of the tray icon's hint.
namespace ShowOnTrayBits {
constexpr int DiscTitle = 1;
constexpr int TrackTitle = 2;
constexpr int Time = 4;
constexpr int Default = DiscTitle | TrackTitle | Time;
} // namespace ShowOnTrayBits

// "AppStartupState": how the main window starts.
namespace AppStartupStateValue {
constexpr int Normal = 0;
constexpr int Minimised = 1; // to the tray
constexpr int Default = Normal;
} // namespace AppStartupStateValue

// "TimeShow": the time display mode. First-run installation writes TrackElapsed; a missing
// value reads as Default.
namespace TimeShowMode {
constexpr int TrackElapsed = 0;
constexpr int TrackRemaining = 1;
constexpr int PlayListElapsed = 2;
constexpr int PlayListRemaining = 3;
constexpr int Default = TrackRemaining;
} // namespace TimeShowMode

// "StretchFactor": the window size factor; the options dialog offers 50 to 150 percent.
namespace StretchFactorRange {
constexpr double Min = 0.5;
constexpr double Max = 1.5;
constexpr double Default = 1.0;
} // namespace StretchFactorRange

// The default CDDB service.
inline constexpr const char* DefaultCDDBHost = "gnudb.gnudb.org";
inline constexpr const char* DefaultCDDBPEntry = "gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide";
inline constexpr const char* DefaultHTTPEntry =
    "gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide";
inline constexpr const char* DefaultMailDomain = "unknown.invalid";
// The program name and version the CDDB hello sends (section "Settings"); not installed, read
// with the defaults "Tunora" and the program's version.
inline constexpr const char* CDDBProgramNameValue = "CDDBProgramName";
inline constexpr const char* CDDBProgramVersionValue = "CDDBProgramVersion";
inline constexpr const char* DefaultCDDBProgramName = "Tunora";
// Where submitted records are mailed (section "Settings"): the service's address for test
// submissions. Not installed; read with this default so that a user can point it elsewhere.
inline constexpr const char* CDDBSubmitAddressValue = "CDDBSubmitAddress";
inline constexpr const char* DefaultCDDBSubmitAddress = "test-submit@gnudb.org";

// The query base of the lyrics search (section "Settings"): an address up to the query's
// parameters ("http://HOST/query/normal?"), or a host name alone. Not installed; read with
// this default so that a user can point it to another site.
inline constexpr const char* LyricsQueryBaseValue = "LyricsQueryBase";
inline constexpr const char* DefaultLyricsQueryBase = "http://www.lyrics.com/query/normal?";

// Writes every installed value, in order, under "Software\KYTSoft" of the given registry file
// (the user's when empty).
void InstallDefaults(const std::string& registryFile = {});

// Installs the defaults when "Software\KYTSoft\Tunora\CDDB" is missing; true when it did.
bool InstallDefaultsOnFirstRun(const std::string& registryFile = {});

std::string MailUserPart(TRegSettings& settings);
std::string MailDomainPart(TRegSettings& settings);

// Makes Tunora the desktop's player for audio CDs and CD track files, keeping the previous
// handlers in "PrevSet1" and "PrevSet2"; RestorePreviousPlayer puts them back.
void SetDefaultPlayer(TRegSettings& settings);
void RestorePreviousPlayer(TRegSettings& settings);

// The media types of the association and the desktop entry's file name.
inline constexpr const char* AudioCDMimeType = "x-content/audio-cdda";
inline constexpr const char* CDTrackMimeType = "application/x-cda";
inline constexpr const char* DesktopEntryName = "tunora.desktop";

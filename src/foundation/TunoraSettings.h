// Installed settings, the default CDDB service, the mail address parts and the desktop's
// audio-CD player association.
#pragma once

#include "foundation/SettingsTable.h"

#include <string>

class TRegSettings;

// The values of the behaviour settings in section "Settings" (declared in SettingsTable.h).
// They are stored in the settings file as numbers: the numbers are on disk and must not change.

// "OnStartup": what happens to the drive when the program starts.
namespace OnStartupAction {
constexpr int RetainState = 0; // keep playing when the drive plays
constexpr int Stop = 1;
constexpr int Play = 2;
} // namespace OnStartupAction

// "OnShutdown": what happens to the drive when the program ends.
namespace OnShutdownAction {
constexpr int RetainState = 0; // the disc keeps playing
constexpr int Stop = 1;
constexpr int Eject = 2;
} // namespace OnShutdownAction

// "OnDonePlaying" bits: when the play list ends without repeat.
namespace OnDonePlayingBits {
constexpr int Eject = 1;
constexpr int ContinueOnNextDrive = 2;
} // namespace OnDonePlayingBits

// "OnLoadingCD" bits: when a disc is loaded.
namespace OnLoadingCDBits {
constexpr int Play = 1;
constexpr int AutoObtain = 2;  // obtain the disc's data automatically
constexpr int FromIniFile = 4; // from the CD player's INI file
constexpr int FromCDDB = 8;
// Sources on by default, so that the bits turn them off: the titles the disc carries, and
// the MusicBrainz web service (asked before CDDB).
constexpr int NotFromCdText = 16;
constexpr int NotFromMusicBrainz = 32;
} // namespace OnLoadingCDBits

// "OnEject" bits: when the disc is removed.
namespace OnEjectBits {
constexpr int ExitProgram = 1;
} // namespace OnEjectBits

// "ShowOnTray" bits: the parts of the tray icon's hint.
namespace ShowOnTrayBits {
constexpr int DiscTitle = 1;
constexpr int TrackTitle = 2;
constexpr int Time = 4;
} // namespace ShowOnTrayBits

// "AppStartupState": how the main window starts.
namespace AppStartupStateValue {
constexpr int Normal = 0;
constexpr int Minimised = 1; // to the tray
} // namespace AppStartupStateValue

// "TimeShow": the time display mode. First-run installation writes TrackElapsed; a missing
// value reads as TrackRemaining.
namespace TimeShowMode {
constexpr int TrackElapsed = 0;
constexpr int TrackRemaining = 1;
constexpr int PlayListElapsed = 2;
constexpr int PlayListRemaining = 3;
} // namespace TimeShowMode

// The host part of the CDDB hello and of mail when "MailAddress" holds no at sign.
inline constexpr const char* DefaultMailDomain = "unknown.invalid";
// The lyrics search's query base when "LyricsQueryBase" names none or one that is unusable.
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

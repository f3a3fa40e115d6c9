// Installed settings, the default CDDB service, the mail address parts and the desktop's
// audio-CD player association.
#pragma once

#include <string>

class TRegSettings;

inline constexpr const char* ProgramKey = "Software\\KYTSoft\\Tunora";
inline constexpr const char* SettingsSection = "Settings";
inline constexpr const char* ServersSection = "CDDB\\Servers";

// The default CDDB service.
inline constexpr const char* DefaultCDDBHost = "gnudb.gnudb.org";
inline constexpr const char* DefaultCDDBPEntry = "gnudb.gnudb.org cddbp 8880 -  GnuDB, worldwide";
inline constexpr const char* DefaultHTTPEntry =
    "gnudb.gnudb.org http 80 /~cddb/cddb.cgi  GnuDB, worldwide";
inline constexpr const char* DefaultMailDomain = "unknown.invalid";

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

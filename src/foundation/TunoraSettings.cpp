#include "foundation/TunoraSettings.h"

#include "foundation/RegSettings.h"
#include "foundation/Version.h"
#include "platform/Shell.h"

#include <utility>
#include <vector>

void InstallDefaults(const std::string& registryFile) {
    TRegSettings settings("Software\\KYTSoft", registryFile);
    const std::string program = "Tunora";
    const std::string s = program + "\\" + SettingsSection;
    const std::string servers = program + "\\" + ServersSection;
    // (section, name, value) in the order of installation.
    const std::vector<std::tuple<std::string, std::string, std::string>> values = {
        {program, "Already Installed", "1"},
        {program, "Version", std::string(ProgramVersion.Version)},
        {s, "PrevSet1", ""},
        {s, "PrevSet2", ""},
        {s, "Do OS check", "1"},
        {s, "TimeShow", "0"},
        {s, "StretchFactor", "1"},
        {s, "TunoraLook", "0"},
        {s, "TunoraLookFile", ""},
        {s, "OnStartup", "2"},
        {s, "OnShutdown", "1"},
        {s, "OnDonePlaying", "0"},
        {s, "OnLoadingCD", "15"},
        {s, "OnEject", "0"},
        {s, "AppStartupState", "0"},
        {s, "DefaultPlayer", "0"},
        {s, "ShowOnTray", "7"},
        {s, "TimeOut", "30"},
        {s, "QuietMode", "0"},
        {s, "TestingTimeOut", "30"},
        {s, "GetServersListVia", "0"},
        {s, "ProxySettings", "0"},
        {s, "ProxyServerAddress", ""},
        {s, "ProxyPort", "0"},
        {s, "ProxyUsername", ""},
        {s, "ProxyUsernamePassword", ""},
        {s, "MailAddress", ""},
        {s, "MailSMTPServer", ""},
        {s, "MixerNum", "0"},
        {s, "MixerLineNum", "0"},
        {servers, "NumServers", "2"},
        {servers, "DefaultServer", "1"},
        {servers, "Server0", DefaultCDDBPEntry},
        {servers, "Server1", DefaultHTTPEntry},
        {s, "SortLibraryBy", "0"},
        {s, "TextExport", "20243"},
        {s, "TextCommaDelimitedExport", "0"},
        {s, "HTMLExport", "0"},
        {s, "HTMLCSS", ""},
        {s, "HTMLBGColor", "0"},
        {s, "HTMLTextColor", "65280"},
        {s, "HTMLTableBorder", "2"},
    };
    // One locked write for the whole set, so that a second process never sees half of it.
    settings.Registry().Update([&](TRegistryTree& tree) {
        for (const auto& [section, name, value] : values)
            tree.Write(settings.KeyPath(section), name, value);
    });
}

bool InstallDefaultsOnFirstRun(const std::string& registryFile) {
    TRegistry registry(registryFile);
    // A settings file that cannot be read is not a first run: it must not be written over.
    if (registry.KeyExists(std::string(ProgramKey) + "\\CDDB") || !registry.LastError().empty())
        return false;
    InstallDefaults(registryFile);
    return true;
}

std::string MailUserPart(TRegSettings& settings) {
    const std::string address = settings.ReadString(SettingsSection, "MailAddress", "");
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string("User") : address.substr(0, at);
}

std::string MailDomainPart(TRegSettings& settings) {
    const std::string address = settings.ReadString(SettingsSection, "MailAddress", "");
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string(DefaultMailDomain) : address.substr(at + 1);
}

void SetDefaultPlayer(TRegSettings& settings) {
    const std::string previousDisc = SetDefaultHandler(AudioCDMimeType, DesktopEntryName);
    const std::string previousTrack = SetDefaultHandler(CDTrackMimeType, DesktopEntryName);
    WriteDesktopEntry(DesktopEntryName, {AudioCDMimeType, CDTrackMimeType});
    // Running twice must not record ourselves as the handler to go back to.
    settings.WriteString(SettingsSection, "PrevSet1",
                         previousDisc == DesktopEntryName
                             ? settings.ReadString(SettingsSection, "PrevSet1", "")
                             : previousDisc);
    settings.WriteString(SettingsSection, "PrevSet2",
                         previousTrack == DesktopEntryName
                             ? settings.ReadString(SettingsSection, "PrevSet2", "")
                             : previousTrack);
}

void RestorePreviousPlayer(TRegSettings& settings) {
    const std::string previousDisc = settings.ReadString(SettingsSection, "PrevSet1", "");
    const std::string previousTrack = settings.ReadString(SettingsSection, "PrevSet2", "");
    // With no previous handler the association is removed, so that the desktop falls back
    // to its own choice instead of keeping Tunora.
    RestoreDefaultHandler(AudioCDMimeType, DesktopEntryName, previousDisc);
    RestoreDefaultHandler(CDTrackMimeType, DesktopEntryName, previousTrack);
}

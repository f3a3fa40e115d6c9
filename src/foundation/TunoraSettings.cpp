#include "foundation/TunoraSettings.h"

#include "foundation/RegSettings.h"
#include "platform/Shell.h"

void InstallDefaults(const std::string& registryFile) {
    TRegSettings settings("Software\\KYTSoft", registryFile);
    // One locked write for the whole set, so that a second process never sees half of it.
    settings.Registry().Update([&](TRegistryTree& tree) {
        for (const TSettingRef& setting : SettingsTable) {
            const std::string key = settings.KeyPath(std::string("Tunora\\") + setting.Section());
            for (const auto& [name, text] : setting.InstalledValues())
                tree.Write(key, name, text);
        }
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
    const std::string address = settings.Read(Setting::MailAddress);
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string("User") : address.substr(0, at);
}

std::string MailDomainPart(TRegSettings& settings) {
    const std::string address = settings.Read(Setting::MailAddress);
    const std::size_t at = address.find('@');
    return at == std::string::npos ? std::string(DefaultMailDomain) : address.substr(at + 1);
}

void SetDefaultPlayer(TRegSettings& settings) {
    const std::string previousDisc = SetDefaultHandler(AudioCDMimeType, DesktopEntryName);
    const std::string previousTrack = SetDefaultHandler(CDTrackMimeType, DesktopEntryName);
    WriteDesktopEntry(DesktopEntryName, {AudioCDMimeType, CDTrackMimeType});
    // Running twice must not record ourselves as the handler to go back to.
    settings.Write(Setting::PrevSet1, previousDisc == DesktopEntryName
                                          ? settings.Read(Setting::PrevSet1)
                                          : previousDisc);
    settings.Write(Setting::PrevSet2, previousTrack == DesktopEntryName
                                          ? settings.Read(Setting::PrevSet2)
                                          : previousTrack);
}

void RestorePreviousPlayer(TRegSettings& settings) {
    const std::string previousDisc = settings.Read(Setting::PrevSet1);
    const std::string previousTrack = settings.Read(Setting::PrevSet2);
    // With no previous handler the association is removed, so that the desktop falls back
    // to its own choice instead of keeping Tunora.
    RestoreDefaultHandler(AudioCDMimeType, DesktopEntryName, previousDisc);
    RestoreDefaultHandler(CDTrackMimeType, DesktopEntryName, previousTrack);
}

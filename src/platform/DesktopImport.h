// Reads the user's mail and proxy settings from other programs: the sender address and the
// outgoing mail server of the default Thunderbird profile, and the HTTP proxy of the desktop
// (GNOME through gsettings, KDE's kioslaverc, then the http_proxy environment variable).
// Nothing is written; a source that is missing or unreadable is skipped silently. Texts are
// returned as the sources hold them (UTF-8).
#pragma once

#include <optional>
#include <string>
#include <vector>

// Where the readers look; every path can be pointed elsewhere (tests use fixture files).
struct TDesktopImportSources {
    std::string ThunderbirdDir;   // the folder holding profiles.ini
    std::string KdeProxyFile;     // kioslaverc
    std::string GSettingsProgram; // the gsettings command; empty: GNOME is not asked
    int GSettingsTimeoutMs = 3000;
};

// $HOME/.thunderbird, $XDG_CONFIG_HOME/kioslaverc and "gsettings" from the PATH.
TDesktopImportSources DefaultDesktopImportSources();

struct TImportedMail {
    std::string Address;    // empty when not found or refused
    std::string SmtpServer; // host name; empty when not found or refused
    // Why a value found was refused (it held control characters), lines for the user.
    std::string Note;
};

struct TImportedProxy {
    // Empty when the source's value was refused: it held a control character (CR, LF, NUL),
    // which would break the request lines it goes into. Note then says so.
    std::string Address;
    std::optional<int> Port; // missing when the source names none
    // What the user should be told: the address was refused, or the port was missing or not
    // a port number and 8080 stands in for it.
    std::string Note;
};

// The profile folder that profiles.ini names as the default ("" when none).
std::string ThunderbirdDefaultProfile(const std::string& thunderbirdDir);
// The default account's first identity: its mail address and its outgoing server's host.
TImportedMail ReadThunderbirdMail(const std::string& thunderbirdDir);

// The proxy of a text such as "host:port", "http://user:pw@host:port/" or "http://host port";
// without a port, or with one that is not a port number, the port is 8080 and Note says so.
std::optional<TImportedProxy> ParseProxyText(const std::string& text);

// GNOME: only when org.gnome.system.proxy's mode is "manual" and the HTTP host is set.
std::optional<TImportedProxy> ReadGnomeProxy(const std::string& gsettingsProgram, int timeoutMs);
// KDE: the manual proxy of "Proxy Settings", or the environment variable it names.
std::optional<TImportedProxy> ReadKdeProxy(const std::string& kioslaverc);
// http_proxy, then HTTP_PROXY.
std::optional<TImportedProxy> ReadEnvironmentProxy();

struct TImportedSettings {
    TImportedMail Mail;
    std::optional<TImportedProxy> Proxy; // an accepted one (its Address is not empty)
    // What the user should be told about the values read (refused values, a port replaced),
    // each line naming its source.
    std::vector<std::string> Notes;
};

// The mail settings, then the first proxy found in the order GNOME, KDE, environment.
TImportedSettings ImportDesktopSettings(const TDesktopImportSources& sources);

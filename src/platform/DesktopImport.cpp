#include "platform/DesktopImport.h"

#include "platform/Paths.h"
#include "platform/PosixFile.h"
#include "platform/Text.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

// Other programs' files are read whole; one larger than this is not a settings file.
constexpr off_t MaxSourceFileSize = 16 * 1024 * 1024;

bool ReadSourceFile(const std::string& path, std::string& contents) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > MaxSourceFileSize)
        return false;
    return ReadWholeFile(path, contents);
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string FirstListItem(const std::string& list) {
    for (const auto& item : SplitText(list, ','))
        if (const std::string trimmed = Trim(item); !trimmed.empty())
            return trimmed;
    return {};
}

// An INI file as groups of key = value pairs, in file order. KDE's key flags ("key[$e]")
// are dropped from the names.
using TIniGroups = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

TIniGroups ParseIni(const std::string& text) {
    TIniGroups groups;
    for (const auto& raw : SplitText(text, '\n')) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            groups.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || groups.empty())
            continue;
        std::string key = Trim(line.substr(0, equals));
        if (const std::size_t flags = key.find('['); flags != std::string::npos)
            key.erase(flags);
        groups.back().second[key] = Trim(line.substr(equals + 1));
    }
    return groups;
}

std::string Lookup(const std::map<std::string, std::string>& group, const std::string& key) {
    const auto found = group.find(key);
    return found == group.end() ? std::string() : found->second;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A quoted literal at text[at] (JavaScript in prefs.js, GVariant text from gsettings), with
// its escapes decoded; at moves past the closing quote. False when it is not closed.
bool ReadQuoted(const std::string& text, std::size_t& at, std::string& value) {
    const char quote = text[at++];
    value.clear();
    while (at < text.size()) {
        const char c = text[at++];
        if (c == quote)
            return true;
        if (c != '\\' || at >= text.size()) {
            value += c;
            continue;
        }
        const char escaped = text[at++];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            if (at + 4 <= text.size()) {
                unsigned code = 0;
                bool hex = true;
                for (int i = 0; i < 4 && hex; ++i) {
                    const char h = text[at + std::size_t(i)];
                    code <<= 4;
                    if (h >= '0' && h <= '9')
                        code |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f')
                        code |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F')
                        code |= unsigned(h - 'A' + 10);
                    else
                        hex = false;
                }
                if (hex) {
                    AppendUtf8(value, code);
                    at += 4;
                    break;
                }
            }
            value += 'u';
            break;
        default:
            value += escaped;
        }
    }
    return false;
}

// The user_pref("name", value) lines of prefs.js; string values decoded, others as written.
std::map<std::string, std::string> ParsePrefs(const std::string& text) {
    std::map<std::string, std::string> prefs;
    const std::string call = "user_pref(";
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at)) {
        at += call.size();
        auto skipBlanks = [&] {
            while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ')
                ++at;
        };
        skipBlanks();
        std::string name, value;
        if (at >= text.size() || text[at] != '"' || !ReadQuoted(text, at, name))
            continue;
        skipBlanks();
        if (at >= text.size() || text[at] != ',')
            continue;
        ++at;
        skipBlanks();
        if (at < text.size() && text[at] == '"') {
            if (!ReadQuoted(text, at, value))
                continue;
        } else {
            const std::size_t end = text.find(')', at);
            if (end == std::string::npos)
                continue;
            value = Trim(text.substr(at, end - at));
            at = end;
        }
        prefs[name] = value;
    }
    return prefs;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One value of gsettings, its quotes and type annotation removed; nullopt when the command
// is missing, fails (no such schema) or does not answer in time.
std::optional<std::string> GSettingsGet(const std::string& program, int timeoutMs,
                                        const std::string& schema, const std::string& key) {
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments({"get", QString::fromStdString(schema), QString::fromStdString(key)});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    std::string text = Trim(process.readAllStandardOutput().left(4096).toStdString());
    if (!text.empty() && (text[0] == '\'' || text[0] == '"')) {
        std::size_t at = 0;
        std::string value;
        return ReadQuoted(text, at, value) ? std::optional<std::string>(value) : std::nullopt;
    }
    // Numbers may carry their type ("uint32 8080").
    if (const std::size_t blank = text.rfind(' '); blank != std::string::npos)
        text = text.substr(blank + 1);
    return text;
}

std::optional<int> PortNumber(const std::string& text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

TDesktopImportSources DefaultDesktopImportSources() {
    const char* home = std::getenv("HOME");
    TDesktopImportSources sources;
    sources.ThunderbirdDir = std::string(home && *home ? home : "/tmp") + "/.thunderbird";
    sources.KdeProxyFile = XdgConfigHome() + "/kioslaverc";
    sources.GSettingsProgram = "gsettings";
    return sources;
}

std::string ThunderbirdDefaultProfile(const std::string& thunderbirdDir) {
    std::string text;
    if (!ReadSourceFile(JoinPath(thunderbirdDir, "profiles.ini"), text))
        return {};
    const TIniGroups groups = ParseIni(text);
    std::vector<const std::map<std::string, std::string>*> profiles;
    for (const auto& [name, values] : groups)
        if (name.rfind("Profile", 0) == 0 && !Lookup(values, "Path").empty())
            profiles.push_back(&values);
    auto resolve = [&](const std::map<std::string, std::string>& profile) {
        const std::string path = Lookup(profile, "Path");
        return Lookup(profile, "IsRelative") == "0" ? path : JoinPath(thunderbirdDir, path);
    };
    // Newer releases name the profile in use per installation ("Install..." groups); older
    // ones mark it with Default=1; a single profile is the default anyway.
    for (const auto& [name, values] : groups) {
        const std::string path = Lookup(values, "Default");
        if (name.rfind("Install", 0) != 0 || path.empty())
            continue;
        for (const auto* profile : profiles)
            if (Lookup(*profile, "Path") == path)
                return resolve(*profile);
        return JoinPath(thunderbirdDir, path);
    }
    for (const auto* profile : profiles)
        if (Lookup(*profile, "Default") == "1")
            return resolve(*profile);
    return profiles.size() == 1 ? resolve(*profiles[0]) : std::string();
}

TImportedMail ReadThunderbirdMail(const std::string& thunderbirdDir) {
    TImportedMail mail;
    const std::string profile = ThunderbirdDefaultProfile(thunderbirdDir);
    std::string text;
    if (profile.empty() || !ReadSourceFile(JoinPath(profile, "prefs.js"), text))
        return mail;
    const auto prefs = ParsePrefs(text);
    auto pref = [&](const std::string& name) {
        const auto found = prefs.find(name);
        return found == prefs.end() ? std::string() : found->second;
    };
    std::string account = pref("mail.accountmanager.defaultaccount");
    if (account.empty())
        account = FirstListItem(pref("mail.accountmanager.accounts"));
    const std::string identity =
        account.empty() ? std::string()
                        : FirstListItem(pref("mail.account." + account + ".identities"));
    if (identity.empty())
        return mail;
    mail.Address = Trim(pref("mail.identity." + identity + ".useremail"));
    std::string server = pref("mail.identity." + identity + ".smtpServer");
    if (server.empty())
        server = pref("mail.smtp.defaultserver");
    if (server.empty())
        server = FirstListItem(pref("mail.smtpservers"));
    if (!server.empty())
        mail.SmtpServer = Trim(pref("mail.smtpserver." + server + ".hostname"));
    return mail;
}

std::optional<TImportedProxy> ParseProxyText(const std::string& text) {
    std::string rest = Trim(text);
    if (const std::size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    // KDE writes "host port"; anything after the authority (a path) is not part of it.
    std::string portText;
    bool portGiven = false;
    if (const std::size_t blank = rest.find(' '); blank != std::string::npos) {
        portText = Trim(rest.substr(blank + 1));
        portGiven = true;
        rest.erase(blank);
    }
    rest = rest.substr(0, rest.find('/'));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    TImportedProxy proxy;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        proxy.Address = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':' && !portGiven) {
            portText = rest.substr(close + 2);
            portGiven = true;
        }
    } else {
        const std::size_t colon = rest.find(':');
        proxy.Address = rest.substr(0, colon);
        if (colon != std::string::npos && !portGiven) {
            portText = rest.substr(colon + 1);
            portGiven = true;
        }
    }
    if (proxy.Address.empty())
        return std::nullopt;
    // As a port that is not a number: the usual proxy port.
    proxy.Port = PortNumber(portText).value_or(8080);
    return proxy;
}

std::optional<TImportedProxy> ReadGnomeProxy(const std::string& gsettingsProgram, int timeoutMs) {
    if (gsettingsProgram.empty())
        return std::nullopt;
    const auto mode = GSettingsGet(gsettingsProgram, timeoutMs, "org.gnome.system.proxy", "mode");
    if (!mode || *mode != "manual")
        return std::nullopt;
    const auto host =
        GSettingsGet(gsettingsProgram, timeoutMs, "org.gnome.system.proxy.http", "host");
    if (!host || Trim(*host).empty())
        return std::nullopt;
    TImportedProxy proxy;
    proxy.Address = Trim(*host);
    if (const auto port =
            GSettingsGet(gsettingsProgram, timeoutMs, "org.gnome.system.proxy.http", "port"))
        proxy.Port = PortNumber(*port); // 0 means none
    return proxy;
}

std::optional<TImportedProxy> ReadKdeProxy(const std::string& kioslaverc) {
    std::string text;
    if (!ReadSourceFile(kioslaverc, text))
        return std::nullopt;
    for (const auto& [name, values] : ParseIni(text)) {
        if (name != "Proxy Settings")
            continue;
        const std::string type = Lookup(values, "ProxyType");
        const std::string http = Lookup(values, "httpProxy");
        if (type == "1")
            return ParseProxyText(http);
        if (type == "4" && !http.empty()) { // the name of an environment variable
            const char* value = std::getenv(http.c_str());
            return value ? ParseProxyText(value) : std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TImportedProxy> ReadEnvironmentProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"})
        if (const char* value = std::getenv(name); value && *value)
            return ParseProxyText(value);
    return std::nullopt;
}

TImportedSettings ImportDesktopSettings(const TDesktopImportSources& sources) {
    TImportedSettings imported;
    imported.Mail = ReadThunderbirdMail(sources.ThunderbirdDir);
    imported.Proxy = ReadGnomeProxy(sources.GSettingsProgram, sources.GSettingsTimeoutMs);
    if (!imported.Proxy)
        imported.Proxy = ReadKdeProxy(sources.KdeProxyFile);
    if (!imported.Proxy)
        imported.Proxy = ReadEnvironmentProxy();
    return imported;
}

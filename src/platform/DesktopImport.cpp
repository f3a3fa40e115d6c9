// Reading mail and proxy settings from other programs (see DesktopImport.h).
//
// Sections:
//   reading the sources  bounded reads of other programs' files; INI groups; control characters;
//                        the quoted literals of prefs.js and gsettings; asking gsettings
//   values               a value refused for its control characters; port numbers
//   mail                 where the sources are; Thunderbird's default profile, its sender and
//                        outgoing server
//   proxy                the proxy of GNOME, KDE or the environment, and the import of everything
#include "platform/DesktopImport.h"

#include "platform/Paths.h"
#include "platform/PosixFile.h"
#include "platform/Text.h"

#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- reading the sources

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
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Whether text holds a control character (CR, LF, NUL, ...): such a value would break the
// request line or mail command it goes into.
bool HasControl(const std::string& text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// count hexadecimal digits at text[at], or -1 when they are not all there.
long HexValue(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size())
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigit(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// A quoted literal at text[at] (JavaScript in prefs.js, GVariant text from gsettings), with
// the escapes of JavaScript strings decoded; at moves past the closing quote. False when the
// literal is not closed on its line (a string cannot hold a raw line break) or an escape is
// malformed; at is then left at the point where it stopped.
bool ReadQuoted(const std::string& text, std::size_t& at, std::string& value) {
    const char quote = text[at++];
    value.clear();
    while (at < text.size()) {
        const char c = text[at++];
        if (c == quote)
            return true;
        if (c == '\n' || c == '\r') {
            --at;
            return false;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= text.size())
            return false;
        const char escaped = text[at++];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'v':
            value += '\v';
            break;
        case '0':
            value += '\0';
            break;
        case 'x': {
            const long code = HexValue(text, at, 2);
            if (code < 0)
                return false;
            AppendUtf8(value, unsigned(code));
            at += 2;
            break;
        }
        case 'u': {
            long code = -1;
            if (at < text.size() && text[at] == '{') {
                const std::size_t close = text.find('}', at);
                if (close != std::string::npos && close - at - 1 >= 1 && close - at - 1 <= 6) {
                    code = HexValue(text, at + 1, close - at - 1);
                    at = close + 1;
                }
            } else {
                code = HexValue(text, at, 4);
                at += 4;
            }
            if (code < 0 || code > 0x10FFFF)
                return false;
            // A pair of UTF-16 surrogates is one character.
            if (code >= 0xD800 && code <= 0xDBFF && text.compare(at, 2, "\\u") == 0) {
                const long low = HexValue(text, at + 2, 4);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
            }
            AppendUtf8(value, unsigned(code));
            break;
        }
        case '\r':
            // A line continuation: the backslash and the line break stand for nothing.
            if (at < text.size() && text[at] == '\n')
                ++at;
            break;
        case '\n':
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

// ---- values

// The value of a source that holds control characters: not imported, and the user is told.
TImportedProxy RefusedProxy() {
    TImportedProxy refused;
    refused.Note = "the proxy address holds a control character (a line break or NUL): it was "
                   "not imported";
    return refused;
}

// A port text as a message shows it: control characters as "?", at most 20 characters.
std::string PrintablePort(const std::string& text) {
    std::string shown = text.substr(0, 20);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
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

// ---- mail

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
    if (HasControl(mail.Address)) {
        mail.Address.clear();
        mail.Note = "Thunderbird's mail address holds a control character (a line break or "
                    "NUL): it was not imported";
    }
    std::string server = pref("mail.identity." + identity + ".smtpServer");
    if (server.empty())
        server = pref("mail.smtp.defaultserver");
    if (server.empty())
        server = FirstListItem(pref("mail.smtpservers"));
    if (!server.empty())
        mail.SmtpServer = Trim(pref("mail.smtpserver." + server + ".hostname"));
    if (HasControl(mail.SmtpServer) || mail.SmtpServer.find(' ') != std::string::npos) {
        mail.SmtpServer.clear();
        const std::string note = "Thunderbird's mail server name holds a blank or a control "
                                 "character: it was not imported";
        mail.Note += (mail.Note.empty() ? "" : "\n") + note;
    }
    return mail;
}

// ---- proxy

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
    if (HasControl(text))
        return RefusedProxy();
    // Without a port, or with one that is not a port number: the usual proxy port, and the
    // user is told.
    proxy.Port = PortNumber(portText);
    if (!proxy.Port) {
        proxy.Note = portGiven ? "the proxy port \"" + PrintablePort(portText) +
                                     "\" is not a port number: 8080 is used instead"
                               : "no proxy port is given: 8080 is used";
        proxy.Port = 8080;
    }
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
    if (HasControl(*host))
        return RefusedProxy();
    TImportedProxy proxy;
    proxy.Address = Trim(*host);
    if (const auto port =
            GSettingsGet(gsettingsProgram, timeoutMs, "org.gnome.system.proxy.http", "port")) {
        proxy.Port = PortNumber(*port); // 0 means none
        if (!proxy.Port && Trim(*port) != "0")
            proxy.Note = "the proxy port \"" + PrintablePort(Trim(*port)) +
                         "\" is not a port number: it was not imported";
    }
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
    for (const auto& line : SplitText(imported.Mail.Note, '\n'))
        if (!line.empty())
            imported.Notes.push_back(line);
    // The first source that gives an acceptable proxy counts; a refused one is reported and
    // the next source asked.
    const std::pair<const char*, std::function<std::optional<TImportedProxy>()>> readers[] = {
        {"GNOME's proxy settings",
         [&] { return ReadGnomeProxy(sources.GSettingsProgram, sources.GSettingsTimeoutMs); }},
        {"KDE's proxy settings", [&] { return ReadKdeProxy(sources.KdeProxyFile); }},
        {"the http_proxy variable", [] { return ReadEnvironmentProxy(); }},
    };
    for (const auto& [source, read] : readers) {
        auto proxy = read();
        if (!proxy)
            continue;
        if (!proxy->Note.empty())
            imported.Notes.push_back(std::string(source) + ": " + proxy->Note);
        if (proxy->Address.empty())
            continue;
        imported.Proxy = std::move(proxy);
        break;
    }
    return imported;
}

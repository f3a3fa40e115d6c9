/*
 * Handles the program's start and its failures. Command-line helpers accept switches in both slash
 * and dash spellings, detect a handed-over disc, make path arguments absolute and list options
 * they do not recognise. IsWindowsVersionSupported reads the DoOSCheck setting and rewrites it
 * when it cannot be parsed. ExceptionBoxText and AppendErrorReport turn an exception into a
 * message text and into a report appended to a file; the report includes disk space, version, mail
 * identity and the player's flags from PlayerFlagsProvider.
 */
#include "foundation/Startup.h"

#include "foundation/KYTLoggerUnit.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "foundation/Version.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/statvfs.h>

bool FindStartupSwitch(std::string_view slashForm, int* index) {
    // The dash form is the slash form with "--" in place of its "/": "/play" is also sought as
    // "--play", and "/multipleinstance" takes the hyphenated spelling.
    std::string dashForm = "--" + std::string(slashForm.substr(1));
    if (SameText(slashForm, "/multipleinstance"))
        dashForm = "--multiple-instance";
    int slashIndex = -1, dashIndex = -1;
    FindSwitch(slashForm, &slashIndex);
    FindSwitch(dashForm, &dashIndex);
    // When both forms appear, the larger of the two reported positions is used.
    const int found = std::max(slashIndex, dashIndex);
    // index may be null when only presence matters.
    if (index)
        *index = found;
    return found >= 0;
}

bool DiscHandedOver(const std::vector<std::string>& args) {
    // Every argument is checked, the program name included; a "cdda:" prefix in any letter case
    // counts.
    for (const auto& arg : args)
        if (arg.size() >= 5 && SameText(std::string_view(arg).substr(0, 5), "cdda:"))
            return true;
    return false;
}

bool DiscHandedOver() {
    return DiscHandedOver(CommandLineArguments());
}

std::vector<std::string> HandedOverArguments(const std::vector<std::string>& args,
                                             const std::string& workingFolder) {
    // Relative paths are joined to workingFolder and normalized: folder "/home/u" with "../x.cue"
    // gives "/home/x.cue". Empty and absolute paths come back unchanged.
    const auto absolute = [&](const std::string& path) {
        if (path.empty() || path[0] == '/')
            return path;
        return (std::filesystem::path(workingFolder) / path).lexically_normal().string();
    };
    std::vector<std::string> handed;
    // Starts at 1 to skip the program name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A trailing "--cd" with no value falls through to the last branch and is passed on
        // unchanged.
        if (arg == "--cd" && i + 1 < args.size()) {
            handed.insert(handed.end(), {"--cd", absolute(args[++i])});
        } else if (arg.rfind("--cd=", 0) == 0) {
            handed.insert(handed.end(), {"--cd", absolute(arg.substr(5))});
        } else if (!arg.empty() && arg[0] != '-' && arg[0] != '/' &&
                   arg.find(':') == std::string::npos) {
            // The error_code overload keeps exists from throwing on an unreadable path.
            std::error_code error;
            handed.push_back(std::filesystem::exists(absolute(arg), error) ? absolute(arg) : arg);
        } else {
            handed.push_back(arg);
        }
    }
    return handed;
}

std::vector<std::string> UnknownOptions(const std::vector<std::string>& args) {
    static const char* const known[] = {"/play",
                                        "--play",
                                        "/log",
                                        "--log",
                                        "/novolume",
                                        "--novolume",
                                        "/multipleinstance",
                                        "--multiple-instance",
                                        "--help",
                                        "--version"};
    auto isKnown = [](const std::string& arg) {
        for (const char* name : known)
            if (SameText(arg, name))
                return true;
        return arg.rfind("--cd=", 0) == 0;
    };
    std::vector<std::string> unknown;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only an exact "--cd" consumes the next argument as its value.
        if (arg == "--cd") {
            ++i; // its disc image
            continue;
        }
        if (isKnown(arg)) {
            // "/play" may be followed by a track file, which may be an absolute path.
            if ((SameText(arg, "/play") || SameText(arg, "--play")) && i + 1 < args.size() &&
                !isKnown(args[i + 1]) && args[i + 1].rfind("-", 0) != 0)
                ++i;
            continue;
        }
        // "-x", "--x" and a slash switch such as "/plya" (one slash, no such file).
        const bool dashed = arg.size() > 1 && arg[0] == '-';
        // A slash word counts only if it has no other slash and names no existing file, so "/plya"
        // is reported but "/tmp/a.cue" is not.
        const bool slashed = arg.size() > 1 && arg[0] == '/' &&
                             arg.find('/', 1) == std::string::npos && !std::filesystem::exists(arg);
        if (dashed || slashed)
            unknown.push_back(arg);
    }
    return unknown;
}

bool IsWindowsVersionSupported(TRegSettings& settings, int majorVersion) {
    int doCheck = 1;
    const auto& key = Setting::DoOSCheck;
    const std::string text = settings.ReadString(key.Section, key.Name, "");
    // A missing or non-integer DoOSCheck is rewritten with its default (true) and used as such. A
    // value of 0 turns the check off; any other value passes only major versions 4 and up.
    if (!TRegSettings::ParseInteger(text, doCheck)) {
        settings.Write(key, key.Default);
        doCheck = key.Default;
    }
    if (doCheck == 0)
        return true;
    return majorVersion >= 4;
}

std::string ExceptionBoxText(const std::exception& e, const void* address) {
    // The message uses "\r" as its line break.
    return "Exception of type " + ExceptionClassName(e) + " occured at " + AddressText(address) +
           ", and brought the following message : \r" + e.what() +
           " .\rThis should rarely happen and means a bug, please contact the author.";
}

std::string ErrorReportFileName() {
    return ProgramBaseName() + ".ERR";
}

void AppendErrorReport(const std::exception& e, const void* address,
                       const std::string& activeForm) {
    // The lines are gathered in memory first, and the file is opened only once they are complete.
    try {
        TStringList lines;
        lines.push_back("Date : " + NowText());
        lines.push_back("Exception : " + ExceptionClassName(e) + " at : " + AddressText(address));
        lines.push_back(std::string("Message : ") + e.what());
        if (!activeForm.empty())
            lines.push_back("Active form while exception : " + activeForm);
        // The report shows -1 when statvfs fails; otherwise it shows f_bavail blocks times
        // f_frsize, so 1000 blocks of 4096 bytes give 4096000.
        long long freeBytes = -1;
        struct statvfs fs {};
        if (::statvfs(ProgramDirectory().c_str(), &fs) == 0)
            freeBytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
        lines.push_back("Free disk space in bytes : " + std::to_string(freeBytes));
        lines.push_back(ProgramVersion.Line());
        TRegSettings settings(ProgramKey);
        lines.push_back("Name : " + MailUserPart(settings));
        lines.push_back("Domain : " + MailDomainPart(settings));
        // With no provider installed, the default flags are reported: stopped, not playing, not
        // paused, album at null.
        const TPlayerFlags flags = PlayerFlagsProvider ? PlayerFlagsProvider() : TPlayerFlags{};
        lines.push_back(std::string("Is Playing : ") + (flags.IsPlaying ? "TRUE" : "FALSE"));
        lines.push_back(std::string("Is Stopped : ") + (flags.IsStopped ? "TRUE" : "FALSE"));
        lines.push_back(std::string("Is Paused : ") + (flags.IsPaused ? "TRUE" : "FALSE"));
        lines.push_back("CurrentAlbum at " + AddressText(flags.CurrentAlbum));
        lines.push_back("");
        // Append mode keeps earlier reports, and binary mode writes the CR LF endings exactly as
        // given.
        std::FILE* file = std::fopen(ErrorReportFileName().c_str(), "ab");
        // If the file cannot be opened, the report is dropped without notice.
        if (!file)
            return;
        for (const auto& line : lines) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fwrite("\r\n", 1, 2, file);
        }
        std::fclose(file);
    } catch (...) {
        // The report is best effort: the program goes on whatever happens here.
    }
}

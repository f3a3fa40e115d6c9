// Start-up pieces of the player that need no window: switches, the OS check rule, the
// single-instance decision and the error report.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

class TRegSettings;

// The four start-up switches in their original form ("/log") also answer to their Linux form
// ("--log", "--multiple-instance"). Index is the last argument that matched either form.
bool FindStartupSwitch(std::string_view slashForm, int* index = nullptr);

// The desktop handed over a disc to play (a "cdda:" address, as the handler of audio CDs
// receives it): it plays at once, as with "/play". Without args, the program's own command line.
bool DiscHandedOver(const std::vector<std::string>& args);
bool DiscHandedOver();

// What a second start hands to the running player: its arguments after the program's name,
// with the disc images ("--cd FILE", "--cd=FILE" become "--cd" and the path) and the files it
// names given as absolute paths, since the running player works in another folder.
std::vector<std::string> HandedOverArguments(const std::vector<std::string>& args,
                                             const std::string& workingFolder);

// The arguments of a player command line (args[0] is the program) that look like options but
// are none of the player's: they are reported and otherwise ignored. File names and addresses
// (the desktop's %U) are not options.
std::vector<std::string> UnknownOptions(const std::vector<std::string>& args);

// The OS check passes when "Do OS check" is false, or when the major version is 4 or higher.
// A value that cannot be read is written as true and the check runs.
bool IsWindowsVersionSupported(TRegSettings& settings, int majorVersion);

inline constexpr const char* OsCheckMessage =
    "Using Tunora require Windows95/98 or NT4.\rIf you have one of this OSes choose Yes, and "
    "contact the author to fix this problem.\rIf you don't then choose No, choosing Yes will "
    "cause problems during run.\rDo you want to continue running Tunora?";

inline constexpr const char* SharedBlockName = "TunoraSharedMemoryBlock";
inline constexpr std::uint32_t SharedBlockSize = 8;

// The text of the "Tunora Error" box for an exception that escaped an event handler.
std::string ExceptionBoxText(const std::exception& e, const void* address);
// Appends one report block (ending with an empty line) to the error file; never throws.
// activeForm: the active window's name, empty when none.
void AppendErrorReport(const std::exception& e, const void* address, const std::string& activeForm);
// The error file: the data folder's "Tunora.ERR".
std::string ErrorReportFileName();

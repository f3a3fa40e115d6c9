// Virtual drives given on the command line ("--cd FILE.cue", repeatable) or in the
// environment (TUNORA_VIRTUAL_CD, cue sheets separated by ":"), and the demo disc that the
// player uses on a machine without any CD drive.
#pragma once

#include "platform/Drives.h"

#include <memory>
#include <string>
#include <vector>

// The cue sheets named by the "--cd" options of args (also "--cd=FILE") and then by
// TUNORA_VIRTUAL_CD, in that order.
std::vector<std::string> VirtualDriveImages(const std::vector<std::string>& args);
// The cue sheets of the "--cd" options of args alone.
std::vector<std::string> CdImageArguments(const std::vector<std::string>& args);

class TCdDrive;
class TCdClock;

// A virtual drive holding the image of a cue sheet, played digitally like a real drive. Every
// reading of the drive takes readDelayMs (-1: TUNORA_VIRTUAL_CD_DELAY_MS, 0 when it is unset).
std::shared_ptr<TCdDrive> MakeImageCdDrive(const std::string& cuePath,
                                           std::shared_ptr<TCdClock> clock, int readDelayMs = -1);
// The same drive read on a thread of its own (with a clock of that thread). Throws
// ECueSheetError at once for a sheet that cannot be read.
std::shared_ptr<TCdDrive> MakeBackgroundImageCdDrive(const std::string& cuePath,
                                                     int readDelayMs = -1);

// Installs a drive provider with the machine's drives followed by one virtual drive per cue
// sheet of VirtualDriveImages(args). With demoWhenNoDrive, a machine that has neither a real
// nor a virtual drive gets one holding the demo disc (when it is installed). Throws
// ECueSheetError for a cue sheet that cannot be read. With TDriveAccess::Background every
// drive is read on a thread of its own (the player's window never waits for a drive).
// TUNORA_VIRTUAL_CD_DELAY_MS makes every reading of the images take that long (a slow drive).
void ConfigureVirtualDrives(const std::vector<std::string>& args, bool demoWhenNoDrive,
                            TDriveAccess access = TDriveAccess::Direct);

// Adds a virtual drive holding the image of cuePath, read on a thread of its own, after the
// drives of the installed provider; returns its letter. Throws ECueSheetError for a sheet
// that cannot be read; returns 0 when the installed provider takes no drives.
char AddVirtualDriveImage(const std::string& cuePath);

// The demo disc's cue sheet beside the program (resources/demo/TunoraDemo.cue); empty when
// it is missing.
std::string DemoDiscPath();

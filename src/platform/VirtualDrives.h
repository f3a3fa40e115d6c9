// Virtual drives given on the command line ("--cd FILE.cue", repeatable) or in the
// environment (TUNORA_VIRTUAL_CD, cue sheets separated by ":"), and the demo disc that the
// player uses on a machine without any CD drive.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The cue sheets named by the "--cd" options of args (also "--cd=FILE") and then by
// TUNORA_VIRTUAL_CD, in that order.
std::vector<std::string> VirtualDriveImages(const std::vector<std::string>& args);

class TCdDrive;
class TCdClock;

// A virtual drive holding the image of a cue sheet, played digitally like a real drive.
std::shared_ptr<TCdDrive> MakeImageCdDrive(const std::string& cuePath,
                                           std::shared_ptr<TCdClock> clock);

// Installs a drive provider with the machine's drives followed by one virtual drive per cue
// sheet of VirtualDriveImages(args). With demoWhenNoDrive, a machine that has neither a real
// nor a virtual drive gets one holding the demo disc (when it is installed). Throws
// ECueSheetError for a cue sheet that cannot be read.
void ConfigureVirtualDrives(const std::vector<std::string>& args, bool demoWhenNoDrive);

// The demo disc's cue sheet beside the program (resources/demo/TunoraDemo.cue); empty when
// it is missing.
std::string DemoDiscPath();

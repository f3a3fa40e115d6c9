// Files that come with the program (the manual, the example looks, the icons): installed
// under <prefix>/share/tunora, and in the build tree under build/resources.
#pragma once

#include <string>

// The full path of a shipped file, or name itself when it is found nowhere.
std::string ProgramDataFile(const std::string& name);

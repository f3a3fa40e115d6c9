/*
 * Finds a file shipped with the program by looking, in this order, in ../share/tunora, resources
 * and ../resources beside the running executable's directory; the first regular file found wins,
 * and the bare name is returned otherwise.
 */
#include "platform/InstalledFiles.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string ProgramDataFile(const std::string& name) {
    std::string dir = ProgramPath();
    dir = dir.substr(0, dir.rfind('/') + 1);
    for (const std::string& candidate :
         {dir + "../share/tunora/" + name, dir + "resources/" + name, dir + "../resources/" + name})
        if (IsFile(candidate))
            return candidate;
    return name;
}

/*
 * Returns the leading number of the kernel release string, or 0 when uname fails.
 */
#include "platform/OsVersion.h"

#include <cstdlib>
#include <sys/utsname.h>

int OsMajorVersion() {
    utsname name{};
    if (::uname(&name) != 0)
        return 0;
    return std::atoi(name.release);
}

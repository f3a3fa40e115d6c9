// The program's version, as the about box, exports, records and reports show it.
#pragma once

#include <string>
#include <string_view>

struct TProgramVersion {
    std::string_view Version;
    std::string_view Build;
    // "Version : 1.02  -  Build : 1.02.0br".
    std::string Line() const {
        return "Version : " + std::string(Version) + "  -  Build : " + std::string(Build);
    }
};

inline constexpr TProgramVersion ProgramVersion{"1.02", "1.02.0br"};

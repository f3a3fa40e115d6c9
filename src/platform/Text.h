// Small text routines that every layer needs, the lowest one included.
#pragma once

#include <string>
#include <string_view>

// Without leading and trailing blanks and control characters (bytes up to the space).
std::string Trim(std::string_view text);
// Outside text (a file's line, a server's reply) made safe to quote in a message: control
// bytes, DEL, C1 controls and bytes that are not part of valid UTF-8 become \xNN; everything
// else, UTF-8 letters included, is kept.
std::string PrintableText(std::string_view text);

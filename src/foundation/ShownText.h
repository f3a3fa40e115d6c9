// Stored texts as they are shown where a control character would act instead of being seen:
// on a terminal and in the text exports. An album's texts come from CDDB servers and other
// outside sources and may hold escape sequences that recolour a terminal, retitle its window
// or move its cursor. The stored text stays as it is; only what is printed changes: control
// characters (C0, DEL, and C1 written in UTF-8) become visible escapes, "\t" for a tab and
// "\xNN" for each byte of the others. Letters of any encoding are kept.
#pragma once

#include <string>
#include <string_view>

// A one-line field (a title, a name): a line break (CR LF, CR or LF) becomes a blank, a tab
// is escaped so that it cannot pass for a column separator.
std::string ShownField(std::string_view text);
// One line of a text of several lines (notes, already split at its line breaks): tabs stay.
std::string ShownLine(std::string_view text);

// Whether ShownField or ShownLine (keepTabs) would change text; cheap, for the fast path of
// exports.
bool NeedsShowing(std::string_view text, bool keepTabs = false);

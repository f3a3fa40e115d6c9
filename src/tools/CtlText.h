// tunoractl speaks the terminal's encoding: the locale's character set (LC_ALL, LC_CTYPE or
// LANG), UTF-8 on every current desktop. Inside the program texts are UTF-8. Output through
// std::cout and std::cerr is converted on its way out; a character the locale's character set
// cannot show is written as an escape ("\u00E9", "\U0001F3B5"), and a byte that is not UTF-8 as
// "\xNN", so that a terminal never receives bytes it would misread. Arguments that are texts
// (titles, names, setting values) are read in the locale's encoding with CtlArgText; file names
// stay the bytes they are.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// Reads the locale and puts the converting filter between std::cout, std::cerr and the
// terminal. Called once, first thing in main.
void SetUpCtlText();
// Whether the locale's character set is UTF-8 (nothing needs converting but stray bytes).
bool CtlLocaleIsUtf8();
// A UTF-8 text as the locale shows it (escapes for what it cannot show).
std::string CtlLocaleText(std::string_view utf8);
// An argument that is a text, from the locale's encoding to UTF-8. In the C locale, whose
// character set is plain ASCII, an argument that is valid UTF-8 is taken as UTF-8: terminals
// under LANG=C still send what the user typed as UTF-8.
std::string CtlArgText(const std::string& argument);
// Standard output without conversion, for bytes that are not text (a fetched document).
std::ostream& CtlRawOut();

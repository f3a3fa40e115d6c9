// Texts inside the program are UTF-8 in std::string. Bytes from elsewhere are decoded where
// they come in (old library files hold Windows-1252, CDDB answers below level 6 Latin-1) and
// texts become QStrings only at the window boundary.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

QString TextToQString(std::string_view text);
std::string QStringToText(const QString& text);

std::string Windows1252ToUtf8(std::string_view text);
std::string Latin1ToUtf8(std::string_view text);

// Characters the target cannot hold become "?"; lost (when given) counts them.
std::string Utf8ToWindows1252(std::string_view text, std::size_t* lost = nullptr);
std::string Utf8ToLatin1(std::string_view text, std::size_t* lost = nullptr);

bool IsValidUtf8(std::string_view text);
// Valid UTF-8 unchanged; otherwise every byte that is not part of a valid sequence is read as
// Windows-1252, so that stray bytes of an older program become their characters, never lost.
std::string ValidUtf8(std::string_view text);

// Characters (code points) of valid UTF-8.
std::size_t Utf8Length(std::string_view text);
// The first maxChars characters, never cutting a character in half.
std::string Utf8Left(std::string_view text, std::size_t maxChars);
// The longest start of text that fits maxBytes bytes without cutting a character.
std::string Utf8LeftBytes(std::string_view text, std::size_t maxBytes);

// Decodes one character at text[at] and moves at past it; invalid bytes give -1 and move one.
char32_t NextCodePoint(std::string_view text, std::size_t& at, bool* valid = nullptr);
void AppendUtf8(std::string& out, char32_t code);

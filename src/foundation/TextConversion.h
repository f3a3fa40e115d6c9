// Stored texts are Windows-1252 bytes; windows show QStrings. These two convert at the window
// boundary. Characters that Windows-1252 cannot hold become "?".
#pragma once

#include <QString>

#include <string>

QString AnsiToQString(const std::string& text);
std::string QStringToAnsi(const QString& text);

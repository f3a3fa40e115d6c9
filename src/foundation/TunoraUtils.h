// Shared free functions: minutes-and-seconds arithmetic, one-line escaping, link pairs,
// password scrambling, file-name helpers, drive enumeration and small conversions.
#pragma once

#include "platform/Text.h" // Trim, PrintableText

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TStringList = std::vector<std::string>;

// Minutes in the high byte, seconds in the low byte.
using MinSec = std::uint16_t;

MinSec PackMinSec(int minutes, int seconds);
void UnpackMinSec(MinSec value, int& minutes, int& seconds);
int MinSecToSeconds(MinSec value);
MinSec SecondsToMinSec(int seconds);
MinSec AddMinSec(MinSec a, MinSec b);
MinSec MinSecDifference(MinSec a, MinSec b);
std::string FormatMinSec(MinSec value);

int PercentOf(double whole, double percent);
int PercentRatio(double part, double whole);

std::string EscapeLine(std::string_view text);
std::string UnescapeLine(std::string_view text);
std::string LineBreaksToHtml(std::string_view text);
TStringList SplitLines(std::string_view text);
std::string JoinLines(const TStringList& lines, bool withLineBreaks = true);
std::string CharsToLines(std::string_view text);
std::string QuoteText(std::string_view text);
std::string DoubleAmpersands(std::string_view text);
std::string PairCaption(std::string_view pair);
std::string PairValue(std::string_view pair);
std::string MakePair(std::string_view text);
TStringList StringListOf(std::initializer_list<std::string> texts);

std::string ScrambleText(std::string_view text);
std::string UnscrambleText(std::string_view text);

// The process's arguments as the switch search sees them (index 0 is the program's path).
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(TStringList args);
const TStringList& CommandLineArguments();
bool FindSwitch(std::string_view switchText, int* index = nullptr);

std::string EnsureExtension(const std::string& name, const std::string& extension);
// Backup twins are named file + ".BAK".
std::string BackupName(const std::string& file);
void RenameToBackup(const TStringList& files);
void RestoreFromBackup(const TStringList& files);
void DeleteBackups(const TStringList& files);
bool DirectoryExists(const std::string& path);
std::string WindowsDirectory();
bool RegistryKeyExists(const std::string& key);
// Local file names of dropped items (file: URLs or plain paths), in drop order.
TStringList DroppedFileNames(const TStringList& droppedItems);

std::string ListLogicalDrives();
std::string ListCDDrives();
char DriveLetterFromMask(std::uint32_t unitMask);
bool CDDriveHasMedia(char letter);
bool IsAudioCDVolume(char letter);
// An Enhanced CD: audio tracks first, then a data track. Its volume label is the data
// track's, but it plays like an audio CD.
bool IsEnhancedAudioCD(char letter);

// Case-insensitive comparison of 8-bit texts (ASCII letters only).
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Whole-text integer conversion as the settings store reads numbers; false when not a number.
bool TryStrToInt(std::string_view text, long long& value);

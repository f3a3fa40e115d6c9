// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <string>
#include <sys/types.h>

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

// Writes contents to a temporary file beside path, flushes it to disk, renames it over path
// and flushes the folder, so that path holds either the old or the new contents, never a mix.
bool WriteFileAtomically(const std::string& path, const std::string& contents, mode_t mode = 0644,
                         std::string* error = nullptr);

// Flushes the folder holding path so that a rename or a new file in it survives a crash.
bool SyncParentDirectory(const std::string& path);

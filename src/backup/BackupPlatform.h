// What the archive component needs from the rest of the program: letting the event loop
// breathe during long jobs, the default place of the incremental-mode state, and the log.
#pragma once

#include <string>

void BackupProcessMessages();
std::string DefaultArchiveFlagsFile();
void BackupLog(const std::string& text);

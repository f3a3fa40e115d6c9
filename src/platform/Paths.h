// Where Tunora keeps its files. The data folder stands for the program directory of the
// original layout (database, genres, artists, log, error report, CD player INI file, backup
// archive); the config folder holds the settings file. TUNORA_HOME (or --home) puts both in
// one folder.
#pragma once

#include <string>

// Overrides TUNORA_HOME for this process (tunoractl --home, tests). Empty clears it.
void SetHomeOverride(const std::string& dir);

// The data folder, created when missing, with a trailing "/".
std::string ProgramDirectory();
// The data folder's path as set (TUNORA_HOME, --home or the desktop's default), without
// creating it and without a trailing "/".
std::string DataFolderPath();
// Why the folder dir (created when missing) cannot hold new files, or the existing file path
// cannot be written: the system's reason ("Permission denied", "Not a directory", ...); empty
// when it can. Nothing is left behind.
std::string WriteProblem(const std::string& path);
// The config folder, created when missing, with a trailing "/".
std::string ConfigDirectory();
// The settings file (the current user's registry).
std::string RegistryFileName();
// A private per-user folder for run-time files (single-instance block and sockets).
std::string RuntimeDirectory();
// The desktop's own folders: $XDG_CONFIG_HOME and $XDG_DATA_HOME, or their defaults under $HOME.
std::string XdgConfigHome();
std::string XdgDataHome();
// The running program's own path.
std::string ProgramPath();
// The program's path as the data folder sees it: data folder + "Tunora" (for ".LOG", ".ERR").
std::string ProgramBaseName();

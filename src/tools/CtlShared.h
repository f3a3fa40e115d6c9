// Pieces that several tunoractl command groups share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TAlbumDB;
class TAlbumEntry;
class TCDPlayer;

// The library of the data folder, opened as the command declared (ECtlFailure when it fails).
TAlbumDB& OpenCtlDatabase();
// Merges the update file as the CD manager does after a change (ECtlFailure when it fails).
void MaintainOrFail(TAlbumDB& db);
// Prints an album as "db show" does.
void PrintAlbum(const TAlbumEntry& album);
// Adds the virtual drives of the global "--cd FILE.cue" options.
void SetUpCtlDrives();
// Opens player on the drive of letter, shared and never stopped by this tool; ECtlFailure
// when it cannot be opened or holds no disc.
void OpenCtlPlayer(TCDPlayer& player, char letter);
// The drive letter of "--drive L" at args[index] (index advanced past its value), checked
// against the CD drives; the first CD drive when letter is ' '.
char CheckedDrive(char letter);
char DriveOption(const std::vector<std::string>& args, std::size_t& index);

// Subcommands of "tunoractl cddb" that other files add: "cddb NAME ARGS..." runs Run with the
// arguments after "cddb" (NAME first); Changes tells whether it changes the library.
struct TCddbSubcommand {
    std::string Name;
    std::function<int(const std::vector<std::string>& args)> Run;
    std::function<bool(const std::vector<std::string>& args)> Changes = nullptr;
};
std::vector<TCddbSubcommand>& CddbSubcommands();
const TCddbSubcommand* FindCddbSubcommand(const std::string& name);
struct TCddbSubcommandRegistrar {
    explicit TCddbSubcommandRegistrar(TCddbSubcommand subcommand) {
        CddbSubcommands().push_back(std::move(subcommand));
    }
};

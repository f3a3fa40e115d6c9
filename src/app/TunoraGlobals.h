// The owner of the objects every part of the program shares for the whole run: the settings
// store and the log (foundation/SharedServices.h), the album library
// (albumdb/LibraryGlobals.h), the CD player (cd/CDPlayer.h) and the CDDB job slots
// (cddb/TunoraDataModule.h). They are created before any window (InitializeGlobals) and
// finalised after the event loop ends (FinalizeGlobals), in that order, by main alone.
#pragma once

#include "albumdb/LibraryGlobals.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/SharedServices.h"
#include "foundation/Version.h"

// Whether this program changes the library (the player, changing commands) or only reads
// it: a reader never writes any file of the library.
enum class TLibraryAccess { ReadWrite, ReadOnly };

// withLog: the "/log" switch was given.
void InitializeGlobals(bool withLog, TLibraryAccess access = TLibraryAccess::ReadWrite);
// Closes the album database (flushing cached albums and maintaining), saves the changed lists
// and frees every global, drives included. Never throws; safe to call twice.
void FinalizeGlobals();

// Owns the globals for the life of main: created first, finalised on every way out of main
// (return, error, exception), so that nothing is left to the destruction of static objects.
class TGlobalsOwner {
public:
    explicit TGlobalsOwner(bool withLog, TLibraryAccess access = TLibraryAccess::ReadWrite) {
        InitializeGlobals(withLog, access);
    }
    ~TGlobalsOwner() { FinalizeGlobals(); }
    TGlobalsOwner(const TGlobalsOwner&) = delete;
    TGlobalsOwner& operator=(const TGlobalsOwner&) = delete;
};

// The full check of a library: the artists and genres lists are looked through for keys and
// names given twice, then every live album of the index is read in full and its references
// to artists and genres are looked up. Nothing is changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TAlbumDB;

struct TIntegrityProblem {
    std::int32_t AlbumID = 0; // 0 for a problem of the lists
    std::string Text; // "listed more than once in the index", a read error, a dangling reference
    bool InLists = false; // a problem of the artists or genres list, not of an album
};

// Checks the lists, then every live index entry of the open database in index order; progress
// (position, total), when given, is called once per entry.
std::vector<TIntegrityProblem>
CheckIntegrity(TAlbumDB& db, const std::function<void(int position, int total)>& progress = {});

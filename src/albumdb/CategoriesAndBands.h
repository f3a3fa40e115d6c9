// The music genres list (TMusicCategories, ".MCF") and the artists list (TBands, ".BND").
// Albums and tracks refer to entries by key; keys start at 50, only grow and are stored in
// the file, so a key is never reused.
#pragma once

#include "albumdb/AlbumRecord.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BandFlags {
constexpr std::int32_t PairedLinks = 1;
}

class TMusicCategoryEntry {
public:
    std::int32_t ID = 0;
    std::string Name;
    std::string Note; // carried through loading and saving only
};

class TBandEntry {
public:
    std::int32_t ID = 0;
    std::int32_t Flags = BandFlags::PairedLinks;
    std::string Name;
    TSizedStringList URLs; // "description||address" per line
};

// The operations both lists share.
template <class TEntry> class TKeyedList {
public:
    std::int32_t NextID = 50;

    int Count() const { return int(m_items.size()); }
    TEntry& Item(int i) { return *m_items.at(std::size_t(i)); }
    const TEntry& Item(int i) const { return *m_items.at(std::size_t(i)); }
    TEntry* FindByID(std::int32_t id) const {
        for (const auto& entry : m_items)
            if (entry->ID == id)
                return entry.get();
        return nullptr;
    }
    TEntry* FindByName(const std::string& name) const {
        for (const auto& entry : m_items)
            if (SameText(entry->Name, name))
                return entry.get();
        return nullptr;
    }
    // False (and the caller keeps entry) when the name is taken; otherwise the entry gets the
    // next key and the list owns it.
    bool Add(std::unique_ptr<TEntry>& entry) {
        if (FindByName(entry->Name))
            return false;
        entry->ID = NextID++;
        m_items.push_back(std::move(entry));
        return true;
    }
    // Adds a new entry of that name; returns it, or nullptr when the name is taken.
    TEntry* AddName(const std::string& name) {
        auto entry = std::make_unique<TEntry>();
        entry->Name = name;
        TEntry* raw = entry.get();
        return Add(entry) ? raw : nullptr;
    }
    void FillNames(TStringList& strings) const {
        for (const auto& entry : m_items)
            strings.push_back(entry->Name);
    }
    void Clear() { m_items.clear(); }
    // Takes the entries of other (the list as another program saved it meanwhile) whose keys
    // and names this list lacks, keeping their keys, so that keys stay unique and only grow.
    void MergeFrom(const TKeyedList& other) {
        for (const auto& entry : other.m_items)
            if (!FindByID(entry->ID) && !FindByName(entry->Name))
                m_items.push_back(std::make_unique<TEntry>(*entry));
        NextID = std::max(NextID, other.NextID);
    }

protected:
    std::vector<std::unique_ptr<TEntry>> m_items;
};

class TMusicCategories : public TKeyedList<TMusicCategoryEntry> {
public:
    bool CheckFile(const std::string& path) const;
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
};

class TBands : public TKeyedList<TBandEntry> {
public:
    void Delete(std::int32_t id);
    bool CheckFile(const std::string& path) const;
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
};

// The path with its extension replaced by extension (which includes the dot).
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// Format version of every database file.
constexpr std::int32_t DatabaseVersion = 500;

// The music genres list (TMusicCategories, ".MCF") and the artists list (TBands, ".BND").
// Albums and tracks refer to entries by key; keys start at 50, only grow and are stored in
// the file, so a key is never reused.
#pragma once

#include "albumdb/AlbumRecord.h"
#include "albumdb/StoredText.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

    bool operator==(const TMusicCategoryEntry& other) const {
        return ID == other.ID && Name == other.Name && Note == other.Note;
    }
};

class TBandEntry {
public:
    std::int32_t ID = 0;
    std::int32_t Flags = BandFlags::PairedLinks;
    std::string Name;
    TSizedStringList URLs; // "description||address" per line

    bool operator==(const TBandEntry& other) const {
        return ID == other.ID && Flags == other.Flags && Name == other.Name &&
               static_cast<const TStringList&>(URLs) == static_cast<const TStringList&>(other.URLs);
    }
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
            if (SameTextFolded(entry->Name, name))
                return entry.get();
        return nullptr;
    }
    // False (and the caller keeps entry) when the name is taken; otherwise the entry gets the
    // next key and the list owns it.
    bool Add(std::unique_ptr<TEntry>& entry) {
        if (FindByName(entry->Name))
            return false;
        bool added = false;
        GiveKey([&] {
            if (FindByName(entry->Name))
                return; // another program added the name meanwhile
            entry->ID = NextID++;
            m_items.push_back(std::move(entry));
            added = true;
        });
        return added;
    }
    // Adds a new entry of that name; returns it, or nullptr when the list held the name
    // already. When another program added the name meanwhile, its entry is returned.
    TEntry* AddName(const std::string& name) {
        if (FindByName(name))
            return nullptr;
        TEntry* result = nullptr;
        GiveKey([&] {
            result = FindByName(name);
            if (result)
                return;
            auto entry = std::make_unique<TEntry>();
            entry->Name = name;
            entry->ID = NextID++;
            result = entry.get();
            m_items.push_back(std::move(entry));
        });
        return result;
    }
    void FillNames(TStringList& strings) const {
        for (const auto& entry : m_items)
            strings.push_back(entry->Name);
    }
    void Clear() { m_items.clear(); }

    // Set by whoever keeps the list in a file that other programs share: runs step, which
    // gives a new key, while no other program can give one, with the list brought up to date
    // with the file first and saved afterwards. So a key is given once, and it is in the file
    // before anything that names it is stored. Without it the key is simply the next one.
    std::function<void(const std::function<void()>& step)> KeyGiver;

    // Takes in what another program changed in the list: base is the list as this program
    // last loaded or saved it, theirs the list as it is now. An entry changed (or added) on
    // one side only keeps that side's version; an entry deleted on one side and unchanged on
    // the other goes; an entry changed on both sides keeps this side's version. No entry of
    // theirs is ever dropped or given another key: should one of this side's new entries
    // carry a key theirs gave to another entry, this side's entry gets a new key. Returns
    // those changes of key (old, new).
    std::vector<std::pair<std::int32_t, std::int32_t>> MergeChanges(const TKeyedList& base,
                                                                    const TKeyedList& theirs) {
        std::vector<std::unique_ptr<TEntry>> merged;
        std::vector<TEntry*> rekey;
        for (auto& ours : m_items) {
            const TEntry* before = base.FindByID(ours->ID);
            const TEntry* now = theirs.FindByID(ours->ID);
            if (now) {
                if (!before && !(*now == *ours)) {
                    // Both sides gave the key to an entry of their own: theirs keeps it.
                    rekey.push_back(ours.get());
                    merged.push_back(std::move(ours));
                } else if (before && *before == *ours) {
                    *ours = *now; // their version, in place: pointers to it stay good
                    merged.push_back(std::move(ours));
                } else {
                    merged.push_back(std::move(ours));
                }
            } else if (!(before && *before == *ours)) {
                merged.push_back(std::move(ours)); // new here, or changed while they deleted it
            }
        }
        for (const auto& entry : theirs.m_items) {
            if (FindIn(merged, entry->ID, rekey))
                continue;
            const TEntry* before = base.FindByID(entry->ID);
            if (before && *before == *entry)
                continue; // deleted here, unchanged there
            merged.push_back(std::make_unique<TEntry>(*entry));
        }
        m_items = std::move(merged);
        NextID = std::max(NextID, theirs.NextID);
        for (const auto& entry : m_items)
            NextID = std::max(NextID, entry->ID + 1);
        std::vector<std::pair<std::int32_t, std::int32_t>> changed;
        for (TEntry* entry : rekey) {
            changed.emplace_back(entry->ID, NextID);
            entry->ID = NextID++;
        }
        return changed;
    }

protected:
    void GiveKey(const std::function<void()>& step) {
        if (KeyGiver)
            KeyGiver(step);
        else
            step();
    }
    // Whether merged holds an entry of key id other than those about to get a new key.
    static bool FindIn(const std::vector<std::unique_ptr<TEntry>>& merged, std::int32_t id,
                       const std::vector<TEntry*>& rekey) {
        for (const auto& entry : merged)
            if (entry->ID == id &&
                std::find(rekey.begin(), rekey.end(), entry.get()) == rekey.end())
                return true;
        return false;
    }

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

// The format version a genres or artists file's bytes give (Windows1252Version and older hold
// Windows-1252); -1 when they are not such a file.
std::int32_t ListFileVersion(const std::string& bytes);

// The current user's registry: a tree of keys holding named string values, kept in one file.
// Key and value names ignore letter case. Every change is a locked read-modify-write of the
// whole file, written to a uniquely named temporary file, flushed and renamed over the old one
// (mode 0600), so two processes never lose each other's changes and a crash never leaves half
// a file. A settings file that is a symbolic link stays one: its target is replaced. Anything
// but a regular file in its place (a folder, a FIFO) is neither read nor replaced.
// A file that cannot be parsed is moved aside with a ".bad" suffix and reading goes on with
// an empty tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Keys and values keep the order in which they were first written; value names are found
// through a hash index that ignores letter case, so that a key of many thousand values (a long
// server list) reads, writes and loads in time proportional to its size. A parsed file is
// checked whole, but a key's values are made only when the key is first used: a program that
// reads a few settings does not build the thousands of a long server list. A const tree may
// be read from several threads at once.
class TRegistryTree {
public:
    TRegistryTree() = default;
    TRegistryTree(TRegistryTree&& other) noexcept { *this = std::move(other); }
    TRegistryTree& operator=(TRegistryTree&& other) noexcept;
    TRegistryTree(const TRegistryTree&) = delete;
    TRegistryTree& operator=(const TRegistryTree&) = delete;

    struct Key {
        std::string Path; // as first written, e.g. "Software\KYTSoft\Tunora\Settings"
        std::vector<std::pair<std::string, std::string>> Values;
    };

    bool KeyExists(const std::string& path) const;
    const Key* FindKey(const std::string& path) const;
    std::optional<std::string> Read(const std::string& path, const std::string& name) const;
    void Write(const std::string& path, const std::string& name, const std::string& value);
    bool DeleteValue(const std::string& path, const std::string& name);
    bool DeleteKey(const std::string& path);                         // with its subkeys
    std::vector<std::string> SubKeys(const std::string& path) const; // direct children
    const std::vector<Key>& Keys() const;                            // every key with its values

    std::string Serialize() const;
    // Throws std::runtime_error naming the line when the text is not a settings file.
    static TRegistryTree Parse(std::string text);

    static std::string Normalize(const std::string& path);

private:
    using TValues = std::vector<std::pair<std::string, std::string>>;
    // Positions in a key's values by name, letter case ignored: open addressing over the
    // values themselves, so that an entry costs no allocation of its own.
    class TValueIndex {
    public:
        static constexpr std::size_t None = std::size_t(-1);
        std::size_t Find(const TValues& values, std::string_view name) const;
        // The same, with the name's hash already worked out (NameHash).
        std::size_t Find(const TValues& values, std::string_view name, std::uint32_t tag) const;
        // The last of values, whose name hashes to tag, the others being indexed.
        void Add(const TValues& values, std::uint32_t tag);
        void Rebuild(const TValues& values);
        void Grow(std::size_t count); // room for count names

    private:
        struct Slot {
            std::uint32_t Position = 0; // position + 1; 0 is empty
            std::uint32_t Tag = 0;      // the name's hash, whose low bits pick the slot
        };
        void Insert(Slot slot);
        std::vector<Slot> m_slots;
    };
    // Lines of m_text holding a key's values, checked but not yet made into values; a key
    // named twice in a file has two.
    struct TBody {
        std::size_t Key, Begin, End, Lines;
    };
    std::size_t CreateKey(const std::string& path);
    void Store(std::size_t key, std::string name, std::string value) const;
    void Reserve(std::size_t key, std::size_t more) const; // room for more values
    void IndexKeys();
    // Makes the values of key (or of every key) from their lines, once.
    std::size_t Ready(std::size_t key) const;
    void AllReady() const;
    void MakeValues(std::size_t key) const; // with m_lock held

    // The values are made on first use by const readers, under m_lock.
    mutable std::vector<Key> m_keys;
    mutable std::vector<TValueIndex> m_valueIndex;           // per key
    mutable std::vector<char> m_pending;                     // per key: bodies not yet made
    std::unordered_map<std::string, std::size_t> m_keyIndex; // lower-case path -> position
    std::string m_text;                                      // the parsed file
    std::vector<TBody> m_bodies;                             // in the file's order
    mutable std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();
};

class TRegistry {
public:
    explicit TRegistry(std::string fileName = {});

    const std::string& FileName() const { return m_fileName; }

    bool KeyExists(const std::string& path);
    bool ValueExists(const std::string& path, const std::string& name);
    std::optional<std::string> ReadString(const std::string& path, const std::string& name);
    std::vector<std::pair<std::string, std::string>> Values(const std::string& path);
    std::vector<std::string> SubKeys(const std::string& path);

    void WriteString(const std::string& path, const std::string& name, const std::string& value);
    bool DeleteValue(const std::string& path, const std::string& name);
    bool DeleteKey(const std::string& path);
    // Several changes in one locked read-modify-write and one file write.
    void Update(const std::function<void(TRegistryTree&)>& change);

    // Why the last read or change failed (the file cannot be read or written: a folder or a
    // FIFO in its place, no permission); empty when it succeeded. Reads then give defaults and
    // a change is not made. The failure is also reported once as a warning.
    const std::string& LastError() const { return m_lastError; }

    // Where warnings go (a settings file kept aside); stderr by default.
    static void SetWarningHandler(std::function<void(const std::string&)> handler);

private:
    // The tree of the file as it is now; it stays valid until the next call.
    const TRegistryTree& Load(bool forWrite);
    void Failed(const std::string& error, const std::string& consequence = {});
    void Succeeded();
    struct Stamp {
        long long mtime = -1, size = -1, inode = -1;
        bool operator==(const Stamp&) const = default;
    };
    // The tree another TRegistry of this process parsed from the file as it is now (the
    // settings objects that parts of the program make for themselves read a file once
    // between changes); nullptr when there is none.
    static std::shared_ptr<const TRegistryTree> SharedTree(const std::string& file,
                                                           const Stamp& stamp);
    static void ShareTree(const std::string& file, const Stamp& stamp,
                          std::shared_ptr<const TRegistryTree> tree);
    using TSharedTree = std::pair<Stamp, std::shared_ptr<const TRegistryTree>>;
    static std::unordered_map<std::string, TSharedTree>& SharedTrees();
    std::string m_lastError;
    std::shared_ptr<const TRegistryTree> m_cache;
    std::string m_fileName;
    Stamp m_stamp;
};

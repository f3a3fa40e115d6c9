// The settings store (see Registry.h).
//
// Sections:
//   helpers     letter case, the name hash, escaping and reading quoted texts, warnings,
//               the file lock, reading the file safely, links, keeping a damaged file aside
//   the tree    keys and their values made on first use, the value index, reading,
//               writing and deleting
//   text form   writing the tree out and checking a file's text as it is parsed
//   the store   the trees shared between settings objects, loading, reading and the locked
//               read-modify-write of every change
#include "platform/Registry.h"

#include "platform/Paths.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

// ---- helpers

namespace {

// ASCII only: other bytes are kept as they are, so names differing in the case of non-ASCII
// letters count as different.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Case-insensitive in the same ASCII way as NameHash, so names that compare equal here always get
// equal hashes.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i]))
            return false;
    return true;
}

// FNV-1a over the name in lower case.
std::uint32_t NameHash(std::string_view name) {
    // The 64-bit FNV-1a offset basis; the multiplier below is the FNV prime.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(LowerChar(c));
        hash *= 1099511628211ull;
    }
    // Names that differ in their last characters only ("Server1", "Server2") must spread
    // over the whole table: every bit of the hash is mixed into the low ones.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    // Only the low 32 bits are kept; TValueIndex uses them both as the tag compared before names
    // and as the start slot.
    return std::uint32_t(hash);
}

// Backslash and quote are escaped so ReadQuoted can find the closing quote; control bytes and 0x7F
// become "\xHH" in upper case (byte 0x01 gives "\x01"), and bytes from 0x80 up pass through
// unchanged.
void Escape(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
}

// Accepts both cases, although Escape writes only upper case; -1 marks a character that is not
// hex.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads a quoted, escaped text starting at line[pos] == '"'; pos ends after the closing quote.
// Without out it only checks the text.
bool ReadQuoted(std::string_view line, std::size_t& pos, std::string* out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        // Plain characters up to the next quote or escape go in at once; memchr finds both
        // quickly in the long values of a server list.
        const char* rest = line.data() + pos;
        // Without any further quote the text is unterminated.
        const auto* quote = static_cast<const char*>(std::memchr(rest, '"', line.size() - pos));
        if (!quote)
            return false;
        // The backslash is searched only before that quote, so for the line "a\"b" (quoted) the
        // escape at index 2 comes before the quote at 3 and is handled first. After decoding it
        // the loop resumes at index 4 and finds the real closing quote at index 5, leaving pos at
        // 6 and the text a"b.
        const auto* escape =
            static_cast<const char*>(std::memchr(rest, '\\', std::size_t(quote - rest)));
        const std::size_t special = std::size_t((escape ? escape : quote) - line.data());
        if (out)
            out->append(line.substr(pos, special - pos));
        pos = special;
        const char c = line[pos++];
        if (c == '"')
            return true;
        // A backslash as the last character is invalid.
        if (pos >= line.size())
            return false;
        const char e = line[pos++];
        char decoded;
        switch (e) {
        case '\\':
        case '"':
            decoded = e;
            break;
        case 'r':
            decoded = '\r';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'x': {
            // "\x" needs two more characters on the line.
            if (pos + 1 >= line.size())
                return false;
            const int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
            if (hi < 0 || lo < 0)
                return false;
            decoded = char(hi * 16 + lo);
            pos += 2;
            break;
        }
        // Any other letter after a backslash makes the text invalid.
        default:
            return false;
        }
        if (out)
            *out += decoded;
    }
    // Reached when an escape used up the rest of the line before a closing quote.
    return false;
}

// The line of text that starts at start and ends before end, without its line end; start
// moves to the next line.
std::string_view NextLine(const std::string& text, std::size_t& start, std::size_t end) {
    // The search stops at end, so the last line of a body never runs into the next section.
    const auto* newline =
        static_cast<const char*>(std::memchr(text.data() + start, '\n', end - start));
    const std::size_t stop = newline ? std::size_t(newline - text.data()) : end;
    std::string_view line(text.data() + start, stop - start);
    // With no newline, start ends one past end; callers loop only while start < end, so that is
    // where they stop.
    start = stop + 1;
    // A CRLF line end loses its carriage return too.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::mutex warningMutex;
// Guarded by warningMutex; empty means warnings go to standard error.
std::function<void(const std::string&)> warningHandler;
std::string lastFailure; // the last failure warned about, under warningMutex

// The handler is copied under the lock and called outside it, so a handler may call
// SetWarningHandler or cause a Failed without waiting on warningMutex.
void Warn(const std::string& text) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(warningMutex);
        handler = warningHandler;
    }
    if (handler)
        handler(text);
    else
        std::cerr << "tunora: " << text << std::endl;
}

// An exclusive lock on a file beside the settings file, held for one read-modify-write.
class TFileLock {
public:
    // The lock file is created with mode 0600 if missing, and flock is retried after a signal
    // interrupts it.
    explicit TFileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the flock.
    ~TFileLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int m_fd = -1;
};

// 16 << 20 bytes is 16 MB, the limit named in the error texts.
constexpr std::size_t MaxSettingsFileSize = 16u << 20; // a settings file is a few kilobytes

enum class TReadResult { Read, Missing, Failed };

// Reads the settings file without ever blocking: a FIFO, a device or a folder in its place is
// refused rather than opened for reading. st receives the file's status.
TReadResult ReadSettingsFile(const std::string& path, std::string& text, struct stat& st,
                             std::string& error, bool statusOnly = false) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the S_ISREG check below
    // then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TReadResult::Missing;
        error = std::strerror(errno);
        return TReadResult::Failed;
    }
    const auto fail = [&](const std::string& why) {
        error = why;
        ::close(fd);
        return TReadResult::Failed;
    };
    if (::fstat(fd, &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
    // Checked before reading and again while reading, since the file may grow after fstat.
    if (std::uint64_t(st.st_size) > MaxSettingsFileSize)
        return fail("it is larger than 16 MB");
    // Only st is filled; Load uses this to compare stamps before paying for a full read.
    if (statusOnly) {
        ::close(fd);
        return TReadResult::Read;
    }
    text.clear();
    text.reserve(std::size_t(st.st_size) + 1);
    char buffer[65536];
    while (true) {
        const ssize_t n = ReadFully(fd, buffer, sizeof buffer);
        if (n < 0)
            return fail(std::strerror(errno));
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
        if (text.size() > MaxSettingsFileSize)
            return fail("it is larger than 16 MB");
    }
    ::close(fd);
    return TReadResult::Read;
}

// The file a path finally names, following symbolic links (the last one may dangle): changes
// are written to it, so that a linked settings file stays a link.
std::string ResolveLinks(std::string path) {
    // At most 40 links are followed, so a loop of links ends with the path reached.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // A link's st_size is its target length; 0 falls back to 4096. The extra byte detects
        // truncation: a result that fills the buffer is given up on, keeping the current path.
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || std::size_t(n) >= target.size())
            return path;
        target.resize(std::size_t(n));
        // A relative target is taken from the link's folder: link "/a/b/s" pointing to "x" gives
        // "/a/b/x".
        if (target.empty() || target[0] != '/') {
            const std::size_t slash = path.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
        path = target;
    }
    return path;
}

// Moves a damaged settings file aside as ".bad", unless another process replaced it since it
// was read (then the file now there is not the damaged one). Call with the lock held.
std::string KeepAside(const std::string& file, const struct stat& damaged) {
    const std::string aside = file + ".bad";
    struct stat now {};
    // The file counts as the same one only if device, inode, modification time to the nanosecond
    // and size all match; anything else means another writer replaced it, and nothing is moved.
    if (::stat(file.c_str(), &now) == 0 && now.st_dev == damaged.st_dev &&
        now.st_ino == damaged.st_ino && now.st_mtim.tv_sec == damaged.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == damaged.st_mtim.tv_nsec && now.st_size == damaged.st_size &&
        std::rename(file.c_str(), aside.c_str()) == 0)
        return aside;
    return {};
}

} // namespace

// ---- the tree

std::string TRegistryTree::Normalize(const std::string& path) {
    // Both slash kinds act as separators; runs of them collapse to one backslash, and leading and
    // trailing ones go. For example "/Software//Tunora/" gives "Software\Tunora". Letter case is
    // kept.
    std::string result;
    bool lastSep = true;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!lastSep)
                result += '\\';
            lastSep = true;
        } else {
            result += c;
            lastSep = false;
        }
    }
    if (!result.empty() && result.back() == '\\')
        result.pop_back();
    return result;
}

TRegistryTree& TRegistryTree::operator=(TRegistryTree&& other) noexcept {
    m_keys = std::move(other.m_keys);
    m_valueIndex = std::move(other.m_valueIndex);
    m_pending = std::move(other.m_pending);
    m_keyIndex = std::move(other.m_keyIndex);
    m_text = std::move(other.m_text);
    m_bodies = std::move(other.m_bodies);
    // The lock is swapped, not moved: the other tree takes this tree's lock object in exchange.
    std::swap(m_lock, other.m_lock);
    return *this;
}

// A value line of a checked body: a quoted name, '=', a quoted value.
void TRegistryTree::MakeValues(std::size_t key) const {
    // m_pending marks a key whose lines are still only text in m_text. Every body of the key is
    // replayed in file order, so a section repeated in the file adds to the same key, and a later
    // duplicate name overwrites the earlier value.
    if (!m_pending[key])
        return;
    std::string name, value;
    for (const TBody& body : m_bodies) {
        if (body.Key != key)
            continue;
        Reserve(key, body.Lines);
        std::size_t start = body.Begin;
        while (start < body.End) {
            const std::string_view line = NextLine(m_text, start, body.End);
            if (line.empty() || line[0] == ';')
                continue;
            std::size_t pos = 0;
            name.clear();
            value.clear();
            // Parse already checked these lines, so the results are not tested; the ++pos skips
            // the '='.
            ReadQuoted(line, pos, &name);
            ++pos;
            ReadQuoted(line, pos, &value);
            Store(key, std::move(name), std::move(value));
        }
    }
    m_pending[key] = 0;
}

// Taken under *m_lock so that two readers of one shared const tree never make the same key's
// values at once; the key comes back for use as an index.
std::size_t TRegistryTree::Ready(std::size_t key) const {
    std::lock_guard lock(*m_lock);
    MakeValues(key);
    return key;
}

void TRegistryTree::AllReady() const {
    std::lock_guard lock(*m_lock);
    for (std::size_t k = 0; k < m_keys.size(); ++k)
        MakeValues(k);
}

const std::vector<TRegistryTree::Key>& TRegistryTree::Keys() const {
    AllReady();
    return m_keys;
}

const TRegistryTree::Key* TRegistryTree::FindKey(const std::string& path) const {
    const auto found = m_keyIndex.find(Lower(Normalize(path)));
    // The pointer points into m_keys, so a later CreateKey or DeleteKey may move what it points
    // to.
    return found == m_keyIndex.end() ? nullptr : &m_keys[Ready(found->second)];
}

bool TRegistryTree::KeyExists(const std::string& path) const {
    const std::string wanted = Lower(Normalize(path));
    // The empty path, the root, always exists.
    if (wanted.empty() || m_keyIndex.count(wanted))
        return true;
    // A key exists through its children too.
    for (const auto& key : m_keys)
        if (Lower(key.Path).rfind(wanted + "\\", 0) == 0)
            return true;
    return false;
}

std::size_t TRegistryTree::CreateKey(const std::string& path) {
    const std::string normal = Normalize(path);
    std::string lower = Lower(normal);
    if (const auto found = m_keyIndex.find(lower); found != m_keyIndex.end())
        return found->second;
    // Keep the case of parents already written.
    std::string display = normal;
    // Each existing key that is a whole-component prefix lends its written case: with
    // "Software\Tunora" stored, "software\tunora\Player" is kept as "Software\Tunora\Player".
    for (const auto& key : m_keys) {
        const std::string parent = Lower(key.Path);
        if (lower.rfind(parent + "\\", 0) == 0)
            display = key.Path + display.substr(key.Path.size());
    }
    m_keys.push_back(Key{display, {}});
    m_valueIndex.emplace_back();
    m_pending.push_back(0);
    // New keys are appended, so indexes of existing keys stay valid until a DeleteKey.
    m_keyIndex.emplace(std::move(lower), m_keys.size() - 1);
    return m_keys.size() - 1;
}

std::size_t TRegistryTree::TValueIndex::Find(const TValues& values, std::string_view name) const {
    return Find(values, name, NameHash(name));
}

std::size_t TRegistryTree::TValueIndex::Find(const TValues& values, std::string_view name,
                                             std::uint32_t tag) const {
    if (m_slots.empty())
        return None;
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing over a power-of-two table; Position is the value's index plus one, and 0
    // marks an empty slot, which ends the search. The loop always ends because Grow keeps the
    // table at most half full.
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.Position == 0)
            return None;
        // The full 32-bit tag is compared before the slower case-insensitive name comparison.
        if (slot.Tag == tag && SameName(values[slot.Position - 1].first, name))
            return slot.Position - 1;
    }
}

void TRegistryTree::TValueIndex::Insert(Slot slot) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = slot.Tag & mask;
    // Relies on a free slot existing, which the half-full rule guarantees.
    while (m_slots[i].Position != 0)
        i = (i + 1) & mask;
    m_slots[i] = slot;
}

// Room for count names, the table at most half full so that a search ends soon at an empty
// slot; the names already there are placed again by their kept hashes.
void TRegistryTree::TValueIndex::Grow(std::size_t count) {
    // Smallest power of two from 16 with room for twice the count plus two: 10 names need 22
    // slots, giving 32. The table never shrinks.
    std::size_t size = 16;
    while (size < 2 * count + 2)
        size *= 2;
    if (size <= m_slots.size())
        return;
    std::vector<Slot> old(size);
    old.swap(m_slots);
    for (const Slot& slot : old)
        if (slot.Position != 0)
            Insert(slot);
}

// Needed after an erase, since every later value has moved down one position.
void TRegistryTree::TValueIndex::Rebuild(const TValues& values) {
    m_slots.clear();
    Grow(values.size());
    for (std::size_t position = 0; position < values.size(); ++position)
        Insert(Slot{std::uint32_t(position + 1), NameHash(values[position].first)});
}

void TRegistryTree::TValueIndex::Add(const TValues& values, std::uint32_t tag) {
    if (2 * values.size() + 2 > m_slots.size())
        Grow(values.size());
    // Called right after emplace_back, so values.size() is the 1-based position of the new last
    // value.
    Insert(Slot{std::uint32_t(values.size()), tag});
}

void TRegistryTree::Reserve(std::size_t key, std::size_t more) const {
    auto& values = m_keys[key].Values;
    values.reserve(values.size() + more);
    m_valueIndex[key].Grow(values.size() + more);
}

void TRegistryTree::Store(std::size_t key, std::string name, std::string value) const {
    auto& values = m_keys[key].Values;
    const std::uint32_t tag = NameHash(name);
    const std::size_t found = m_valueIndex[key].Find(values, name, tag);
    if (found != TValueIndex::None) {
        // An existing name, in any case, keeps its stored spelling and only gets the new value.
        values[found].second = std::move(value);
        return;
    }
    values.emplace_back(std::move(name), std::move(value));
    m_valueIndex[key].Add(values, tag);
}

// Rebuilds the indexes after keys were removed from the middle.
void TRegistryTree::IndexKeys() {
    m_keyIndex.clear();
    m_valueIndex.assign(m_keys.size(), {});
    m_pending.assign(m_keys.size(), 0);
    // DeleteKey made every key's values before erasing, so no key is pending, and the body key
    // numbers would now be stale.
    m_bodies.clear(); // every key was made before keys were removed
    for (std::size_t k = 0; k < m_keys.size(); ++k) {
        m_keyIndex.emplace(Lower(m_keys[k].Path), k);
        m_valueIndex[k].Rebuild(m_keys[k].Values);
    }
}

std::optional<std::string> TRegistryTree::Read(const std::string& path,
                                               const std::string& name) const {
    // Missing key or missing name both give nullopt; names match regardless of ASCII case.
    const auto key = m_keyIndex.find(Lower(Normalize(path)));
    if (key == m_keyIndex.end())
        return std::nullopt;
    const auto& values = m_keys[Ready(key->second)].Values;
    const std::size_t found = m_valueIndex[key->second].Find(values, name);
    if (found == TValueIndex::None)
        return std::nullopt;
    return values[found].second;
}

void TRegistryTree::Write(const std::string& path, const std::string& name,
                          const std::string& value) {
    // Ready turns pending file lines into values before the store; otherwise a later MakeValues
    // would replay them over the value just written.
    Store(Ready(CreateKey(path)), name, value);
}

bool TRegistryTree::DeleteValue(const std::string& path, const std::string& name) {
    const auto key = m_keyIndex.find(Lower(Normalize(path)));
    if (key == m_keyIndex.end())
        return false;
    auto& values = m_keys[Ready(key->second)].Values;
    const std::size_t found = m_valueIndex[key->second].Find(values, name);
    if (found == TValueIndex::None)
        return false;
    // erase keeps the remaining order, so the file is written back in the same order.
    values.erase(values.begin() + std::ptrdiff_t(found));
    m_valueIndex[key->second].Rebuild(values);
    return true;
}

// Removes the key and every key below it; the empty root path is refused.
bool TRegistryTree::DeleteKey(const std::string& path) {
    const std::string wanted = Lower(Normalize(path));
    if (wanted.empty())
        return false;
    // Values are made first because erasing shifts the key indexes that bodies refer to.
    AllReady();
    const auto before = m_keys.size();
    std::erase_if(m_keys, [&](const Key& key) {
        const std::string lower = Lower(key.Path);
        return lower == wanted || lower.rfind(wanted + "\\", 0) == 0;
    });
    if (m_keys.size() == before)
        return false;
    IndexKeys();
    return true;
}

// Lists direct children only, once each regardless of case, in the case first met: under "A", the
// keys "A\B\C" and "a\b" give just "B". An empty path lists the top level.
std::vector<std::string> TRegistryTree::SubKeys(const std::string& path) const {
    const std::string normal = Normalize(path);
    const std::string prefix = normal.empty() ? std::string() : Lower(normal) + "\\";
    std::vector<std::string> names;
    for (const auto& key : m_keys) {
        // The key itself is skipped because its lower-case path lacks the trailing backslash of
        // the prefix.
        if (Lower(key.Path).rfind(prefix, 0) != 0 || key.Path.size() == prefix.size())
            continue;
        std::string rest = key.Path.substr(prefix.size());
        rest = rest.substr(0, rest.find('\\'));
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return SameName(n, rest); }))
            names.push_back(rest);
    }
    return names;
}

// ---- text form

std::string TRegistryTree::Serialize() const {
    // Pending values are made first so they are written too; the size estimate avoids repeated
    // growth of out.
    AllReady();
    std::size_t size = 32;
    for (const auto& key : m_keys) {
        size += key.Path.size() + 8;
        for (const auto& [name, value] : key.Values)
            size += name.size() + value.size() + 8;
    }
    std::string out;
    out.reserve(size + size / 8);
    out += "; Tunora settings\n";
    // Keys without values are still written as empty sections, and Parse creates them again, so
    // they survive a round trip.
    for (const auto& key : m_keys) {
        out += "\n[";
        Escape(out, key.Path);
        out += "]\n";
        for (const auto& [name, value] : key.Values) {
            out += '"';
            Escape(out, name);
            out += "\"=\"";
            Escape(out, value);
            out += "\"\n";
        }
    }
    return out;
}

// Only checks the text, throwing runtime_error with the number of the first bad line. Value lines
// stay in m_text, and each section becomes a TBody range that MakeValues turns into values on
// first use; a section with no value lines gets no body and is not marked pending.
TRegistryTree TRegistryTree::Parse(std::string text) {
    TRegistryTree tree;
    tree.m_text = std::move(text);
    const std::string& all = tree.m_text;
    std::optional<TBody> body;
    const auto endBody = [&](std::size_t end) {
        if (body && body->Lines > 0) {
            body->End = end;
            tree.m_bodies.push_back(*body);
            tree.m_pending[body->Key] = 1;
        }
    };
    std::size_t lineNumber = 0, start = 0;
    while (start < all.size()) {
        const std::size_t lineStart = start;
        const std::string_view line = NextLine(all, start, all.size());
        ++lineNumber;
        const auto fail = [&] {
            throw std::runtime_error("line " + std::to_string(lineNumber) + " is not valid");
        };
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // "[]" and anything shorter are refused, as is a header not ending in "]".
            if (line.back() != ']' || line.size() < 3)
                fail();
            std::string path;
            // The bracket content is wrapped in quotes so ReadQuoted unescapes it as Escape wrote
            // it; pos must reach the end, so an unescaped quote inside the brackets is refused.
            const std::string quoted = "\"" + std::string(line.substr(1, line.size() - 2)) + "\"";
            std::size_t pos = 0;
            if (!ReadQuoted(quoted, pos, &path) || pos != quoted.size())
                fail();
            // The previous body ends where this header line starts.
            endBody(lineStart);
            // The body begins at the line after the header; End is set when the next header or the
            // end of the text closes it.
            body = TBody{tree.CreateKey(path), start, start, 0};
            continue;
        }
        // A value line before any section header is invalid.
        if (!body)
            fail();
        // Checked now, made into a value when the key is first used.
        std::size_t pos = 0;
        // No spaces are allowed around '=', and nothing may follow the value's closing quote.
        if (!ReadQuoted(line, pos, nullptr) || pos >= line.size() || line[pos] != '=')
            fail();
        ++pos;
        if (!ReadQuoted(line, pos, nullptr) || pos != line.size())
            fail();
        ++body->Lines;
    }
    endBody(all.size());
    return tree;
}

// ---- the store

TRegistry::TRegistry(std::string fileName)
    : m_fileName(fileName.empty() ? RegistryFileName() : std::move(fileName)) {}

// lastFailure is shared by every TRegistry, so the same error text warns only once until some
// success clears it; m_lastError belongs to this object.
void TRegistry::Failed(const std::string& error, const std::string& consequence) {
    // Warned once, not at every read of a store that stays unreadable.
    bool repeated;
    {
        std::lock_guard lock(warningMutex);
        repeated = lastFailure == error;
        lastFailure = error;
    }
    if (!repeated)
        Warn(error + consequence);
    m_lastError = error;
}

// Clears the shared suppression only when this object's last operation had failed.
void TRegistry::Succeeded() {
    if (m_lastError.empty())
        return;
    m_lastError.clear();
    std::lock_guard lock(warningMutex);
    lastFailure.clear();
}

namespace {

std::mutex sharedTreesMutex;

// One shared empty tree stands for a missing, unreadable or damaged file; being const it is never
// changed.
const std::shared_ptr<const TRegistryTree>& EmptyTree() {
    static const auto empty = std::make_shared<const TRegistryTree>();
    return empty;
}

} // namespace

std::shared_ptr<const TRegistryTree> TRegistry::SharedTree(const std::string& file,
                                                           const Stamp& stamp) {
    std::lock_guard lock(sharedTreesMutex);
    const auto& trees = SharedTrees();
    const auto found = trees.find(file);
    // A parsed tree is shared only while the file's stamp (modification time in nanoseconds, size,
    // inode) still matches, so other objects reuse it without reading the file again.
    return found != trees.end() && found->second.first == stamp ? found->second.second : nullptr;
}

void TRegistry::ShareTree(const std::string& file, const Stamp& stamp,
                          std::shared_ptr<const TRegistryTree> tree) {
    std::lock_guard lock(sharedTreesMutex);
    SharedTrees()[file] = {stamp, std::move(tree)};
}

auto TRegistry::SharedTrees() -> std::unordered_map<std::string, TSharedTree>& {
    static std::unordered_map<std::string, TSharedTree> trees;
    return trees;
}

const TRegistryTree& TRegistry::Load(bool forWrite) {
    const std::string file = ResolveLinks(m_fileName);
    // A damaged file replaced by a writer between the read and the lock is read again.
    for (int attempt = 0;; ++attempt) {
        std::string text, error;
        struct stat st {};
        // A status-only read first, so an unchanged file is never read or parsed again.
        TReadResult result = ReadSettingsFile(file, text, st, error, true);
        const auto stampOf = [&] {
            return Stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                             st.st_mtim.tv_nsec,
                         static_cast<long long>(st.st_size), static_cast<long long>(st.st_ino)};
        };
        if (result == TReadResult::Read) {
            if (!forWrite && m_cache && stampOf() == m_stamp) {
                Succeeded();
                return *m_cache;
            }
            // With its own cache stale, another object's tree for the same stamp is taken before
            // reading the file.
            if (auto shared = forWrite ? nullptr : SharedTree(file, stampOf())) {
                m_cache = std::move(shared);
                m_stamp = stampOf();
                Succeeded();
                return *m_cache;
            }
            // The full read refills st, so the stamp taken after parsing describes the text
            // actually read.
            result = ReadSettingsFile(file, text, st, error);
        }
        // Reset before the outcome is known, so every failure leaves the empty tree and a zero
        // stamp, and the next call looks at the file again.
        m_stamp = Stamp{};
        m_cache = EmptyTree();
        if (result == TReadResult::Failed) {
            Failed("settings file " + m_fileName + " cannot be read (" + error + ")",
                   "; default settings are used");
            return *m_cache;
        }
        Succeeded();
        if (result == TReadResult::Missing)
            return *m_cache;
        try {
            m_cache = std::make_shared<const TRegistryTree>(TRegistryTree::Parse(std::move(text)));
            m_stamp = stampOf();
            ShareTree(file, m_stamp, m_cache);
            return *m_cache;
        } catch (const std::exception& e) {
            // Keep the damaged file for the user and go on with defaults.
            std::string aside;
            {
                // The lock is held only around the move, so it cannot race an Update that is
                // rewriting the file.
                TFileLock lock(m_fileName + ".lock");
                aside = KeepAside(file, st);
            }
            // If the move failed because a writer replaced the file, it is read again; after three
            // attempts, or once the file has been moved, defaults are used.
            if (!aside.empty() || attempt == 2) {
                Warn("settings file " + m_fileName + " could not be read (" + e.what() + ")" +
                     (aside.empty() ? "" : "; it was kept as " + aside) +
                     " and default settings are used");
                return *m_cache;
            }
        }
    }
}

bool TRegistry::KeyExists(const std::string& path) {
    return Load(false).KeyExists(path);
}

bool TRegistry::ValueExists(const std::string& path, const std::string& name) {
    return Load(false).Read(path, name).has_value();
}

std::optional<std::string> TRegistry::ReadString(const std::string& path, const std::string& name) {
    return Load(false).Read(path, name);
}

std::vector<std::pair<std::string, std::string>> TRegistry::Values(const std::string& path) {
    const auto* key = Load(false).FindKey(path);
    // A copy of the key's values in file order; an unknown key gives an empty list.
    return key ? key->Values : std::vector<std::pair<std::string, std::string>>{};
}

std::vector<std::string> TRegistry::SubKeys(const std::string& path) {
    return Load(false).SubKeys(path);
}

void TRegistry::Update(const std::function<void(TRegistryTree&)>& change) {
    // The lock is taken before the parse so that a damaged file is moved aside only once. A
    // file that is there but cannot be read is left alone: writing would lose its values.
    std::string text, error;
    struct stat st {};
    TRegistryTree tree;
    {
        // The whole read, parse, change and write happens under the lock, so writers in other
        // processes take turns and each starts from the latest file. The lock file sits beside the
        // name as given, not the link's target.
        TFileLock lock(m_fileName + ".lock");
        const std::string file = ResolveLinks(m_fileName);
        const TReadResult result = ReadSettingsFile(file, text, st, error);
        if (result == TReadResult::Failed) {
            m_stamp = Stamp{};
            m_cache = nullptr;
            Failed("settings could not be saved to " + m_fileName + ": the file cannot be read (" +
                   error + ")");
            return;
        }
        if (result == TReadResult::Read) {
            try {
                // A missing file leaves the tree empty, and a damaged one that was moved aside
                // also starts from empty.
                tree = TRegistryTree::Parse(std::move(text));
            } catch (const std::exception& e) {
                const std::string aside = KeepAside(file, st);
                if (aside.empty()) {
                    Failed("settings could not be saved to " + m_fileName + ": it is damaged (" +
                           e.what() + ") and could not be kept aside");
                    return;
                }
                Warn("settings file " + m_fileName + " could not be read (" + e.what() +
                     "); it was kept as " + aside + " and default settings are used");
            }
        }
        // change runs only when the file could be read or was missing; on the early returns above
        // it never runs.
        change(tree);
        // Through a link the target is replaced, in its own folder, and the link stays.
        if (WriteFileAtomically(file, tree.Serialize(), 0600, &error))
            Succeeded();
        else
            Failed("settings could not be saved to " + m_fileName + ": " + error);
    }
    // The cache is dropped so the next read loads the file just written.
    m_stamp = Stamp{};
    m_cache = nullptr;
}

void TRegistry::WriteString(const std::string& path, const std::string& name,
                            const std::string& value) {
    Update([&](TRegistryTree& tree) { tree.Write(path, name, value); });
}

bool TRegistry::DeleteValue(const std::string& path, const std::string& name) {
    bool deleted = false;
    // Stays false when the key or name was missing or the file could not be read.
    Update([&](TRegistryTree& tree) { deleted = tree.DeleteValue(path, name); });
    return deleted;
}

bool TRegistry::DeleteKey(const std::string& path) {
    bool deleted = false;
    Update([&](TRegistryTree& tree) { deleted = tree.DeleteKey(path); });
    return deleted;
}

// An empty handler sends warnings back to standard error.
void TRegistry::SetWarningHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(warningMutex);
    warningHandler = std::move(handler);
}

/*
 * Parses link lines of the form "description||address", turns .url and .desktop link files into
 * such lines, converts lists of lines to and from clipboard text, and runs the artist editor's
 * operations on the shared TBands list. The flow is: Show calls Refresh, which fills Names and
 * clears the selection. Choose, ChooseKey and ShowArtist set CurrentArtist, the name box and a
 * copy of the artist's URLs in Links. Each link edit changes Links and CurrentArtist->URLs at the
 * same positions, keeping the two equal. Rename, Delete and AddArtist call Refresh, which drops
 * the CurrentArtist pointer into the list.
 */
#include "albumdb/ArtistEditor.h"

#include "foundation/TextConversion.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <sys/stat.h>

// These are shared with the link dialog and the add-artist wizard; NewArtist is null outside the
// wizard.
std::string EditedLink;
TBandEntry* NewArtist = nullptr;

std::string LinkDescription(const std::string& line) {
    const std::string description = line.substr(0, line.find("||"));
    return description.empty() ? LinkAddress(line) : description;
}

std::string LinkAddress(const std::string& line) {
    // Only the first "||" splits: "a||b||c" has the address "b||c".
    const std::size_t separator = line.find("||");
    return separator == std::string::npos ? std::string() : line.substr(separator + 2);
}

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    // The last suffix.size() bytes are compared through SameText; text shorter than the suffix
    // never matches.
    return text.size() >= suffix.size() &&
           SameText(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

bool IsDesktopFile(const std::string& fileName) {
    return EndsWithNoCase(fileName, ".desktop");
}

// Link files are a few hundred bytes; anything far larger is no link file.
constexpr std::size_t MaxLinkFileSize = 64 * 1024;

// A file as an initialisation file: the value of key in section, both compared ignoring
// letter case, the first one found; nothing when absent.
std::optional<std::string> IniValue(const std::string& text, const std::string& section,
                                    const std::string& key) {
    bool inSection = false;
    std::size_t pos = 0;
    // A byte order mark before the first section is no part of it.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // The text between the brackets is the name: "[Desktop Entry]" gives "Desktop Entry".
            // A "[" line without "]" leaves no section selected.
            inSection = close != std::string::npos && SameText(line.substr(1, close - 1), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (inSection && equals != std::string::npos &&
            SameText(Trim(std::string_view(line).substr(0, equals)), key))
            return Trim(std::string_view(line).substr(equals + 1));
    }
    return std::nullopt;
}

// The escapes of desktop entry values: \s \n \t \r \\.
std::string UnescapeDesktopValue(const std::string& value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            result += ' ';
            break;
        case 'n':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        case 'r':
            result += '\r';
            break;
        // An unknown escape keeps only the following character: "\x" gives "x", and "\\" gives one
        // backslash.
        default:
            result += value[i];
            break;
        }
    }
    return result;
}

} // namespace

bool IsLinkFileName(const std::string& fileName) {
    return EndsWithNoCase(fileName, ".url") || IsDesktopFile(fileName);
}

// The size is checked before reading and again after, since the file may change in between; only
// regular files are read.
std::optional<std::string> ReadInternetShortcut(const std::string& fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::size_t(info.st_size) > MaxLinkFileSize)
        return std::nullopt;
    std::string text;
    if (!ReadWholeFile(fileName, text) || text.size() > MaxLinkFileSize)
        return std::nullopt;
    std::string address;
    if (IsDesktopFile(fileName)) {
        const auto type = IniValue(text, "Desktop Entry", "Type");
        const auto url = IniValue(text, "Desktop Entry", "URL");
        // The Type value must be exactly "Link"; only the section and key names are compared
        // without regard to letter case.
        if (!type || *type != "Link" || !url)
            return std::nullopt;
        address = ValidUtf8(UnescapeDesktopValue(*url));
    } else {
        const auto url = IniValue(text, "InternetShortcut", "URL");
        if (!url)
            return std::nullopt;
        address = *url;
        if (address.size() >= 2 && address.front() == '"' && address.back() == '"')
            address = address.substr(1, address.size() - 2);
    }
    // The address ends at a NUL, as the system's own reader of link files takes it: what
    // follows is no part of it and must not reach a stored link line.
    address.erase(std::min(address.find('\0'), address.size()));
    // A link is one line.
    address.erase(std::remove_if(address.begin(), address.end(),
                                 [](char c) { return c == '\r' || c == '\n'; }),
                  address.end());
    if (Trim(address).empty())
        return std::nullopt;
    // When there is no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is kept.
    // "/x/My.Site.url" gives "My".
    std::string name = fileName.substr(fileName.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    return ValidUtf8(name) + "||" + address;
}

std::string LinkLineOfAddress(const std::string& address) {
    return address + "||" + address;
}

std::string LinksToClipboardText(const TStringList& lines) {
    return JoinLines(lines);
}

TStringList LinksFromClipboardText(const std::string& data) {
    // The data is cut at the first NUL before it is split into lines.
    std::string text = data.substr(0, data.find('\0'));
    TSizedStringList lines;
    lines.SetText(text);
    TStringList result;
    for (const auto& line : lines)
        if (!line.empty())
            result.push_back(line);
    return result;
}

// ---- TArtistEditor

TArtistEditor::TArtistEditor(TBands& bands, std::function<int(std::int32_t)> countReferences)
    : m_bands(bands), m_countReferences(std::move(countReferences)) {}

void TArtistEditor::Show() {
    Refresh();
    // The flag is cleared only here, so a deletion is remembered until the editor is shown again.
    DeletedUsedArtist = false;
}

void TArtistEditor::Refresh() {
    Names.clear();
    m_bands.FillNames(Names);
    Links.clear();
    NameText.clear();
    // The selection is cleared because CurrentArtist may point at an entry that Delete has just
    // removed.
    CurrentArtist = nullptr;
}

void TArtistEditor::Choose(const std::string& name) {
    ShowArtist(m_bands.FindByName(name));
}

void TArtistEditor::ChooseKey(std::int32_t id) {
    ShowArtist(m_bands.FindByID(id));
}

// A null artist, for example after a failed lookup, clears the name box and the links.
void TArtistEditor::ShowArtist(TBandEntry* artist) {
    CurrentArtist = artist;
    NameText = artist ? artist->Name : std::string();
    Links = artist ? TStringList(artist->URLs) : TStringList();
}

std::string TArtistEditor::RenameQuestion() const {
    if (!CurrentArtist)
        return {};
    // Without a selection the question is empty.
    return "Are you sure you want to rename " + CurrentArtist->Name + " to " + NameText + "?";
}

void TArtistEditor::Rename() {
    if (!CurrentArtist)
        return;
    // The pointer is kept because Refresh clears CurrentArtist. Reselecting by pointer rather than
    // by name picks this artist even when another one has the same name.
    TBandEntry* artist = CurrentArtist;
    artist->Name = NameText;
    Refresh();
    // The renamed artist itself, even when another artist has the same name.
    ShowArtist(artist);
}

int TArtistEditor::CountReferences() const {
    // Without a selection or a counting function, the count is 0.
    return CurrentArtist && m_countReferences ? m_countReferences(CurrentArtist->ID) : 0;
}

std::string TArtistEditor::DeleteQuestion(const std::string& name, int references) {
    if (references > 0)
        return "Artist " + name + " has albums in database," +
               " deleting it is not recommended and will require " +
               "running \"fix database\" function." + "\r\n" +
               "Are you sure you want to delete it ?";
    return "Are you sure you want to delete " + name + " ?";
}

void TArtistEditor::Delete(int references) {
    if (!CurrentArtist)
        return;
    // The references count comes from the caller, normally from CountReferences, and only decides
    // whether the reminder becomes due.
    m_bands.Delete(CurrentArtist->ID);
    Refresh();
    if (references > 0)
        DeletedUsedArtist = true;
}

std::string TArtistEditor::CloseReminder() const {
    return DeletedUsedArtist ? ArtistMessages::FixReminder : std::string();
}

bool TArtistEditor::AddArtist(std::unique_ptr<TBandEntry>& artist) {
    // The name is copied first, since Add receives the owning pointer by reference and the entry
    // may no longer be reachable through it afterwards. When the name is taken, the existing
    // artist of that name is selected.
    const std::string name = artist->Name;
    const bool added = m_bands.Add(artist);
    Refresh();
    ShowArtist(m_bands.FindByName(name));
    return added;
}

void TArtistEditor::AppendLinks(const TStringList& lines) {
    if (!CurrentArtist)
        return;
    for (const auto& line : lines) {
        CurrentArtist->URLs.push_back(line);
        Links.push_back(line);
    }
}

void TArtistEditor::ReplaceLink(int position, const std::string& line) {
    // Bounds are checked against both lists, so nothing changes for a position that is missing in
    // either one.
    if (!CurrentArtist || position < 0 || position >= int(Links.size()) ||
        position >= int(CurrentArtist->URLs.size()))
        return;
    Links[std::size_t(position)] = line;
    CurrentArtist->URLs[std::size_t(position)] = line;
}

void TArtistEditor::RemoveLinks(std::vector<int> positions) {
    if (!CurrentArtist)
        return;
    // Positions are sorted in descending order with duplicates removed, so that each erase leaves
    // the positions still to erase unshifted: {1, 3, 1} becomes {3, 1}, and 3 is removed before 1.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (int position : positions) {
        if (position < 0 || position >= int(Links.size()))
            continue;
        Links.erase(Links.begin() + position);
        if (position < int(CurrentArtist->URLs.size()))
            CurrentArtist->URLs.erase(CurrentArtist->URLs.begin() + position);
    }
}

std::string TArtistEditor::CopyLinks(std::vector<int> positions) const {
    // Sorting makes the clipboard follow list order whatever order the selection came in;
    // out-of-range positions are skipped.
    std::sort(positions.begin(), positions.end());
    TStringList lines;
    for (int position : positions)
        if (position >= 0 && position < int(Links.size()))
            lines.push_back(Links[std::size_t(position)]);
    return LinksToClipboardText(lines);
}

void TArtistEditor::PasteLinks(const std::string& clipboardData) {
    AppendLinks(LinksFromClipboardText(clipboardData));
}

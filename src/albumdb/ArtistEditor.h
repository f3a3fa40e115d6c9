// The artists and links editor without its windows: link lines ("description||address"),
// link files (Windows internet shortcuts and the desktop's link files), the clipboard text of
// copied links, and the editor's operations on the shared artists list.
#pragma once

#include "albumdb/CategoriesAndBands.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The text before the first "||" of a link line, or its address when that is empty.
std::string LinkDescription(const std::string& line);
// The text after the first "||" (empty without one).
std::string LinkAddress(const std::string& line);

// Whether a file name names a link file: ".URL" (a Windows internet shortcut) or ".desktop"
// (a desktop link file), in any letter case.
bool IsLinkFileName(const std::string& fileName);
// The link line of a link file: its name without folder, cut before the first ".", then "||"
// and the file's address (the "URL" value of [InternetShortcut], or of a [Desktop Entry] of
// Type=Link). Nothing when the file has no address or cannot be read. fileName is a path as
// the file system spells it (UTF-8); the line is a stored text.
std::optional<std::string> ReadInternetShortcut(const std::string& fileName);
// The link line of an address dropped or pasted as such: the address describes itself.
std::string LinkLineOfAddress(const std::string& address);

// The clipboard format of copied links: registered under this name; on the desktop's
// clipboard it is the MIME type below. Its data is the link lines joined by CR LF.
inline constexpr const char* LinkClipboardFormatName = "Tunora DURL Format";
inline constexpr const char* LinkClipboardMimeType = "application/x-tunora-durl";
std::string LinksToClipboardText(const TStringList& lines);
// The link lines of clipboard data (a terminating zero and empty lines are dropped).
TStringList LinksFromClipboardText(const std::string& data);

// The link the add/edit link dialog shows and returns, and the artist the add-artist wizard
// fills (none outside the wizard).
extern std::string EditedLink;
extern TBandEntry* NewArtist;

// The messages of the artist editor.
namespace ArtistMessages {
inline constexpr const char* NoArtistSelected = "No artist selected";
inline constexpr const char* CheckingLinks = "Checking links";
inline constexpr const char* FixReminder =
    "Please rememeber that your operation here, require you to run \"fix database\" function!";
} // namespace ArtistMessages

class TArtistEditor {
public:
    // countReferences(artistID) tells how many albums and tracks name the artist.
    TArtistEditor(TBands& bands, std::function<int(std::int32_t)> countReferences);

    // What the editor shows: the artist names (list order; the window sorts them), the name
    // box, the selected artist and its links (the list box and the artist's URLs stay equal,
    // position by position).
    TStringList Names;
    std::string NameText;
    TBandEntry* CurrentArtist = nullptr;
    TStringList Links;
    // Set when an artist that albums still name was deleted.
    bool DeletedUsedArtist = false;

    // Showing the editor: refresh, nothing deleted yet.
    void Show();
    // Every name again, no artist selected.
    void Refresh();
    // The artist chosen by name (none when there is no such artist).
    void Choose(const std::string& name);
    void ShowArtist(TBandEntry* artist);

    // "&Rename Artist": the question to ask; then Rename to the name box's text.
    std::string RenameQuestion() const;
    void Rename();
    // "&Delete Artist": how many albums and tracks name the selected artist, the question for
    // that count, and the deletion.
    int CountReferences() const;
    static std::string DeleteQuestion(const std::string& name, int references);
    void Delete(int references);
    // The reminder shown when the editor closes (empty when none is due).
    std::string CloseReminder() const;

    // "Add Ar&tist": adds the wizard's artist (false when its name is taken: the caller keeps
    // and drops it), refreshes and selects the artist of that name.
    bool AddArtist(std::unique_ptr<TBandEntry>& artist);

    // Links of the selected artist (nothing without one).
    void AppendLinks(const TStringList& lines);
    void ReplaceLink(int position, const std::string& line);
    void RemoveLinks(std::vector<int> positions);
    // The clipboard text of the links at positions, in list order.
    std::string CopyLinks(std::vector<int> positions) const;
    void PasteLinks(const std::string& clipboardData);

private:
    TBands& m_bands;
    std::function<int(std::int32_t)> m_countReferences;
};

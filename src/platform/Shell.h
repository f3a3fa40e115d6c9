// The desktop side of the shell: default applications (XDG mimeapps.list), Tunora's desktop
// entry, and opening documents and web pages in the user's programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

// $XDG_CONFIG_HOME/mimeapps.list and $XDG_DATA_HOME/applications.
std::string MimeAppsFileName();
std::string ApplicationsDirectory();

// The handler list of mimeType in the "Default Applications" group ("" when none).
std::string DefaultHandler(const std::string& mimeType);
// Makes desktopEntry the default handler of mimeType; returns the previous handler list.
std::string SetDefaultHandler(const std::string& mimeType, const std::string& desktopEntry);
// Puts previous back as the handler of mimeType; with previous empty, removes the default when
// it is still desktopEntry.
void RestoreDefaultHandler(const std::string& mimeType, const std::string& desktopEntry,
                           const std::string& previous);
// Writes the desktop entry for the given media types. It starts the program without "/play":
// a start from the menu keeps the play order and "OnStartup"; a disc the desktop hands over
// comes as a cdda: address, which plays at once.
void WriteDesktopEntry(const std::string& desktopEntry, const std::vector<std::string>& mimeTypes);

// Opens a web page, a mail address or a file in the desktop's program for it (xdg-open).
// failed runs later, on the calling thread's event loop, when no program took it: the opener
// cannot start or answers with an error (xdg-open does when the desktop has no program for the
// address, such as no web browser).
void OpenDocument(const std::string& urlOrPath, std::function<void()> failed,
                  const std::string& opener = "xdg-open");
// Starts a program detached from this one; false when it cannot be started.
bool StartProgram(const std::string& program, const std::vector<std::string>& args = {});

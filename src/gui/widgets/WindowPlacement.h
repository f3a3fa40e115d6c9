// Every dialog and notice opens in front of the window that opened it, centred on it and
// wholly on that window's screen, whoever created it: one application-wide filter sees each
// window as it is shown. Where the compositor places windows, the filter only names the
// owner, and the compositor puts the window in front of it.
#pragma once

class QApplication;
class QWidget;

// False where the compositor alone places windows (Wayland): there a program can neither
// read nor set its windows' positions, nor activate them, so it does not try.
bool WindowsCanBePlaced();

// Installs the filter on app (once; later calls do nothing).
void InstallWindowPlacement(QApplication& app);

// Places window (a dialog or notice about to be shown) for owner: in front of it (its
// transient child, so that a modal owner does not block it), centred on it unless the window
// was placed on purpose, and moved wholly onto the owner's screen, title bar included.
void PlaceForOwner(QWidget& window, QWidget* owner);

// Notices about the library as a whole that open windows listen to.
#pragma once

#include <QObject>

class TLibraryEvents : public QObject {
    Q_OBJECT
public:
    // The one instance, living on the main thread.
    static TLibraryEvents& Instance();

signals:
    // The library was closed and opened again from its files (a restore, or its roll-back):
    // every album, artist and genre a window shows may have changed. opened is false when the
    // library could not be opened again.
    void LibraryReloaded(bool opened);
};

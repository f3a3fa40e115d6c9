#include "library/LibraryEvents.h"

// Built on first use and shared by every caller afterwards.
TLibraryEvents& TLibraryEvents::Instance() {
    static TLibraryEvents events;
    return events;
}

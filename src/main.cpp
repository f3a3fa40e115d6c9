// tunora: the player.
#include "app/TunoraGlobals.h"
#include "app/TunoraSettings.h"
#include "app/TunoraUtils.h"
#include "ui/TunoraMainFormUnit.h"

#include <QApplication>

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    InstallDefaultsOnFirstRun();
    InitializeGlobals(FindSwitch("/log"));
    int status = 0;
    {
        QApplication app(argc, argv);
        app.setApplicationName("Tunora");
        TTunoraMainForm mainForm;
        status = app.exec();
    }
    FinalizeGlobals();
    return status;
}

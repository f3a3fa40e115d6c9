// tunora: the player.
#include "app/TunoraGlobals.h"
#include "cd/CDPlayer.h"
#include "foundation/SharedServices.h"
#include "foundation/Startup.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "gui/main/TunoraApplicationGui.h"
#include "gui/main/TunoraMainFormUnit.h"
#include "gui/widgets/HelpFormUnit.h"
#include "gui/widgets/ProblemNotice.h"
#include "platform/Drives.h"
#include "platform/OsVersion.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/VirtualCdDrive.h"
#include "platform/VirtualDrives.h"

#include <QMessageBox>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace {

const char* HelpText =
    "Usage: tunora [OPTION]...\n"
    "Tunora, the audio-CD player with an album library.\n"
    "\n"
    "  /play, --play [TRACKFILE]   play the disc from the first track (or from TRACKFILE)\n"
    "  /log, --log                 write a log to Tunora.LOG in the data folder\n"
    "  /novolume, --novolume       do not use the sound mixer\n"
    "  /multipleinstance, --multiple-instance\n"
    "                              start even when Tunora already runs\n"
    "  --cd FILE.cue               add a virtual drive holding the disc image FILE.cue\n"
    "                              (repeatable; also TUNORA_VIRTUAL_CD=A.cue:B.cue)\n"
    "  --help                      show this help\n"
    "  --version                   show the version\n"
    "\n"
    "Without a CD drive the player uses a virtual drive with the demo disc.\n"
    "Without --multiple-instance a second start brings the running player forward.\n"
    "TUNORA_HOME=DIR keeps the data and the settings in DIR.\n";

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

std::uint32_t ReadOwner(const TSharedMemory& block) {
    std::uint32_t owner = 0;
    std::memcpy(&owner, block.Memory(), sizeof owner);
    return owner;
}

// Asks the owner of the block to come forward, handing over args. The owner may be starting
// and not have written its identifier yet, so an unanswered request is retried for a moment.
bool ActivateRunningInstance(const TSharedMemory& block, const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (TInstanceActivator::Activate(ReadOwner(block), args))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Takes the "--cd" option whose image failed out of args (the message starts with its path);
// false when none matches.
bool DropFailedImage(std::vector<std::string>& args, const std::string& message) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string path;
        std::size_t count = 1;
        if (args[i] == "--cd" && i + 1 < args.size()) {
            path = args[i + 1];
            count = 2;
        } else if (args[i].rfind("--cd=", 0) == 0) {
            path = args[i].substr(5);
        } else {
            continue;
        }
        if (!path.empty() && message.find(path) != std::string::npos) {
            args.erase(args.begin() + std::ptrdiff_t(i), args.begin() + std::ptrdiff_t(i + count));
            return true;
        }
    }
    return false;
}

// Says in a window (and on stderr and in the log) why the player cannot start, and waits until
// the window is closed or the program is asked to end. Returns the exit status.
int ShowStartFailure(QApplication& app, const std::string& text) {
    std::cerr << "tunora: " << text << std::endl;
    LogMessage(text);
    QMessageBox box(QMessageBox::Critical, "Error", QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName("StartFailureBox");
    QObject::connect(&box, &QMessageBox::finished, &app, [&app] { app.exit(1); });
    box.show();
    app.exec();
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    SetCommandLine(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << HelpText;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "Tunora " << ProgramVersion.Version << " (build " << ProgramVersion.Build
                      << ")\n";
            return 0;
        }
    }
    if (!HasDisplay()) {
        std::cerr << "tunora: no display found (DISPLAY and WAYLAND_DISPLAY are unset); run it "
                     "on a desktop\n";
        return 1;
    }

    // Everything the player keeps lives in the data folder: without it nothing can be kept,
    // and the single-instance block cannot even be made there.
    const std::string folderProblem = WriteProblem(DataFolderPath());
    if (!folderProblem.empty()) {
        TTunoraApplication app(argc, argv);
        return ShowStartFailure(app, "Tunora cannot start: its data folder " + DataFolderPath() +
                                         " cannot be written (" + folderProblem +
                                         ").\n\nMake it writable, or choose another folder "
                                         "with TUNORA_HOME=DIR.");
    }

    // Settings problems (a damaged file set aside) are shown, not only written to stderr.
    TRegistry::SetWarningHandler([](const std::string& text) { ReportProblem(text); });
    struct TWarningRelease {
        ~TWarningRelease() { TRegistry::SetWarningHandler(nullptr); }
    } warningRelease;

    // Drives first: the globals and the main window list them. A disc image that cannot be
    // read is reported and left out; the player goes on with the others.
    std::vector<std::string> driveArgs(argv, argv + argc);
    for (int attempt = 0; attempt < 64; ++attempt) {
        try {
            ConfigureVirtualDrives(driveArgs, true, TDriveAccess::Background);
            break;
        } catch (const ECueSheetError& e) {
            ReportProblem(e.what());
            if (DropFailedImage(driveArgs, e.what()))
                continue;
            if (!std::getenv("TUNORA_VIRTUAL_CD"))
                break;
            ::unsetenv("TUNORA_VIRTUAL_CD"); // the failing image came from there
        }
    }

    // Created first, finalised last on every way out of main.
    TGlobalsOwner globals(FindStartupSwitch("/log"));
    int status = 0;
    {
        TTunoraApplication app(argc, argv);
        app.setDesktopFileName("tunora");
        ShowPendingProblems();
        // Options the player does not know: said, and otherwise ignored.
        std::vector<std::string> qtArgs;
        for (const QString& arg : QCoreApplication::arguments())
            qtArgs.push_back(arg.toStdString());
        for (const auto& option : UnknownOptions(qtArgs)) {
            const std::string text = "unknown option " + option + " (ignored; see tunora --help)";
            std::cerr << "tunora: " << text << "\n";
            LogMessage(text);
        }
        // The drives' timers end before the application object, however main returns.
        struct TDriveRelease {
            ~TDriveRelease() { SetDriveProvider(nullptr); }
        } driveRelease;

        if (!IsWindowsVersionSupported(*RegSettings, OsMajorVersion())) {
            const auto answer =
                QMessageBox::critical(nullptr, "Error", QString(OsCheckMessage).replace('\r', '\n'),
                                      QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return 0;
        }

        const bool multipleInstance = FindStartupSwitch("/multipleinstance");
        std::unique_ptr<TSharedMemory> block;
        try {
            block = std::make_unique<TSharedMemory>(SharedBlockName, SharedBlockSize);
        } catch (const ESharedMemoryError& e) {
            return ShowStartFailure(app, "Tunora cannot start: its run-time folder " +
                                             RuntimeDirectory() + " cannot be used.\n\n" +
                                             e.what());
        }
        if (block->AlreadyExists() && !multipleInstance &&
            ActivateRunningInstance(*block,
                                    HandedOverArguments(std::vector<std::string>(argv, argv + argc),
                                                        std::filesystem::current_path().string())))
            return 0;

        InstallDefaultsOnFirstRun();

        {
            TTunoraMainForm mainForm(nullptr, true);
            THelpForm helpForm;
            HelpForm = &helpForm;
            TInstanceActivator activator(
                [&mainForm](const std::vector<std::string>& args) { mainForm.HandOver(args); });
            const std::uint32_t identifier = activator.Identifier();
            std::memcpy(block->Memory(), &identifier, sizeof identifier);
            status = app.exec();
            HelpForm = nullptr;
        }
        CDPlayer.reset(); // closes the drive while the drives still exist
    }
    return status;
}

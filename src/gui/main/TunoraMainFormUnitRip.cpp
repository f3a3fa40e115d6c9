// The main window's "Rip CD": the rip window on the disc in the current drive, with the
// settings' choices and the current album's tags.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "cd/PlaybackController.h"
#include "cd/RipJob.h"
#include "foundation/SharedServices.h"
#include "gui/cd/RipCDFormUnit.h"
#include "gui/cd/RipPicture.h"
#include "platform/Drives.h"

#include <QMessageBox>
#include <QStandardPaths>

// Does nothing without a current album and a loaded disc. Looks up the device for the controller's
// drive letter among the provider's drives; if several match, the last one wins.
void TTunoraMainForm::RunRipCD() {
    if (!CurrentAlbum || !DiscLoaded())
        return;
    const char letter = m_controller->CurrentDrive;
    std::string device;
    for (const TDriveInfo& info : CurrentDriveProvider()->Drives())
        if (info.Letter == letter)
            device = info.Device;
    if (device.empty()) {
        QMessageBox::warning(this, "Error", "The drive of the disc cannot be read.");
        return;
    }
    // A device path that ends in ".cue" and is longer than the suffix alone is treated as a disc
    // image and read plainly. A real drive is read in paranoia mode.
    const bool image = device.size() > 4 && device.compare(device.size() - 4, 4, ".cue") == 0;
    std::string error;
    // The probe only supplies the drive model, which keys the per-drive settings. If the probe
    // fails, the model is empty and error is not shown.
    const auto probe = MakeCdioSectorReader(device, TCdReadMode::Plain, error);
    const std::string model = probe ? probe->DriveModel() : std::string();
    TRipOptions options = RipOptionsFromSettings(*RegSettings, model);
    options.Source = device;
    options.Mode = image ? TCdReadMode::Plain : TCdReadMode::Paranoia;
    options.DriveName = std::string(1, letter) + ": (" + device + ")";
    // With no folder in the settings, rips go to the user's music folder.
    if (options.Folder.empty())
        options.Folder =
            QStandardPaths::writableLocation(QStandardPaths::MusicLocation).toStdString();
    TRipCDForm dialog(
        options, RipAlbumOf(*CurrentAlbum, Bands.get(), MusicCategories.get(), FlacPictureOfBitmap),
        this);
    // Choices made in the dialog are written back to the settings under the same drive model.
    dialog.RememberChoicesIn(&*RegSettings, model);
    dialog.exec();
}

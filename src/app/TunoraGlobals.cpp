#include "app/TunoraGlobals.h"

#include "albumdb/AlbumDB.h"
#include "app/TunoraSettings.h"
#include "cd/CDPlayer.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

const TProgramVersion ProgramVersion{"1.02", "1.02.0br"};

std::unique_ptr<TKYTLogger> Logger;
bool LogEnabled = false;
std::string GenresFileName;
std::string BandsFileName;
std::unique_ptr<TRegSettings> RegSettings;
int CloseMatchIndex = -1;
std::function<TPlayerFlags()> PlayerFlagsProvider;
TTunoraDataModule TunoraDataModule;
std::unique_ptr<TAlbumDB> AlbumDB;
std::unique_ptr<TMusicCategories> MusicCategories;
std::unique_ptr<TBands> Bands;
std::unique_ptr<TAlbumEntry> CurrentAlbum;

namespace {

// The database's built-in user password.
const char* const kDatabasePassword = "Lq8vRn";

// Loads a genres or artists list; a missing or unreadable file leaves the single entry
// "Unknown". An unreadable file is first copied aside (".damaged"), because the list is saved
// over it at shutdown.
template <class TList>
void LoadSharedList(TList& list, const std::string& fileName, const char* failureText) {
    try {
        list.LoadFromFile(fileName);
        return;
    } catch (const std::exception&) {
        LogMessage(failureText);
    }
    std::string contents;
    if (ReadWholeFile(fileName, contents))
        WriteFileAtomically(fileName + ".damaged", contents);
    list.Clear();
    list.AddName("Unknown");
}

} // namespace

void LogMessage(const std::string& text) {
    if (LogEnabled && Logger)
        Logger->Log(text);
}

void InitializeGlobals(bool withLog) {
    Logger.reset();
    LogEnabled = false;
    if (withLog) {
        try {
            Logger = std::make_unique<TKYTLogger>();
            Logger->SetLogType(ltFile);
            Logger->SetAppend(true);
            Logger->Open();
            LogEnabled = true;
        } catch (const std::exception&) {
            Logger.reset();
        }
    }
    GenresFileName = ProgramDirectory() + "MCAT.MCF";
    BandsFileName = ProgramDirectory() + "BANDS.BND";
    CDPlayer = std::make_unique<TCDPlayer>();
    AlbumDB = std::make_unique<TAlbumDB>();
    MusicCategories = std::make_unique<TMusicCategories>();
    LoadSharedList(*MusicCategories, GenresFileName, "Coulnd't open music genres file");
    AlbumDB->SetMusicCategories(MusicCategories.get());
    AlbumDB->SharedGenresFileName = GenresFileName;
    Bands = std::make_unique<TBands>();
    LoadSharedList(*Bands, BandsFileName, "Coulnd't open artist data file");
    AlbumDB->SetBands(Bands.get());
    AlbumDB->SharedBandsFileName = BandsFileName;
    CurrentAlbum.reset();
    AlbumDB->CurrentAlbumProvider = [] { return CurrentAlbum.get(); };
    CloseMatchIndex = -1;
    TunoraDataModule = TTunoraDataModule{};
    RegSettings = std::make_unique<TRegSettings>(ProgramKey);
    TRegistry::SetWarningHandler([](const std::string& text) {
        std::fprintf(stderr, "tunora: %s\n", text.c_str());
        if (LogEnabled && Logger)
            Logger->LogWarning(text);
    });
}

bool OpenAlbumDatabase(const std::function<void(TAlbumDB&)>& onCurrentAlbumChanged,
                       std::string* error) {
    try {
        AlbumDB->SetName("Tunora");
        AlbumDB->SetPassword(kDatabasePassword);
        AlbumDB->Open();
        AlbumDB->OnCurrentAlbumChanged = onCurrentAlbumChanged;
        return true;
    } catch (const std::exception& e) {
        LogMessage("Couldn't open database");
        if (error)
            *error = e.what();
        return false;
    }
}

void FinalizeGlobals() {
    try {
        if (Bands)
            Bands->SaveToFile(BandsFileName);
        if (MusicCategories)
            MusicCategories->SaveToFile(GenresFileName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunora: %s\n", e.what());
    }
    CDPlayer.reset();
    AlbumDB.reset();
    CurrentAlbum.reset();
    Bands.reset();
    MusicCategories.reset();
    RegSettings.reset();
    TRegistry::SetWarningHandler(nullptr);
    LogEnabled = false;
    Logger.reset(); // writes the closing block
}

#include "app/TunoraGlobals.h"

#include "app/TunoraSettings.h"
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
    CloseMatchIndex = -1;
    TunoraDataModule = TTunoraDataModule{};
    RegSettings = std::make_unique<TRegSettings>(ProgramKey);
    TRegistry::SetWarningHandler([](const std::string& text) {
        std::fprintf(stderr, "tunora: %s\n", text.c_str());
        if (LogEnabled && Logger)
            Logger->LogWarning(text);
    });
}

void FinalizeGlobals() {
    RegSettings.reset();
    TRegistry::SetWarningHandler(nullptr);
    LogEnabled = false;
    Logger.reset(); // writes the closing block
}

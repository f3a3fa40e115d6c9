#include "cddb/TunoraDataModule.h"

TTunoraDataModule TunoraDataModule;
int CloseMatchIndex = -1;
std::atomic<bool> QuerySucceeded{false};

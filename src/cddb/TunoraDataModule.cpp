#include "cddb/TunoraDataModule.h"

TTunoraDataModule TunoraDataModule;
int CloseMatchIndex = -1;

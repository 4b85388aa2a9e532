// The module's one settings record and the eight-byte file that keeps it
// between calls.
#pragma once

#include "scatter_settings.h"

// 0 and 0 until the first LoadSettings.
extern ScatterSettings moduleSettings;

// The directory string is used as given: the file name is appended with no
// separator in between.
int LoadSettings(const char* directory);
int SaveSettings(const char* directory);

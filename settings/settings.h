// The settings record and the eight-byte file that keeps it between calls.
#pragma once

#include "scatter_settings.h"

// What a load found; the record holds the defaults unless the file was read.
enum class SettingsLoad {
    Loaded,      // the file's first eight bytes
    Missing,     // no file at the path
    Short,       // the file gave fewer than eight bytes; the defaults stand in
    Unreadable,  // something is at the path but could not be opened or read
};

// The directory string is used as given: the file name is appended with no
// separator in between.
SettingsLoad LoadSettingsInto(const char* directory, ScatterSettings& record);
// 1 when all eight bytes were written, else 0.
int SaveSettingsFrom(const char* directory, const ScatterSettings& record);

// One record for a caller with a single thread, 0 and 0 until the first
// LoadSettings, and the two operations on it (LoadSettings always returns 1).
extern ScatterSettings moduleSettings;
int LoadSettings(const char* directory);
int SaveSettings(const char* directory);

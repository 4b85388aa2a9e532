// The settings record and the eight-byte file that keeps it between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/scatter_settings.h"

namespace vl_dren {

// The file's name within the directory a host names.
constexpr char kSettingsFileName[] = "vl_dren.dat";
// The path is formed in a buffer of this size: the directory, the file name
// and a NUL. A longer directory is refused rather than shortened, since a
// shortened path would name some other file.
constexpr size_t kSettingsPathSize = 256;
constexpr size_t kMaxSettingsDirectoryLength = kSettingsPathSize - sizeof kSettingsFileName;  // 244

// The file's contents: the two spreads as little-endian 32-bit integers,
// width first.
constexpr size_t kSettingsFileSize = 8;
void EncodeSettings(const ScatterSettings& record, uint8_t (&bytes)[kSettingsFileSize]);
ScatterSettings DecodeSettings(const uint8_t (&bytes)[kSettingsFileSize]);

// What a load found; the record holds the defaults unless the file was read.
enum class SettingsLoad {
    Loaded,      // the file's first eight bytes
    Missing,     // no file at the path
    Short,       // the file gave fewer than eight bytes; the defaults stand in
    Unreadable,  // something is at the path but could not be opened or read
};

// The directory string is used as given: the file name is appended with no
// separator in between. A null directory holds no file: the load finds it
// missing and the save writes nothing.
SettingsLoad LoadSettingsInto(const char* directory, ScatterSettings& record);
// 1 when all eight bytes were written, else 0.
int SaveSettingsFrom(const char* directory, const ScatterSettings& record);

// One record for a caller with a single thread, 0 and 0 until the first
// LoadSettings, and the two operations on it (LoadSettings always returns 1).
extern ScatterSettings moduleSettings;
int LoadSettings(const char* directory);
int SaveSettings(const char* directory);

}  // namespace vl_dren

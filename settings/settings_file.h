// The file calls the settings use, behind a table so that tests can put
// short reads and failed writes in their place.
#pragma once

#include <cstdint>

namespace vl_dren {

constexpr int32_t kFileError = -1;
constexpr uint32_t kReadError = static_cast<uint32_t>(-1);  // what a failed read returns

struct SettingsFileCalls {
    int32_t (*openForReading)(const char* path);  // never creates the file
    uint32_t (*read)(int32_t file, void* buffer, uint32_t count);
    int32_t (*create)(const char* path);  // creates or truncates, for writing
    uint32_t (*write)(int32_t file, const void* buffer, uint32_t count);
    void (*close)(int32_t file);
    // True only when nothing is at the path (neither it nor its directory
    // exists); asked after a failed open, to tell a missing file from one that
    // is there but could not be read.
    bool (*isMissing)(const char* path);
};

// The platform's calls: kernel32's _lopen family on Windows, POSIX elsewhere.
extern const SettingsFileCalls platformFileCalls;

// The calls in use; tests may point this elsewhere.
extern const SettingsFileCalls* settingsFileCalls;

}  // namespace vl_dren

// Loading and saving a settings record as eight little-endian bytes.
#include "settings.h"

#include <cstring>

#include "settings_file.h"

namespace vl_dren {

ScatterSettings moduleSettings;

const SettingsFileCalls* settingsFileCalls = &platformFileCalls;

namespace {

bool FormPath(const char* directory, char (&path)[kSettingsPathSize])
{
    const size_t length = strnlen(directory, kMaxSettingsDirectoryLength + 1);
    if (length > kMaxSettingsDirectoryLength) {
        return false;
    }
    std::memcpy(path, directory, length);
    std::memcpy(path + length, kSettingsFileName, sizeof kSettingsFileName);
    return true;
}

int32_t DecodeInt32(const uint8_t* bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void EncodeInt32(int32_t value, uint8_t* bytes)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

}  // namespace

void EncodeSettings(const ScatterSettings& record, uint8_t (&bytes)[kSettingsFileSize])
{
    EncodeInt32(record.spreadWidth, bytes);
    EncodeInt32(record.spreadHeight, bytes + 4);
}

ScatterSettings DecodeSettings(const uint8_t (&bytes)[kSettingsFileSize])
{
    return {DecodeInt32(bytes), DecodeInt32(bytes + 4)};
}

SettingsLoad LoadSettingsInto(const char* directory, ScatterSettings& record)
{
    record = kDefaultSettings;
    // A host that names no directory has no settings file there.
    if (directory == nullptr) {
        return SettingsLoad::Missing;
    }
    char path[kSettingsPathSize];
    if (!FormPath(directory, path)) {
        return SettingsLoad::Unreadable;
    }
    const int32_t file = settingsFileCalls->openForReading(path);
    if (file == kFileError) {
        return settingsFileCalls->isMissing(path) ? SettingsLoad::Missing : SettingsLoad::Unreadable;
    }
    uint8_t bytes[kSettingsFileSize];
    const uint32_t count = settingsFileCalls->read(file, bytes, sizeof bytes);
    settingsFileCalls->close(file);
    // A short or failed read would leave half a record; the defaults are the
    // sound answer. Values outside 1 to 32 are kept as stored: the dialog
    // shows them as they are and the pass brings them into range.
    if (count == kReadError) {
        return SettingsLoad::Unreadable;
    }
    if (count != sizeof bytes) {
        return SettingsLoad::Short;
    }
    record = DecodeSettings(bytes);
    return SettingsLoad::Loaded;
}

int SaveSettingsFrom(const char* directory, const ScatterSettings& record)
{
    char path[kSettingsPathSize];
    if (directory == nullptr || !FormPath(directory, path)) {
        return 0;
    }
    const int32_t file = settingsFileCalls->create(path);
    if (file == kFileError) {
        return 0;
    }
    uint8_t bytes[kSettingsFileSize];
    EncodeSettings(record, bytes);
    const uint32_t count = settingsFileCalls->write(file, bytes, sizeof bytes);
    settingsFileCalls->close(file);
    // A short write leaves a short file, which the next load replaces by the
    // defaults; the caller is at least told the save did not succeed.
    return count == sizeof bytes ? 1 : 0;
}

int LoadSettings(const char* directory)
{
    LoadSettingsInto(directory, moduleSettings);
    return 1;
}

int SaveSettings(const char* directory)
{
    return SaveSettingsFrom(directory, moduleSettings);
}

}  // namespace vl_dren

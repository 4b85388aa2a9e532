// Loading and saving a settings record as eight little-endian bytes.
#include "settings.h"

#include <cstring>

#include "settings_file.h"

ScatterSettings moduleSettings;

const SettingsFileCalls* settingsFileCalls = &platformFileCalls;

namespace {

constexpr char kFileName[] = "vl_dren.dat";
constexpr size_t kPathBufferSize = 256;
constexpr size_t kMaxDirectoryLength = kPathBufferSize - sizeof kFileName;  // 244
constexpr ScatterSettings kDefaultSettings{16, 16};

// A directory too long for the path buffer is refused rather than shortened:
// a shortened path would name some other file.
bool FormPath(const char* directory, char (&path)[kPathBufferSize])
{
    const size_t length = strnlen(directory, kMaxDirectoryLength + 1);
    if (length > kMaxDirectoryLength) {
        return false;
    }
    std::memcpy(path, directory, length);
    std::memcpy(path + length, kFileName, sizeof kFileName);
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

} // namespace

SettingsLoad LoadSettingsInto(const char* directory, ScatterSettings& record)
{
    record = kDefaultSettings;
    char path[kPathBufferSize];
    if (!FormPath(directory, path)) {
        return SettingsLoad::Unreadable;
    }
    const int32_t file = settingsFileCalls->openForReading(path);
    if (file == kFileError) {
        return settingsFileCalls->isMissing(path) ? SettingsLoad::Missing : SettingsLoad::Unreadable;
    }
    uint8_t bytes[8];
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
    record = {DecodeInt32(bytes), DecodeInt32(bytes + 4)};
    return SettingsLoad::Loaded;
}

int SaveSettingsFrom(const char* directory, const ScatterSettings& record)
{
    char path[kPathBufferSize];
    if (!FormPath(directory, path)) {
        return 0;
    }
    const int32_t file = settingsFileCalls->create(path);
    if (file == kFileError) {
        return 0;
    }
    uint8_t bytes[8];
    EncodeInt32(record.spreadWidth, bytes);
    EncodeInt32(record.spreadHeight, bytes + 4);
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

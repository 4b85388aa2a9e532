// The settings file calls on Windows: kernel32's narrow _lopen family.
#include <windows.h>

#include "settings_file.h"

namespace vl_dren {

namespace {

int32_t OpenForReading(const char* path)
{
    return _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
}

uint32_t Read(int32_t file, void* buffer, uint32_t count)
{
    return _lread(file, buffer, count);
}

int32_t Create(const char* path)
{
    return _lcreat(path, 0);
}

uint32_t Write(int32_t file, const void* buffer, uint32_t count)
{
    return _lwrite(file, static_cast<LPCCH>(buffer), count);
}

void Close(int32_t file)
{
    _lclose(file);
}

// An attribute query needs no access to the file and meets no share mode, so
// it also answers for a file that another program holds open.
bool IsMissing(const char* path)
{
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

const SettingsFileCalls platformFileCalls{OpenForReading, Read, Create, Write, Close, IsMissing};

}  // namespace vl_dren

// The settings file calls on Windows: kernel32's narrow _lopen family.
#include <windows.h>

#include "settings_file.h"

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

} // namespace

const SettingsFileCalls platformFileCalls{OpenForReading, Read, Create, Write, Close};

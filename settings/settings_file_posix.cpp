// The settings file calls on POSIX systems, so the settings logic builds and
// runs natively.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings_file.h"

namespace vl_dren {

namespace {

int32_t OpenForReading(const char* path)
{
    const int file = open(path, O_RDONLY);
    // A failed open comes back as kFileError, the value the settings code compares with.
    return file < 0 ? kFileError : file;
}

uint32_t Read(int32_t file, void* buffer, uint32_t count)
{
    const ssize_t got = read(file, buffer, count);
    // A short count passes through, so LoadSettingsInto can tell a short file from a failed read.
    return got < 0 ? kReadError : static_cast<uint32_t>(got);
}

int32_t Create(const char* path)
{
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return file < 0 ? kFileError : file;
}

uint32_t Write(int32_t file, const void* buffer, uint32_t count)
{
    const ssize_t put = write(file, buffer, count);
    return put < 0 ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(put);
}

void Close(int32_t file)
{
    close(file);
}

bool IsMissing(const char* path)
{
    struct stat status;
    // ENOTDIR covers a directory part that is really a file. Other failures, such as a refused
    // permission, return false, and the load reports Unreadable. errno is read only after stat has
    // failed.
    return stat(path, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

const SettingsFileCalls platformFileCalls{OpenForReading, Read, Create, Write, Close, IsMissing};

}  // namespace vl_dren

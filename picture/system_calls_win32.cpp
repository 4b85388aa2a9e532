// File and memory calls on Windows, through the C runtime.
#include "system_calls.h"

#include <cstdlib>

#include <fcntl.h>
#include <io.h>

#include <sys/stat.h>

#include <windows.h>

namespace vl_dren {

bool FileSize(FILE* file, uint64_t& size)
{
    struct _stati64 status;
    // Pipes and consoles fail here as well, and size is then left untouched.
    if (_fstati64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SeekFile(FILE* file, uint64_t position)
{
    // Windows' long has 32 bits, so plain fseek could not pass 2 GiB.
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

bool StreamPosition(FILE* file, uint64_t& position)
{
    const __int64 at = _ftelli64(file);
    // A failed call gives -1, stored here as 2^64 - 1: position counts only when true is returned.
    position = static_cast<uint64_t>(at);
    return at >= 0;
}

int SendStandardErrorNowhere()
{
    const int saved = _dup(2);
    const int nowhere = _open("NUL", _O_WRONLY);
    // Redirected only once a duplicate is held, or the old stream could not be put back.
    if (saved >= 0 && nowhere >= 0) {
        _dup2(nowhere, 2);
    }
    if (nowhere >= 0) {
        _close(nowhere);
    }
    return saved;
}

void RestoreStandardError(int saved)
{
    // Must come before the close, while the duplicate still refers to the old stream.
    _dup2(saved, 2);
    _close(saved);
}

uint8_t* AllocatePixelMemory(size_t size)
{
    return static_cast<uint8_t*>(std::malloc(size));
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

// A picture's block stays committed whole: no picture is scattered a band at
// a time here.
void ReleasePixelMemory(uint8_t*, size_t) {}

bool PixelMemoryReleases()
{
    return false;
}

bool PixelMemoryZeroed(size_t)
{
    // malloc leaves its bytes unset.
    return false;
}

uint64_t PhysicalMemory()
{
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first; failure gives 0.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace vl_dren

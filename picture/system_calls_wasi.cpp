// File and memory calls in WebAssembly, where the module sees no files but
// its streams in memory and has no standard error of its own to silence.
#include "system_calls.h"

#include <cstdlib>

#include <sys/stat.h>

namespace vl_dren {

bool FileSize(FILE* file, uint64_t& size)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SeekFile(FILE* file, uint64_t position)
{
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool StreamPosition(FILE* file, uint64_t& position)
{
    const off_t at = ftello(file);
    position = static_cast<uint64_t>(at);
    return at >= 0;
}

// The package drops whatever the module writes there.
int SendStandardErrorNowhere()
{
    return -1;
}

void RestoreStandardError(int) {}

uint8_t* AllocatePixelMemory(size_t size)
{
    return static_cast<uint8_t*>(std::malloc(size));
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

// The module's memory is never given back page by page, so no picture is
// taken a band at a time here.
void ReleasePixelMemory(uint8_t*, size_t) {}

bool PixelMemoryReleases()
{
    return false;
}

bool PixelMemoryZeroed(size_t)
{
    return false;
}

// What a 32-bit module can address at most.
uint64_t PhysicalMemory()
{
    return uint64_t{1} << 32;
}

}  // namespace vl_dren

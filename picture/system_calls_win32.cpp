// File and memory calls on Windows, through the C runtime.
#include "system_calls.h"

#include <cstdlib>

#include <sys/stat.h>

namespace vl_dren {

bool FileSize(FILE* file, uint64_t& size)
{
    struct _stati64 status;
    if (_fstati64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool SeekFile(FILE* file, uint64_t position)
{
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

// No library of the Windows build prints to standard error.
StandardErrorSilenced::StandardErrorSilenced() {}
StandardErrorSilenced::~StandardErrorSilenced() {}
StandardErrorWriting::StandardErrorWriting() {}
StandardErrorWriting::~StandardErrorWriting() {}

uint8_t* AllocatePixelMemory(size_t size)
{
    return static_cast<uint8_t*>(std::malloc(size));
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

}  // namespace vl_dren

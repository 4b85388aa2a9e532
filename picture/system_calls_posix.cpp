// File and memory calls on POSIX systems.
#include "system_calls.h"

#include <cstdlib>

#include <fcntl.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

int SendStandardErrorNowhere()
{
    const int saved = dup(STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && nowhere >= 0) {
        dup2(nowhere, STDERR_FILENO);
    }
    if (nowhere >= 0) {
        close(nowhere);
    }
    return saved;
}

void RestoreStandardError(int saved)
{
    dup2(saved, STDERR_FILENO);
    close(saved);
}

uint8_t* AllocatePixelMemory(size_t size)
{
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size < kHugePage) {
        return static_cast<uint8_t*>(std::malloc(size));
    }
    void* memory = std::aligned_alloc(kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
#ifdef MADV_HUGEPAGE
    if (memory != nullptr) {
        madvise(memory, size, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
    }
#endif
    return static_cast<uint8_t*>(memory);
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

}  // namespace vl_dren

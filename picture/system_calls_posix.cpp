// File and memory calls on POSIX systems.
#include "system_calls.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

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

namespace {

// Silences share the lock, lines written take it alone; the count and the
// saved descriptor are guarded by their own mutex.
std::shared_mutex standardErrorUse;
std::mutex silenceState;
int silences = 0;
int savedStandardError = -1;

}  // namespace

StandardErrorSilenced::StandardErrorSilenced()
{
    standardErrorUse.lock_shared();
    const std::lock_guard<std::mutex> guard(silenceState);
    if (silences++ == 0) {
        std::fflush(stderr);
        savedStandardError = dup(STDERR_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (savedStandardError >= 0 && nowhere >= 0) {
            dup2(nowhere, STDERR_FILENO);
        }
        if (nowhere >= 0) {
            close(nowhere);
        }
    }
}

StandardErrorSilenced::~StandardErrorSilenced()
{
    {
        const std::lock_guard<std::mutex> guard(silenceState);
        if (--silences == 0 && savedStandardError >= 0) {
            dup2(savedStandardError, STDERR_FILENO);
            close(savedStandardError);
            savedStandardError = -1;
        }
    }
    standardErrorUse.unlock_shared();
}

StandardErrorWriting::StandardErrorWriting()
{
    standardErrorUse.lock();
}

StandardErrorWriting::~StandardErrorWriting()
{
    standardErrorUse.unlock();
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

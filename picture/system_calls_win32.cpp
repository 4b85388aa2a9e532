// File and memory calls on Windows, through the C runtime.
#include "system_calls.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <io.h>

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

namespace {

// As on POSIX: silences share the lock, lines written take it alone.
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
        savedStandardError = _dup(2);
        const int nowhere = _open("NUL", _O_WRONLY);
        if (savedStandardError >= 0 && nowhere >= 0) {
            _dup2(nowhere, 2);
        }
        if (nowhere >= 0) {
            _close(nowhere);
        }
    }
}

StandardErrorSilenced::~StandardErrorSilenced()
{
    {
        const std::lock_guard<std::mutex> guard(silenceState);
        if (--silences == 0 && savedStandardError >= 0) {
            std::fflush(stderr);
            _dup2(savedStandardError, 2);
            _close(savedStandardError);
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
    return static_cast<uint8_t*>(std::malloc(size));
}

void FreePixelMemory(uint8_t* memory)
{
    std::free(memory);
}

}  // namespace vl_dren

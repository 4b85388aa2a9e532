// File and terminal calls on POSIX systems.
#include "platform.h"

#include <cstdlib>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsTerminal(FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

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

void SetBinaryMode(FILE*) {}

int ProcessId()
{
    return static_cast<int>(getpid());
}

char PathSeparator()
{
    return '/';
}

bool EndsWithPathSeparator(const std::string& path)
{
    return !path.empty() && path.back() == '/';
}

bool IsDirectory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void WriteAtOnce(FILE* stream, const char* bytes, size_t count)
{
    std::fwrite(bytes, 1, count, stream);
    std::fflush(stream);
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

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// File and memory calls on POSIX systems.
#include "system_calls.h"

#include <cstdint>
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

bool StreamPosition(FILE* file, uint64_t& position)
{
    const off_t at = ftello(file);
    position = static_cast<uint64_t>(at);
    return at >= 0;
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

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Each block begins with what freeing it needs, just before its first byte:
// the mapping's start and length, or a null start for a block of malloc's.
struct BlockHeader {
    void* mapping;
    size_t length;
};
constexpr size_t kHeaderRoom = 64;  // keeps malloc's blocks aligned as a cache line
constexpr size_t kHeaderPage = 4096;

BlockHeader& HeaderOf(uint8_t* memory)
{
    return *reinterpret_cast<BlockHeader*>(memory - sizeof(BlockHeader));
}

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

uint8_t* AllocatePixelMemory(size_t size)
{
    if (size < kHugePage) {
        auto* block = static_cast<uint8_t*>(std::malloc(size + kHeaderRoom));
        if (block == nullptr) {
            return nullptr;
        }
        HeaderOf(block + kHeaderRoom) = {nullptr, 0};
        return block + kHeaderRoom;
    }
    // A private anonymous mapping that reserves no swap: its pages are taken
    // only as rows are written, so a picture larger than memory can be
    // scattered a band at a time (ReleasePixelMemory). The block starts on a
    // huge page, with one small page before it for the header.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    const size_t length = rounded + kHugePage;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    auto* block = reinterpret_cast<uint8_t*>((start + kHeaderPage + kHugePage - 1) / kHugePage * kHugePage);
    HeaderOf(block) = {mapping, length};
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
#endif
    return block;
}

void FreePixelMemory(uint8_t* memory)
{
    if (memory == nullptr) {
        return;
    }
    const BlockHeader header = HeaderOf(memory);
    if (header.mapping == nullptr) {
        std::free(memory - kHeaderRoom);
    } else {
        munmap(header.mapping, header.length);
    }
}

void ReleasePixelMemory(uint8_t* start, size_t size)
{
    const uintptr_t page = PageSize();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) / page * page;
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
}

bool PixelMemoryReleases()
{
    return true;
}

bool PixelMemoryZeroed(size_t size)
{
    return size >= kHugePage;  // mapped
}

uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * PageSize() : 0;
}

}  // namespace vl_dren

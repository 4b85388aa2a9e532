// The few file and memory calls the picture layer needs that differ between
// POSIX and Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vl_dren {

// The size of a regular file; false for anything else (a pipe, a terminal).
bool FileSize(FILE* file, uint64_t& size);
bool SeekFile(FILE* file, uint64_t position);
// Where a stream stands; false where it cannot be told (a pipe).
bool StreamPosition(FILE* file, uint64_t& position);

// While one lives, the process's standard error goes nowhere: codec
// libraries that print their own complaints there (libjxl) must not add lines
// to vl-dren's one-line messages. Those on several threads at once share one
// silence, which ends with the last of them.
struct StandardErrorSilenced {
    StandardErrorSilenced();
    ~StandardErrorSilenced();
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;
};

// Points standard error at nothing and returns a descriptor of where it went
// (-1: it could not), and points it back there, closing that descriptor.
int SendStandardErrorNowhere();
void RestoreStandardError(int saved);

// Held while a line of vl-dren's own is written to standard error: it waits
// for a silence to end, so that no line is lost in one.
struct StandardErrorWriting {
    StandardErrorWriting();
    ~StandardErrorWriting();
    StandardErrorWriting(const StandardErrorWriting&) = delete;
    StandardErrorWriting& operator=(const StandardErrorWriting&) = delete;
};

// Memory for a picture's pixel block. On Linux it asks for huge pages, which
// spare the pass most of its address-translation misses and the read most of
// its page faults: about a fifth of a 12-megapixel run. A large block is
// address space only until its pages are first written, and reads as zeros
// until then.
uint8_t* AllocatePixelMemory(size_t size);
void FreePixelMemory(uint8_t* memory);
// Gives the whole pages inside [start, start + size) of a pixel block back to
// the system; they read as zeros afterwards. Does nothing where the platform
// cannot (PixelMemoryReleases).
void ReleasePixelMemory(uint8_t* start, size_t size);
bool PixelMemoryReleases();
// Whether a block of this size comes from AllocatePixelMemory holding zeros.
bool PixelMemoryZeroed(size_t size);

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemory();

}  // namespace vl_dren

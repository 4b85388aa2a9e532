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

// Memory for a picture's pixel block. On Linux it asks for huge pages, which
// spare the pass most of its address-translation misses and the read most of
// its page faults: about a fifth of a 12-megapixel run.
uint8_t* AllocatePixelMemory(size_t size);
void FreePixelMemory(uint8_t* memory);

}  // namespace vl_dren

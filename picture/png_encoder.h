// What the PNG writer's two halves share: the file's layout for a picture,
// chunk writing, and the banded encoder of the picture's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "png.h"

namespace vl_dren {

// The file's layout for the picture: colour type, bit depth, bytes per row
// (without the filter byte) and bytes per pixel as the filters count them.
struct PngLayout {
    int colourType;
    int bitDepth;
    size_t rowBytes;
    int filterDistance;
};

PngLayout LayoutOf(const Image& image);

// Writes one chunk: length, name, data and CRC.
bool WriteChunk(FILE* file, const char* name, const uint8_t* data, size_t size);

// Writes the picture's rows as IDAT chunks holding one zlib stream.
std::string WritePngData(FILE* file, const Image& image, const PngLayout& layout, const PngTuning& tuning,
                         const WriteOptions& options);

}  // namespace vl_dren

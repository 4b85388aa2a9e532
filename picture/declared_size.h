// What a file's own header declares, read from its bytes before any decoder
// sees them: the picture's size, and how many bytes can carry its pixels. A
// small file that declares a huge picture is refused here, before a decoder
// (ours, or the system's on Windows) allocates for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_input.h"

namespace vl_dren {

struct DeclaredSize {
    int64_t width = 0;
    int64_t height = 0;
    // The bytes that can carry pixel data: a JPEG's entropy-coded segments,
    // a PNG's IDAT chunks, a TIFF's strips or tiles.
    uint64_t pixelDataBytes = 0;
};

// False when the header cannot be found in the bytes.
bool JpegDeclaredSize(const uint8_t* file, size_t size, DeclaredSize& declared);
// Walks the chunks through the input's reads and seeks, and leaves it at its start.
bool PngDeclaredSize(ImageInput& input, DeclaredSize& declared);
bool TiffDeclaredSize(const uint8_t* file, size_t size, DeclaredSize& declared);  // of its first page

// A JPEG needs at least a bit for each 8 x 8 block of its first component.
constexpr uint64_t kJpegPixelsPerByte = 8 * 64;
// Deflate cannot shrink data by more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The refusal of a JPEG whose entropy-coded data, or a PNG whose IDAT data,
// cannot hold the picture it declares; or an empty string. rawBytes: the
// PNG's filtered rows, a byte before each.
std::string JpegCannotFit(int64_t width, int64_t height, uint64_t pixelDataBytes);
std::string PngCannotFit(int64_t width, int64_t height, uint64_t rawBytes, uint64_t pixelDataBytes);

// Whether the file's own header lets a picture of its declared size be
// decoded: within the input's limits, and for JPEG and PNG no more pixels
// than its pixel data can hold. For a decoder that cannot be stopped between
// its header and its pixels (the system's, on Windows). An empty string, or
// the refusal; a header that cannot be found is left to the decoder.
std::string CheckDeclaredSize(ImageInput& input, ImageFormat format, const uint8_t* file, size_t size);

}  // namespace vl_dren

// What a file's own header declares, read from its bytes before any decoder
// sees them: the picture's size, and how many bytes can carry its pixels. A
// small file that declares a huge picture is refused here, before a decoder
// allocates for it.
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
// Walks the segments through the input's reads and seeks, never holding more
// than a window of it, and leaves it anywhere.
bool JpegDeclaredSize(ImageInput& input, DeclaredSize& declared);
// Walks the chunks through the input's reads and seeks, and leaves it at its start.
bool PngDeclaredSize(ImageInput& input, DeclaredSize& declared);

// Why a TIFF's pixels cannot be read, and whether a tile is so much larger
// than the whole picture that its header is damaged, not memory to hand out.
inline constexpr char kTiffDataInvalid[] = "truncated or invalid TIFF data";
bool TiffTileBeyondPicture(uint64_t tileBytes, uint64_t rowBytes, uint64_t height);
// The refusal of a TIFF with pages after the first: only one is scattered.
std::string TiffPagesLost(int laterPages);

// A JPEG needs at least a bit for each 8 x 8 block of its first component.
constexpr uint64_t kJpegPixelsPerByte = 8 * 64;
// Deflate cannot shrink data by more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The refusal of a JPEG whose entropy-coded data, or a PNG whose IDAT data,
// cannot hold the picture it declares; or an empty string. rawBytes: the
// PNG's filtered rows, a byte before each.
std::string JpegCannotFit(int64_t width, int64_t height, uint64_t pixelDataBytes);
std::string PngCannotFit(int64_t width, int64_t height, uint64_t rawBytes, uint64_t pixelDataBytes);

}  // namespace vl_dren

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

// A TIFF's first page beyond its size: a tile's and a row's bytes (0 for a
// page of strips), and the pages after it that are pictures of their own,
// not reduced-resolution copies. The chain of directories is walked as a
// decoder walks it, to one it could not read (no size or no pixel data) or
// one it has seen, reading no more entries than the file can hold.
struct TiffPages {
    uint64_t tileBytes = 0;
    uint64_t rowBytes = 0;
    int laterPages = 0;
};
bool TiffPageLayout(const uint8_t* file, size_t size, TiffPages& pages);

// Why a TIFF's pixels cannot be read, and whether a tile is so much larger
// than the whole picture that its header is damaged, not memory to hand out.
inline constexpr char kTiffDataInvalid[] = "truncated or invalid TIFF data";
bool TiffTileBeyondPicture(uint64_t tileBytes, uint64_t rowBytes, uint64_t height);
// The refusal of a TIFF with pages after the first: only one is scattered.
std::string TiffPagesLost(int laterPages);

// Whether a PNG's IDAT stream inflates to more than rawBytes, its filtered
// rows; false too where the stream cannot be inflated, which is left to the
// decoder. Stops at the first byte past rawBytes.
bool PngTooMuchData(ImageInput& input, uint64_t rawBytes);
// The filtered rows of a PNG, a byte before each, every pass of an
// interlaced one; 0 for a header no PNG has.
uint64_t PngRawBytes(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced);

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
// than its pixel data can hold; a PNG with pixel data past its picture is
// damaged (input.damage, refused unless input.keepDamaged), a TIFF of tiles
// far beyond its picture or of several pages is refused. For a decoder that
// cannot be stopped between its header and its pixels, nor asked about the
// rest of the file (the system's, on Windows). An empty string, or the
// refusal; a header that cannot be found is left to the decoder.
std::string CheckDeclaredSize(ImageInput& input, ImageFormat format, const uint8_t* file, size_t size);

}  // namespace vl_dren

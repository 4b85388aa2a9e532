// The picture vl-dren works on, held as the packed block the scatter pass takes, and the input it is read from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Pictures above these sizes are refused before anything is allocated. They
// keep every row offset, 24 * width + 31 and 100 * height well inside 32 bits,
// and the block under 2 GiB.
constexpr int64_t kMaxImageSide = 1 << 24;
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// A 40-byte BITMAPINFOHEADER followed directly by bottom-up 24-bit rows, each
// padded to four bytes: what ScatterImage scatters in place.
struct PixelMemoryDeleter {
    void operator()(uint8_t* memory) const;
};

struct PixelBlock {
    std::unique_ptr<uint8_t[], PixelMemoryDeleter> bytes;
    size_t size = 0;

    uint8_t* data() const { return bytes.get(); }
    bool empty() const { return size == 0; }
};

enum class ImageFormat { Bmp, Png };

struct Image {
    ImageFormat format = ImageFormat::Bmp;  // the format it was read from
    int32_t width = 0;
    int32_t height = 0;
    PixelBlock colour;
    // Empty, or a block of the same shape holding each pixel's alpha in the
    // first of its three bytes, so that scattering it from the same generator
    // state moves every alpha value with its pixel.
    PixelBlock alpha;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
};

int64_t RowStride(int64_t width);

// Stores a 32-bit value little-endian, as BMP headers hold it.
void PutUint32(uint8_t* bytes, uint32_t value);

// Sizes the blocks for a width x height picture and writes their headers. The
// pixel bytes are left uninitialised, since a reader fills them at once.
// False when the memory cannot be had.
bool AllocateImage(Image& image, int32_t width, int32_t height, bool withAlpha);

// Picture row y (0 at the top) of a block.
uint8_t* PictureRow(const Image& image, const PixelBlock& block, int32_t y);

// True when some pixel is not fully opaque.
bool HasTranslucentPixels(const Image& image);

// Told how far a read or a write has come: done out of total (bytes read, or
// rows written). A null report is told nothing.
struct WorkProgress {
    void (*report)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

// Bytes read in order from a file or from memory, with the total size known in
// advance so that headers can be checked against it before anything is
// allocated. A stream whose size cannot be told (a pipe, a terminal) is read
// whole into memory first and given as bytes.
struct ImageInput {
    FILE* file = nullptr;
    const uint8_t* bytes = nullptr;  // used when file is null
    uint64_t size = 0;
    uint64_t position = 0;
    WorkProgress progress;  // told the position after every read
};

ImageInput InputFromBytes(const uint8_t* bytes, size_t size);
// False when the file's size cannot be told.
bool InputFromFile(FILE* file, ImageInput& input);

// Reads up to count bytes; returns how many arrived.
size_t ReadInput(ImageInput& input, void* buffer, size_t count);
bool SeekInput(ImageInput& input, uint64_t position);

// Reads a BMP or a PNG, told apart by their first bytes. Returns an empty
// string on success, otherwise the reason the picture was not read.
std::string ReadImage(ImageInput& input, Image& image);

// Writes the picture in the given format, telling progress the rows written;
// returns an empty string on success.
std::string WriteImage(FILE* file, const Image& image, ImageFormat format, WorkProgress progress = {});

// The picture's blocks, and what can be asked of its pixels.
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "system_calls.h"
#include "threads.h"

namespace vl_dren {

namespace {

// Counts samples, not bytes: AllocateImage doubles the result for 16-bit pictures. A palette pixel
// is a single index, so it counts as one.
int SamplesPerPixel(PixelKind kind)
{
    switch (kind) {
    case PixelKind::Grey:
    case PixelKind::Palette:
        return 1;
    case PixelKind::GreyAlpha:
        return 2;
    case PixelKind::Bgr8:
    case PixelKind::Rgb:
        return 3;
    case PixelKind::Rgba:
        return 4;
    }
    return 3;
}

// The size stays 0 when no memory was had, so empty() is the failure test that both callers rely
// on.
PixelBlock MakeBlock(size_t size)
{
    PixelBlock block;
    block.bytes.reset(AllocatePixelMemory(size));
    block.size = block.bytes != nullptr ? size : 0;
    return block;
}

PixelBlock MakeColourBlock(int32_t width, int32_t height)
{
    const int64_t stride = RowStride(width);
    PixelBlock block = MakeBlock(static_cast<size_t>(40 + stride * height));
    if (block.empty()) {
        return block;
    }
    uint8_t* header = block.data();
    // The block may hold old bytes, and the header fields not set below (compression among them)
    // must read as zero.
    std::memset(header, 0, 40);
    PutUint32(header, 40);
    PutUint32(header + 4, static_cast<uint32_t>(width));
    // A positive height marks the rows as bottom-up, which is how PictureRow addresses them.
    PutUint32(header + 8, static_cast<uint32_t>(height));
    header[12] = 1;   // planes
    header[14] = 24;  // bits per pixel
    PutUint32(header + 20, static_cast<uint32_t>(stride * height));
    // The padding is never touched by the pass; zero it once so that it is
    // written out as zeros (a mapped block is zeros already, and touching
    // every row would take its memory at once).
    const int64_t pixelBytes = 3 * int64_t{width};
    // A width divisible by four has no padding (width 4: 12 bytes, stride 12), so nothing needs
    // zeroing.
    if (pixelBytes != stride && !PixelMemoryZeroed(block.size)) {
        for (int64_t row = 0; row < height; ++row) {
            std::memset(block.data() + 40 + row * stride + pixelBytes, 0, static_cast<size_t>(stride - pixelBytes));
        }
    }
    return block;
}

}  // namespace

void PixelMemoryDeleter::operator()(uint8_t* memory) const
{
    FreePixelMemory(memory);
}

void PutUint32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // Shifting gives the same order on any processor: 0x01020304 is stored as 04 03 02 01.
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int64_t RowStride(int64_t width)
{
    // Rounds 24 bits per pixel up to whole 32-bit words: width 5 gives 151 / 32 = 4 words, so 16
    // bytes for 15 of pixels.
    return (24 * width + 31) / 32 * 4;
}

bool AllocateImage(Image& image, int32_t width, int32_t height, PixelKind kind, int bitDepth)
{
    image.width = width;
    image.height = height;
    image.kind = kind;
    image.bitDepth = kind == PixelKind::Bgr8 ? 8 : bitDepth;
    // The old blocks go before the new one is asked for, so both are never held at once; after a
    // failure the picture has no pixels left.
    image.colour = PixelBlock{};
    image.pixels = PixelBlock{};
    if (kind == PixelKind::Bgr8) {
        image.pixelBytes = 3;
        image.colour = MakeColourBlock(width, height);
        return !image.colour.empty();
    }
    // 16-bit Rgba takes 8 bytes a pixel; 1-bit Grey still takes one.
    image.pixelBytes = SamplesPerPixel(kind) * (bitDepth == 16 ? 2 : 1);
    // At least one byte is asked for, since a block of size 0 would read as a failed allocation.
    image.pixels = MakeBlock(std::max<size_t>(1, static_cast<size_t>(int64_t{width} * height * image.pixelBytes)));
    return !image.pixels.empty();
}

int64_t PictureRowBytes(const Image& image)
{
    return int64_t{image.width} * image.pixelBytes;
}

uint8_t* PictureRow(const Image& image, int32_t y)
{
    if (image.kind == PixelKind::Bgr8) {
        // With height 3, row 0 lies two strides past the header and row 2 directly after it.
        return image.colour.data() + 40 + (int64_t{image.height} - 1 - y) * RowStride(image.width);
    }
    return image.pixels.data() + int64_t{y} * PictureRowBytes(image);
}

void ReleaseRows(const Image& image, int32_t first, int32_t end)
{
    if (first >= end) {
        return;
    }
    // Bottom-up rows (the colour block) run down through memory.
    const bool bottomUp = image.kind == PixelKind::Bgr8;
    // The range must start at its lowest address, which in the colour block belongs to the last
    // row.
    const uint8_t* low = PictureRow(image, bottomUp ? end - 1 : first);
    // The final row in memory counts without its padding: two rows of a Bgr8 picture 5 wide give
    // 16 + 15 = 31 bytes.
    const int64_t bytes = (int64_t{end} - first - 1) * (bottomUp ? RowStride(image.width) : PictureRowBytes(image)) +
                          PictureRowBytes(image);
    ReleasePixelMemory(const_cast<uint8_t*>(low), static_cast<size_t>(bytes));
}

bool RowsReleasable()
{
    return PixelMemoryReleases();
}

bool PixelsZeroed(const Image& image)
{
    return PixelMemoryZeroed(image.kind == PixelKind::Bgr8 ? image.colour.size : image.pixels.size);
}

bool HasAlpha(const Image& image)
{
    // A colour key counts as alpha even if no pixel has that colour; HasTranslucentPixels looks at
    // the pixels themselves.
    if (!image.metadata.transparentColour.empty()) {
        return true;
    }
    if (image.kind == PixelKind::Palette) {
        // Alpha is the fourth byte of each entry. One translucent entry is enough, whether or not
        // a pixel uses it.
        for (size_t i = 3; i < image.palette.size(); i += 4) {
            if (image.palette[i] != 255) {
                return true;
            }
        }
        return false;
    }
    return image.kind == PixelKind::GreyAlpha || image.kind == PixelKind::Rgba;
}

bool IsGrey(const Image& image)
{
    return image.kind == PixelKind::Grey || image.kind == PixelKind::GreyAlpha;
}

void ReportRows(const WriteOptions& options, int64_t rows, int64_t total)
{
    if (options.progress.report != nullptr) {
        options.progress.report(options.progress.context, static_cast<uint64_t>(rows), static_cast<uint64_t>(total));
    }
}

void WaitForFinalRows(const WriteOptions& options, int64_t rows)
{
    WaitForRows(options.finalRows, rows);
}

bool ThreadCanStart()
{
    std::thread probe;
    if (!StartThread(probe, [] {})) {
        return false;
    }
    // A std::thread destroyed while still joinable ends the program, so the probe is joined first.
    probe.join();
    return true;
}

unsigned EncoderThreads(const WriteOptions& options, unsigned most)
{
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned allowed = options.threads > 0 ? static_cast<unsigned>(options.threads) : processors;
    // With most 8, 4 allowed and 6 processors this gives 4; a most of 0 still gives one thread.
    const unsigned threads = std::max(1u, std::min({most, allowed, processors}));
    // The probe thread is started only when more than one thread is wanted.
    return threads > 1 && !ThreadCanStart() ? 1 : threads;
}

}  // namespace vl_dren

// The picture's blocks, the byte input the readers take, and the choice of reader.
#include "image.h"

#include <algorithm>
#include <cstring>

#include "bmp_image.h"
#include "platform.h"
#include "png_image.h"

namespace {

// Holds pictures in memory and moves bytes between them and files or buffers. AllocateImage makes
// the header-and-rows blocks, and PictureRow finds a row in them for the readers and the alpha
// check. ReadInput and SeekInput hide whether the source is a file or memory and keep one position
// for both. ReadImage uses them to look at the first bytes and pick the BMP or PNG reader;
// WriteImage picks the writer by format.
constexpr size_t kProgressChunk = size_t{4} << 20;

PixelBlock MakeBlock(int32_t width, int32_t height)
{
    const int64_t stride = RowStride(width);
    PixelBlock block;
    // Header plus padded rows: 3 x 2 pixels take 40 + 12 * 2 = 64 bytes.
    block.size = static_cast<size_t>(40 + stride * height);
    block.bytes.reset(AllocatePixelMemory(block.size));
    if (block.bytes == nullptr) {
        // empty() looks at the size, not the pointer, so a failed allocation has to set it back to
        // 0.
        block.size = 0;
        return block;
    }
    uint8_t* header = block.data();
    std::memset(header, 0, 40);
    PutUint32(header, 40);
    PutUint32(header + 4, static_cast<uint32_t>(width));
    PutUint32(header + 8, static_cast<uint32_t>(height));
    header[12] = 1;   // planes
    header[14] = 24;  // bits per pixel
    PutUint32(header + 20, static_cast<uint32_t>(stride * height));
    // The padding is never touched by the pass; zero it once so that it is
    // written out as zeros.
    const int64_t pixelBytes = 3 * int64_t{width};
    if (pixelBytes != stride) {
        for (int64_t row = 0; row < height; ++row) {
            std::memset(block.data() + 40 + row * stride + pixelBytes, 0, static_cast<size_t>(stride - pixelBytes));
        }
    }
    return block;
}

} // namespace

// Memory from AllocatePixelMemory has to go back through its own counterpart, not through
// delete[].
void PixelMemoryDeleter::operator()(uint8_t* memory) const
{
    FreePixelMemory(memory);
}

void PutUint32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Rounds the row's bits up to whole 32-bit words, then counts bytes. Width 3 gives 72 bits, 3
// words and 12 bytes, 3 of them padding; width 4 gives 96 bits and 12 bytes with none.
int64_t RowStride(int64_t width)
{
    return (24 * width + 31) / 32 * 4;
}

bool AllocateImage(Image& image, int32_t width, int32_t height, bool withAlpha)
{
    image.width = width;
    image.height = height;
    image.colour = MakeBlock(width, height);
    // Drops the alpha of a picture held before, so a new one without alpha does not keep it.
    image.alpha = PixelBlock{};
    if (withAlpha) {
        image.alpha = MakeBlock(width, height);
        if (!image.alpha.empty()) {
            // The reader need only set the first byte of each three; the other two stay defined as
            // zero.
            std::memset(image.alpha.data() + 40, 0, image.alpha.size - 40);
        }
    }
    return !image.colour.empty() && (!withAlpha || !image.alpha.empty());
}

// Rows are stored bottom-up, so in a picture of 3 rows, y = 0 is the block's row 2. The block must
// have the image's width and height.
uint8_t* PictureRow(const Image& image, const PixelBlock& block, int32_t y)
{
    return block.data() + 40 + (int64_t{image.height} - 1 - y) * RowStride(image.width);
}

bool HasTranslucentPixels(const Image& image)
{
    if (image.alpha.empty()) {
        return false;
    }
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = PictureRow(image, image.alpha, y);
        for (int32_t x = 0; x < image.width; ++x) {
            if (row[3 * x] != 255) {
                return true;
            }
        }
    }
    return false;
}

ImageInput InputFromBytes(const uint8_t* bytes, size_t size)
{
    ImageInput input;
    input.bytes = bytes;
    input.size = size;
    return input;
}

bool InputFromFile(FILE* file, ImageInput& input)
{
    // Clears the whole input, progress included, so a caller sets the progress report after this
    // call.
    input = ImageInput{};
    input.file = file;
    return FileSize(file, input.size);
}

size_t ReadInput(ImageInput& input, void* buffer, size_t count)
{
    if (input.progress.report != nullptr && count > kProgressChunk) {
        // A picture's rows in one read would show no progress until they are all in.
        size_t got = 0;
        while (got < count) {
            // Calls itself with at most one chunk, which takes the plain path below: 10 MiB arrive
            // as 4, 4 and 2. A part of 0 bytes means the end or an error and stops the loop, and
            // the caller sees a short count.
            const size_t part = ReadInput(input, static_cast<uint8_t*>(buffer) + got, std::min(count - got, kProgressChunk));
            got += part;
            if (part == 0) {
                break;
            }
        }
        return got;
    }
    size_t got = 0;
    if (input.file != nullptr) {
        got = std::fread(buffer, 1, count, input.file);
    } else {
        // Yields 0 at or past the end, so a read from memory comes up short just as one from a
        // file does.
        const uint64_t left = input.position < input.size ? input.size - input.position : 0;
        got = static_cast<size_t>(std::min<uint64_t>(count, left));
        if (got > 0) {
            std::memcpy(buffer, input.bytes + input.position, got);
        }
    }
    input.position += got;
    if (input.progress.report != nullptr) {
        input.progress.report(input.progress.context, input.position, input.size);
    }
    return got;
}

bool SeekInput(ImageInput& input, uint64_t position)
{
    // The end itself is a valid position. On failure the recorded position stays as it was.
    if (position > input.size) {
        return false;
    }
    if (input.file != nullptr && !SeekFile(input.file, position)) {
        return false;
    }
    input.position = position;
    return true;
}

std::string ReadImage(ImageInput& input, Image& image)
{
    uint8_t signature[8] = {};
    const size_t got = ReadInput(input, signature, sizeof signature);
    // Goes back to the start because each reader expects to take the signature itself.
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    // Two bytes are enough here, so a file cut off after "BM" reaches ReadBmp and is reported as
    // truncated, not as an unknown format.
    if (got >= 2 && signature[0] == 'B' && signature[1] == 'M') {
        image.format = ImageFormat::Bmp;
        return ReadBmp(input, image);
    }
    if (got == sizeof signature && std::memcmp(signature, kPngSignature, sizeof signature) == 0) {
        image.format = ImageFormat::Png;
        return ReadPng(input, image);
    }
    if (input.size == 0) {
        return "empty file, not a BMP or PNG image";
    }
    return "not a BMP or PNG image";
}

std::string WriteImage(FILE* file, const Image& image, ImageFormat format, WorkProgress progress)
{
    return format == ImageFormat::Png ? WritePng(file, image, progress) : WriteBmp(file, image, progress);
}

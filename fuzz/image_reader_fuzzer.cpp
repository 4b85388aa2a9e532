// Fuzzes vl-dren's picture readers: any bytes give a well-formed picture block or one plain line saying why not.
//
// A picture that is read must have the block the pass takes (header, size, zeroed padding), must stay within what
// its input can hold, must scatter, and must come back unchanged through the BMP writer and reader (and the PNG
// ones, for small pictures). The fuzz options cap every single allocation, so a header that asks for more memory
// than its file could fill fails the run even before these checks.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/image.h"
#include "cli/png_image.h"
#include "engine/scatter.h"

namespace {

// Deflate expands by at most about 1032 to 1, and a PNG row of 1-bit samples holds 8 pixels a byte; a BMP's rows
// are all in the file, 3 bytes a pixel at least.
constexpr uint64_t kMaxPngPixelsPerInputByte = 8 * 1032;
// Round trips and the pass over pictures larger than these find nothing new and slow the search down.
constexpr int64_t kMaxPixelsToScatter = int64_t{1} << 20;
constexpr int64_t kMaxPixelsForPngRoundTrip = int64_t{1} << 16;
constexpr size_t kMaxReasonLength = 200;

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "image reader fuzzer: %s\n", what);
        std::abort();
    }
}

int32_t ReadInt32(const uint8_t* bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

void PutBigEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

bool IsPng(const uint8_t* data, size_t size)
{
    return size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

// A mutation almost never keeps a chunk's CRC right, and libpng checks it before anything else; so a PNG is read a
// second time with every whole chunk's CRC made right, which lets changed headers and layouts reach the reader's own
// checks.
std::vector<uint8_t> WithChunkCrcsMadeRight(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    size_t chunk = sizeof kPngSignature;
    while (bytes.size() - chunk >= 12) {
        const uint32_t length = ReadBigEndian32(&bytes[chunk]);
        if (length > bytes.size() - chunk - 12) {
            break;
        }
        const auto crc = static_cast<uint32_t>(crc32(0, &bytes[chunk + 4], length + 4));
        PutBigEndian32(&bytes[chunk + 8 + length], crc);
        chunk += 12 + length;
    }
    return bytes;
}

// One line a user can read: printable ASCII, no line break, not too long.
bool IsOneClearLine(const std::string& reason)
{
    if (reason.empty() || reason.size() > kMaxReasonLength || reason.front() == ' ') {
        return false;
    }
    for (const char c : reason) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// The block the pass takes: a 40-byte header naming the picture, bottom-up rows padded with zeros.
void RequireBlockShape(const Image& image, const PixelBlock& block, bool alpha)
{
    const int64_t stride = RowStride(image.width);
    Require(block.size == static_cast<size_t>(40 + stride * image.height), "a block's size is not 40 + stride x height");
    const uint8_t* header = block.data();
    Require(ReadInt32(header) == 40 && ReadInt32(header + 4) == image.width && ReadInt32(header + 8) == image.height,
            "a block's header does not name the picture");
    Require(header[14] == 24 && header[15] == 0, "a block's header is not 24 bits per pixel");
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = PictureRow(image, block, y);
        for (int64_t i = 3 * int64_t{image.width}; i < stride; ++i) {
            Require(row[i] == 0, "row padding is not zero");
        }
        if (alpha) {
            for (int32_t x = 0; x < image.width; ++x) {
                Require(row[3 * x + 1] == 0 && row[3 * x + 2] == 0, "an alpha pixel uses more than its first byte");
            }
        }
    }
}

void RequireWellFormed(const Image& image, ImageFormat format, size_t inputSize)
{
    Require(image.format == format, "the picture's format is not the one its signature names");
    Require(image.width >= 1 && image.height >= 1, "a picture was read with no pixels");
    const int64_t pixels = int64_t{image.width} * image.height;
    Require(image.width <= kMaxImageSide && image.height <= kMaxImageSide && pixels <= kMaxImagePixels,
            "a picture beyond the size limits was read");
    if (format == ImageFormat::Bmp) {
        Require(3 * static_cast<uint64_t>(pixels) <= inputSize, "a BMP gave more pixels than its file holds");
        Require(image.alpha.empty(), "a BMP gave an alpha block");
    } else {
        Require(static_cast<uint64_t>(pixels) <= kMaxPngPixelsPerInputByte * inputSize,
                "a PNG gave more pixels than its file can hold");
    }
    RequireBlockShape(image, image.colour, false);
    if (!image.alpha.empty()) {
        RequireBlockShape(image, image.alpha, true);
    }
}

bool SameBlock(const PixelBlock& a, const PixelBlock& b)
{
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data(), b.data(), a.size) == 0);
}

// Writes the picture in the format to memory and reads it back.
Image WrittenAndReadBack(const Image& image, ImageFormat format)
{
    char* bytes = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&bytes, &size);
    Require(file != nullptr, "no memory stream");
    Require(WriteImage(file, image, format).empty(), "a picture that was read could not be written");
    std::fclose(file);
    ImageInput input = InputFromBytes(reinterpret_cast<const uint8_t*>(bytes), size);
    Image again;
    Require(ReadImage(input, again).empty(), "a written picture could not be read back");
    std::free(bytes);
    return again;
}

void CheckPicture(const Image& image, ImageFormat format, size_t inputSize)
{
    RequireWellFormed(image, format, inputSize);
    const int64_t pixels = int64_t{image.width} * image.height;

    const Image asBmp = WrittenAndReadBack(image, ImageFormat::Bmp);
    Require(asBmp.width == image.width && asBmp.height == image.height && SameBlock(asBmp.colour, image.colour),
            "the BMP writer and reader changed the picture");
    Require(asBmp.xPixelsPerMetre == image.xPixelsPerMetre && asBmp.yPixelsPerMetre == image.yPixelsPerMetre,
            "the BMP writer and reader changed the resolution");

    if (PngSupported() && pixels <= kMaxPixelsForPngRoundTrip) {
        const Image asPng = WrittenAndReadBack(image, ImageFormat::Png);
        Require(SameBlock(asPng.colour, image.colour) && SameBlock(asPng.alpha, image.alpha),
                "the PNG writer and reader changed the picture");
    }

    if (pixels <= kMaxPixelsToScatter) {
        RandomSource random{1};
        Require(ScatterImage(image.colour.data(), {16, 16}, random, {nullptr, nullptr}) == 1,
                "the pass refused a picture that was read");
    }
}

void ReadAndCheck(const uint8_t* data, size_t size)
{
    ImageInput input = InputFromBytes(data, size);
    Image image;
    const std::string reason = ReadImage(input, image);
    if (!reason.empty()) {
        Require(IsOneClearLine(reason), "a refusal is not one short printable line");
        return;
    }
    CheckPicture(image, IsPng(data, size) ? ImageFormat::Png : ImageFormat::Bmp, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAndCheck(data, size);
    if (PngSupported() && IsPng(data, size)) {
        const std::vector<uint8_t> repaired = WithChunkCrcsMadeRight(data, size);
        if (std::memcmp(repaired.data(), data, size) != 0) {
            ReadAndCheck(repaired.data(), repaired.size());
        }
    }
    return 0;
}

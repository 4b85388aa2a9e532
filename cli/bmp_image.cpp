// 24-bit BMP files in and out, read straight into the block the pass takes.
#include "bmp_image.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts between uncompressed 24-bit BMP files and the in-memory block of a 40-byte header
// followed by bottom-up rows. ReadBmp checks the header fields in turn, then the sizes against the
// input's length, and only then allocates the block and reads pixels into it. WriteBmp goes the
// other way, putting a file header before the block's own header and rows. Both report failure as
// a text, with an empty string for success.
constexpr int kFileHeaderSize = 14;
constexpr int kMaxInfoHeaderSize = 124;

// Puts the value together byte by byte, so the host's byte order and alignment do not matter. Each
// byte is widened before the shift, as a high byte moved up by 24 would not fit a signed int. The
// bytes 36 00 00 00 (hex) give 54.
uint32_t GetUint32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t GetInt32(const uint8_t* bytes)
{
    return static_cast<int32_t>(GetUint32(bytes));
}

uint16_t GetUint16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool IsKnownInfoHeaderSize(uint32_t size)
{
    // BITMAPINFOHEADER, its two Adobe extensions, BITMAPV4HEADER, BITMAPV5HEADER.
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Returns null for 0 and for values without a name here, which ReadBmp then sorts out itself.
const char* CompressionName(uint32_t compression)
{
    switch (compression) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 4: return "JPEG";
    case 5: return "PNG";
    default: return nullptr;
    }
}

constexpr char kShortPixelData[] = "truncated: the pixel data ended early while reading";

} // namespace

std::string ReadBmp(ImageInput& input, Image& image)
{
    uint8_t header[kFileHeaderSize + kMaxInfoHeaderSize];
    // Reads 18 bytes first: the file header and the info header's size field, which decides how
    // much more to read.
    if (ReadInput(input, header, kFileHeaderSize + 4) != kFileHeaderSize + 4) {
        return "truncated: the file ends inside the BMP header";
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return "not a BMP image";
    }
    const uint32_t pixelOffset = GetUint32(header + 10);
    const uint32_t infoSize = GetUint32(header + 14);
    if (infoSize == 12) {
        return "OS/2 BMP (12-byte header) is not supported";
    }
    // Also bounds the next read: the largest size let through, 124, fills the header buffer
    // exactly.
    if (!IsKnownInfoHeaderSize(infoSize)) {
        return "unsupported BMP header size " + std::to_string(infoSize) + " bytes";
    }
    if (ReadInput(input, header + kFileHeaderSize + 4, infoSize - 4) != infoSize - 4) {
        return "truncated: the file ends inside the BMP header";
    }
    const uint8_t* info = header + kFileHeaderSize;
    const int32_t width = GetInt32(info + 4);
    const int32_t height = GetInt32(info + 8);
    const uint16_t bitCount = GetUint16(info + 14);
    const uint32_t compression = GetUint32(info + 16);

    // Tested before the bit count, so that an 8-bit RLE8 file is refused for its compression and
    // not for its depth.
    if (const char* name = CompressionName(compression)) {
        return std::string("compressed BMP (") + name + ") is not supported; only uncompressed 24-bit";
    }
    if (bitCount != 24) {
        return "not a 24-bit BMP (" + std::to_string(bitCount) + " bits per pixel)";
    }
    if (compression != 0) {
        return "unsupported BMP compression method " + std::to_string(compression) + "; only uncompressed 24-bit";
    }
    if (width <= 0) {
        return "invalid BMP width " + std::to_string(width);
    }
    if (height == 0) {
        return "the BMP has no rows (height 0)";
    }
    const bool topDown = height < 0;
    // Widened before the sign is turned, because the lowest 32-bit height has no positive
    // counterpart in 32 bits.
    const int64_t rows = topDown ? -int64_t{height} : int64_t{height};
    if (width > kMaxImageSide || rows > kMaxImageSide || width * rows > kMaxImagePixels) {
        return "too large: " + std::to_string(width) + " x " + std::to_string(rows) + " pixels (at most " +
               std::to_string(kMaxImagePixels) + " pixels and " + std::to_string(kMaxImageSide) + " on a side)";
    }
    const uint64_t headersEnd = kFileHeaderSize + infoSize;
    if (pixelOffset < headersEnd) {
        return "invalid BMP: pixel data offset " + std::to_string(pixelOffset) + " lies inside the headers";
    }
    const int64_t stride = RowStride(width);
    const uint64_t pixelBytes = static_cast<uint64_t>(stride * rows);
    // The offset is compared first so that the subtraction cannot wrap below zero. A 3 x 2 picture
    // has rows of 12 bytes, so with its pixels at offset 54 it needs a file of 78 bytes.
    if (pixelOffset > input.size || pixelBytes > input.size - pixelOffset) {
        return "truncated: " + std::to_string(width) + " x " + std::to_string(rows) + " pixels need " +
               std::to_string(pixelOffset + pixelBytes) + " bytes, the file has " + std::to_string(input.size);
    }
    if (!SeekInput(input, pixelOffset)) {
        return "cannot read the pixel data";
    }

    image.xPixelsPerMetre = GetInt32(info + 24);
    image.yPixelsPerMetre = GetInt32(info + 28);
    // Comes after the length check, so a small file that claims a huge picture is refused without
    // a large allocation.
    if (!AllocateImage(image, width, static_cast<int32_t>(rows), false)) {
        return "not enough memory for " + std::to_string(width) + " x " + std::to_string(rows) + " pixels";
    }
    const size_t pixelBytesInRow = 3 * static_cast<size_t>(width);
    // Top-down rows have to be turned over one at a time. Bottom-up rows already lie in the
    // block's order and go in with one read, just past the 40-byte header.
    if (topDown) {
        // The file's first row is the picture's top row, which the block keeps last.
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* row = PictureRow(image, image.colour, y);
            if (ReadInput(input, row, static_cast<size_t>(stride)) != static_cast<size_t>(stride)) {
                return kShortPixelData;
            }
        }
    } else if (ReadInput(input, image.colour.data() + 40, pixelBytes) != pixelBytes) {
        return kShortPixelData;
    }
    // The rows were read with their padding, which a file may fill with anything, over the zeros
    // set at allocation. At width 3 each row has 9 pixel bytes, and the 3 after them are cleared
    // again.
    if (pixelBytesInRow != static_cast<size_t>(stride)) {
        for (int32_t y = 0; y < rows; ++y) {
            std::memset(PictureRow(image, image.colour, y) + pixelBytesInRow, 0, stride - pixelBytesInRow);
        }
    }
    return "";
}

std::string WriteBmp(FILE* file, const Image& image, WorkProgress progress)
{
    const uint32_t pixelBytes = static_cast<uint32_t>(image.colour.size - 40);
    uint8_t header[kFileHeaderSize + 40];
    std::memset(header, 0, kFileHeaderSize);
    header[0] = 'B';
    header[1] = 'M';
    PutUint32(header + 2, sizeof header + pixelBytes);
    PutUint32(header + 10, sizeof header);
    // The block's header has a positive height, which makes the file bottom-up. Its resolution
    // fields are zero, so the two lines after this fill them from the image.
    std::memcpy(header + kFileHeaderSize, image.colour.data(), 40);
    PutUint32(header + kFileHeaderSize + 24, static_cast<uint32_t>(image.xPixelsPerMetre));
    PutUint32(header + kFileHeaderSize + 28, static_cast<uint32_t>(image.yPixelsPerMetre));
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
        return "write failed";
    }
    // The block's rows are the file's rows: written as they are, in pieces of
    // rows so that progress can be told.
    const size_t stride = static_cast<size_t>(RowStride(image.width));
    // About 4 MiB at a time: at width 1000 a row takes 3000 bytes, which gives 1398 rows. A row
    // longer than 4 MiB would give 0 and the loop would not advance, hence at least 1.
    const int32_t rowsAtOnce = static_cast<int32_t>(std::max<size_t>(1, (size_t{4} << 20) / std::max<size_t>(stride, 1)));
    for (int32_t row = 0; row < image.height; row += rowsAtOnce) {
        // The last piece may be shorter: 2000 rows at 1398 a time go out as 1398 and 602.
        const int32_t rows = std::min(rowsAtOnce, image.height - row);
        const size_t bytes = stride * static_cast<size_t>(rows);
        if (std::fwrite(image.colour.data() + 40 + stride * static_cast<size_t>(row), 1, bytes, file) != bytes) {
            return "write failed";
        }
        if (progress.report != nullptr) {
            progress.report(progress.context, static_cast<uint64_t>(row + rows), static_cast<uint64_t>(image.height));
        }
    }
    return "";
}

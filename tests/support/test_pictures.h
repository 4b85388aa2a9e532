// The test picture, and BMP files of it built byte by byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The colour of pixel (x, y) of every test picture: distinct for each pixel of
// a picture up to 65536 pixels, blue and green holding its index.
struct Bgr {
    uint8_t blue, green, red;
    bool operator==(const Bgr& other) const { return blue == other.blue && green == other.green && red == other.red; }
};

inline Bgr TestColour(int x, int y, int width)
{
    const int index = y * width + x;
    return {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(0x80 ^ (x * 7 + y))};
}

inline void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

struct BmpShape {
    int32_t width;
    int32_t height;  // rows in the picture, always positive here
    uint32_t infoSize = 40;
    bool topDown = false;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t gapBeforePixels = 0;  // e.g. a colour table the reader must skip
    int32_t pixelsPerMetre = 0;
    uint8_t paddingByte = 0xEE;
};

// A BMP file of the test picture. Padding is 0xEE by default, so that a reader
// which copies it shows; 0 gives the file vl-dren writes. Bit counts other than 24 get rows of the same
// byte length, enough for the header checks.
inline std::vector<uint8_t> MakeBmp(const BmpShape& shape)
{
    const int64_t stride = (int64_t{shape.bitCount} * shape.width + 31) / 32 * 4;
    const int64_t rows = shape.height > 0 ? shape.height : 0;
    const size_t pixelOffset = 14 + shape.infoSize + shape.gapBeforePixels;
    std::vector<uint8_t> bytes(pixelOffset + static_cast<size_t>(stride * rows), shape.paddingByte);
    std::fill(bytes.begin(), bytes.begin() + pixelOffset, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLe(bytes, 2, bytes.size(), 4);
    PutLe(bytes, 10, pixelOffset, 4);
    PutLe(bytes, 14, shape.infoSize, 4);
    PutLe(bytes, 18, static_cast<uint32_t>(shape.width), 4);
    PutLe(bytes, 22, static_cast<uint32_t>(shape.topDown ? -shape.height : shape.height), 4);
    PutLe(bytes, 26, 1, 2);
    PutLe(bytes, 28, shape.bitCount, 2);
    PutLe(bytes, 30, shape.compression, 4);
    PutLe(bytes, 34, static_cast<uint64_t>(stride * rows), 4);
    PutLe(bytes, 38, static_cast<uint32_t>(shape.pixelsPerMetre), 4);
    PutLe(bytes, 42, static_cast<uint32_t>(shape.pixelsPerMetre), 4);
    if (shape.bitCount == 24) {
        for (int y = 0; y < rows; ++y) {
            const int64_t fileRow = shape.topDown ? y : rows - 1 - y;
            for (int x = 0; x < shape.width; ++x) {
                const Bgr colour = TestColour(x, y, shape.width);
                uint8_t* pixel = bytes.data() + pixelOffset + fileRow * stride + 3 * x;
                pixel[0] = colour.blue;
                pixel[1] = colour.green;
                pixel[2] = colour.red;
            }
        }
    }
    return bytes;
}

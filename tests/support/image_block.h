// Test images as a host hands them over: a 40-byte BITMAPINFOHEADER directly
// followed by the rows, with a guard zone after the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The header fields the pass reads (size 40, width, height, one plane, the
// bit count); every other byte of the 40 is zero.
inline void WriteInfoHeader(uint8_t* header, int32_t width, int32_t height, uint16_t bitCount = 24)
{
    std::memset(header, 0, 40);
    const uint32_t fields[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) {
            header[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
        }
    }
    header[12] = 1;
    header[14] = static_cast<uint8_t>(bitCount);
    header[15] = static_cast<uint8_t>(bitCount >> 8);
}

// A packed 24-bit block whose pixel colours name the pixel they started on,
// with marked padding.

constexpr int kGuardBytes = 64;
constexpr uint8_t kPaddingMark = 0xA5;
constexpr uint8_t kGuardMark = 0x5A;

struct ImageBlock {
    int32_t width;
    int32_t height;
    int64_t stride;
    std::vector<uint8_t> bytes;  // header, rows, guard zone

    uint8_t* data() { return bytes.data(); }

    uint8_t* Pixel(int x, int y) { return bytes.data() + 40 + (height - 1 - y) * stride + 3 * x; }

    // The index (y * width + x) of the pixel whose colour now stands at (x, y).
    int SourceIndex(int x, int y)
    {
        const uint8_t* p = Pixel(x, y);
        return p[0] | p[1] << 8;
    }
};

inline ImageBlock MakeImageBlock(int32_t width, int32_t height, uint16_t bitCount = 24)
{
    ImageBlock block{width, height, (24 * int64_t{width} + 31) / 32 * 4, {}};
    const int64_t rows = height > 0 ? height : 0;
    const int64_t pixelBytes = width > 0 ? block.stride * rows : 0;
    block.bytes.assign(40 + pixelBytes + kGuardBytes, kPaddingMark);
    WriteInfoHeader(block.bytes.data(), width, height, bitCount);
    std::memset(block.bytes.data() + 40 + pixelBytes, kGuardMark, kGuardBytes);
    if (width > 0) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int index = y * width + x;
                uint8_t* p = block.Pixel(x, y);
                p[0] = static_cast<uint8_t>(index);
                p[1] = static_cast<uint8_t>(index >> 8);
                p[2] = static_cast<uint8_t>(0x80 ^ index);
            }
        }
    }
    return block;
}

// A packed 24-bit block whose pixel bytes are a pattern of the given seed, with an empty guard zone behind it.
struct TestImage {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;  // header, rows, guard
};

constexpr size_t kTestImageGuard = 64;

inline TestImage MakeTestImage(int32_t width, int32_t height, uint32_t seed)
{
    const int64_t stride = (24 * int64_t{width} + 31) / 32 * 4;
    const int64_t rows = height > 0 ? height : 0;
    TestImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(40 + stride * rows) + kTestImageGuard)};
    WriteInfoHeader(image.bytes.data(), width, height);
    uint32_t state = seed;
    for (size_t i = 40; i < image.bytes.size() - kTestImageGuard; ++i) {
        state = state * 1664525u + 1013904223u;
        image.bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

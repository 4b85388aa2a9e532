// Test images: a packed 24-bit block whose pixel colours name the pixel they
// started on, with marked padding and a guard zone after the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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
    uint8_t* header = block.bytes.data();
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

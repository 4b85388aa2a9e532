// What the scatter pass reads of a block's header, and the spreads it works with.
#pragma once

#include <algorithm>
#include <cstdint>

// The three BITMAPINFOHEADER fields the pass reads, once, before anything else.
struct ImageHeader {
    int32_t width;      // at offset 4
    int32_t height;     // at offset 8; positive: bottom row stored first
    uint16_t bitCount;  // at offset 14
};

inline ImageHeader ReadImageHeader(const uint8_t* image)
{
    auto int32At = [image](int offset) {
        return static_cast<int32_t>(static_cast<uint32_t>(image[offset]) | static_cast<uint32_t>(image[offset + 1]) << 8 |
                                    static_cast<uint32_t>(image[offset + 2]) << 16 |
                                    static_cast<uint32_t>(image[offset + 3]) << 24);
    };
    return {int32At(4), int32At(8), static_cast<uint16_t>(image[14] | image[15] << 8)};
}

// Only 24 bits per pixel are scattered. No valid image has a negative width;
// answering "not done" for one tells the host the truth, where the width-0 path
// would report success for a block that was never a picture.
inline bool PassAccepts(const ImageHeader& header)
{
    return header.bitCount == 24 && header.width >= 0;
}

// The spreads the pass is made for, the range the options dialog enforces.
constexpr int32_t kSmallestSpread = 1;
constexpr int32_t kLargestSpread = 32;

// A hand-edited settings file can hold any spread; the pass divides by both,
// so each is brought into that range. The record and the file are left as
// they are.
inline int32_t UsableSpread(int32_t spread)
{
    return std::clamp(spread, kSmallestSpread, kLargestSpread);
}

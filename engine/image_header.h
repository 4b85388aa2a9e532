// What the scatter pass reads of a block's header, and which headers it accepts.
#pragma once

#include <cstdint>

namespace vl_dren {

// The block's header: a BITMAPINFOHEADER, which the pixel rows follow.
constexpr int kImageHeaderSize = 40;

// The three BITMAPINFOHEADER fields the pass reads, once, before anything else.
struct ImageHeader {
    int32_t width;      // at offset 4
    int32_t height;     // at offset 8; positive: bottom row stored first
    uint16_t bitCount;  // at offset 14
};

inline ImageHeader ReadImageHeader(const uint8_t* image)
{
    auto int32At = [image](int offset) {
        return static_cast<int32_t>(
            static_cast<uint32_t>(image[offset]) | static_cast<uint32_t>(image[offset + 1]) << 8 |
            static_cast<uint32_t>(image[offset + 2]) << 16 | static_cast<uint32_t>(image[offset + 3]) << 24);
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

// Reads the header of a block the pass is handed; false for no block or one
// the pass refuses, when the pass answers "not done" and touches nothing.
inline bool ReadAcceptedHeader(const uint8_t* image, ImageHeader& header)
{
    if (image == nullptr) {
        return false;
    }
    header = ReadImageHeader(image);
    return PassAccepts(header);
}

}  // namespace vl_dren

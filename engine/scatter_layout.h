// The scatter pass over a picture held in memory in any common pixel layout:
// 1 to 8 bytes per pixel, rows top-down or bottom-up, any row padding.
#pragma once

#include <cstdint>

#include "scatter_paths.h"

// Row y of the picture (0 at the top) begins at top + y * rowStride; a
// negative stride walks up through memory (rows stored bottom-up).
struct PixelLayout {
    uint8_t* top;  // first byte of picture row 0
    int64_t width;
    int64_t height;
    int64_t rowStride;
    int32_t pixelBytes;
};

// The picture as the row loop sees it, with the spreads brought into 1 to 32.
ScatterPlan LayoutPlan(const PixelLayout& layout, const ScatterSettings& settings);

// The pixel sizes the pass moves: 1, 2, 3, 4, 6 and 8 bytes (grey, grey and
// alpha, colour, colour and alpha, with 8 or 16-bit samples).
constexpr bool LayoutPixelBytesSupported(int32_t pixelBytes)
{
    return pixelBytes == 1 || pixelBytes == 2 || pixelBytes == 3 || pixelBytes == 4 || pixelBytes == 6 ||
           pixelBytes == 8;
}

// Scatters the picture in place. Every pixel goes exactly where a 24-bit pixel
// at the same place goes in ScatterImage over a picture of the same width and
// height: the targets depend only on the draws, so only the size of the copy
// differs. The same draws, reports and generator handling as ScatterImage;
// spreads are brought into 1 to 32 in the same way.
//
// The caller has checked the layout: width and height at least 0, a supported
// pixel size, and |rowStride| at least width * pixelBytes, so rows never
// overlap.
void ScatterLayout(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                   ProgressSink progress);

// ScatterLayout through the given path; a path this processor cannot run, or
// a picture too large for its lanes, falls back to the portable one, as in
// ScatterImageWith.
void ScatterLayoutWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                       RandomSource& random, ProgressSink progress);

// Test pictures in any pixel layout (1 to 8 bytes a pixel, rows top-down or
// bottom-up, padded), the picture a pass must leave given where each pixel's
// colour came from, and a progress listener that checks the generator state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/random_source.h"
#include "engine/scatter_reference.h"
#include "support/image_block.h"

struct LayoutPicture {
    int32_t width;
    int32_t height;
    int32_t pixelBytes;
    int64_t rowStride;           // signed: negative when rows are stored bottom-up
    std::vector<uint8_t> bytes;  // guard zone, rows with padding, guard zone

    int64_t RowBytes() const { return std::llabs(rowStride); }
    // The first byte of picture row 0.
    uint8_t* Top()
    {
        const int64_t topRow = rowStride < 0 && height > 0 ? height - 1 : 0;
        return bytes.data() + kGuardBytes + topRow * RowBytes();
    }
    uint8_t* Pixel(int64_t x, int64_t y) { return Top() + y * rowStride + x * pixelBytes; }
};

// Pixel bytes that differ from pixel to pixel and byte to byte; padding and
// guard zones marked.
inline LayoutPicture MakeLayoutPicture(int32_t width, int32_t height, int32_t pixelBytes, int32_t padding,
                                       bool bottomUp)
{
    const int64_t rowBytes = int64_t{width} * pixelBytes + padding;
    LayoutPicture picture{width, height, pixelBytes, bottomUp ? -rowBytes : rowBytes, {}};
    picture.bytes.assign(2 * kGuardBytes + rowBytes * height, kPaddingMark);
    std::fill(picture.bytes.begin(), picture.bytes.begin() + kGuardBytes, kGuardMark);
    std::fill(picture.bytes.end() - kGuardBytes, picture.bytes.end(), kGuardMark);
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t index = static_cast<uint32_t>(y * width + x);
            for (int b = 0; b < pixelBytes; ++b) {
                picture.Pixel(x, y)[b] = static_cast<uint8_t>((index * 2654435761u + b * 40503u) >> 11);
            }
        }
    }
    return picture;
}

// The picture with pixel (x, y) taken from where sources[y * width + x] was.
inline LayoutPicture MovedPicture(LayoutPicture picture, const std::vector<int>& sources)
{
    LayoutPicture moved = picture;
    for (int64_t y = 0; y < picture.height; ++y) {
        for (int64_t x = 0; x < picture.width; ++x) {
            const int source = sources[y * picture.width + x];
            std::copy_n(picture.Pixel(source % picture.width, source / picture.width), picture.pixelBytes,
                        moved.Pixel(x, y));
        }
    }
    return moved;
}

// Records each report with the generator state it sees, then draws from that
// state as a host re-entering the filter from its progress handler would, so
// a pass must go on from the advanced state.
struct ReportLog {
    uint32_t* state;
    int drawsPerReport;
    std::vector<std::pair<int32_t, uint32_t>> reports;

    static void Hear(void* context, int32_t percent)
    {
        auto* self = static_cast<ReportLog*>(context);
        self->reports.emplace_back(percent, *self->state);
        vl_dren::RandomSource random{*self->state};
        for (int i = 0; i < self->drawsPerReport; ++i) {
            vl_dren::NextRandom(random);
        }
        *self->state = random.state;
    }
};

// What the straightforward 24-bit pass does to a picture of this size: where
// each pixel's colour comes from (pictures under 65536 pixels), its reports
// and the state it leaves.
struct ReferenceMoves {
    std::vector<int> sources;
    std::vector<std::pair<int32_t, uint32_t>> reports;
    uint32_t state;
};

inline ReferenceMoves RunReference(int32_t width, int32_t height, vl_dren::ScatterSettings settings, uint32_t state,
                                   int drawsPerReport = 0)
{
    ImageBlock block = MakeImageBlock(width, height);
    vl_dren::RandomSource random{state};
    ReportLog log{&random.state, drawsPerReport, {}};
    vl_dren::ScatterImageReference(block.data(), settings, random, {ReportLog::Hear, &log});
    ReferenceMoves moves{{}, log.reports, random.state};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            moves.sources.push_back(block.SourceIndex(x, y));
        }
    }
    return moves;
}

// What the instruction-set paths of the scatter pass share, and the dispatch
// among them (scatter.cpp); inside the engine and its tests only.
#pragma once

#include <cstdint>

#include "image_header.h"
#include "progress_sink.h"
#include "random_source.h"
#include "scatter_options.h"
#include "settings/scatter_settings.h"
#include "spread_divisor.h"

namespace vl_dren {

// Whether the compiler's 128-bit vectors are the processor's own instructions
// (WebAssembly SIMD, built with -msimd128).
#if defined(__wasm_simd128__)
constexpr bool kVector128IsSimd = true;
#else
constexpr bool kVector128IsSimd = false;
#endif

// Pixels are handled in batches: the draws and targets of a whole batch are
// worked out before its pixels are copied.
constexpr int kScatterBatch = 16;

// While a row is scattered, the paths ask early for the row this many below
// the lowest one its copies reach (the WebAssembly path by reading it), so a
// pass that waits for rows to arrive waits for these too.
constexpr int64_t kReadAheadRows = 2;

// One accepted image and its spreads, worked out once per pass. Picture row y
// begins at pixels + (height - 1 - y) * stride.
struct ScatterPlan {
    uint8_t* pixels;  // first byte of the bottom picture row
    int64_t width;
    int64_t height;
    int64_t stride;  // bytes from a row to the one above it: positive when stored bottom-up, negative top-down
    SpreadDivisor horizontal;
    SpreadDivisor vertical;
};

// The plan of an accepted block; 64-bit throughout, so no header a host can
// hold in memory overflows.
ScatterPlan MakeScatterPlan(uint8_t* image, const ImageHeader& header, const ScatterSettings& settings);

// The path that scatters the plan's pixels when `path` is asked for: one this
// processor cannot run, or an image too large for its lanes, takes the
// portable one.
ScatterPath ScatterPathUsable(ScatterPath path, const ScatterPlan& plan);

// Runs the pass over an accepted plan of 24-bit pixels: the row loop alone when
// there are no pixels, otherwise the usable path.
void ScatterPlanned(ScatterPath path, const ScatterPlan& plan, RandomSource& random, ProgressSink progress);

// Runs the row loop: reports progress before rows 0, 5, 10, ... and scatters
// each row with scatterRow(y, state), which returns the generator state after
// the row's last draw. The caller's generator is brought up to date row by
// row, so a sink that draws from it (a host re-entering the filter) is
// followed as the straightforward pass follows it.
template <typename RowFunction>
void ScatterRows(const ScatterPlan& plan, RandomSource& random, ProgressSink progress, RowFunction scatterRow)
{
    for (int64_t y = 0; y < plan.height; ++y) {
        if (y % 5 == 0 && progress.report != nullptr) {
            progress.report(progress.context, static_cast<int32_t>(100 * y / plan.height));
        }
        random.state = scatterRow(y, random.state);
    }
}

// The pixels of an accepted image with a width and height of at least 1.
void ScatterPixelsPortable(const ScatterPlan& plan, RandomSource& random, ProgressSink progress);

// The AVX2 and 128-bit vector paths keep positions and byte distances in
// 32-bit lanes; larger images go through the portable path.
inline bool ThirtyTwoBitLanesFit(const ScatterPlan& plan)
{
    // Distances of up to 16 rows and positions one batch past the edge stay
    // far inside a signed 32-bit lane.
    return (plan.stride < 0 ? -plan.stride : plan.stride) <= (int64_t{1} << 26) && plan.height <= (int64_t{1} << 30);
}

// The pass over pixels of 1, 2, 3, 4, 6 or 8 bytes in 128-bit vectors.
void ScatterPixelsOfSizeVector128(const ScatterPlan& plan, int32_t pixelBytes, RandomSource& random,
                                  ProgressSink progress);

#if SCATTER_HAS_AVX2_PATH
void ScatterPixelsAvx2(const ScatterPlan& plan, RandomSource& random, ProgressSink progress);
// The same over pixels of 1, 2, 3, 4, 6 or 8 bytes (the pass over any layout).
void ScatterPixelsOfSizeAvx2(const ScatterPlan& plan, int32_t pixelBytes, RandomSource& random, ProgressSink progress);
#endif

}  // namespace vl_dren

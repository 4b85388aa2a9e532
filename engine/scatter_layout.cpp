// The scatter pass over any pixel layout. 24-bit pixels take the very paths of
// ScatterBlock; the other sizes take its AVX2 path, whose lanes serve every
// pixel size, or else a portable batched pass below in which, as in the
// 24-bit paths, the targets of a batch are worked out from its draws before
// its pixels are copied, and only the copy depends on the pixel size.
#include "scatter_layout.h"

#include <algorithm>
#include <cstring>

#include "image_header.h"
#include "pixel_sizes.h"
#include "random_jump.h"
#include "row_reach.h"
#include "scatter.h"
#include "scatter_segments.h"

namespace vl_dren {

ScatterPlan LayoutPlan(const PixelLayout& layout, const ScatterSettings& settings)
{
    uint8_t* const bottom = layout.height > 0 ? layout.top + (layout.height - 1) * layout.rowStride : layout.top;
    return {bottom,
            layout.width,
            layout.height,
            -layout.rowStride,
            MakeSpreadDivisor(settings.spreadWidth),
            MakeSpreadDivisor(settings.spreadHeight)};
}

namespace {

// The byte distance from each pixel of the batch at column x0 to its target;
// 0, the pixel itself, for a target off the picture (writing a pixel back onto
// itself changes nothing, so the copy needs no test). Batches whose every
// window stays on the picture skip the tests.
template <int kBytes, bool kMayLeaveImage>
inline void TargetDistances(const ScatterPlan& plan, const RowReach& reach, int64_t x0, uint32_t state,
                            int64_t* distances)
{
    const int64_t half = plan.horizontal.spread / 2;
#pragma GCC unroll 16
    for (int p = 0; p < kScatterBatch; ++p) {
        const int64_t dx =
            int64_t{SpreadRemainder(DrawOfState(JumpRandomState(state, 2 * p + 1)), plan.horizontal)} - half;
        const uint32_t row = SpreadRemainder(DrawOfState(JumpRandomState(state, 2 * p + 2)), plan.vertical);
        int64_t distance = kBytes * dx + reach.distance[row];
        if (kMayLeaveImage) {
            distance &= reach.onImage[row];
            distance &= -static_cast<int64_t>(static_cast<uint64_t>(x0 + p + dx) < static_cast<uint64_t>(plan.width));
        }
        distances[p] = distance;
    }
}

// Copies each pixel, in walk order, onto its target: read as it is at its
// step, so a colour copied ahead earlier in the row travels on.
template <int kBytes>
inline void CopyPixels(uint8_t* first, const int64_t* distances, int count)
{
    for (int p = 0; p < count; ++p) {
        uint8_t* source = first + kBytes * p;
        uint8_t pixel[kBytes];
        std::memcpy(pixel, source, kBytes);
        std::memcpy(source + distances[p], pixel, kBytes);
    }
}

// Scatters pixels firstColumn to endColumn - 1 of row y (firstColumn a
// multiple of kScatterBatch) from the generator state at the first of them;
// returns the state after the last. A whole row is the segment 0 to width.
template <int kBytes>
uint32_t ScatterRow(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int64_t endColumn, uint32_t state)
{
    uint8_t* const row = plan.pixels + (plan.height - 1 - y) * plan.stride;
    const RowReach reach = ReachOfRow(plan, y);
    // A batch's distances are worked out while the one before is copied.
    int64_t distances[2][kScatterBatch];
    auto workOut = [&](int64_t batch, uint32_t batchState) {
        const int64_t x0 = batch * kScatterBatch;
        if (BatchInside(reach, x0)) {
            TargetDistances<kBytes, false>(plan, reach, x0, batchState, distances[batch & 1]);
        } else {
            TargetDistances<kBytes, true>(plan, reach, x0, batchState, distances[batch & 1]);
        }
    };
    const int64_t firstBatch = firstColumn / kScatterBatch;
    const int64_t endBatch = (endColumn + kScatterBatch - 1) / kScatterBatch;
    // The lowest row this row's copies reach is first touched at random
    // places; asking for the row two beyond it early hides that wait.
    const int64_t aheadRow = std::min(y + reach.down + kReadAheadRows, plan.height - 1);
    const uint8_t* ahead = row - (aheadRow - y) * plan.stride;
    workOut(firstBatch, state);
    for (int64_t batch = firstBatch; batch < endBatch; ++batch) {
        const int64_t x0 = batch * kScatterBatch;
        const int count = static_cast<int>(std::min<int64_t>(kScatterBatch, endColumn - x0));
        state = JumpRandomState(state, 2 * count);
        if (batch + 1 < endBatch) {
            workOut(batch + 1, state);
        }
        __builtin_prefetch(ahead + kBytes * x0);
        if (count == kScatterBatch) {
            CopyPixels<kBytes>(row + kBytes * x0, distances[batch & 1], kScatterBatch);
        } else {
            CopyPixels<kBytes>(row + kBytes * x0, distances[batch & 1], count);
        }
    }
    return state;
}

// WithPixelBytes for every size but 3, whose 24-bit paths are ScatterBlock's
// own (the callers send it there first), so no 24-bit row is built here.
template <typename Function>
void WithLayoutPixelBytes(int32_t pixelBytes, Function run)
{
    WithPixelBytes(pixelBytes, [&](auto bytes) {
        if constexpr (decltype(bytes)::value != 3) {
            run(bytes);
        }
    });
}

}  // namespace

void ScatterLayoutWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                       RandomSource& random, ProgressSink progress)
{
    const ScatterPlan plan = LayoutPlan(layout, settings);
    if (layout.pixelBytes == 3 || plan.width == 0 || plan.height <= 0) {
        // 24-bit pixels, or nothing to move: exactly what ScatterBlock runs.
        ScatterPlanned(path, plan, random, progress);
        return;
    }
    switch (ScatterPathUsable(path, plan)) {
    case ScatterPath::Avx2:
#if SCATTER_HAS_AVX2_PATH
        ScatterPixelsOfSizeAvx2(plan, layout.pixelBytes, random, progress);
        return;
#endif
    case ScatterPath::Portable:
        break;
    case ScatterPath::Vector128:
        ScatterPixelsOfSizeVector128(plan, layout.pixelBytes, random, progress);
        return;
    }
    WithLayoutPixelBytes(layout.pixelBytes, [&](auto bytes) {
        ScatterRows(plan, random, progress, [&](int64_t y, uint32_t state) {
            return ScatterRow<decltype(bytes)::value>(plan, y, 0, plan.width, state);
        });
    });
}

void ScatterFedSegmentsOfSizePortable(const ScatterPlan& plan, int32_t pixelBytes, const SegmentFeed& feed)
{
    if (pixelBytes == 3) {
        ScatterFedSegmentsPortable(plan, feed);
        return;
    }
    WithLayoutPixelBytes(pixelBytes, [&](auto bytes) {
        ScatterFedSegments(feed, [&](int64_t y, int64_t first, int64_t end, uint32_t state) {
            return ScatterRow<decltype(bytes)::value>(plan, y, first, end, state);
        });
    });
}

namespace {

void ReportShareOfPasses(void* context, int32_t percent)
{
    const ShareOfPasses& share = *static_cast<ShareOfPasses*>(context);
    share.progress.report(share.progress.context, static_cast<int32_t>((100 * share.pass + percent) / share.passes));
}

}  // namespace

ProgressSink ShareSink(ShareOfPasses& share)
{
    return share.progress.report != nullptr ? ProgressSink{ReportShareOfPasses, &share}
                                            : ProgressSink{nullptr, nullptr};
}

void Scatter(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random, ProgressSink progress,
             const ScatterOptions& options)
{
    const RowFlow* flow = options.flow;
    const int64_t rows = std::max<int64_t>(0, layout.height);
    if (flow != nullptr) {
        WaitForRows(flow->arrived, rows);
    }
    ScatterLayoutWith(options.path, layout, settings, random, progress);
    if (flow != nullptr) {
        TellRows(flow->final, rows);
    }
}

void ScatterRepeatedly(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random, int passes,
                       ProgressSink progress, const ScatterOptions& options)
{
    for (int pass = 0; pass < passes; ++pass) {
        ShareOfPasses share{progress, pass, passes};
        Scatter(layout, settings, random, ShareSink(share), options);
    }
}

}  // namespace vl_dren

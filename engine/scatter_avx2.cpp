// The AVX2 scatter path: the draws, remainders and targets of a batch of
// pixels are worked out in 32-bit lanes, two lanes per pixel (horizontal draw
// in the even lane, vertical in the odd one). Pixels of every size share the
// lanes; only the copy depends on the size. Compiled for AVX2 function by
// function, so the rest of the program runs on any x86-64.
#include "scatter_paths.h"

#if SCATTER_HAS_AVX2_PATH

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "pixel_sizes.h"
#include "random_jump.h"
#include "scatter_segments.h"

namespace vl_dren {

#define AVX2_FUNCTION __attribute__((target("avx2")))

namespace {

constexpr int kLanes = 8;
constexpr int kVectorsPerBatch = 2 * kScatterBatch / kLanes;

// Lane i of a batch's draws is the state i + 1 steps after the batch's start.
constexpr std::array<uint32_t, 2 * kScatterBatch> JumpColumn(bool increments)
{
    std::array<uint32_t, 2 * kScatterBatch> column{};
    for (int i = 0; i < 2 * kScatterBatch; ++i) {
        column[i] = increments ? kRandomJumps[i + 1].increment : kRandomJumps[i + 1].multiplier;
    }
    return column;
}
constexpr std::array<uint32_t, 2 * kScatterBatch> kLaneMultipliers = JumpColumn(false);
constexpr std::array<uint32_t, 2 * kScatterBatch> kLaneIncrements = JumpColumn(true);

// A value for the horizontal lanes and another for the vertical ones.
AVX2_FUNCTION inline __m256i Pairs(int32_t horizontal, int32_t vertical)
{
    return _mm256_setr_epi32(horizontal, vertical, horizontal, vertical, horizontal, vertical, horizontal, vertical);
}

// Each lane combined with its partner lane of the same pixel.
AVX2_FUNCTION inline __m256i Partners(__m256i lanes)
{
    return _mm256_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1));
}

struct RowLanes {
    __m256i jumpMultiplier[kVectorsPerBatch];
    __m256i jumpIncrement[kVectorsPerBatch];
    __m256i divisorMultiplier;
    __m256i divisorShift;
    __m256i spread;
    __m256i half;
    __m256i bound;                       // width, height
    __m256i byteScale;                   // bytes per step right, per step down
    __m256i position[kVectorsPerBatch];  // column, row of each pixel of the next batch
};

AVX2_FUNCTION RowLanes LanesOfRow(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int32_t pixelBytes)
{
    const SpreadDivisor& across = plan.horizontal;
    const SpreadDivisor& down = plan.vertical;
    RowLanes lanes;
    for (int v = 0; v < kVectorsPerBatch; ++v) {
        lanes.jumpMultiplier[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&kLaneMultipliers[kLanes * v]));
        lanes.jumpIncrement[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&kLaneIncrements[kLanes * v]));
        const int32_t column = static_cast<int32_t>(firstColumn) + kLanes / 2 * v;
        lanes.position[v] = _mm256_setr_epi32(column, static_cast<int32_t>(y), column + 1, static_cast<int32_t>(y),
                                              column + 2, static_cast<int32_t>(y), column + 3, static_cast<int32_t>(y));
    }
    lanes.divisorMultiplier = Pairs(static_cast<int32_t>(across.multiplier), static_cast<int32_t>(down.multiplier));
    lanes.divisorShift = Pairs(static_cast<int32_t>(across.shift), static_cast<int32_t>(down.shift));
    lanes.spread = Pairs(static_cast<int32_t>(across.spread), static_cast<int32_t>(down.spread));
    lanes.half = Pairs(static_cast<int32_t>(across.spread / 2), static_cast<int32_t>(down.spread / 2));
    lanes.bound = Pairs(static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height));
    // Rows are stored bottom-up: a step down the picture is a step back in memory.
    lanes.byteScale = Pairs(pixelBytes, -static_cast<int32_t>(plan.stride));
    return lanes;
}

// The byte distance from each pixel of the next batch to its target, in the
// even entries of `distances`; 0, the pixel itself, for a target off the
// image (writing a pixel's own colour back onto it changes nothing).
AVX2_FUNCTION inline void TargetDistances(RowLanes& lanes, uint32_t state, int32_t* distances)
{
    const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(state));
    const __m256i drawMask = _mm256_set1_epi32(0x7FFF);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i batchStep = Pairs(kScatterBatch, 0);
    for (int v = 0; v < kVectorsPerBatch; ++v) {
        const __m256i states =
            _mm256_add_epi32(_mm256_mullo_epi32(start, lanes.jumpMultiplier[v]), lanes.jumpIncrement[v]);
        const __m256i draws = _mm256_and_si256(_mm256_srli_epi32(states, 16), drawMask);
        const __m256i quotients =
            _mm256_srlv_epi32(_mm256_mullo_epi32(draws, lanes.divisorMultiplier), lanes.divisorShift);
        const __m256i offsets =
            _mm256_sub_epi32(_mm256_sub_epi32(draws, _mm256_mullo_epi32(quotients, lanes.spread)), lanes.half);
        const __m256i targets = _mm256_add_epi32(lanes.position[v], offsets);
        __m256i onImage =
            _mm256_and_si256(_mm256_cmpgt_epi32(targets, minusOne), _mm256_cmpgt_epi32(lanes.bound, targets));
        onImage = _mm256_and_si256(onImage, Partners(onImage));
        __m256i bytes = _mm256_mullo_epi32(offsets, lanes.byteScale);
        bytes = _mm256_add_epi32(bytes, Partners(bytes));
        _mm256_store_si256(reinterpret_cast<__m256i*>(distances + kLanes * v), _mm256_and_si256(bytes, onImage));
        lanes.position[v] = _mm256_add_epi32(lanes.position[v], batchStep);
    }
}

// Copies each pixel, in walk order, onto its target; a 24-bit pixel in two
// moves of two and one byte, so nothing beyond the pixel's bytes is read or
// written.
template <int kBytes>
AVX2_FUNCTION inline void CopyPixels(uint8_t* first, const int32_t* distances, int count)
{
    for (int p = 0; p < count; ++p) {
        uint8_t* source = first + kBytes * p;
        uint8_t* target = source + distances[2 * p];
        if constexpr (kBytes == 3) {
            uint16_t blueGreen;
            std::memcpy(&blueGreen, source, 2);
            const uint8_t red = source[2];
            std::memcpy(target, &blueGreen, 2);
            target[2] = red;
        } else {
            uint8_t pixel[kBytes];
            std::memcpy(pixel, source, kBytes);
            std::memcpy(target, pixel, kBytes);
        }
    }
}

// Scatters pixels firstColumn to endColumn - 1 of row y (firstColumn a
// multiple of kScatterBatch) from the generator state at the first of them;
// returns the state after the last. A whole row is the segment 0 to width.
template <int kBytes>
AVX2_FUNCTION uint32_t ScatterRow(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int64_t endColumn,
                                  uint32_t state)
{
    uint8_t* const row = plan.pixels + (plan.height - 1 - y) * plan.stride;
    RowLanes lanes = LanesOfRow(plan, y, firstColumn, kBytes);
    // The targets of the next batch are worked out while the current batch is
    // copied: the two do not depend on each other, so the processor overlaps
    // them.
    alignas(32) int32_t distances[2][2 * kScatterBatch];
    const int64_t firstBatch = firstColumn / kScatterBatch;
    const int64_t endBatch = (endColumn + kScatterBatch - 1) / kScatterBatch;
    // Row y + reachDown is first touched by this row's copies, at random
    // places; asking for the row two beyond it early hides that wait.
    const int64_t reachDown = plan.vertical.spread - 1 - plan.vertical.spread / 2;
    const int64_t aheadRow = std::min(y + reachDown + kReadAheadRows, plan.height - 1);
    const uint8_t* ahead = row - (aheadRow - y) * plan.stride;
    TargetDistances(lanes, state, distances[firstBatch & 1]);
    for (int64_t batch = firstBatch; batch < endBatch; ++batch) {
        const int64_t x0 = batch * kScatterBatch;
        const int count = static_cast<int>(std::min<int64_t>(kScatterBatch, endColumn - x0));
        state = JumpRandomState(state, 2 * count);
        if (batch + 1 < endBatch) {
            TargetDistances(lanes, state, distances[(batch + 1) & 1]);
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

}  // namespace

void ScatterPixelsAvx2(const ScatterPlan& plan, RandomSource& random, ProgressSink progress)
{
    ScatterPixelsOfSizeAvx2(plan, 3, random, progress);
}

void ScatterPixelsOfSizeAvx2(const ScatterPlan& plan, int32_t pixelBytes, RandomSource& random, ProgressSink progress)
{
    WithPixelBytes(pixelBytes, [&](auto bytes) {
        ScatterRows(plan, random, progress, [&](int64_t y, uint32_t state) {
            return ScatterRow<decltype(bytes)::value>(plan, y, 0, plan.width, state);
        });
    });
}

void ScatterFedSegmentsAvx2(const ScatterPlan& plan, int32_t pixelBytes, const SegmentFeed& feed)
{
    WithPixelBytes(pixelBytes, [&](auto bytes) {
        ScatterFedSegments(feed, [&](int64_t y, int64_t first, int64_t end, uint32_t state) {
            return ScatterRow<decltype(bytes)::value>(plan, y, first, end, state);
        });
    });
}

}  // namespace vl_dren

#endif

// The 128-bit vector scatter path, in the compiler's own vector types, so
// that one source serves WebAssembly SIMD and any other target with 128-bit
// lanes: the draws, remainders and targets of a batch of pixels are worked
// out four pixels at a time, the horizontal draws in one vector and the
// vertical ones in another (each with one divisor, so each shifts by one
// count). Pixels of every size share the lanes; only the copy depends on the
// size.
#include <algorithm>
#include <array>
#include <cstring>

#include "pixel_sizes.h"
#include "random_jump.h"
#include "row_reach.h"
#include "scatter_paths.h"
#include "scatter_segments.h"

namespace vl_dren {

namespace {

typedef int32_t Lanes __attribute__((vector_size(16)));
typedef uint32_t UnsignedLanes __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(16)));

constexpr int kLanes = 4;
constexpr int kVectorsPerBatch = kScatterBatch / kLanes;

// Pixel p of a batch draws its horizontal remainder 2p + 1 steps after the
// batch's start and its vertical one 2p + 2 steps after it.
constexpr std::array<uint32_t, kScatterBatch> JumpColumn(int firstStep, bool increments)
{
    std::array<uint32_t, kScatterBatch> column{};
    for (int p = 0; p < kScatterBatch; ++p) {
        const RandomJump& jump = kRandomJumps[2 * p + firstStep];
        column[p] = increments ? jump.increment : jump.multiplier;
    }
    return column;
}
constexpr std::array<uint32_t, kScatterBatch> kAcrossMultipliers = JumpColumn(1, false);
constexpr std::array<uint32_t, kScatterBatch> kAcrossIncrements = JumpColumn(1, true);
constexpr std::array<uint32_t, kScatterBatch> kDownMultipliers = JumpColumn(2, false);
constexpr std::array<uint32_t, kScatterBatch> kDownIncrements = JumpColumn(2, true);

UnsignedLanes LoadLanes(const uint32_t* from)
{
    UnsignedLanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

Lanes Broadcast(int32_t value)
{
    return Lanes{value, value, value, value};
}

UnsignedLanes BroadcastUnsigned(uint32_t value)
{
    return UnsignedLanes{value, value, value, value};
}

// One spread and its window in lanes.
struct SpreadLanes {
    Lanes spread;
    FloatLanes divisor;
    Lanes half;
};

SpreadLanes LanesOfSpread(const SpreadDivisor& divisor)
{
    const auto spread = static_cast<int32_t>(divisor.spread);
    return {Broadcast(spread), __builtin_convertvector(Broadcast(spread), FloatLanes), Broadcast(spread / 2)};
}

// The offset, from -half to spread - 1 - half, that each state's draw gives.
// The quotient of a draw (below 2^15) by a spread (up to 32) comes from a
// float division, which needs no per-spread shift (vector shifts take one
// count, and compilers may split a shift by a run-time count lane by lane):
// both are exact in a float, and a quotient that is not whole lies at least
// 1/32 below the next whole number, far more than a float's spacing below
// 2^15, so rounding never carries it there and truncation is exact.
inline Lanes OffsetsOf(UnsignedLanes states, const SpreadLanes& spread)
{
    const Lanes draws = reinterpret_cast<Lanes>((states >> 16) & BroadcastUnsigned(0x7FFF));
    const Lanes quotients = __builtin_convertvector(__builtin_convertvector(draws, FloatLanes) / spread.divisor, Lanes);
    return draws - quotients * spread.spread - spread.half;
}

struct RowLanes {
    UnsignedLanes acrossMultiplier[kVectorsPerBatch];
    UnsignedLanes acrossIncrement[kVectorsPerBatch];
    UnsignedLanes downMultiplier[kVectorsPerBatch];
    UnsignedLanes downIncrement[kVectorsPerBatch];
    SpreadLanes across;
    SpreadLanes down;
    Lanes column[kVectorsPerBatch];  // the column of each pixel of the next batch
    Lanes row;
    Lanes width;
    Lanes height;
    Lanes pixelBytes;
    Lanes rowStep;  // bytes from a row to the one below it
};

RowLanes LanesOfRow(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int32_t pixelBytes)
{
    RowLanes lanes;
    for (int v = 0; v < kVectorsPerBatch; ++v) {
        lanes.acrossMultiplier[v] = LoadLanes(&kAcrossMultipliers[kLanes * v]);
        lanes.acrossIncrement[v] = LoadLanes(&kAcrossIncrements[kLanes * v]);
        lanes.downMultiplier[v] = LoadLanes(&kDownMultipliers[kLanes * v]);
        lanes.downIncrement[v] = LoadLanes(&kDownIncrements[kLanes * v]);
        const auto column = static_cast<int32_t>(firstColumn) + kLanes * v;
        lanes.column[v] = Lanes{column, column + 1, column + 2, column + 3};
    }
    lanes.across = LanesOfSpread(plan.horizontal);
    lanes.down = LanesOfSpread(plan.vertical);
    lanes.row = Broadcast(static_cast<int32_t>(y));
    lanes.width = Broadcast(static_cast<int32_t>(plan.width));
    lanes.height = Broadcast(static_cast<int32_t>(plan.height));
    lanes.pixelBytes = Broadcast(pixelBytes);
    // Rows are stored bottom-up in the plan: a step down is a step back by the stride.
    lanes.rowStep = Broadcast(static_cast<int32_t>(-plan.stride));
    return lanes;
}

// The byte distance from each pixel of the next batch to its target; 0, the
// pixel itself, for a target off the image (writing a pixel's own colour back
// onto it changes nothing). Batches whose every window stays on the image
// skip the tests.
template <bool kMayLeaveImage>
inline void TargetDistances(RowLanes& lanes, uint32_t state, int32_t* distances)
{
    const UnsignedLanes start = BroadcastUnsigned(state);
    const Lanes zero = Broadcast(0);
    for (int v = 0; v < kVectorsPerBatch; ++v) {
        const Lanes dx = OffsetsOf(start * lanes.acrossMultiplier[v] + lanes.acrossIncrement[v], lanes.across);
        const Lanes dy = OffsetsOf(start * lanes.downMultiplier[v] + lanes.downIncrement[v], lanes.down);
        Lanes bytes = dx * lanes.pixelBytes + dy * lanes.rowStep;
        if (kMayLeaveImage) {
            const Lanes column = lanes.column[v] + dx;
            const Lanes row = lanes.row + dy;
            bytes &= (column >= zero) & (column < lanes.width) & (row >= zero) & (row < lanes.height);
        }
        std::memcpy(distances + kLanes * v, &bytes, sizeof bytes);
        lanes.column[v] += Broadcast(kScatterBatch);
    }
}

// Copies each pixel, in walk order, onto its target; a 24-bit pixel in two
// moves of two and one byte, so nothing beyond the pixel's bytes is read or
// written.
template <int kBytes>
inline void CopyPixels(uint8_t* first, const int32_t* distances, int count)
{
    for (int p = 0; p < count; ++p) {
        uint8_t* source = first + kBytes * p;
        uint8_t* target = source + distances[p];
        uint8_t pixel[kBytes];
        std::memcpy(pixel, source, kBytes);
        std::memcpy(target, pixel, kBytes);
    }
}

// Scatters pixels firstColumn to endColumn - 1 of row y (firstColumn a
// multiple of kScatterBatch) from the generator state at the first of them;
// returns the state after the last.
template <int kBytes>
uint32_t ScatterRow(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int64_t endColumn, uint32_t state)
{
    uint8_t* const row = plan.pixels + (plan.height - 1 - y) * plan.stride;
    RowLanes lanes = LanesOfRow(plan, y, firstColumn, kBytes);
    const RowReach reach = ReachOfRow(plan, y);
    // The next batch's targets are worked out while this one is copied.
    alignas(16) int32_t distances[2][kScatterBatch];
    auto workOut = [&](int64_t batch, uint32_t batchState) {
        if (BatchInside(reach, batch * kScatterBatch)) {
            TargetDistances<false>(lanes, batchState, distances[batch & 1]);
        } else {
            TargetDistances<true>(lanes, batchState, distances[batch & 1]);
        }
    };
    const int64_t firstBatch = firstColumn / kScatterBatch;
    const int64_t endBatch = (endColumn + kScatterBatch - 1) / kScatterBatch;
    // The lowest row this row's copies reach is first touched at random
    // places; reading the row two beyond it early hides that wait. A plain
    // read, as WebAssembly has no prefetch: its value is never waited for.
    const int64_t aheadRow = std::min(y + reach.down + kReadAheadRows, plan.height - 1);
    const volatile uint8_t* ahead = row - (aheadRow - y) * plan.stride;
    workOut(firstBatch, state);
    for (int64_t batch = firstBatch; batch < endBatch; ++batch) {
        const int64_t x0 = batch * kScatterBatch;
        const int count = static_cast<int>(std::min<int64_t>(kScatterBatch, endColumn - x0));
        state = JumpRandomState(state, 2 * count);
        if (batch + 1 < endBatch) {
            workOut(batch + 1, state);
        }
        (void)ahead[kBytes * x0];
        if (count == kScatterBatch) {
            CopyPixels<kBytes>(row + kBytes * x0, distances[batch & 1], kScatterBatch);
        } else {
            CopyPixels<kBytes>(row + kBytes * x0, distances[batch & 1], count);
        }
    }
    return state;
}

}  // namespace

void ScatterPixelsOfSizeVector128(const ScatterPlan& plan, int32_t pixelBytes, RandomSource& random,
                                  ProgressSink progress)
{
    WithPixelBytes(pixelBytes, [&](auto bytes) {
        ScatterRows(plan, random, progress, [&](int64_t y, uint32_t state) {
            return ScatterRow<decltype(bytes)::value>(plan, y, 0, plan.width, state);
        });
    });
}

}  // namespace vl_dren

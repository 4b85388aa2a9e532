// The portable scatter path: plain C++ that any processor runs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "random_jump.h"
#include "row_reach.h"
#include "scatter_paths.h"
#include "scatter_segments.h"

namespace vl_dren {

namespace {

constexpr int kDraws = 0x8000;

// Each draw's remainder looked up instead of computed: two multiplications per
// draw cost more here than the table's share of the cache. Horizontal entries
// hold the column offset as a byte distance (3 * dx), vertical ones the
// remainder, an index into the row's reach.
struct DrawTables {
    int8_t columnBytes[kDraws];
    uint8_t rowIndex[kDraws];
};

// Remainders repeat with the spread as their period: the filled part, whole
// periods long, is copied on until the table is full.
template <typename Entry>
void RepeatPeriod(Entry* table, int32_t period)
{
    for (int32_t filled = period; filled < kDraws; filled *= 2) {
        std::memcpy(table + filled, table, sizeof(Entry) * std::min(filled, kDraws - filled));
    }
}

void FillDrawTables(const ScatterPlan& plan, DrawTables& tables)
{
    const auto across = static_cast<int32_t>(plan.horizontal.spread);
    const auto down = static_cast<int32_t>(plan.vertical.spread);
    for (int32_t remainder = 0; remainder < across; ++remainder) {
        tables.columnBytes[remainder] = static_cast<int8_t>(3 * (remainder - across / 2));
    }
    for (int32_t remainder = 0; remainder < down; ++remainder) {
        tables.rowIndex[remainder] = static_cast<uint8_t>(remainder);
    }
    RepeatPeriod(tables.columnBytes, across);
    RepeatPeriod(tables.rowIndex, down);
}

struct RowContext {
    const DrawTables& tables;
    const RowReach& reach;
    uint8_t* row;
    uint64_t rowBytes;  // 3 * width
};

// The byte distance from each pixel of the batch at column x0 to its target.
// A target off the image gets 0, the pixel itself: writing a pixel's own
// colour back onto it changes nothing, so the copy needs no test. Batches
// whose every window stays on the image skip the tests.
template <bool kMayLeaveImage>
inline void TargetDistances(const RowContext& context, int64_t x0, uint32_t state, int64_t* distances)
{
#pragma GCC unroll 16
    for (int p = 0; p < kScatterBatch; ++p) {
        const int64_t columnBytes = context.tables.columnBytes[DrawOfState(JumpRandomState(state, 2 * p + 1))];
        const uint32_t row = context.tables.rowIndex[DrawOfState(JumpRandomState(state, 2 * p + 2))];
        int64_t distance = columnBytes + context.reach.distance[row];
        if (kMayLeaveImage) {
            distance &= context.reach.onImage[row];
            const bool columnOnImage = static_cast<uint64_t>(3 * (x0 + p) + columnBytes) < context.rowBytes;
            distance &= -static_cast<int64_t>(columnOnImage);
        }
        distances[p] = distance;
    }
}

// Copies each pixel, in walk order, onto its target; two moves of two and one
// byte, so nothing beyond the pixel's three bytes is read or written. The
// next pixel is read before this one is written, and when this one lands on
// it (distance 3, the only target that overlaps it) the colour in hand is what
// the next pixel now holds: the processor need not hold the read back behind
// the write, which is common with narrow windows.
inline void CopyPixels(uint8_t* first, const int64_t* distances, int count)
{
    uint16_t blueGreen;
    std::memcpy(&blueGreen, first, 2);
    uint8_t red = first[2];
    for (int p = 0; p < count; ++p) {
        uint8_t* source = first + 3 * p;
        uint16_t nextBlueGreen = 0;
        uint8_t nextRed = 0;
        if (p + 1 < count) {
            std::memcpy(&nextBlueGreen, source + 3, 2);
            nextRed = source[5];
        }
        uint8_t* target = source + distances[p];
        std::memcpy(target, &blueGreen, 2);
        target[2] = red;
        const bool ontoNext = distances[p] == 3;
        blueGreen = ontoNext ? blueGreen : nextBlueGreen;
        red = ontoNext ? red : nextRed;
    }
}

// Scatters pixels firstColumn to endColumn - 1 of row y (firstColumn a
// multiple of kScatterBatch) from the generator state at the first of them;
// returns the state after the last. A whole row is the segment 0 to width.
uint32_t ScatterRow(const ScatterPlan& plan, const DrawTables& tables, int64_t y, int64_t firstColumn,
                    int64_t endColumn, uint32_t state)
{
    const RowReach reach = ReachOfRow(plan, y);
    const RowContext context{tables, reach, plan.pixels + (plan.height - 1 - y) * plan.stride,
                             static_cast<uint64_t>(3 * plan.width)};
    // A batch's distances are worked out (in the entries of the next batch)
    // while the one before is copied: the two do not depend on each other, so
    // the processor overlaps them.
    int64_t distances[2][kScatterBatch];
    auto workOut = [&](int64_t batch, uint32_t batchState) {
        const int64_t x0 = batch * kScatterBatch;
        if (BatchInside(reach, x0)) {
            TargetDistances<false>(context, x0, batchState, distances[batch & 1]);
        } else {
            TargetDistances<true>(context, x0, batchState, distances[batch & 1]);
        }
    };
    const int64_t firstBatch = firstColumn / kScatterBatch;
    const int64_t endBatch = (endColumn + kScatterBatch - 1) / kScatterBatch;
    // Row y + reach.down is first touched by this row's copies, at random
    // places; asking for the row two beyond it early hides that wait, which
    // the processor's own prefetching misses when the window is tall.
    const int64_t aheadRow = std::min(y + reach.down + kReadAheadRows, plan.height - 1);
    const uint8_t* ahead = context.row - (aheadRow - y) * plan.stride;
    workOut(firstBatch, state);
    for (int64_t batch = firstBatch; batch < endBatch; ++batch) {
        const int64_t x0 = batch * kScatterBatch;
        const int count = static_cast<int>(std::min<int64_t>(kScatterBatch, endColumn - x0));
        state = JumpRandomState(state, 2 * count);
        if (batch + 1 < endBatch) {
            workOut(batch + 1, state);
        }
        __builtin_prefetch(ahead + 3 * x0);
        if (count == kScatterBatch) {
            CopyPixels(context.row + 3 * x0, distances[batch & 1], kScatterBatch);
        } else {
            CopyPixels(context.row + 3 * x0, distances[batch & 1], count);
        }
    }
    return state;
}

// The same row without the tables, a remainder worked out per draw, for a pass
// that cannot have the tables' memory.
uint32_t ScatterRowWithoutTables(const ScatterPlan& plan, int64_t y, int64_t firstColumn, int64_t endColumn,
                                 uint32_t state)
{
    uint8_t* row = plan.pixels + (plan.height - 1 - y) * plan.stride;
    RandomSource random{state};
    for (int64_t x = firstColumn; x < endColumn; ++x) {
        const int64_t tx = x + SpreadRemainder(NextRandom(random), plan.horizontal) - plan.horizontal.spread / 2;
        const int64_t ty = y + SpreadRemainder(NextRandom(random), plan.vertical) - plan.vertical.spread / 2;
        if (tx >= 0 && tx < plan.width && ty >= 0 && ty < plan.height) {
            std::memmove(plan.pixels + (plan.height - 1 - ty) * plan.stride + 3 * tx, row + 3 * x, 3);
        }
    }
    return random.state;
}

// Runs scatterRow(y, first, end, state) over the pass's rows or segments,
// with the tables (64 KiB) taken from the heap, not from the stack: a host
// thread may have a small stack. malloc, not new, so that the plug-in links
// no C++ exception support. Without the memory, each remainder is worked out
// per draw, to the same result.
template <typename Run>
void WithDrawTables(const ScatterPlan& plan, Run run)
{
    auto* tables = static_cast<DrawTables*>(std::malloc(sizeof(DrawTables)));
    if (tables == nullptr) {
        run([&](int64_t y, int64_t first, int64_t end, uint32_t state) {
            return ScatterRowWithoutTables(plan, y, first, end, state);
        });
        return;
    }
    FillDrawTables(plan, *tables);
    run([&](int64_t y, int64_t first, int64_t end, uint32_t state) {
        return ScatterRow(plan, *tables, y, first, end, state);
    });
    std::free(tables);
}

}  // namespace

void ScatterPixelsPortable(const ScatterPlan& plan, RandomSource& random, ProgressSink progress)
{
    WithDrawTables(plan, [&](auto scatterSegment) {
        ScatterRows(plan, random, progress,
                    [&](int64_t y, uint32_t state) { return scatterSegment(y, 0, plan.width, state); });
    });
}

void ScatterFedSegmentsPortable(const ScatterPlan& plan, const SegmentFeed& feed)
{
    WithDrawTables(plan, [&](auto scatterSegment) { ScatterFedSegments(feed, scatterSegment); });
}

}  // namespace vl_dren

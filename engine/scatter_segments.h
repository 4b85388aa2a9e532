// Rows scattered a segment at a time, for a pass that runs several rows at
// once: each instruction-set path takes its rows from a feed, which says where
// a row starts and how far along it the rows above let it go.
#pragma once

#include <cstdint>

#include "image_header.h"
#include "scatter_paths.h"

// The plan of an accepted image; 64-bit throughout, so no header a host can
// hold in memory overflows.
inline ScatterPlan MakeScatterPlan(uint8_t* image, const ImageHeader& header, const ScatterSettings& settings)
{
    return {image + kImageHeaderSize,
            header.width,
            header.height,
            (24 * static_cast<int64_t>(header.width) + 31) / 32 * 4,
            MakeSpreadDivisor(UsableSpread(settings.spreadWidth)),
            MakeSpreadDivisor(UsableSpread(settings.spreadHeight))};
}

// The path that scatters the plan's pixels when `path` is asked for: one this
// processor cannot run, or an image too large for its lanes, takes the
// portable one.
inline ScatterPath ScatterPathUsable(ScatterPath path, const ScatterPlan& plan)
{
#if SCATTER_HAS_AVX2_PATH
    if (path == ScatterPath::Avx2 && ScatterPathAvailable(path) && Avx2LanesFit(plan)) {
        return ScatterPath::Avx2;
    }
#else
    (void)path;
    (void)plan;
#endif
    return ScatterPath::Portable;
}

struct RowFeed {
    // The next row for this thread and the generator state at its first
    // pixel; false when this thread has no rows left.
    bool (*nextRow)(void* context, int64_t& y, uint32_t& state);
    // Tells that the first `done` pixels of row y are scattered; unless that
    // is the whole row, waits until the rows above let row y go further and
    // returns how far it may go now: a multiple of kScatterBatch, or the width.
    int64_t (*advance)(void* context, int64_t y, int64_t done);
    void* context;
};

// The loop every path runs over its feed; scatterSegment(y, first, end,
// state) scatters pixels first to end - 1 of row y (first a multiple of
// kScatterBatch) from the state at pixel first, and returns the state after.
template <typename SegmentFunction>
void ScatterFedRows(const ScatterPlan& plan, const RowFeed& feed, SegmentFunction scatterSegment)
{
    int64_t y = 0;
    uint32_t state = 0;
    while (feed.nextRow(feed.context, y, state)) {
        for (int64_t done = 0;;) {
            const int64_t end = feed.advance(feed.context, y, done);
            if (done == plan.width) {
                break;
            }
            state = scatterSegment(y, done, end, state);
            done = end;
        }
    }
}

// Scatter the rows of the feed on the calling thread through one path.
void ScatterFedRowsPortable(const ScatterPlan& plan, const RowFeed& feed);
#if SCATTER_HAS_AVX2_PATH
void ScatterFedRowsAvx2(const ScatterPlan& plan, const RowFeed& feed);
#endif

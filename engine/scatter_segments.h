// Rows scattered a segment at a time, for a pass that runs several rows at
// once: each instruction-set path takes its segments from a feed, which says
// which pixels to scatter next and from what generator state.
#pragma once

#include <cstdint>

#include "scatter_paths.h"

namespace vl_dren {

// A run of pixels first to end - 1 of row y; first is a multiple of
// kScatterBatch, end one too or the width. state is the generator state at
// pixel first, and after the run once it is scattered.
struct RowSegment {
    int64_t y;
    int64_t first;
    int64_t end;
    uint32_t state;
};

struct SegmentFeed {
    // Gives this thread its next segment, waiting until the rows above let
    // it be scattered; `segment` holds the one given before, scattered, with
    // the state after it. False when this thread has no pixels left.
    bool (*next)(void* context, RowSegment& segment);
    void* context;
};

// The loop every path runs over its feed; scatterSegment(y, first, end,
// state) scatters one segment and returns the state after it.
template <typename SegmentFunction>
void ScatterFedSegments(const SegmentFeed& feed, SegmentFunction scatterSegment)
{
    RowSegment segment{-1, 0, 0, 0};
    while (feed.next(feed.context, segment)) {
        segment.state = scatterSegment(segment.y, segment.first, segment.end, segment.state);
    }
}

// Scatter the feed's segments on the calling thread through one path: 24-bit
// pixels, or pixels of 1, 2, 3, 4, 6 or 8 bytes (the layout pass's rows).
void ScatterFedSegmentsPortable(const ScatterPlan& plan, const SegmentFeed& feed);
void ScatterFedSegmentsOfSizePortable(const ScatterPlan& plan, int32_t pixelBytes, const SegmentFeed& feed);
#if SCATTER_HAS_AVX2_PATH
void ScatterFedSegmentsAvx2(const ScatterPlan& plan, int32_t pixelBytes, const SegmentFeed& feed);
#endif

}  // namespace vl_dren

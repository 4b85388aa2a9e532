// How far the draws of a row's pixels reach, shared by the batched paths.
#pragma once

#include <cstdint>

#include "scatter_paths.h"

namespace vl_dren {

// Byte distances from the current row to the rows a vertical remainder
// reaches, with a mask that is all ones where that row lies on the picture;
// and the columns whose batches keep every target on the picture.
struct RowReach {
    int64_t distance[32];
    int64_t onImage[32];
    int64_t down;  // rows the window reaches below a pixel
    // The batch at column x0 stays on the picture when insideFirst <= x0 <
    // insideEnd; none does when the window leaves the picture above or below.
    int64_t insideFirst;
    int64_t insideEnd;
};

inline RowReach ReachOfRow(const ScatterPlan& plan, int64_t y)
{
    RowReach reach{};
    const int64_t half = plan.vertical.spread / 2;
    for (int64_t remainder = 0; remainder < plan.vertical.spread; ++remainder) {
        const int64_t dy = remainder - half;
        // A step down the picture is -stride bytes: back in memory when rows
        // are stored bottom-up, forward when top-down.
        reach.distance[remainder] = -dy * plan.stride;
        reach.onImage[remainder] = y + dy >= 0 && y + dy < plan.height ? -1 : 0;
    }
    const int64_t left = plan.horizontal.spread / 2;
    const int64_t right = plan.horizontal.spread - 1 - left;
    reach.down = plan.vertical.spread - 1 - half;
    const bool rowInside = y >= half && y + reach.down < plan.height;
    reach.insideFirst = left;
    reach.insideEnd = rowInside ? plan.width - (kScatterBatch - 1) - right : 0;
    return reach;
}

inline bool BatchInside(const RowReach& reach, int64_t x0)
{
    return x0 >= reach.insideFirst && x0 < reach.insideEnd;
}

}  // namespace vl_dren

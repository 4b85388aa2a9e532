// The rows a pixel's vertical draw can reach, shared by the batched paths.
#pragma once

#include <cstdint>

#include "scatter_paths.h"

// Byte distances from the current row to the rows a vertical remainder
// reaches, with a mask that is all ones where that row lies on the picture.
struct RowReach {
    int64_t distance[32];
    int64_t onImage[32];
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
    return reach;
}

// The scatter pass over a picture in any pixel layout on the calling thread,
// inside the engine (Scatter in scatter.h is the door).
#pragma once

#include <cstdint>

#include "scatter_paths.h"

namespace vl_dren {

// The picture as the row loop sees it.
ScatterPlan LayoutPlan(const PixelLayout& layout, const ScatterSettings& settings);

// Scatter on the calling thread through the given path, falling back as
// ScatterPathUsable says.
void ScatterLayoutWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                       RandomSource& random, ProgressSink progress);

// One of several passes, whose reports tell the share of all their rows done.
struct ShareOfPasses {
    ProgressSink progress;
    int64_t pass;
    int64_t passes;
};

// The sink that tells the share, or none when nobody listens.
ProgressSink ShareSink(ShareOfPasses& share);

}  // namespace vl_dren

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

}  // namespace vl_dren

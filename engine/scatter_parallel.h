// The scatter pass on several threads, what engine_parallel adds to the
// engine's door (scatter.h). It gives exactly the bytes, the progress reports
// and the generator state of the one-thread pass.
#pragma once

#include <cstdint>

#include "processors.h"
#include "scatter.h"
#include "scatter_layout.h"
#include "scatter_paths.h"

namespace vl_dren {

// Scatter on at most options.threads threads, the calling one included, and
// never more than FreeProcessors() finds free when the pass begins, nor more
// than the picture gains from (0: as many as are free). The sink is told on
// the calling thread only; meanwhile other threads may be changing the
// picture, so the sink must not look at it. In a flow the pass keeps up with
// the rows as they arrive, on one thread as on several.
void ScatterOnThreads(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                      ProgressSink progress, const ScatterOptions& options = {});

// ScatterRepeatedly on threads as ScatterOnThreads takes them; there the
// passes run at once, each a few rows behind the one before it. Unlike
// Scatter's, the sink must not draw from the generator.
void ScatterRepeatedlyOnThreads(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                                int passes, ProgressSink progress, const ScatterOptions& options = {});

// The pass through the given path on min(threads, rows) threads (0: one per
// processor) however small the picture is, in the flow when one is given;
// tests and benchmarks drive every shape through the threads with it.
// ScatterOnThreads takes fewer where they would wait.
void ScatterLayoutParallelWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                               RandomSource& random, ProgressSink progress, int threads, const RowFlow* flow = nullptr);

// ScatterRepeatedly on min(threads, passes) threads (0: one per processor),
// a whole pass on each, however small the picture is.
void ScatterRepeatedlyWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                           RandomSource& random, int passes, ProgressSink progress, int threads);

// The rows' distance: how many pixels of a row may be scattered while the
// row above has done doneAbove of its width pixels, with spreads of 1 to 32.
// Whole batches only, so the paths' batches stay whole.
int64_t RowEndBehind(int64_t doneAbove, int64_t width, int32_t spreadWidth, int32_t spreadHeight);

// ScatterLayoutParallelWith over the plug-in's image block; 0 when the block
// is refused and nothing was touched.
inline int32_t ScatterBlockParallelWith(ScatterPath path, uint8_t* block, const ScatterSettings& settings,
                                        RandomSource& random, ProgressSink progress, int threads)
{
    PixelLayout layout{};
    if (!BlockLayout(block, layout)) {
        return 0;
    }
    ScatterLayoutParallelWith(path, layout, settings, random, progress, threads);
    return 1;
}

}  // namespace vl_dren

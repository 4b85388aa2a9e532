// The scatter pass on several threads at once, giving exactly the bytes, the
// progress reports and the generator state of ScatterImage.
#pragma once

#include <cstdint>

#include "processors.h"
#include "scatter.h"
#include "scatter_layout.h"
#include "scatter_paths.h"

// Same contract as ScatterImage, on at most `threads` threads, the calling
// one included, and never more than FreeProcessors() finds free when the pass
// begins; 0 means as many as are free. A single thread, or a picture too
// small to gain from more, takes ScatterImage itself. The sink is called on the
// calling thread only, with the same values in the same order, each before
// the row it names is begun; meanwhile other threads are changing the image,
// so the sink must not look at it.
int32_t ScatterImageParallel(uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                             ProgressSink progress, int threads);

// The same through the given path, on min(threads, rows) threads however
// small the picture is (tests drive every shape through the threads with it).
int32_t ScatterImageParallelWith(ScatterPath path, uint8_t* image, const ScatterSettings& settings,
                                 RandomSource& random, ProgressSink progress, int threads);

// ScatterLayout on `threads` threads, in the same way: the same pixels, reports
// and generator state as ScatterLayout, for every pixel size.
void ScatterLayoutParallel(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                           ProgressSink progress, int threads);

// The same through the given path, on min(threads, rows) threads.
void ScatterLayoutParallelWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                               RandomSource& random, ProgressSink progress, int threads);

// The rows' distance: how many pixels of a row may be scattered while the
// row above has done doneAbove of its width pixels, with spreads of 1 to 32.
// Whole batches only, so the paths' batches stay whole.
int64_t RowEndBehind(int64_t doneAbove, int64_t width, int32_t spreadWidth, int32_t spreadHeight);

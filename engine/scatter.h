// The scatter pass, the one door into the engine: one entry for a picture
// held in any common pixel layout, and the adapter for the plug-in's image
// block, all on the calling thread and all in `engine`. engine_parallel adds
// threads to the same pass (ScatterOnThreads, scatter_parallel.h).
#pragma once

#include <cstdint>

#include "image_header.h"
#include "progress_sink.h"
#include "random_source.h"
#include "scatter_options.h"
#include "settings/scatter_settings.h"

namespace vl_dren {

// Scatters the picture in place on the calling thread. Every pixel goes where
// a 24-bit pixel at the same place goes: the targets depend only on the
// draws, so only the size of the copy differs. The sink is told the
// percentage done before rows 0, 5, 10, ..., each before the row it names is
// begun, with random in the state the pass has there; whatever it draws moves
// the rows after. options.threads is not read here. In a flow, every row is
// awaited before the pass and all are final after it.
//
// The caller has checked the layout (width and height at least 0, a
// supported pixel size, |rowStride| at least width * pixelBytes, so rows never
// overlap) and the spreads (kSmallestSpread to kLargestSpread).
void Scatter(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random, ProgressSink progress,
             const ScatterOptions& options = {});

// Scatters the picture `passes` times over (none for 0 or less), as that many
// Scatter calls one after another do. The sink is told the percentage of all
// the passes' rows done, 0 to 99.
void ScatterRepeatedly(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random, int passes,
                       ProgressSink progress, const ScatterOptions& options = {});

// The plug-in's image block: a 40-byte BITMAPINFOHEADER directly followed by
// bottom-up 24-bit rows padded to four bytes. False for no block, or one the
// pass refuses (not 24 bits per pixel, a negative width).
bool BlockLayout(uint8_t* block, PixelLayout& layout);

// Scatters the block in place on the calling thread, as Scatter does its
// layout. Returns 1 when the pass ran (also with nothing to move), 0 when the
// block was refused and nothing was touched.
int32_t ScatterBlock(uint8_t* block, const ScatterSettings& settings, RandomSource& random, ProgressSink progress,
                     ScatterPath path = ChosenScatterPath());

}  // namespace vl_dren

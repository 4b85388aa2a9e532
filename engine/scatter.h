// The pixel scatter pass over a packed 24-bit device-independent bitmap.
#pragma once

#include <cstdint>

#include "image_header.h"
#include "progress_sink.h"
#include "random_source.h"
#include "settings/scatter_settings.h"

// Scatters the block in place: a 40-byte BITMAPINFOHEADER directly followed by
// bottom-up rows. Returns 1 when the pass ran (also with nothing to move), 0
// when the block was refused (null, not 24 bits per pixel, negative width).
int32_t ScatterImage(uint8_t* image, const ScatterSettings& settings, RandomSource& random, ProgressSink progress);

// The quality a JPEG quantisation table was made with, for writers that keep
// a lossy input's quality: JPEG files, EXIF thumbnails, JPEG-in-TIFF.
#pragma once

#include <cstdint>

// The quality (1 to 100) whose scaling of the standard luminance table gives
// this table, 64 values in natural (row by row) order. A table made by the
// usual scaling gives its quality exactly; any other the nearest one by the
// tables' sums.
int LuminanceTableQuality(const uint16_t table[64]);

// The quality a JPEG quantisation table was made with, for writers that keep
// a lossy input's quality: JPEG files, EXIF thumbnails, JPEG-in-TIFF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_dren {

// The quality (1 to 100) whose scaling of the standard luminance table gives
// this table, 64 values in natural (row by row) order. A table made by the
// usual scaling gives its quality exactly; any other the nearest one by the
// tables' sums.
int LuminanceTableQuality(const uint16_t table[64]);

// A JPEG stream's size (0 x 0 when it has no frame header, as TIFF's shared
// tables do not) and the quality of its first table (0 when it has none),
// by walking its marker segments up to the first scan; false without a frame.
bool JpegSizeAndQuality(const uint8_t* file, size_t size, int& width, int& height, int& quality);

}  // namespace vl_dren

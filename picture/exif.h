// The one EXIF field vl-dren acts on: the orientation in which a camera
// stored its picture.
#pragma once

#include <cstdint>
#include <vector>

// The orientation (1 to 8) that the TIFF-structured EXIF data gives for the
// main picture, or 1 when it gives none or the data is malformed.
int ExifOrientation(const std::vector<uint8_t>& exif);

// Sets the orientation to 1 (stored as shown) where the data holds one.
void ClearExifOrientation(std::vector<uint8_t>& exif);

// The EXIF fields that must follow the picture written: its orientation,
// dimensions and resolutions, and the thumbnail of it that the data holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl_dren {

// The orientation (1 to 8) that the TIFF-structured EXIF data gives for the
// main picture, or 1 when it gives none or the data is malformed.
int ExifOrientation(const std::vector<uint8_t>& exif);

// For a picture turned upright from the orientation: the tag says 1, and
// when the turn swapped width and height (5 to 8) the picture's and the
// thumbnail's horizontal and vertical resolutions are swapped with it.
void UprightExif(std::vector<uint8_t>& exif, int orientation);

// The point, circle or rectangle that a subject area gives (x, y, then a
// diameter or a width and height) in a picture stored width x height, moved
// to where it lies once the picture is turned upright from the orientation.
std::vector<uint32_t> TurnedSubjectArea(const std::vector<uint32_t>& area, int orientation, int32_t width,
                                        int32_t height);
void TurnExifSubjectArea(std::vector<uint8_t>& exif, int orientation, int32_t width, int32_t height);

// Sets the main picture's dimensions, where the data holds them.
void SetExifDimensions(std::vector<uint8_t>& exif, int32_t width, int32_t height);

// The thumbnail the data's second directory describes.
struct ExifThumbnail {
    bool present = false;  // some thumbnail, of whatever kind
    size_t offset = 0;     // a JPEG thumbnail's bytes in the data (size 0: not a JPEG one)
    size_t size = 0;
};
ExifThumbnail FindExifThumbnail(const std::vector<uint8_t>& exif);

// Puts the JPEG file in place of the thumbnail, or with an empty one removes
// the thumbnail. Either way the old thumbnail's bytes are cleared, so that
// no copy of the picture as it was stays in the data.
void ReplaceExifThumbnail(std::vector<uint8_t>& exif, const std::vector<uint8_t>& jpeg);

}  // namespace vl_dren

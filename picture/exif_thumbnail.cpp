// Keeps a picture's EXIF true to the pixels written: the dimensions are the
// picture's, and the thumbnail is made anew from the picture as it is now (a
// thumbnail of the picture as it was read would show what the pass obscured).
#include <algorithm>
#include <vector>

#include "codec.h"
#include "exif.h"
#include "jpeg_quality.h"

namespace vl_dren {

namespace {

// The largest EXIF data a JPEG's APP1 segment holds, after its "Exif\0\0".
constexpr size_t kMaxJpegExif = 65533 - 6;

// The picture shrunk to width x height by averaging the pixels each new one
// covers, as 8-bit RGB; see-through pixels are shown over white.
bool Shrunk(const Image& image, int32_t width, int32_t height, Image& small)
{
    if (!AllocateImage(small, width, height, PixelKind::Rgb, 8)) {
        return false;
    }
    std::vector<uint64_t> sums(3 * size_t(width) * size_t(height), 0);
    std::vector<uint64_t> counts(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> rgba(4 * size_t(image.width));
    std::vector<int32_t> columnOf(static_cast<size_t>(image.width));
    for (int32_t x = 0; x < image.width; ++x) {
        columnOf[size_t(x)] = static_cast<int32_t>(int64_t{x} * width / image.width);
    }
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        const size_t row = static_cast<size_t>(int64_t{y} * height / image.height) * size_t(width);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = rgba.data() + 4 * size_t(x);
            const size_t at = row + size_t(columnOf[size_t(x)]);
            for (int s = 0; s < 3; ++s) {
                sums[3 * at + size_t(s)] += (p[s] * p[3] + 255u * (255u - p[3]) + 127) / 255;
            }
            ++counts[at];
        }
    }
    for (int32_t v = 0; v < height; ++v) {
        uint8_t* out = PictureRow(small, v);
        for (int32_t u = 0; u < width; ++u) {
            const size_t at = size_t(v) * size_t(width) + size_t(u);
            const uint64_t count = std::max<uint64_t>(1, counts[at]);
            for (int s = 0; s < 3; ++s) {
                out[3 * u + s] = static_cast<uint8_t>((sums[3 * at + size_t(s)] + count / 2) / count);
            }
        }
    }
    return true;
}

// A new JPEG thumbnail of the picture in the old one's box (turned to lie
// as the picture does) at the old one's quality; empty when it cannot be made.
std::vector<uint8_t> NewThumbnail(const Image& image, const std::vector<uint8_t>& exif, const ExifThumbnail& old)
{
    int boxWidth = 0;
    int boxHeight = 0;
    int quality = 0;
    if (old.size == 0 || !JpegSizeAndQuality(exif.data() + old.offset, old.size, boxWidth, boxHeight, quality)) {
        return {};
    }
    if ((boxWidth > boxHeight) != (image.width > image.height) && boxWidth != boxHeight) {
        std::swap(boxWidth, boxHeight);
    }
    const double scale = std::min({1.0, double(boxWidth) / image.width, double(boxHeight) / image.height});
    const int32_t width = std::max<int32_t>(1, static_cast<int32_t>(image.width * scale + 0.5));
    const int32_t height = std::max<int32_t>(1, static_cast<int32_t>(image.height * scale + 0.5));
    Image small;
    std::vector<uint8_t> jpeg;
    if (!Shrunk(image, width, height, small) ||
        !EncodeJpegThumbnail(small, quality > 0 ? quality : kDefaultLossyQuality, jpeg)) {
        return {};
    }
    return jpeg;
}

}  // namespace

void FitExifToPicture(Image& image)
{
    std::vector<uint8_t>& exif = image.metadata.exif;
    if (exif.empty()) {
        return;
    }
    SetExifDimensions(exif, image.width, image.height);
    const ExifThumbnail old = FindExifThumbnail(exif);
    if (!old.present) {
        return;
    }
    ReplaceExifThumbnail(exif, NewThumbnail(image, exif, old));
    if (exif.size() > kMaxJpegExif && FindExifThumbnail(exif).present) {
        ReplaceExifThumbnail(exif, {});  // too large with the new one for a JPEG to hold
    }
}

}  // namespace vl_dren

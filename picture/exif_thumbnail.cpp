// Keeps a picture's EXIF true to the pixels written: the dimensions are the
// picture's, and the thumbnail is made anew from the picture as it is now (a
// thumbnail of the picture as it was read would show what the pass obscured).
#include <algorithm>
#include <vector>

#include "codec.h"
#include "exif.h"
#include "jpeg_quality.h"

namespace {

// The largest EXIF data a JPEG's APP1 segment holds, after its "Exif\0\0".
constexpr size_t kMaxJpegExif = 65533 - 6;

// The zigzag order in which a JPEG file stores a table: entry i of the file
// is entry kNatural[i] of the table.
const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A JPEG file's size and the quality of its first table, by walking its
// marker segments up to the first scan; false when it has no frame header.
bool JpegSizeAndQuality(const uint8_t* file, size_t size, int& width, int& height, int& quality)
{
    quality = 0;
    width = height = 0;
    size_t at = 2;
    while (at + 4 <= size && file[at] == 0xFF) {
        const int marker = file[at + 1];
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (marker == 0xDA || length < 2 || at + 2 + length > size) {
            break;
        }
        const uint8_t* segment = file + at + 4;
        if (marker == 0xDB && quality == 0 && length >= 3) {
            const bool wide = (segment[0] >> 4) != 0;
            if (length - 3 >= (wide ? 128u : 64u)) {
                uint16_t table[64];
                for (int i = 0; i < 64; ++i) {
                    table[kNatural[i]] =
                        wide ? static_cast<uint16_t>(segment[1 + 2 * i] << 8 | segment[2 + 2 * i]) : segment[1 + i];
                }
                quality = LuminanceTableQuality(table);
            }
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 7) {
            height = segment[1] << 8 | segment[2];
            width = segment[3] << 8 | segment[4];
        }
        at += 2 + length;
    }
    return width > 0 && height > 0;
}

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

// Matches a luminance table against the standard one scaled for each quality.
#include "jpeg_quality.h"

#include <algorithm>
#include <cstddef>

namespace vl_dren {

namespace {

const unsigned kStandardLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The scale factor (in percent) the usual encoders apply for a quality.
unsigned ScaleFor(int quality)
{
    return quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

bool MadeWith(const uint16_t table[64], int quality)
{
    const unsigned scale = ScaleFor(quality);
    for (int i = 0; i < 64; ++i) {
        const unsigned value = std::clamp((kStandardLuminance[i] * scale + 50) / 100, 1u, 255u);
        if (table[i] != value) {
            return false;
        }
    }
    return true;
}

// The zigzag order in which a JPEG file stores a table: entry i of the file
// is entry kNatural[i] of the table.
const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

int LuminanceTableQuality(const uint16_t table[64])
{
    // From the top: at 100 every entry is 1, which the tables of 98 and 99
    // nearly are too.
    for (int quality = 100; quality >= 1; --quality) {
        if (MadeWith(table, quality)) {
            return quality;
        }
    }
    double have = 0;
    double standard = 0;
    for (int i = 0; i < 64; ++i) {
        have += table[i];
        standard += kStandardLuminance[i];
    }
    const double scale = 100.0 * have / standard;
    const int quality = static_cast<int>(scale <= 100 ? (200 - scale) / 2 + 0.5 : 5000 / scale + 0.5);
    return std::clamp(quality, 1, 100);
}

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

}  // namespace vl_dren

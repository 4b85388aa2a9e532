// Matches a luminance table against the standard one scaled for each quality.
#include "jpeg_quality.h"

#include <algorithm>

namespace {

const unsigned kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35,  55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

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

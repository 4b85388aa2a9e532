// Finds the orientation entry in the first directory of EXIF data, checking
// every offset against the data's length.
#include "exif.h"

#include <cstddef>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

// Where the orientation's value lies, or 0 when there is none.
size_t OrientationOffset(const std::vector<uint8_t>& exif, bool& bigEndian)
{
    if (exif.size() < 8) {
        return 0;
    }
    bigEndian = exif[0] == 'M' && exif[1] == 'M';
    if (!bigEndian && !(exif[0] == 'I' && exif[1] == 'I')) {
        return 0;
    }
    auto get16 = [&](size_t at) {
        return static_cast<uint16_t>(bigEndian ? exif[at] << 8 | exif[at + 1] : exif[at] | exif[at + 1] << 8);
    };
    auto get32 = [&](size_t at) {
        return bigEndian ? uint32_t{get16(at)} << 16 | get16(at + 2) : uint32_t{get16(at + 2)} << 16 | get16(at);
    };
    const uint64_t directory = get32(4);
    if (directory + 2 > exif.size()) {
        return 0;
    }
    const uint16_t entries = get16(static_cast<size_t>(directory));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + 2 + 12 * uint64_t{i};
        if (entry + 12 > exif.size()) {
            return 0;
        }
        const size_t at = static_cast<size_t>(entry);
        if (get16(at) == kOrientationTag && get16(at + 2) == kShortType && get32(at + 4) == 1) {
            return at + 8;
        }
    }
    return 0;
}

}  // namespace

int ExifOrientation(const std::vector<uint8_t>& exif)
{
    bool bigEndian = false;
    const size_t at = OrientationOffset(exif, bigEndian);
    if (at == 0) {
        return 1;
    }
    const int value = bigEndian ? exif[at] << 8 | exif[at + 1] : exif[at] | exif[at + 1] << 8;
    return value >= 1 && value <= 8 ? value : 1;
}

void ClearExifOrientation(std::vector<uint8_t>& exif)
{
    bool bigEndian = false;
    const size_t at = OrientationOffset(exif, bigEndian);
    if (at != 0) {
        exif[at] = bigEndian ? 0 : 1;
        exif[at + 1] = bigEndian ? 1 : 0;
    }
}

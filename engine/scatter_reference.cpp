// The straightforward pixel scatter pass: top row first, each row left to
// right, every pixel copied onto a random neighbour in place.
#include "scatter_reference.h"

#include <cstring>

#include "image_header.h"

namespace vl_dren {

int32_t ScatterImageReference(uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                              ProgressSink progress)
{
    ImageHeader header{};
    if (!ReadAcceptedHeader(image, header)) {
        return 0;
    }
    const int32_t width = header.width;
    const int32_t height = header.height;

    const int32_t spreadWidth = settings.spreadWidth;
    const int32_t spreadHeight = settings.spreadHeight;
    // 64-bit throughout, so no header a host can hold in memory overflows.
    const int64_t stride = (24 * static_cast<int64_t>(width) + 31) / 32 * 4;
    uint8_t* const pixels = image + kImageHeaderSize;
    auto pixelAt = [&](int64_t x, int64_t y) { return pixels + (height - 1 - y) * stride + 3 * x; };

    for (int64_t y = 0; y < height; ++y) {
        if (y % 5 == 0 && progress.report != nullptr) {
            progress.report(progress.context, static_cast<int32_t>(100 * y / height));
        }
        for (int64_t x = 0; x < width; ++x) {
            uint8_t colour[3];
            std::memcpy(colour, pixelAt(x, y), 3);
            const int64_t targetX = x + NextRandom(random) % spreadWidth - spreadWidth / 2;
            const int64_t targetY = y + NextRandom(random) % spreadHeight - spreadHeight / 2;
            if (targetX >= 0 && targetX < width && targetY >= 0 && targetY < height) {
                std::memcpy(pixelAt(targetX, targetY), colour, 3);
            }
        }
    }
    return 1;
}

}  // namespace vl_dren

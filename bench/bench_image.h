// The benchmarks' test picture, and timing by the best of several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

// A 24-bit block of the given size with varied colours.
inline std::vector<uint8_t> MakeBenchImage(int32_t width, int32_t height)
{
    const int64_t stride = (24 * int64_t{width} + 31) / 32 * 4;
    std::vector<uint8_t> block(40 + stride * height);
    for (size_t i = 40; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    std::memcpy(&block[4], &width, 4);
    std::memcpy(&block[8], &height, 4);
    block[14] = 24;
    return block;
}

// Nanoseconds per pixel of the fastest of `runs` calls of run(), which
// scatters `pixels` pixels.
template <typename Run>
double BestNanosecondsPerPixel(double pixels, int runs, Run run)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / pixels);
    }
    return best;
}

// Times the scatter pass without a benchmark library, for builds that have
// none (Windows): the reference, the shipped pass and each path, in ns per
// pixel, best of several runs, one thread.
// Usage: scatter_timer [WIDTH HEIGHT [RUNS]]
#include <cstdio>
#include <cstdlib>

#include "bench_image.h"
#include "engine/scatter.h"
#include "engine/scatter_paths.h"
#include "engine/scatter_reference.h"

using namespace vl_dren;

int main(int argc, char** argv)
{
    const int32_t width = argc > 2 ? std::atoi(argv[1]) : 4000;
    const int32_t height = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    if (width <= 0 || height <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: scatter_timer [WIDTH HEIGHT [RUNS]]\n");
        return 2;
    }
    std::vector<uint8_t> block = MakeBenchImage(width, height);
    RandomSource random{1};
    const double pixels = double(width) * height;
    std::printf("%d x %d, ns per pixel, best of %d; shipped pass takes %s\n", width, height, runs,
                ScatterPathName(ChosenScatterPath()));
    std::printf("%-10s %8s %8s %8s\n", "pass", "3x3", "16x16", "32x32");

    const auto row = [&](const char* name, auto pass) {
        std::printf("%-10s", name);
        for (int spread : {3, 16, 32}) {
            const ScatterSettings settings{spread, spread};
            std::printf(" %8.3f", BestNanosecondsPerPixel(pixels, runs, [&] { pass(settings); }));
        }
        std::printf("\n");
    };
    row("reference", [&](const ScatterSettings& s) { ScatterImageReference(block.data(), s, random, {}); });
    row("shipped", [&](const ScatterSettings& s) { ScatterBlock(block.data(), s, random, {}); });
    for (ScatterPath path : kScatterPaths) {
        if (ScatterPathAvailable(path)) {
            row(ScatterPathName(path),
                [&](const ScatterSettings& s) { ScatterBlock(block.data(), s, random, {}, path); });
        }
    }
    return 0;
}

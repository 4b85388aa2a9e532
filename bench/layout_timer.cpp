// Times the one-thread pass over packed top-down pixels of any size, as the
// library runs it and through the portable path alone, for comparison with
// the WebAssembly build (bench/wasm_bench.mjs). Prints milliseconds, best of
// RUNS each: "library MS portable MS".
// Usage: layout_timer WIDTH HEIGHT BYTES_PER_PIXEL SPREAD RUNS
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_image.h"
#include "engine/scatter_layout.h"
#include "vl_dren.h"

using namespace vl_dren;

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: layout_timer WIDTH HEIGHT BYTES_PER_PIXEL SPREAD RUNS\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[1]);
    const int32_t height = std::atoi(argv[2]);
    const int32_t bytes = std::atoi(argv[3]);
    const int32_t spread = std::atoi(argv[4]);
    const int runs = std::atoi(argv[5]);
    if (width <= 0 || height <= 0 || !LayoutPixelBytesSupported(bytes) || runs <= 0) {
        std::fprintf(stderr, "layout_timer: bad arguments\n");
        return 2;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * bytes);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    const double count = double(width) * height;
    uint32_t state = 1;
    const double library = BestNanosecondsPerPixel(count, runs, [&] {
        vl_dren_scatter(pixels.data(), width, height, ptrdiff_t{width} * bytes, bytes, spread, spread, &state, nullptr,
                        nullptr);
    });
    RandomSource random{1};
    const double portable = BestNanosecondsPerPixel(count, runs, [&] {
        ScatterLayoutWith(ScatterPath::Portable, {pixels.data(), width, height, int64_t{width} * bytes, bytes},
                          {spread, spread}, random, {});
    });
    std::printf("library %.3f portable %.3f\n", library * count / 1e6, portable * count / 1e6);
    return 0;
}

// How far the parallel pass is from what the machine gives with no waiting
// and no shared rows: the same pixels cut into one strip per thread, each
// strip scattered by the one-thread pass on a thread of its own (not the
// same picture, only the same work). Ns per pixel and speed-up over the
// one-thread pass, for 1, 2, 4, 8 and every processor's threads; the three
// runs take turns round after round and each keeps its best.
// Usage: parallel_ceiling [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_image.h"
#include "engine/scatter.h"
#include "engine/scatter_parallel.h"
#include "parallel_rounds.h"

using namespace vl_dren;

namespace {

// Scatters every strip at once, the first on the calling thread.
void ScatterStrips(std::vector<std::vector<uint8_t>>& strips, const ScatterSettings& settings)
{
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < strips.size(); ++i) {
        helpers.emplace_back([&strips, &settings, i] {
            RandomSource random{1};
            ScatterBlock(strips[i].data(), settings, random, {});
        });
    }
    RandomSource random{1};
    ScatterBlock(strips[0].data(), settings, random, {});
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = StartParallelTimer(argc, argv, "parallel_ceiling");
    if (rounds == 0) {
        return 2;
    }
    const int all = ProcessorThreads();
    std::printf("%-16s %-7s %7s %10s %16s %16s\n", "picture", "spreads", "threads", "one-thread", "parallel pass",
                "separate strips");
    const std::pair<int32_t, int32_t> sizes[] = {{1000, 1000}, {4000, 3000}};
    for (const auto& [width, height] : sizes) {
        std::vector<uint8_t> block = MakeBenchImage(width, height);
        const double pixels = double(width) * height;
        for (const int spread : {3, 16, 32}) {
            const ScatterSettings settings{spread, spread};
            for (const int threads : {1, 2, 4, 8, all}) {
                const int32_t stripRows = height / threads;
                std::vector<std::vector<uint8_t>> strips;
                for (int i = 0; i < threads; ++i) {
                    strips.push_back(MakeBenchImage(width, stripRows));
                }
                const double stripPixels = double(width) * stripRows * threads;
                RandomSource random{1};
                double serial = 1e300;
                double parallel = 1e300;
                double separate = 1e300;
                for (int round = 0; round < rounds; ++round) {
                    serial = std::min(serial, BestNanosecondsPerPixel(pixels, 1, [&] {
                                          ScatterBlock(block.data(), settings, random, {});
                                      }));
                    parallel = std::min(parallel, BestNanosecondsPerPixel(pixels, 1, [&] {
                                            ScatterBlockParallelWith(ChosenScatterPath(), block.data(), settings,
                                                                     random, {}, threads);
                                        }));
                    separate = std::min(
                        separate, BestNanosecondsPerPixel(stripPixels, 1, [&] { ScatterStrips(strips, settings); }));
                }
                std::printf("%5d x %-8d %2d x %-2d %7d %10.2f %9.2f (%4.1fx) %9.2f (%4.1fx)\n", width, height, spread,
                            spread, threads, serial, parallel, serial / parallel, separate, serial / separate);
            }
        }
    }
    return 0;
}

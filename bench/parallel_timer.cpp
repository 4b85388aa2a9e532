// The pass on 1, 2, 4, 8 and every processor's threads beside the one-thread
// pass, in ns per pixel and as a speed-up, at three spreads on two sizes.
// The runs of every thread count take turns round after round and each
// keeps its best, so a machine whose speed drifts affects all alike.
// Usage: parallel_timer [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_image.h"
#include "engine/scatter.h"
#include "engine/scatter_parallel.h"
#include "parallel_rounds.h"

using namespace vl_dren;

int main(int argc, char** argv)
{
    const int rounds = StartParallelTimer(argc, argv, "parallel_timer");
    if (rounds == 0) {
        return 2;
    }
    const int all = ProcessorThreads();
    const std::vector<int> threadCounts{1, 2, 4, 8, all};
    std::printf("%-16s %-7s %14s", "picture", "spreads", "one-thread");
    for (const int threads : threadCounts) {
        char name[32];
        std::snprintf(name, sizeof name, "%d thread%s", threads, threads == 1 ? "" : "s");
        std::printf(" %16s", name);
    }
    std::printf("\n");
    const std::pair<int32_t, int32_t> sizes[] = {{1000, 1000}, {4000, 3000}};
    for (const auto& [width, height] : sizes) {
        std::vector<uint8_t> block = MakeBenchImage(width, height);
        const double pixels = double(width) * height;
        for (const int spread : {3, 16, 32}) {
            const ScatterSettings settings{spread, spread};
            RandomSource random{1};
            double serial = 1e300;
            std::vector<double> best(threadCounts.size(), 1e300);
            for (int round = 0; round < rounds; ++round) {
                serial = std::min(serial, BestNanosecondsPerPixel(
                                              pixels, 1, [&] { ScatterBlock(block.data(), settings, random, {}); }));
                for (size_t i = 0; i < threadCounts.size(); ++i) {
                    best[i] = std::min(best[i], BestNanosecondsPerPixel(pixels, 1, [&] {
                                           ScatterBlockParallelWith(ChosenScatterPath(), block.data(), settings, random,
                                                                    {}, threadCounts[i]);
                                       }));
                }
            }
            std::printf("%5d x %-8d %2d x %-2d %14.2f", width, height, spread, spread, serial);
            for (const double ns : best) {
                std::printf(" %8.2f (%4.1fx)", ns, serial / ns);
            }
            std::printf("\n");
        }
    }
    return 0;
}

// Nanoseconds per pixel of the pass on 1, 2, 4, 8 and every processor's
// threads beside the one-thread pass, at three spreads on two image sizes,
// in one run; the speed-up over the one-thread pass is its own counter.
#include <thread>

#include "engine/scatter.h"
#include "engine/scatter_parallel.h"
#include "run_scatter.h"

using namespace vl_dren;

namespace {

void BM_Serial(benchmark::State& state)
{
    RunScatter(state, [](uint8_t* image, const ScatterSettings& settings, RandomSource& random) {
        return ScatterBlock(image, settings, random, {});
    });
}

void BM_Parallel(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(3));
    RunScatter(state, [threads](uint8_t* image, const ScatterSettings& settings, RandomSource& random) {
        return ScatterBlockParallelWith(ChosenScatterPath(), image, settings, random, {}, threads);
    });
    state.counters["threads"] = threads > 0 ? threads : ProcessorThreads();
}

void Sizes(benchmark::internal::Benchmark* benchmark, bool threaded)
{
    benchmark->ArgNames({"width", "height", "spread", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int spread : {3, 16, 32}) {
        for (auto [width, height] : {std::pair{1000, 1000}, std::pair{4000, 3000}}) {
            if (!threaded) {
                benchmark->Args({width, height, spread, 1});
                continue;
            }
            for (int threads : {1, 2, 4, 8, 0}) {
                benchmark->Args({width, height, spread, threads});
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_Serial)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, false); });
BENCHMARK(BM_Parallel)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, true); });

BENCHMARK_MAIN();

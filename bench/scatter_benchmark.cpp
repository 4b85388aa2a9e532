// Nanoseconds per pixel of the scatter pass on a few image sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/scatter.h"

namespace {

std::vector<uint8_t> MakeImage(int32_t width, int32_t height)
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

void BM_ScatterImage(benchmark::State& state)
{
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const ScatterSettings settings{static_cast<int32_t>(state.range(2)), static_cast<int32_t>(state.range(2))};
    std::vector<uint8_t> block = MakeImage(width, height);
    RandomSource random{1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScatterImage(block.data(), settings, random, {}));
        benchmark::ClobberMemory();
    }
    const double pixels = double(width) * height;
    state.counters["ns_per_pixel"] = benchmark::Counter(
        pixels * state.iterations() * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ScatterImage)
    ->ArgNames({"width", "height", "spread"})
    ->Args({1000, 1000, 16})
    ->Args({4000, 3000, 16})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

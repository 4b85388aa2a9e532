// One Google Benchmark run of a scatter pass: the pass over a test picture
// of state.range(0) x state.range(1) at spread state.range(2), reported as
// nanoseconds per pixel.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_image.h"
#include "engine/scatter.h"

template <typename Pass>
void RunScatter(benchmark::State& state, Pass pass)
{
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto spread = static_cast<int32_t>(state.range(2));
    const vl_dren::ScatterSettings settings{spread, spread};
    std::vector<uint8_t> block = MakeBenchImage(width, height);
    vl_dren::RandomSource random{1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(pass(block.data(), settings, random));
        benchmark::ClobberMemory();
    }
    const double pixels = double(width) * height;
    state.counters["per_pixel"] =
        benchmark::Counter(pixels * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

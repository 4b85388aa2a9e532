// Nanoseconds per pixel of the reference pass, the shipped pass and each
// instruction-set path, side by side, at three spreads on two image sizes;
// and of the pass over in-memory layouts of every pixel size.
#include "engine/scatter.h"
#include "engine/scatter_layout.h"
#include "engine/scatter_paths.h"
#include "engine/scatter_reference.h"
#include "run_scatter.h"

using namespace vl_dren;

namespace {

void BM_Reference(benchmark::State& state)
{
    // The pass's result is returned so that RunScatter can hand it to DoNotOptimize.
    RunScatter(state, [](uint8_t* image, const ScatterSettings& settings, RandomSource& random) {
        return ScatterImageReference(image, settings, random, {});
    });
}

void BM_Shipped(benchmark::State& state)
{
    RunScatter(state, [](uint8_t* image, const ScatterSettings& settings, RandomSource& random) {
        return ScatterBlock(image, settings, random, {});
    });
}

template <ScatterPath path>
void BM_Path(benchmark::State& state)
{
    // Asked at run time, before any pass starts, because the path may use instructions this
    // processor lacks. SkipWithError only marks the run, so the return is needed too.
    if (!ScatterPathAvailable(path)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    RunScatter(state, [](uint8_t* image, const ScatterSettings& settings, RandomSource& random) {
        // path is a template argument, so the lambda can use it without a capture.
        return ScatterBlock(image, settings, random, {}, path);
    });
}

// Rows top-down without padding (a C-contiguous array), or bottom-up.
template <int32_t kPixelBytes, bool kBottomUp>
void BM_Layout(benchmark::State& state)
{
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto spread = static_cast<int32_t>(state.range(2));
    const int64_t rowBytes = int64_t{width} * kPixelBytes;
    std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes * height));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The same byte formula as MakeBenchImage, but from index 0, as there is no header here.
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    // Bottom-up starts at the last row in memory and steps back. For 1000 x 1000 at 3 bytes, row 0
    // lies at offset 2,997,000 and the stride is -3000, so row 999 ends up at offset 0.
    const PixelLayout layout{kBottomUp ? bytes.data() + (height - 1) * rowBytes : bytes.data(), width, height,
                             kBottomUp ? -rowBytes : rowBytes, kPixelBytes};
    RandomSource random{1};
    for (auto _ : state) {
        Scatter(layout, {spread, spread}, random, {});
        // Makes the compiler treat the pixels as read, so the writes to them cannot be dropped.
        benchmark::ClobberMemory();
    }
    // The rate is pixels per second, and inverting it gives seconds per pixel: 120 million pixels
    // in 0.24 s come out as 2 ns.
    state.counters["per_pixel"] = benchmark::Counter(double(width) * height * state.iterations(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    // The names follow the order in which state.range() is read, 0 to 2. The unit applies to the
    // time columns, not to the per_pixel counter.
    benchmark->ArgNames({"width", "height", "spread"})->Unit(benchmark::kMillisecond);
    for (int spread : {3, 16, 32}) {
        benchmark->Args({1000, 1000, spread});
        benchmark->Args({4000, 3000, spread});
    }
}

}  // namespace

BENCHMARK(BM_Reference)->Apply(Sizes);
BENCHMARK(BM_Shipped)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Path, ScatterPath::Portable)->Apply(Sizes);
// Registered on every machine; where AVX2 cannot run, BM_Path reports the rows as skipped.
BENCHMARK_TEMPLATE(BM_Path, ScatterPath::Avx2)->Apply(Sizes);

// This and the next line differ only in row order, so comparing them shows what walking memory
// backwards costs.
BENCHMARK_TEMPLATE(BM_Layout, 3, false)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 3, true)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 1, false)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 2, false)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 4, false)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 6, false)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Layout, 8, false)->Apply(Sizes);

BENCHMARK_MAIN();

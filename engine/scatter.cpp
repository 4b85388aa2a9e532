// The dispatch among the instruction-set paths, and the block adapter: reads
// and checks the block's header, and hands the rows to the fastest path this
// processor runs.
#include "scatter.h"

#include "image_header.h"
#include "scatter_paths.h"

namespace vl_dren {

const char* ScatterPathName(ScatterPath path)
{
    switch (path) {
    case ScatterPath::Portable:
        return "portable";
    case ScatterPath::Avx2:
        return "avx2";
    case ScatterPath::Vector128:
        return "vector128";
    }
    return "unknown";
}

bool ScatterPathAvailable(ScatterPath path)
{
    switch (path) {
    case ScatterPath::Portable:
        return true;
    case ScatterPath::Avx2:
#if SCATTER_HAS_AVX2_PATH
        // Checks the processor and that the system saves the wide registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    case ScatterPath::Vector128:
        return true;
    }
    return false;
}

ScatterPath ChosenScatterPath()
{
    if (ScatterPathAvailable(ScatterPath::Avx2)) {
        return ScatterPath::Avx2;
    }
    // Elsewhere the vectors pay where the processor has them: WebAssembly
    // SIMD. Without it they are lowered to plain code, slower than the
    // portable path's own.
    return kVector128IsSimd ? ScatterPath::Vector128 : ScatterPath::Portable;
}

ScatterPlan MakeScatterPlan(uint8_t* image, const ImageHeader& header, const ScatterSettings& settings)
{
    return {image + kImageHeaderSize,
            header.width,
            header.height,
            (24 * static_cast<int64_t>(header.width) + 31) / 32 * 4,
            MakeSpreadDivisor(settings.spreadWidth),
            MakeSpreadDivisor(settings.spreadHeight)};
}

ScatterPath ScatterPathUsable(ScatterPath path, const ScatterPlan& plan)
{
    if (path != ScatterPath::Portable && ScatterPathAvailable(path) && ThirtyTwoBitLanesFit(plan)) {
        return path;
    }
    return ScatterPath::Portable;
}

void ScatterPlanned(ScatterPath path, const ScatterPlan& plan, RandomSource& random, ProgressSink progress)
{
    if (plan.width == 0 || plan.height <= 0) {
        // Nothing to move, but every fifth row is still reported.
        ScatterRows(plan, random, progress, [](int64_t, uint32_t state) { return state; });
        return;
    }
    switch (ScatterPathUsable(path, plan)) {
    case ScatterPath::Avx2:
#if SCATTER_HAS_AVX2_PATH
        ScatterPixelsAvx2(plan, random, progress);
        return;
#endif
    case ScatterPath::Portable:
        break;
    case ScatterPath::Vector128:
        ScatterPixelsOfSizeVector128(plan, 3, random, progress);
        return;
    }
    ScatterPixelsPortable(plan, random, progress);
}

bool BlockLayout(uint8_t* block, PixelLayout& layout)
{
    ImageHeader header{};
    if (!ReadAcceptedHeader(block, header)) {
        return false;
    }
    const int64_t stride = (24 * static_cast<int64_t>(header.width) + 31) / 32 * 4;
    const int64_t lastRow = header.height > 0 ? header.height - 1 : 0;
    layout = {block + kImageHeaderSize + lastRow * stride, header.width, header.height, -stride, 3};
    return true;
}

int32_t ScatterBlock(uint8_t* block, const ScatterSettings& settings, RandomSource& random, ProgressSink progress,
                     ScatterPath path)
{
    ImageHeader header{};
    if (!ReadAcceptedHeader(block, header)) {
        return 0;
    }
    ScatterPlanned(path, MakeScatterPlan(block, header, settings), random, progress);
    return 1;
}

}  // namespace vl_dren

// The shipped scatter pass: reads and checks the header, reports progress, and
// hands each row to the fastest path this processor runs.
#include "scatter.h"

#include "image_header.h"
#include "scatter_paths.h"

const char* ScatterPathName(ScatterPath path)
{
    switch (path) {
    case ScatterPath::Portable:
        return "portable";
    case ScatterPath::Avx2:
        return "avx2";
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
    }
    return false;
}

ScatterPath ChosenScatterPath()
{
    return ScatterPathAvailable(ScatterPath::Avx2) ? ScatterPath::Avx2 : ScatterPath::Portable;
}

void ScatterPlanned(ScatterPath path, const ScatterPlan& plan, RandomSource& random, ProgressSink progress)
{
    if (plan.width == 0 || plan.height <= 0) {
        // Nothing to move, but every fifth row is still reported.
        ScatterRows(plan, random, progress, [](int64_t, uint32_t state) { return state; });
        return;
    }
#if SCATTER_HAS_AVX2_PATH
    if (path == ScatterPath::Avx2 && ScatterPathAvailable(path) && Avx2LanesFit(plan)) {
        ScatterPixelsAvx2(plan, random, progress);
        return;
    }
#else
    (void)path;
#endif
    ScatterPixelsPortable(plan, random, progress);
}

int32_t ScatterImageWith(ScatterPath path, uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                         ProgressSink progress)
{
    if (image == nullptr) {
        return 0;
    }
    const ImageHeader header = ReadImageHeader(image);
    if (!PassAccepts(header)) {
        return 0;
    }
    const int32_t width = header.width;
    const int32_t height = header.height;

    // 64-bit throughout, so no header a host can hold in memory overflows.
    const ScatterPlan plan{image + kImageHeaderSize,
                           width,
                           height,
                           (24 * static_cast<int64_t>(width) + 31) / 32 * 4,
                           MakeSpreadDivisor(UsableSpread(settings.spreadWidth)),
                           MakeSpreadDivisor(UsableSpread(settings.spreadHeight))};
    ScatterPlanned(path, plan, random, progress);
    return 1;
}

int32_t ScatterImage(uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                     ProgressSink progress)
{
    return ScatterImageWith(ChosenScatterPath(), image, settings, random, progress);
}

// What the scatter pass is given besides the spreads: the picture's layout,
// and the path and threads it runs on.
#pragma once

#include <cstdint>

#include "row_handoff.h"

namespace vl_dren {

#if defined(__x86_64__) || defined(__i386__)
#define SCATTER_HAS_AVX2_PATH 1
#else
#define SCATTER_HAS_AVX2_PATH 0
#endif

// The instruction-set paths; every one gives the same bytes.
enum class ScatterPath {
    Portable,   // plain C++, any processor
    Avx2,       // x86 with AVX2, chosen at run time
    Vector128,  // the compiler's 128-bit vectors, any processor; chosen where they are WebAssembly SIMD
};

constexpr ScatterPath kScatterPaths[] = {ScatterPath::Portable, ScatterPath::Avx2, ScatterPath::Vector128};

const char* ScatterPathName(ScatterPath path);
bool ScatterPathAvailable(ScatterPath path);
// The fastest path this processor runs.
ScatterPath ChosenScatterPath();

// Row y of the picture (0 at the top) begins at top + y * rowStride; a
// negative stride walks up through memory (rows stored bottom-up).
struct PixelLayout {
    uint8_t* top;  // first byte of picture row 0
    int64_t width;
    int64_t height;
    int64_t rowStride;
    int32_t pixelBytes;
};

// The pixel sizes the pass moves: 1, 2, 3, 4, 6 and 8 bytes (grey, grey and
// alpha, colour, colour and alpha, with 8 or 16-bit samples).
constexpr bool LayoutPixelBytesSupported(int32_t pixelBytes)
{
    return pixelBytes == 1 || pixelBytes == 2 || pixelBytes == 3 || pixelBytes == 4 || pixelBytes == 6 ||
           pixelBytes == 8;
}

// Rows that arrive while the pass runs and leave once they are final, so that
// a decoder above the pass and an encoder below it work at the same time as
// the pass. The pass waits until the rows its next steps touch have arrived,
// and tells when rows will not change again. Both may be called from any of
// the pass's threads at once, and final's tell not always in order: it keeps
// the largest count it is told.
struct RowFlow {
    RowHandoff arrived;  // the pass waits on it: rows 0 to rows - 1 hold their pixels
    RowHandoff final;    // the pass tells it: rows 0 to rows - 1 will not change again in this pass
};

struct ScatterOptions {
    // A path this processor cannot run, or a picture too large for its
    // lanes, falls back to the portable one.
    ScatterPath path = ChosenScatterPath();
    // The threads ScatterOnThreads may take (scatter_parallel.h); 0: as
    // many as are free. Scatter itself runs on the calling thread.
    int threads = 1;
    // Null: every row is there before the pass and nobody waits on it.
    const RowFlow* flow = nullptr;
};

}  // namespace vl_dren

// The engine's pass (scatter.h) as a WebAssembly module's exports, for the
// JavaScript package: the picture lives in the module's memory, which the
// caller fills through vl_dren_wasm_allocate. The package checks every
// argument before it calls in, so these functions trust what they are given.
#include <cstdint>
#include <cstdlib>

#include "engine/scatter.h"

using namespace vl_dren;

// Reports the percentage of rows done; the module's one import, supplied by
// the package.
extern "C" __attribute__((import_module("vl_dren"), import_name("progress"))) void ReportProgress(int32_t percent);

namespace {

void ForwardProgress(void*, int32_t percent)
{
    ReportProgress(percent);
}

}  // namespace

extern "C" {

__attribute__((export_name("vl_dren_wasm_allocate"))) void* VlDrenWasmAllocate(uint32_t bytes)
{
    // malloc(0) may give null; one byte keeps a zero-sized picture's pointer usable.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

__attribute__((export_name("vl_dren_wasm_release"))) void VlDrenWasmRelease(void* block)
{
    std::free(block);
}

__attribute__((export_name("vl_dren_wasm_pixel_size_supported"))) int32_t VlDrenWasmPixelSizeSupported(
    int32_t bytesPerPixel)
{
    return LayoutPixelBytesSupported(bytesPerPixel) ? 1 : 0;
}

// One pass over the top-down rows at `pixels`, packed without padding;
// returns the generator state after it. report: nonzero to call the
// progress import before every fifth row.
__attribute__((export_name("vl_dren_wasm_scatter"))) uint32_t VlDrenWasmScatter(uint8_t* pixels, int32_t width,
                                                                                int32_t height, int32_t bytesPerPixel,
                                                                                int32_t spreadWidth,
                                                                                int32_t spreadHeight, uint32_t state,
                                                                                int32_t report)
{
    RandomSource random{state};
    const PixelLayout layout{pixels, width, height, int64_t{width} * bytesPerPixel, bytesPerPixel};
    const ProgressSink progress = report != 0 ? ProgressSink{ForwardProgress, nullptr} : ProgressSink{nullptr, nullptr};
    Scatter(layout, {spreadWidth, spreadHeight}, random, progress);
    return random.state;
}

}  // extern "C"

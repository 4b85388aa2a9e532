// The C interface over the engine: checks the arguments, then runs the
// engine's pass with the caller's generator state.
#include "vl_dren.h"

#include <cstdint>

#include "engine/image_header.h"
#include "engine/scatter.h"
#include "engine/scatter_parallel.h"

using namespace vl_dren;

// "1.0.0" from the header's version macros.
#define VL_DREN_TEXT(part) #part
#define VL_DREN_VERSION_TEXT(major, minor, patch) VL_DREN_TEXT(major) "." VL_DREN_TEXT(minor) "." VL_DREN_TEXT(patch)

// The header is the clients' only door; the tree's own facts must be what it says.
static_assert(VL_DREN_SMALLEST_SPREAD == kSmallestSpread && VL_DREN_LARGEST_SPREAD == kLargestSpread &&
                  VL_DREN_DEFAULT_SPREAD == kDefaultSettings.spreadWidth &&
                  VL_DREN_DEFAULT_SPREAD == kDefaultSettings.spreadHeight,
              "vl_dren.h's spreads differ from settings/scatter_settings.h's");

constexpr bool PixelSizesAgree()
{
    for (int32_t bytes = -1; bytes <= 16; ++bytes) {
        if (VL_DREN_PIXEL_SIZE_TAKEN(bytes) != LayoutPixelBytesSupported(bytes)) {
            return false;
        }
    }
    return true;
}
static_assert(PixelSizesAgree(), "vl_dren.h's pixel sizes differ from the engine's");

namespace {

bool SpreadsUsable(int32_t spreadWidth, int32_t spreadHeight)
{
    auto usable = [](int32_t spread) { return spread >= kSmallestSpread && spread <= kLargestSpread; };
    return usable(spreadWidth) && usable(spreadHeight);
}

// Hands each report to the caller with *state brought up to date, and goes on
// from what *state holds afterwards, so the caller's state behaves as a host
// thread's generator does under ScatterBlock.
struct Reporter {
    vl_dren_progress_fn progress;
    void* context;
    uint32_t* state;
    RandomSource* random;

    static void Report(void* self, int32_t percent)
    {
        auto& reporter = *static_cast<Reporter*>(self);
        *reporter.state = reporter.random->state;
        reporter.progress(reporter.context, percent);
        reporter.random->state = *reporter.state;
    }
};

ProgressSink SinkOf(Reporter& reporter)
{
    return reporter.progress != nullptr ? ProgressSink{Reporter::Report, &reporter} : ProgressSink{nullptr, nullptr};
}

// Whether the bytes from the picture's lowest to its highest address fit in a
// ptrdiff_t, so that every address the pass forms is a valid offset.
bool ExtentFits(uint64_t rowBytes, uint64_t strideMagnitude, uint64_t height)
{
    const uint64_t limit = PTRDIFF_MAX;
    return height <= 1 || strideMagnitude <= (limit - rowBytes) / (height - 1);
}

// The checks of vl_dren_scatter's arguments, in the order of its codes.
int CheckLayoutCall(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride, int32_t bytes_per_pixel,
                    int32_t spread_width, int32_t spread_height, uint32_t* state)
{
    if (pixels == nullptr) {
        return VL_DREN_ERROR_NULL_PIXELS;
    }
    if (width < 0 || height < 0) {
        return VL_DREN_ERROR_SIZE;
    }
    if (!LayoutPixelBytesSupported(bytes_per_pixel)) {
        return VL_DREN_ERROR_PIXEL_SIZE;
    }
    // Unsigned, so that even the most negative stride has its magnitude.
    const uint64_t strideMagnitude =
        row_stride < 0 ? 0 - static_cast<uint64_t>(row_stride) : static_cast<uint64_t>(row_stride);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(bytes_per_pixel);
    if (strideMagnitude < rowBytes) {
        return VL_DREN_ERROR_STRIDE;
    }
    if (!ExtentFits(rowBytes, strideMagnitude, static_cast<uint64_t>(height))) {
        return VL_DREN_ERROR_SIZE;
    }
    if (!SpreadsUsable(spread_width, spread_height)) {
        return VL_DREN_ERROR_SPREAD;
    }
    if (state == nullptr) {
        return VL_DREN_ERROR_NULL_STATE;
    }
    return VL_DREN_OK;
}

// Runs the checked layout call on `threads` threads (1: the plain pass).
void ScatterCheckedLayout(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride, int32_t bytes_per_pixel,
                          int32_t spread_width, int32_t spread_height, uint32_t* state, vl_dren_progress_fn progress,
                          void* context, int32_t threads)
{
    RandomSource random{*state};
    Reporter reporter{progress, context, state, &random};
    const PixelLayout layout{static_cast<uint8_t*>(pixels), width, height, row_stride, bytes_per_pixel};
    ScatterOptions options;
    options.threads = threads;
    ScatterOnThreads(layout, {spread_width, spread_height}, random, SinkOf(reporter), options);
    *state = random.state;
}

}  // namespace

extern "C" {

int vl_dren_scatter(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride, int32_t bytes_per_pixel,
                    int32_t spread_width, int32_t spread_height, uint32_t* state, vl_dren_progress_fn progress,
                    void* context)
{
    const int checked =
        CheckLayoutCall(pixels, width, height, row_stride, bytes_per_pixel, spread_width, spread_height, state);
    if (checked != VL_DREN_OK) {
        return checked;
    }
    ScatterCheckedLayout(pixels, width, height, row_stride, bytes_per_pixel, spread_width, spread_height, state,
                         progress, context, 1);
    return VL_DREN_OK;
}

int vl_dren_scatter_parallel(void* pixels, int32_t width, int32_t height, ptrdiff_t row_stride, int32_t bytes_per_pixel,
                             int32_t spread_width, int32_t spread_height, uint32_t* state, vl_dren_progress_fn progress,
                             void* context, int32_t threads)
{
    const int checked =
        CheckLayoutCall(pixels, width, height, row_stride, bytes_per_pixel, spread_width, spread_height, state);
    if (checked != VL_DREN_OK) {
        return checked;
    }
    if (threads < 0) {
        return VL_DREN_ERROR_THREADS;
    }
    ScatterCheckedLayout(pixels, width, height, row_stride, bytes_per_pixel, spread_width, spread_height, state,
                         progress, context, threads);
    return VL_DREN_OK;
}

int vl_dren_scatter_block(void* image_block, int32_t spread_width, int32_t spread_height, uint32_t* state,
                          vl_dren_progress_fn progress, void* context)
{
    if (image_block == nullptr) {
        return VL_DREN_ERROR_NULL_PIXELS;
    }
    auto* const block = static_cast<uint8_t*>(image_block);
    if (!PassAccepts(ReadImageHeader(block))) {
        return VL_DREN_ERROR_BLOCK;
    }
    if (!SpreadsUsable(spread_width, spread_height)) {
        return VL_DREN_ERROR_SPREAD;
    }
    if (state == nullptr) {
        return VL_DREN_ERROR_NULL_STATE;
    }
    RandomSource random{*state};
    Reporter reporter{progress, context, state, &random};
    // Accepted above, so the pass runs (the engine checks the same header).
    ScatterBlock(block, {spread_width, spread_height}, random, SinkOf(reporter));
    *state = random.state;
    return VL_DREN_OK;
}

const char* vl_dren_error_message(int result)
{
    switch (result) {
    case VL_DREN_OK:
        return "done";
    case VL_DREN_ERROR_NULL_PIXELS:
        return "the pixels or image block pointer is null";
    case VL_DREN_ERROR_SIZE:
        return "the width or height is negative, or the picture is too large to address";
    case VL_DREN_ERROR_STRIDE:
        return "the row stride is smaller than a row of pixels (width times bytes per pixel)";
    case VL_DREN_ERROR_PIXEL_SIZE:
        return "the bytes per pixel are not 1, 2, 3, 4, 6 or 8";
    case VL_DREN_ERROR_SPREAD:
        return "a spread is outside 1 to 32";
    case VL_DREN_ERROR_NULL_STATE:
        return "the generator state pointer is null";
    case VL_DREN_ERROR_BLOCK:
        return "the image block is not 24 bits per pixel, or its width is negative";
    case VL_DREN_ERROR_THREADS:
        return "the thread count is negative";
    case VL_DREN_ERROR_OPTION:
        return "an argument or option was refused";
    case VL_DREN_ERROR_PICTURE:
        return "the picture could not be read, scattered or written";
    case VL_DREN_ERROR_STOPPED:
        return "stopped";
    default:
        return "unknown vl_dren result code";
    }
}

const char* vl_dren_version(void)
{
    return VL_DREN_VERSION_TEXT(VL_DREN_VERSION_MAJOR, VL_DREN_VERSION_MINOR, VL_DREN_VERSION_PATCH);
}

}  // extern "C"

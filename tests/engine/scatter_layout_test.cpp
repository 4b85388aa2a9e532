// The pass over any pixel layout against the straightforward 24-bit pass:
// every pixel of every size lands where a 24-bit pixel at the same place
// lands, with the same reports and final state, and nothing else changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/scatter_layout.h"
#include "support/layout_picture.h"

using namespace vl_dren;

namespace {

const int32_t kPixelSizes[] = {1, 2, 3, 4, 6, 8};

struct Shape {
    int32_t width, height;
};

std::string Describe(const LayoutPicture& picture, ScatterSettings settings, uint32_t state, ScatterPath path)
{
    return std::to_string(picture.pixelBytes) + " bytes, " + std::to_string(picture.width) + "x" +
           std::to_string(picture.height) + " stride " + std::to_string(picture.rowStride) + " spreads " +
           std::to_string(settings.spreadWidth) + "," + std::to_string(settings.spreadHeight) + " state " +
           std::to_string(state) + " " + ScatterPathName(path);
}

// Runs the pass over the picture through each path this processor has and
// compares bytes (padding and guard zones included), reports and state.
void ExpectLikeReference(const LayoutPicture& picture, ScatterSettings settings, uint32_t state, int drawsPerReport = 0)
{
    const ReferenceMoves reference = RunReference(picture.width, picture.height, settings, state, drawsPerReport);
    const LayoutPicture expected = MovedPicture(picture, reference.sources);
    for (const ScatterPath path : kScatterPaths) {
        if (!ScatterPathAvailable(path)) {
            continue;
        }
        LayoutPicture actual = picture;
        RandomSource random{state};
        ReportLog log{&random.state, drawsPerReport, {}};
        const PixelLayout layout{actual.Top(), actual.width, actual.height, actual.rowStride, actual.pixelBytes};
        Scatter(layout, settings, random, {ReportLog::Hear, &log}, {path, 1});
        const std::string what = Describe(picture, settings, state, path);
        EXPECT_TRUE(actual.bytes == expected.bytes) << what;
        EXPECT_EQ(log.reports, reference.reports) << what;
        EXPECT_EQ(random.state, reference.state) << what;
    }
}

}  // namespace

// Pixel sizes x row order x spreads x shapes x states. The shapes cover one
// pixel, one row, one column, no columns or rows, widths around the batch of
// 16 and heights around the five-row reporting period; padding of 0 and of an
// odd count, so rows need not be aligned.
TEST(ScatterLayout, MovesEveryPixelSizeAsTheTwentyFourBitPassDoes)
{
    const Shape shapes[] = {{1, 1},  {1, 9},   {23, 1}, {0, 7},   {5, 0},  {2, 3},
                            {15, 6}, {16, 11}, {17, 5}, {33, 21}, {97, 40}};
    const ScatterSettings spreads[] = {{1, 1}, {2, 3}, {3, 2}, {16, 16}, {32, 32}, {5, 31}, {32, 1}};
    const uint32_t states[] = {1, 0xFFFFFFFFu, 0x9E3779B9u};
    int padding = 0;
    for (const int32_t pixelBytes : kPixelSizes) {
        for (const bool bottomUp : {false, true}) {
            for (const Shape& shape : shapes) {
                const LayoutPicture picture =
                    MakeLayoutPicture(shape.width, shape.height, pixelBytes, padding, bottomUp);
                padding = padding == 0 ? 3 : 0;
                for (const ScatterSettings& settings : spreads) {
                    for (const uint32_t state : states) {
                        ExpectLikeReference(picture, settings, state);
                        if (HasFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST(ScatterLayout, MatchesTheReferenceOnLargerPicturesAndSinksThatDraw)
{
    for (const int32_t pixelBytes : kPixelSizes) {
        ExpectLikeReference(MakeLayoutPicture(300, 200, pixelBytes, 1, pixelBytes % 2 == 0), {16, 16}, 1);
        ExpectLikeReference(MakeLayoutPicture(37, 23, pixelBytes, 0, pixelBytes % 2 != 0), {16, 16}, 1, 7);
    }
}

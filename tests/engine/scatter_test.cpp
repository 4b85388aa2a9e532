/*
 * Runs ScatterBlock on small image blocks and checks what it changed, what it left alone and how
 * it used the generator. Tests build a block with MakeImageBlock and mostly hand it to RunPass,
 * which returns the result code, the progress reports and the number of draws. The block is then
 * read back through SourceIndex, which tells which pixel a colour came from, or compared with
 * bytes copied before the pass. Tests that need a null block or a generator kept across passes
 * call ScatterBlock directly.
 */
#include "engine/scatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "support/image_block.h"

using namespace vl_dren;

namespace {

struct Recorder {
    std::vector<int32_t> reports;
    static void Report(void* context, int32_t percent) { static_cast<Recorder*>(context)->reports.push_back(percent); }
    // The sink carries this object's address, so the Recorder must stay in place until the pass
    // has returned.
    ProgressSink Sink() { return {Report, this}; }
};

struct PassResult {
    int32_t result;
    std::vector<int32_t> reports;
    uint32_t draws;
};

// Runs one pass from the given generator state and counts the draws it made.
PassResult RunPass(ImageBlock& block, ScatterSettings settings, uint32_t state = 1)
{
    RandomSource random{state};
    Recorder recorder;
    const int32_t result = ScatterBlock(block.data(), settings, random, recorder.Sink());
    uint32_t draws = 0;
    // Steps a second generator from the same start until it meets the state the pass left behind,
    // counting the steps. A pass that drew nothing gives 0 at once, and the cap ends a search that
    // finds no match.
    for (RandomSource probe{state}; probe.state != random.state && draws < 100000000; ++draws) {
        NextRandom(probe);
    }
    return {result, recorder.reports, draws};
}

std::vector<int> SourceGrid(ImageBlock& block)
{
    std::vector<int> grid;
    for (int y = 0; y < block.height; ++y) {
        for (int x = 0; x < block.width; ++x) {
            grid.push_back(block.SourceIndex(x, y));
        }
    }
    return grid;
}

// Every byte that is not a pixel: header, row padding and the guard zone.
std::vector<uint8_t> NonPixelBytes(ImageBlock& block)
{
    std::vector<uint8_t> bytes(block.bytes.begin(), block.bytes.begin() + 40);
    for (int row = 0; row < block.height; ++row) {
        const auto* start = block.bytes.data() + 40 + row * block.stride;
        bytes.insert(bytes.end(), start + 3 * block.width, start + block.stride);
    }
    bytes.insert(bytes.end(), block.bytes.end() - kGuardBytes, block.bytes.end());
    return bytes;
}

}  // namespace

TEST(ScatterBlock, TwoByOneCarriesTheFirstColourAlong)
{
    ImageBlock block = MakeImageBlock(2, 1);
    const uint8_t first[3] = {block.Pixel(0, 0)[0], block.Pixel(0, 0)[1], block.Pixel(0, 0)[2]};
    const PassResult pass = RunPass(block, {3, 2});
    EXPECT_EQ(pass.result, 1);
    EXPECT_EQ(pass.reports, std::vector<int32_t>{0});
    EXPECT_EQ(pass.draws, 4u);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(0, std::memcmp(block.Pixel(x, 0), first, 3));
    }
    // Pixel (1, 0) starts at byte 3 of its row, so indexes 3 and 4 are bytes 6 and 7, the padding
    // after two 3-byte pixels.
    EXPECT_EQ(block.Pixel(1, 0)[3], kPaddingMark);
    EXPECT_EQ(block.Pixel(1, 0)[4], kPaddingMark);
}

// Expected grids worked out independently of this code: each entry is the
// index of the pixel whose colour ends up there, for a fresh generator.
TEST(ScatterBlock, MatchesWorkedExamples)
{
    struct Case {
        int width, height;
        ScatterSettings settings;
        std::vector<int> grid;
    };
    // In the 5 x 4 grid, entry 6 is column 1 of row 1 and holds 0: the top-left colour was sent
    // there. Colour 0 appears three times and colour 1 not at all, because a pixel is copied over
    // its target, not swapped with it.
    const Case cases[] = {
        {5, 4, {3, 3}, {0, 0, 2, 4, 4, 5, 0, 5, 8, 4, 10, 15, 16, 8, 18, 15, 8, 8, 18, 18}},
        {7, 6, {4, 5}, {14, 1,  2,  8,  4, 13, 6,  7,  8,  2,  12, 11, 12, 13, 16, 23, 17, 17, 11, 19, 20,
                        29, 21, 37, 16, 3, 26, 27, 21, 29, 16, 38, 32, 11, 19, 29, 36, 37, 38, 19, 27, 41}},
    };
    for (const Case& c : cases) {
        ImageBlock block = MakeImageBlock(c.width, c.height);
        RunPass(block, c.settings);
        EXPECT_EQ(SourceGrid(block), c.grid) << c.width << "x" << c.height;
    }
}

TEST(ScatterBlock, DefaultSpreadsSendTheTopLeftPixelOffTheImage)
{
    // The first draws from state 1 are 41 and 18467: offsets +1 and -5.
    ImageBlock block = MakeImageBlock(2, 1);
    RunPass(block, {16, 16});
    // The target, column 1 of row -5, is dropped rather than clamped to row 0, which would have
    // put colour 0 here.
    EXPECT_EQ(block.SourceIndex(1, 0), 1);
}

TEST(ScatterBlock, ReportsEveryFifthRowAndDrawsTwicePerPixel)
{
    struct Case {
        int width, height;
        std::vector<int32_t> reports;
    };
    // A report is row * 100 / height rounded down, for rows 0, 5, 10 and so on: 11 rows give 0,
    // 500 / 11 = 45 and 1000 / 11 = 90. Rows of width 0 still report; a height of 0 or less does
    // not.
    const Case cases[] = {
        {3, 1, {0}},          {3, 2, {0}},
        {3, 3, {0}},          {3, 4, {0}},
        {3, 5, {0}},          {3, 6, {0, 83}},
        {4, 11, {0, 45, 90}}, {0, 6, {0, 83}},
        {1, 10, {0, 50}},     {2, 0, {}},
        {2, -3, {}},          {1, 100, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95}},
    };
    for (const Case& c : cases) {
        ImageBlock block = MakeImageBlock(c.width, c.height);
        const PassResult pass = RunPass(block, {16, 16});
        // Without the condition, 2 x -3 would become a huge unsigned count instead of 0.
        const uint32_t pixels = c.width > 0 && c.height > 0 ? c.width * c.height : 0;
        EXPECT_EQ(pass.result, 1) << c.width << "x" << c.height;
        EXPECT_EQ(pass.reports, c.reports) << c.width << "x" << c.height;
        EXPECT_EQ(pass.draws, 2 * pixels) << c.width << "x" << c.height;
    }
}

TEST(ScatterBlock, RefusesBlocksItCannotScatter)
{
    RandomSource random{1};
    Recorder recorder;
    EXPECT_EQ(ScatterBlock(nullptr, {16, 16}, random, recorder.Sink()), 0);
    EXPECT_EQ(random.state, 1u);

    struct Case {
        int width;
        uint16_t bitCount;
    };
    for (const Case c : {Case{4, 1}, Case{4, 8}, Case{4, 16}, Case{4, 32}, Case{4, 0}, Case{4, 48}, Case{-4, 24}}) {
        ImageBlock block = MakeImageBlock(c.width, 4, c.bitCount);
        const std::vector<uint8_t> before = block.bytes;
        const PassResult pass = RunPass(block, {16, 16});
        EXPECT_EQ(pass.result, 0) << c.width << " " << c.bitCount;
        EXPECT_TRUE(pass.reports.empty());
        EXPECT_EQ(pass.draws, 0u);
        EXPECT_EQ(block.bytes, before);
    }
}

TEST(ScatterBlock, WritesNothingButPixels)
{
    // With rows rounded up to 4 bytes, these widths leave 1, 2, 3, 1 and 0 bytes of padding.
    for (int width : {1, 2, 3, 5, 8}) {
        for (int height : {1, 4, 7}) {
            for (ScatterSettings settings : {ScatterSettings{32, 32}, ScatterSettings{2, 3}}) {
                ImageBlock block = MakeImageBlock(width, height);
                const std::vector<uint8_t> before = NonPixelBytes(block);
                RunPass(block, settings, 12345);
                EXPECT_EQ(NonPixelBytes(block), before) << width << "x" << height;
            }
        }
    }
}

TEST(ScatterBlock, SpreadOfOneKeepsColoursOnTheirAxis)
{
    ImageBlock unchanged = MakeImageBlock(6, 5);
    const std::vector<uint8_t> original = unchanged.bytes;
    EXPECT_EQ(RunPass(unchanged, {1, 1}).draws, 60u);
    EXPECT_EQ(unchanged.bytes, original);

    ImageBlock rowsOnly = MakeImageBlock(6, 5);
    RunPass(rowsOnly, {5, 1});
    ImageBlock columnsOnly = MakeImageBlock(6, 5);
    RunPass(columnsOnly, {1, 5});
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // An index is row * 6 + column, so / 6 gives the source row and % 6 the source column.
            EXPECT_EQ(rowsOnly.SourceIndex(x, y) / 6, y);
            EXPECT_EQ(columnsOnly.SourceIndex(x, y) % 6, x);
        }
    }
    // A pass that moved nothing would satisfy the loop above too, so both blocks must also have
    // changed.
    EXPECT_NE(rowsOnly.bytes, original);
    EXPECT_NE(columnsOnly.bytes, original);
}

TEST(ScatterBlock, SameInputSameOutputAndASecondPassContinues)
{
    ImageBlock first = MakeImageBlock(9, 7);
    ImageBlock second = MakeImageBlock(9, 7);
    RandomSource random{1};
    ScatterBlock(first.data(), {16, 16}, random, {});
    const uint32_t afterFirst = random.state;
    RunPass(second, {16, 16});
    EXPECT_EQ(first.bytes, second.bytes);

    ImageBlock third = MakeImageBlock(9, 7);
    // The third block equals the first before its pass; the result differs because random goes on
    // from where the first pass stopped.
    ScatterBlock(third.data(), {16, 16}, random, {});
    EXPECT_NE(third.bytes, first.bytes);
    EXPECT_NE(random.state, afterFirst);
}

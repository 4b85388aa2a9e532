// Headers at the edges of 32-bit range: the pass never overflows its arithmetic and never reaches past the block.
#include "engine/scatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "engine/scatter_paths.h"
#include "support/image_block.h"

using namespace vl_dren;

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;

// A block of the 40 header bytes and a guard zone only: all a refused header, or one with no pixels, may touch.
std::vector<uint8_t> HeaderOnlyBlock(int32_t width, int32_t height, uint16_t bitCount = 24)
{
    std::vector<uint8_t> block(kImageHeaderSize + kGuard, kGuardByte);
    WriteInfoHeader(block.data(), width, height, bitCount);
    return block;
}

// Checks every report against (100 * y) / height worked out in 64 bits, as it arrives, and keeps a few.
struct ReportCheck {
    int64_t height;
    int64_t nextRow = 0;
    int64_t reports = 0;
    int64_t wrongReports = 0;
    int64_t watchedRow = -1;
    int32_t watchedReport = -1;
    int32_t lastReport = -1;

    static void Report(void* context, int32_t percent)
    {
        auto& check = *static_cast<ReportCheck*>(context);
        if (check.nextRow >= check.height || percent != 100 * check.nextRow / check.height) {
            ++check.wrongReports;
        }
        if (check.nextRow == check.watchedRow) {
            check.watchedReport = percent;
        }
        check.lastReport = percent;
        ++check.reports;
        check.nextRow += 5;
    }
    ProgressSink Sink() { return {Report, this}; }
};

}  // namespace

// 100 x y passes 2^31 from y = 21474837 on; a 32-bit product would turn the reports negative there.
TEST(HostileHeaders, TallImagesReportEveryFifthRowWithoutOverflow)
{
    struct Case {
        int32_t height;
        int64_t reports;
        int64_t watchedRow;
        int32_t watchedReport;
        int32_t lastReport;
    };
    const Case cases[] = {
        {100000000, 20000000, 21474840, 21, 99},
        {INT_MAX, 429496730, 2147483645, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        std::vector<uint8_t> block = HeaderOnlyBlock(0, c.height);
        const std::vector<uint8_t> before = block;
        ReportCheck check{c.height};
        check.watchedRow = c.watchedRow;
        RandomSource random{1};
        EXPECT_EQ(ScatterBlock(block.data(), {16, 16}, random, check.Sink()), 1);
        EXPECT_EQ(check.reports, c.reports);
        EXPECT_EQ(check.wrongReports, 0);
        EXPECT_EQ(check.watchedReport, c.watchedReport);
        EXPECT_EQ(check.lastReport, c.lastReport);
        EXPECT_EQ(random.state, 1u) << "a width of 0 draws nothing";
        EXPECT_EQ(block, before);
    }
}

// Headers whose pixels, if the pass believed them, would lie gigabytes past a block that holds only the header.
TEST(HostileHeaders, HugeOrNegativeSizesTouchNothingBeyondTheHeader)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint16_t bitCount;
        int32_t result;
    };
    const Case cases[] = {
        {INT_MAX, 0, 24, 1},      {INT_MAX, -1, 24, 1},      {INT_MAX, INT_MIN, 24, 1}, {0, INT_MIN, 24, 1},
        {-1, 5, 24, 0},           {INT_MIN, INT_MAX, 24, 0}, {INT_MIN, -1, 24, 0},      {INT_MAX, INT_MAX, 0, 0},
        {INT_MAX, INT_MAX, 1, 0}, {INT_MAX, INT_MAX, 16, 0}, {INT_MAX, INT_MAX, 48, 0}, {INT_MAX, INT_MAX, 0xFFFF, 0},
        {-1, -1, 32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bitCount << " bits");
        for (const ScatterPath path : kScatterPaths) {
            std::vector<uint8_t> block = HeaderOnlyBlock(c.width, c.height, c.bitCount);
            const std::vector<uint8_t> before = block;
            ReportCheck check{1};
            RandomSource random{7};
            EXPECT_EQ(ScatterBlock(block.data(), {16, 16}, random, check.Sink(), path), c.result);
            EXPECT_EQ(check.reports, 0);
            EXPECT_EQ(random.state, 7u);
            EXPECT_EQ(block, before);
        }
    }
}

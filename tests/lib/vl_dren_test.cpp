// The C interface against the engine: the same bytes, reports and final state
// for every pixel layout and row order, the parallel pass against the
// one-thread one, each bad argument refused with its code and nothing
// touched, and calls on many threads at once.
#include "vl_dren.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "engine/scatter.h"
#include "engine/scatter_layout.h"
#include "support/image_block.h"
#include "support/layout_picture.h"

using namespace vl_dren;

namespace {

// The library refuses sizes 5 and 7. The many-threads test picks from this list with i % 6, so
// that divisor must follow the number of entries.
const int32_t kPixelSizes[] = {1, 2, 3, 4, 6, 8};

// What one pass leaves behind, in a form that lets engine and library runs be compared field by
// field. The bytes are the whole buffer, row padding included.
struct Outcome {
    int result;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int32_t, uint32_t>> reports;
    uint32_t state;
};

// Takes the picture by value, so the pass changes a copy and the caller can give the same picture
// to the next run. The log gets the address of random.state, which the pass draws from, so draws
// made during a report shift the rest of the pass. The result is fixed at VL_DREN_OK, the code the
// library must return for the same arguments.
Outcome EngineOnLayout(LayoutPicture picture, ScatterSettings settings, uint32_t state, int drawsPerReport)
{
    RandomSource random{state};
    ReportLog log{&random.state, drawsPerReport, {}};
    Scatter({picture.Top(), picture.width, picture.height, picture.rowStride, picture.pixelBytes}, settings, random,
            {ReportLog::Hear, &log});
    return {VL_DREN_OK, picture.bytes, log.reports, random.state};
}

// The state parameter is a local copy that the library and the log both reach by address. A report
// that draws from it advances the value the library has to go on from, and the outcome holds it as
// it stands after the pass.
Outcome LibraryOnLayout(LayoutPicture picture, ScatterSettings settings, uint32_t state, int drawsPerReport)
{
    ReportLog log{&state, drawsPerReport, {}};
    const int result =
        vl_dren_scatter(picture.Top(), picture.width, picture.height, picture.rowStride, picture.pixelBytes,
                        settings.spreadWidth, settings.spreadHeight, &state, ReportLog::Hear, &log);
    return {result, picture.bytes, log.reports, state};
}

Outcome ParallelOnLayout(LayoutPicture picture, ScatterSettings settings, uint32_t state, int drawsPerReport,
                         int32_t threads)
{
    ReportLog log{&state, drawsPerReport, {}};
    const int result =
        vl_dren_scatter_parallel(picture.Top(), picture.width, picture.height, picture.rowStride, picture.pixelBytes,
                                 settings.spreadWidth, settings.spreadHeight, &state, ReportLog::Hear, &log, threads);
    return {result, picture.bytes, log.reports, state};
}

Outcome EngineOnBlock(ImageBlock block, ScatterSettings settings, uint32_t state, int drawsPerReport)
{
    RandomSource random{state};
    ReportLog log{&random.state, drawsPerReport, {}};
    const int32_t result = ScatterBlock(block.data(), settings, random, {ReportLog::Hear, &log});
    // ScatterBlock answers 1 for success, so its answer is turned into the C interface's codes to
    // be comparable with LibraryOnBlock.
    return {result == 1 ? VL_DREN_OK : VL_DREN_ERROR_BLOCK, block.bytes, log.reports, random.state};
}

Outcome LibraryOnBlock(ImageBlock block, ScatterSettings settings, uint32_t state, int drawsPerReport)
{
    ReportLog log{&state, drawsPerReport, {}};
    const int result =
        vl_dren_scatter_block(block.data(), settings.spreadWidth, settings.spreadHeight, &state, ReportLog::Hear, &log);
    return {result, block.bytes, log.reports, state};
}

// EXPECT rather than ASSERT lets one mismatch be reported along with the others. Comparing the
// bytes inside EXPECT_TRUE keeps a failure from printing buffer contents.
void ExpectSame(const Outcome& expected, const Outcome& actual, const std::string& what)
{
    EXPECT_EQ(actual.result, expected.result) << what;
    EXPECT_TRUE(actual.bytes == expected.bytes) << what;
    EXPECT_EQ(actual.reports, expected.reports) << what;
    EXPECT_EQ(actual.state, expected.state) << what;
}

}  // namespace

// Pixel sizes x row order, over shapes with and without padding, spreads and
// states; in some a progress function that draws from the caller's state
// between rows, which the pass must follow.
TEST(VlDrenScatter, GivesTheEnginesResultForEveryLayoutAndRowOrder)
{
    struct Case {
        int32_t width, height, padding;
        ScatterSettings settings;
        uint32_t state;
        int drawsPerReport;
    };
    // A width or height of 0 is a valid picture with nothing to move, not an error. State
    // 0xFFFFFFFF starts the generator at the top of its 32-bit range.
    const Case cases[] = {{1, 1, 0, {3, 2}, 1, 0},
                          {0, 7, 2, {16, 16}, 1, 0},
                          {9, 0, 0, {16, 16}, 1, 0},
                          {23, 1, 1, {32, 32}, 7, 0},
                          {61, 29, 0, {16, 16}, 1, 0},
                          {61, 29, 5, {5, 31}, 0xFFFFFFFFu, 3},
                          {130, 40, 3, {32, 1}, 0x9E3779B9u, 1}};
    for (const int32_t pixelBytes : kPixelSizes) {
        for (const bool bottomUp : {false, true}) {
            for (const Case& c : cases) {
                const LayoutPicture picture = MakeLayoutPicture(c.width, c.height, pixelBytes, c.padding, bottomUp);
                const std::string what = std::to_string(pixelBytes) + " bytes, " + std::to_string(c.width) + "x" +
                                         std::to_string(c.height) + " stride " + std::to_string(picture.rowStride);
                ExpectSame(EngineOnLayout(picture, c.settings, c.state, c.drawsPerReport),
                           LibraryOnLayout(picture, c.settings, c.state, c.drawsPerReport), what);
            }
        }
    }
}

// Pictures large and wide enough that the pass takes several threads (2100 x
// 70 up to four, 1200 x 120 two at spreads up to 16 wide), and small ones that
// it scatters on one, in every pixel size and row order: vl_dren_scatter's
// bytes, reports and final state for every thread count.
TEST(VlDrenScatterParallel, GivesVlDrenScattersResultOnAnyNumberOfThreads)
{
    struct Case {
        int32_t width, height, padding;
        ScatterSettings settings;
        uint32_t state;
        int drawsPerReport;
    };
    // The two 1200 x 120 cases have spreads 16 and 32 wide, so they lie on either side of the
    // width limit named above.
    const Case cases[] = {{2100, 70, 0, {3, 3}, 1, 0},    {2100, 70, 1, {16, 16}, 0x9E3779B9u, 2},
                          {1200, 120, 3, {16, 32}, 7, 0}, {1200, 120, 0, {32, 32}, 0xFFFFFFFFu, 0},
                          {61, 29, 5, {5, 31}, 3, 1},     {0, 7, 2, {16, 16}, 1, 0},
                          {9, 0, 0, {16, 16}, 1, 0},      {1, 1, 0, {3, 2}, 1, 0}};
    for (const int32_t pixelBytes : kPixelSizes) {
        for (const bool bottomUp : {false, true}) {
            for (const Case& c : cases) {
                const LayoutPicture picture = MakeLayoutPicture(c.width, c.height, pixelBytes, c.padding, bottomUp);
                // Worked out once per picture, since the thread count must not alter it.
                const Outcome expected = LibraryOnLayout(picture, c.settings, c.state, c.drawsPerReport);
                // 0 is an accepted count, unlike the -1 in the error test below.
                for (const int32_t threads : {0, 1, 2, 4, 15}) {
                    ExpectSame(expected, ParallelOnLayout(picture, c.settings, c.state, c.drawsPerReport, threads),
                               std::to_string(pixelBytes) + " bytes, " + std::to_string(c.width) + "x" +
                                   std::to_string(c.height) + (bottomUp ? " bottom-up" : " top-down") + ", threads " +
                                   std::to_string(threads));
                }
            }
        }
    }
}

TEST(VlDrenScatterBlock, GivesScatterImagesResult)
{
    struct Case {
        int32_t width, height;
        ScatterSettings settings;
        uint32_t state;
        int drawsPerReport;
    };
    // A negative height counts as an empty block here: ScatterBlock returns 1 for it, which
    // EngineOnBlock turns into VL_DREN_OK. The layout call differs and refuses height -1 with
    // VL_DREN_ERROR_SIZE.
    const Case cases[] = {{2, 1, {3, 2}, 1, 0},     {0, 12, {16, 16}, 1, 0},  {7, -3, {16, 16}, 1, 0},
                          {53, 31, {16, 16}, 1, 0}, {53, 31, {2, 29}, 77, 5}, {101, 6, {32, 32}, 0xFFFFFFFFu, 0}};
    for (const Case& c : cases) {
        const ImageBlock block = MakeImageBlock(c.width, c.height);
        ExpectSame(EngineOnBlock(block, c.settings, c.state, c.drawsPerReport),
                   LibraryOnBlock(block, c.settings, c.state, c.drawsPerReport),
                   std::to_string(c.width) + "x" + std::to_string(c.height));
    }
}

// The block's own rows, handed over as a bottom-up 24-bit layout, scatter as
// the block does.
TEST(VlDrenScatter, BottomUpThreeBytePixelsAreTheBlockPass)
{
    ImageBlock byBlock = MakeImageBlock(45, 17);
    ImageBlock byLayout = byBlock;
    uint32_t blockState = 1;
    uint32_t layoutState = 1;
    ASSERT_EQ(vl_dren_scatter_block(byBlock.data(), 16, 16, &blockState, nullptr, nullptr), VL_DREN_OK);
    // Rows are stored bottom first after the 40-byte header, so the top row is the last one. 45
    // pixels take 135 bytes, rounded up to a stride of 136, which puts it at 40 + 16 * 136 = 2216.
    // The negative stride then steps back row by row to byte 40.
    uint8_t* const topRow = byLayout.data() + 40 + (byLayout.height - 1) * byLayout.stride;
    ASSERT_EQ(vl_dren_scatter(topRow, 45, 17, -byLayout.stride, 3, 16, 16, &layoutState, nullptr, nullptr), VL_DREN_OK);
    EXPECT_TRUE(byLayout.bytes == byBlock.bytes);
    EXPECT_EQ(layoutState, blockState);
}

// One wrong argument at a time: its code, and the picture, the state and the
// progress function untouched.
TEST(VlDrenErrors, EachBadArgumentGivesItsCodeAndTouchesNothing)
{
    // Each case changes the good call (8 x 6, 4 bytes per pixel, its own
    // stride of 32, spreads 16 and 16) in one place.
    struct Case {
        const char* what;
        int32_t width, height;
        ptrdiff_t stride;
        int32_t pixelBytes, spreadWidth, spreadHeight;
        bool nullPixels, nullState;
        int expected;
    };
    // PTRDIFF_MAX is odd, so its half rounds down and twice this value is PTRDIFF_MAX + 1. Three
    // rows lie two strides apart from first to last, which passes the range by exactly one.
    const ptrdiff_t halfAddressRange = PTRDIFF_MAX / 2 + 1;
    // A row needs 8 * 4 = 32 bytes, so strides of 31, -31 and 0 would make rows overlap.
    // PTRDIFF_MIN has no positive counterpart, so its size cannot be found by plain negation.
    // Spreads of 0 and 33 lie just outside 1 to 32, whose ends the tests above use successfully.
    const Case cases[] = {
        {"null pixels", 8, 6, 32, 4, 16, 16, true, false, VL_DREN_ERROR_NULL_PIXELS},
        {"negative width", -1, 6, 32, 4, 16, 16, false, false, VL_DREN_ERROR_SIZE},
        {"negative height", 8, -1, 32, 4, 16, 16, false, false, VL_DREN_ERROR_SIZE},
        {"rows past the address range", 8, 3, halfAddressRange, 4, 16, 16, false, false, VL_DREN_ERROR_SIZE},
        {"the most negative stride", 8, 2, PTRDIFF_MIN, 4, 16, 16, false, false, VL_DREN_ERROR_SIZE},
        {"stride a byte short", 8, 6, 31, 4, 16, 16, false, false, VL_DREN_ERROR_STRIDE},
        {"negative stride a byte short", 8, 6, -31, 4, 16, 16, false, false, VL_DREN_ERROR_STRIDE},
        {"stride 0", 8, 6, 0, 4, 16, 16, false, false, VL_DREN_ERROR_STRIDE},
        {"0 bytes per pixel", 8, 6, 32, 0, 16, 16, false, false, VL_DREN_ERROR_PIXEL_SIZE},
        {"5 bytes per pixel", 8, 6, 32, 5, 16, 16, false, false, VL_DREN_ERROR_PIXEL_SIZE},
        {"7 bytes per pixel", 8, 6, 32, 7, 16, 16, false, false, VL_DREN_ERROR_PIXEL_SIZE},
        {"-4 bytes per pixel", 8, 6, 32, -4, 16, 16, false, false, VL_DREN_ERROR_PIXEL_SIZE},
        {"horizontal spread 0", 8, 6, 32, 4, 0, 16, false, false, VL_DREN_ERROR_SPREAD},
        {"horizontal spread 33", 8, 6, 32, 4, 33, 16, false, false, VL_DREN_ERROR_SPREAD},
        {"vertical spread -1", 8, 6, 32, 4, 16, -1, false, false, VL_DREN_ERROR_SPREAD},
        {"vertical spread 33", 8, 6, 32, 4, 16, 33, false, false, VL_DREN_ERROR_SPREAD},
        {"null state", 8, 6, 32, 4, 16, 16, false, true, VL_DREN_ERROR_NULL_STATE},
    };
    // vl_dren_scatter_parallel makes the same checks, and refuses a negative
    // thread count after them.
    for (const int32_t threads : {-1, 4}) {
        LayoutPicture picture = MakeLayoutPicture(8, 6, 4, 0, false);
        const std::vector<uint8_t> before = picture.bytes;
        for (const Case& c : cases) {
            uint32_t state = 12345;
            ReportLog log{&state, 0, {}};
            const int result = vl_dren_scatter_parallel(c.nullPixels ? nullptr : picture.Top(), c.width, c.height,
                                                        c.stride, c.pixelBytes, c.spreadWidth, c.spreadHeight,
                                                        c.nullState ? nullptr : &state, ReportLog::Hear, &log, threads);
            // With threads at -1 two arguments are wrong, and the case's own code must still win
            // over VL_DREN_ERROR_THREADS.
            EXPECT_EQ(result, c.expected) << c.what << ", threads " << threads;
            EXPECT_TRUE(picture.bytes == before && state == 12345u && log.reports.empty()) << c.what;
        }
        uint32_t state = 12345;
        const int result =
            vl_dren_scatter_parallel(picture.Top(), 8, 6, 32, 4, 16, 16, &state, nullptr, nullptr, threads);
        EXPECT_EQ(result, threads < 0 ? VL_DREN_ERROR_THREADS : VL_DREN_OK);
        // For -1 both the picture and the state must be unchanged. For 4 the comparison must come
        // out false, which shows that the otherwise identical call does scatter.
        EXPECT_EQ(picture.bytes == before && state == 12345u, threads < 0);
    }
    for (const Case& c : cases) {
        // A fresh picture per case keeps a change made in one case from failing the ones after it.
        LayoutPicture picture = MakeLayoutPicture(8, 6, 4, 0, false);
        const std::vector<uint8_t> before = picture.bytes;
        uint32_t state = 12345;
        // The log holds the real state's address even in the null-state case, and 0 draws per
        // report keep it from moving the state itself.
        ReportLog log{&state, 0, {}};
        const int result =
            vl_dren_scatter(c.nullPixels ? nullptr : picture.Top(), c.width, c.height, c.stride, c.pixelBytes,
                            c.spreadWidth, c.spreadHeight, c.nullState ? nullptr : &state, ReportLog::Hear, &log);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_TRUE(picture.bytes == before) << c.what;
        EXPECT_EQ(state, 12345u) << c.what;
        EXPECT_TRUE(log.reports.empty()) << c.what;
    }
}

TEST(VlDrenErrors, EachBadBlockArgumentGivesItsCodeAndTouchesNothing)
{
    struct Case {
        const char* what;
        int32_t width;
        uint16_t bitCount;
        int32_t spreadWidth, spreadHeight;
        bool nullBlock, nullState;
        int expected;
    };
    // The good call is a 5 x 4 block at 24 bits with spreads of 16. A negative width gives
    // VL_DREN_ERROR_BLOCK here, the same code as a wrong bit count, where the layout call gives
    // VL_DREN_ERROR_SIZE.
    const Case cases[] = {
        {"null block", 5, 24, 16, 16, true, false, VL_DREN_ERROR_NULL_PIXELS},
        {"32 bits per pixel", 5, 32, 16, 16, false, false, VL_DREN_ERROR_BLOCK},
        {"8 bits per pixel", 5, 8, 16, 16, false, false, VL_DREN_ERROR_BLOCK},
        {"negative width", -5, 24, 16, 16, false, false, VL_DREN_ERROR_BLOCK},
        {"horizontal spread 0", 5, 24, 0, 16, false, false, VL_DREN_ERROR_SPREAD},
        {"vertical spread 33", 5, 24, 16, 33, false, false, VL_DREN_ERROR_SPREAD},
        {"null state", 5, 24, 16, 16, false, true, VL_DREN_ERROR_NULL_STATE},
    };
    for (const Case& c : cases) {
        ImageBlock block = MakeImageBlock(c.width, 4, c.bitCount);
        const std::vector<uint8_t> before = block.bytes;
        uint32_t state = 12345;
        ReportLog log{&state, 0, {}};
        const int result = vl_dren_scatter_block(c.nullBlock ? nullptr : block.data(), c.spreadWidth, c.spreadHeight,
                                                 c.nullState ? nullptr : &state, ReportLog::Hear, &log);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_TRUE(block.bytes == before) << c.what;
        EXPECT_EQ(state, 12345u) << c.what;
        EXPECT_TRUE(log.reports.empty()) << c.what;
    }
}

TEST(VlDrenErrors, EveryCodeHasItsOwnMessage)
{
    std::set<std::string> messages;
    // The codes run without gaps from VL_DREN_ERROR_THREADS, the lowest, up to VL_DREN_OK. A new
    // code below it means changing this start, the count of 9 and the unknown code -9 together.
    for (int code = VL_DREN_ERROR_THREADS; code <= VL_DREN_OK; ++code) {
        const char* message = vl_dren_error_message(code);
        // ASSERT leaves the test on null, which strlen and the set's std::string cannot take.
        ASSERT_NE(message, nullptr) << code;
        EXPECT_GT(std::strlen(message), 0u) << code;
        messages.insert(message);
    }
    // Equal texts would merge in the set, so nine entries mean nine different messages.
    EXPECT_EQ(messages.size(), 9u);
    // 1 and -9 are the nearest values outside the known codes, and INT_MIN cannot be negated
    // within an int. Unknown codes still get a message, but not one that belongs to a known code.
    for (int unknown : {1, -9, INT_MIN, INT_MAX}) {
        ASSERT_NE(vl_dren_error_message(unknown), nullptr);
        EXPECT_EQ(messages.count(vl_dren_error_message(unknown)), 0u) << unknown;
    }
}

TEST(VlDren, VersionMatchesItsMacros)
{
    const std::string expected = std::to_string(VL_DREN_VERSION_MAJOR) + "." + std::to_string(VL_DREN_VERSION_MINOR) +
                                 "." + std::to_string(VL_DREN_VERSION_PATCH);
    // Since expected is a std::string, the comparison is by text and not by address.
    EXPECT_EQ(vl_dren_version(), expected);
}

// Each thread its own picture and state, all at once: each result is what the
// same call gives alone.
TEST(VlDren, CallsOnManyThreadsAtOnceGiveWhatEachGivesAlone)
{
    constexpr int kThreads = 8;
    std::vector<Outcome> alone;
    std::vector<LayoutPicture> pictures;
    for (int i = 0; i < kThreads; ++i) {
        // Varies width, pixel size, padding and row order by thread: i = 3 gives 203 x 150, 4
        // bytes per pixel, no padding, top-down. The sizes wrap around, so i = 6 uses 1 byte
        // again.
        pictures.push_back(MakeLayoutPicture(200 + i, 150, kPixelSizes[i % 6], i % 3, i % 2 == 0));
        alone.push_back(LibraryOnLayout(pictures.back(), {16, 16}, static_cast<uint32_t>(i), 0));
    }
    // Sized before the threads start, so each one assigns to its own element and the vector does
    // not reallocate under them.
    std::vector<Outcome> together(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the thread
        // runs. The vectors are captured by reference and outlive the threads, which are joined
        // below.
        threads.emplace_back([&, i] {
            // Repeating the call makes the threads more likely to overlap. Each repeat starts from
            // the untouched picture, as LibraryOnLayout works on a copy.
            for (int pass = 0; pass < 5; ++pass) {
                together[i] = LibraryOnLayout(pictures[i], {16, 16}, static_cast<uint32_t>(i), 0);
            }
        });
    }
    // The results may be read once their writers have ended. Destroying a std::thread that is
    // still joinable would also terminate the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        ExpectSame(alone[i], together[i], "thread " + std::to_string(i));
    }
}
